#pragma once
// Ticks made from recorded bars, for an instrument whose directory holds
// bars and no ticks: five per bar, at its start and at each fifth of its
// length, carrying its open, its open again, its high, low and close in that
// order. The bar's volume is traded on its first tick alone (the running
// volume starts again each trading date), every tick shows the bar's closing
// open interest, and the book is one level at the tick's price on both
// sides with the bar's volume (at least 1), so orders fill at the bar's
// prices. Bars of any length that the recorded length divides are the
// recorded bars again.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "dated_ticks.h"
#include "file_source.h"

namespace gxlib::market {

// The ticks of a bar series, made from the bars (held whole, five ticks to a
// bar) when they are asked for: one at a time by a reader, a trading date at
// a time for the series' own look-ups.
class BarTicks final : public DatedTicks {
 public:
  // `bars` must outlive this.
  BarTicks(const std::vector<KlineBar>& bars, std::int64_t seconds, const md::Instrument& record);

  // A reader that makes each tick it is asked for from its bar, and scans
  // bars from their prices: the market's steps then make no date of ticks.
  std::unique_ptr<TickReader> Reader() override;

 private:
  class BarReader;

  // What runs over a trading date from tick to tick, as of one tick.
  struct Running {
    double open = 0;
    double highest = 0;
    double lowest = 0;
    std::int64_t volume = 0;
  };

  void Load(const Date& date, std::vector<MarketTick>& ticks) override;
  std::int64_t TimeOf(std::int64_t index) const;
  double PriceOf(std::int64_t index) const;
  // The running figures of the tick of an index; `previous` are those of the
  // tick before on the same trading date, or null for a date's first.
  Running Advance(std::int64_t index, const Running* previous) const;
  // The tick of an index with its running figures.
  MarketTick Make(std::int64_t index, const Running& running) const;
  // Writes the fields of that tick that are not the defaults.
  void Fill(std::int64_t index, const Running& running, MarketTick& tick) const;
  // Writes them for the tick at `step` of `bar`, whose last price is `price`.
  void Write(const KlineBar& bar, std::size_t step, double price, const Running& running, MarketTick& tick) const;

  // The tick of an index, written into `tick` over the defaults it holds.
  void FillTick(std::int64_t index, MarketTick& tick) const;

  const std::vector<KlineBar>& bars_;
  // Per bar: the running figures before its first tick, and which of its
  // ticks open a trading date (bit per tick; those start the figures again).
  std::vector<Running> before_bar_;
  std::vector<std::uint8_t> date_openings_;
  std::int64_t step_ = 0;  // between a bar's ticks: a fifth of its length, ns
  MarketTick defaults_;
};

// The shortest bar length under a day recorded in kline/<SYMBOL>/, in
// seconds; nothing when there is none.
std::optional<std::int64_t> ShortestRecordedBars(const std::filesystem::path& symbol_directory);

}  // namespace gxlib::market
