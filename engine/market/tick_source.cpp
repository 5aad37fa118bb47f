/*
 * Provides the shared pieces of the tick interface. `ApplyTick` copies a tick's quote fields into
 * an instrument record. The default `ScanBar` walks a bar tick by tick through `TickTime` and
 * `LastPriceAt`, and the default reader forwards each call to its source with the stored symbol.
 * `LatestTickAtOrBefore` and `NextTickTime` pair an index look-up with a fetch at that index.
 */
#include "tick_source.h"

#include <utility>

#include "trading_calendar.h"

namespace gxlib::market {

void ApplyTick(const MarketTick& tick, md::Instrument& record) {
  record.datetime = tick.datetime;
  // The text lives in this thread's buffer until the thread's next call, so it is copied into the
  // record here.
  record.exchange_time.Assign(ExchangeTimeText(tick.datetime));
  record.last_price = tick.last_price;
  record.highest = tick.highest;
  record.lowest = tick.lowest;
  record.open = tick.open;
  record.close = tick.close;
  record.settlement = tick.settlement;
  record.average = tick.average;
  record.amount = tick.amount;
  record.volume = tick.volume;
  record.open_interest = tick.open_interest;
  record.upper_limit = tick.upper_limit;
  record.lower_limit = tick.lower_limit;
  record.pre_close = tick.pre_close;
  record.pre_settlement = tick.pre_settlement;
  record.pre_open_interest = tick.pre_open_interest;
  record.ask_price = tick.ask_price;
  record.ask_volume = tick.ask_volume;
  record.bid_price = tick.bid_price;
  record.bid_volume = tick.bid_volume;
  record.opens_made_up_bar = tick.opens_made_up_bar;
}

// The walk stops at the first index with no time, a time at or after `end`, or no price. For
// example, with prices 5, 6, 6, 4 at indexes 10 to 13 and index 14 at `end`, the bar is highest
// 11, lowest 13 and last 13.
std::optional<TickReader::BarTicks> TickReader::ScanBar(std::int64_t first, std::int64_t end) {
  const auto first_price = LastPriceAt(first);
  if (!first_price) return std::nullopt;
  BarScan scan(first, *first_price);
  for (std::int64_t index = first + 1;; ++index) {
    const auto time = TickTime(index);
    if (!time || *time >= end) break;
    const auto price = LastPriceAt(index);
    if (!price) break;
    scan.Take(index, *price);
  }
  return scan.Bar();
}

namespace {

// Keeps the last fetched tick in `tick_`, so the pointer from `TickAt` stays valid until the next
// call.
class LookUpReader final : public TickReader {
 public:
  LookUpReader(TickSource& source, std::string symbol) : source_(source), symbol_(std::move(symbol)) {}

  const MarketTick* TickAt(std::int64_t index) override {
    tick_ = source_.TickAt(symbol_, index);
    return tick_ ? &*tick_ : nullptr;
  }
  std::optional<std::int64_t> TickTime(std::int64_t index) override { return source_.TickTime(symbol_, index); }

 private:
  TickSource& source_;
  std::string symbol_;
  std::optional<MarketTick> tick_;
};

}  // namespace

std::unique_ptr<TickReader> TickSource::ReaderOf(const std::string& symbol) {
  return std::make_unique<LookUpReader>(*this, symbol);
}

// Nothing when the series has no tick by `epoch_nano`; otherwise two look-ups by symbol.
std::optional<MarketTick> TickSource::LatestTickAtOrBefore(const std::string& symbol, std::int64_t epoch_nano) {
  const auto index = IndexAtOrBefore(symbol, epoch_nano);
  if (!index) return std::nullopt;
  return TickAt(symbol, *index);
}

std::optional<std::int64_t> TickSource::NextTickTime(const std::string& symbol, std::int64_t after) {
  const auto index = IndexAfter(symbol, after);
  if (!index) return std::nullopt;
  return TickTime(symbol, *index);
}

}  // namespace gxlib::market
