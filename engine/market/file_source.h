#pragma once
// Recorded market data in a directory, named by the market-data address as
// "file:///dir" or as a plain directory path:
//   instruments.json              every instrument, read when the source opens
//   tick/<SYMBOL>.csv             the ticks of one instrument, checked whole on
//                                 first use, then read a trading date at a time
//   kline/<SYMBOL>/<seconds>.csv  bars of one instrument and length, read whole on first use
// The formats are described in docs/market-data-files.md. A missing file is
// an error naming it, a malformed line one naming file and line
// (std::runtime_error); a symbol outside instruments.json is unknown
// (std::invalid_argument). Ticks are indexed by their row, from 0.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "market_source.h"

namespace gxlib::market {

class DatedTicks;

struct KlineBar {
  std::int64_t datetime = 0;  // bar start, epoch ns
  double open = kNoPrice;
  double high = kNoPrice;
  double low = kNoPrice;
  double close = kNoPrice;
  std::int64_t volume = 0;
  std::int64_t open_oi = 0;
  std::int64_t close_oi = 0;
};

class FileMarketSource final : public MarketSource, public TickSource {
 public:
  explicit FileMarketSource(std::filesystem::path directory);
  ~FileMarketSource() override;

  // Whether a market-data address names recorded files, and their directory.
  static bool IsFileAddress(std::string_view address);
  static std::filesystem::path DirectoryOfAddress(std::string_view address);

  const std::filesystem::path& Directory() const { return directory_; }

  TickSource& Ticks() override { return *this; }
  std::optional<md::Instrument> Describe(const std::string& symbol, std::int64_t epoch_nano) override;
  std::vector<md::Instrument> Select(const InstrumentSelector& selector, std::int64_t epoch_nano) override;
  std::vector<md::Instrument> OptionsOn(const std::string& underlying_symbol, std::int64_t epoch_nano) override;

  std::optional<std::int64_t> IndexAtOrBefore(const std::string& symbol, std::int64_t epoch_nano) override;
  std::optional<std::int64_t> IndexAfter(const std::string& symbol, std::int64_t epoch_nano) override;
  std::optional<MarketTick> TickAt(const std::string& symbol, std::int64_t index) override;
  std::optional<std::int64_t> TickTime(const std::string& symbol, std::int64_t index) override;
  // A reader holding the trading date it reads (see dated_ticks.h).
  std::unique_ptr<TickReader> ReaderOf(const std::string& symbol) override;
  // The bars of a symbol and bar length, in time order.
  const std::vector<KlineBar>& Klines(const std::string& symbol, std::int64_t seconds);

 private:
  const md::Instrument& Known(const std::string& symbol) const;
  md::Instrument AtInstant(const md::Instrument& record, std::int64_t epoch_nano) const;
  // The tick series of a symbol, opened (and its file checked) on first use.
  DatedTicks& SeriesOf(const std::string& symbol);

  std::filesystem::path directory_;
  std::map<std::string, md::Instrument, std::less<>> instruments_;
  std::map<std::string, std::unique_ptr<DatedTicks>, std::less<>> ticks_;
  std::map<std::pair<std::string, std::int64_t>, std::vector<KlineBar>> klines_;
};

}  // namespace gxlib::market
