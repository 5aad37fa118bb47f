/*
 * Maps instants to the starts of bars and folds ticks or recorded bars into the bar in progress. A
 * BarGrid lays bars shorter than a day on local time from local midnight, and longer bars on whole
 * multiples of trading dates. A BarBuilder caches the instant range of the last bar it found and
 * the trading date of the last half day, so consecutive ticks skip the calendar look-ups. AddTick
 * turns running volume into per-tick volume using the previous tick's date and volume. Fold opens
 * a new bar when the start moves forward and merges into the current bar when the start is equal;
 * an earlier start is ignored.
 */
#include "chart_bars.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "trading_calendar.h"

namespace gxlib::market {
namespace {

constexpr std::int64_t kEveningStart = 18 * 3'600 * kNanosPerSecond;  // a new trading date begins

// Rounds toward negative infinity: FloorDiv(-1, 60) is -1, where -1 / 60 is 0, so an instant
// before the grid origin falls into the bar that holds it.
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

}  // namespace

std::int64_t TradingDateEndInstant(std::int64_t trading_date) { return LocalMidnight(trading_date) + kEveningStart; }

std::int32_t OpenInterestColumn(std::int64_t value) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();
  // Out-of-range values saturate: 3,000,000,000 becomes 2,147,483,647.
  return static_cast<std::int32_t>(std::clamp(value, kLowest, kHighest));
}

bool BarGrid::Supports(std::int64_t duration_nanos) {
  // Only whole seconds are accepted, either at most a day or a whole number of days: 90,000 s is
  // refused and 172,800 s is accepted.
  if (duration_nanos <= 0 || duration_nanos % kNanosPerSecond != 0) return false;
  const std::int64_t seconds = duration_nanos / kNanosPerSecond;
  return seconds <= kSecondsPerDay || seconds % kSecondsPerDay == 0;
}

BarGrid::BarGrid(std::int64_t duration_nanos) : duration_(duration_nanos) {
  if (!Supports(duration_nanos)) {
    throw std::invalid_argument("bar duration " + std::to_string(duration_nanos) + " ns is not supported");
  }
  // Only multiples of a day count trading dates rather than time; a one-day bar spans one trading
  // date.
  if (duration_nanos % kNanosPerDay == 0) trading_days_ = duration_nanos / kNanosPerDay;
}

std::int64_t BarGrid::BarStartOf(std::int64_t instant) const {
  // Shifts into local time, floors to the duration, then shifts back: with 15-minute bars, 09:07
  // local gives 09:00 local.
  if (trading_days_ == 0) return FloorDiv(instant + kLocalOffsetNanos, duration_) * duration_ - kLocalOffsetNanos;
  const std::int64_t ordinal = TradingOrdinalOnOrAfter(TradingDateOf(instant));
  // The trading date's ordinal is floored to a multiple of trading_days_; with 5, ordinal 12
  // starts at ordinal 10. The bar's start is local midnight of that date.
  return LocalMidnight(DaysOfTradingOrdinal(FloorDiv(ordinal, trading_days_) * trading_days_));
}

std::int64_t BarGrid::FirstInstantOf(std::int64_t bar_start) const {
  if (trading_days_ == 0) return bar_start;
  // A trading-day bar's instants begin at 18:00 of the previous trading date, where its own date
  // begins.
  return TradingDateEndInstant(PreviousTradingDate(LocalDayOf(bar_start)));
}

std::int64_t BarGrid::EndInstantOf(std::int64_t bar_start) const {
  if (trading_days_ == 0) return bar_start + duration_;
  const std::int64_t first_ordinal = TradingOrdinalOnOrAfter(LocalDayOf(bar_start));
  // The bar ends where its last trading date ends, trading_days_ - 1 dates after its first.
  return TradingDateEndInstant(DaysOfTradingOrdinal(first_ordinal + trading_days_ - 1));
}

std::int64_t BarBuilder::BarStartOfTick(std::int64_t instant) {
  if (grid_bar_known_ && instant >= grid_bar_first_ && instant < grid_bar_end_) return grid_bar_start_;
  grid_bar_start_ = grid_.BarStartOf(instant);
  grid_bar_first_ = grid_.FirstInstantOf(grid_bar_start_);
  grid_bar_end_ = grid_.EndInstantOf(grid_bar_start_);
  // Kept only for a bar whose instants hold this one.
  grid_bar_known_ = instant >= grid_bar_first_ && instant < grid_bar_end_;
  return grid_bar_start_;
}

std::int64_t BarBuilder::TradingDateOfTick(std::int64_t instant) {
  // Every instant of a half day has one trading date.
  if (!date_half_day_.Contains(instant)) {
    date_half_day_ = HalfDayOf(instant);
    date_of_half_day_ = TradingDateOf(instant);
  }
  return date_of_half_day_;
}

void BarBuilder::Prime(const MarketTick& tick) {
  primed_ = true;
  previous_trading_date_ = TradingDateOfTick(tick.datetime);
  previous_volume_ = tick.volume;
  previous_open_interest_ = tick.open_interest;
}

BarBuilder::Step BarBuilder::AddTick(const MarketTick& tick) {
  const std::int64_t bar_start = BarStartOfTick(tick.datetime);
  // A tick older than the bar in progress is dropped rather than reopening a closed bar.
  if (has_bar_ && bar_start < bar_.datetime) return Step::kIgnored;
  const std::int64_t trading_date = TradingDateOfTick(tick.datetime);
  const bool same_date = primed_ && trading_date == previous_trading_date_;
  // Running volumes only grow within a date; a dip in the data adds nothing.
  const std::int64_t volume = std::max<std::int64_t>(0, same_date ? tick.volume - previous_volume_ : tick.volume);
  std::int64_t open_oi = previous_open_interest_;
  // Before any tick has been primed, the open interest before the bar comes from pre_open_interest
  // when it is positive, and otherwise from the tick's own.
  if (!primed_) open_oi = tick.pre_open_interest > 0 ? tick.pre_open_interest : tick.open_interest;
  double high = tick.last_price;
  double low = tick.last_price;
  // A tick's day highest and lowest fall within a trading-day bar, so only such bars widen with
  // them; shorter bars use the last price alone.
  if (grid_.WholeTradingDays()) {
    high = std::fmax(high, tick.highest);
    low = std::fmin(low, tick.lowest);
  }
  // Priming after the volume is computed makes the next tick's difference start from this tick.
  Prime(tick);
  return Fold(bar_start, tick.last_price, high, low, tick.last_price, volume, open_oi, tick.open_interest);
}

BarBuilder::Step BarBuilder::AddRecordedBar(const KlineBar& bar) {
  const std::int64_t bar_start = grid_.BarStartOf(bar.datetime);
  if (has_bar_ && bar_start < bar_.datetime) return Step::kIgnored;
  return Fold(bar_start, bar.open, bar.high, bar.low, bar.close, bar.volume, bar.open_oi, bar.close_oi);
}

BarBuilder::Step BarBuilder::Fold(std::int64_t bar_start, double open, double high, double low, double close,
                                  std::int64_t volume, std::int64_t open_oi, std::int64_t close_oi) {
  // A later start opens a new bar with these values; otherwise open and open_oi stay as the bar's
  // first input set them.
  if (!has_bar_ || bar_start > bar_.datetime) {
    has_bar_ = true;
    bar_.datetime = bar_start;
    bar_.open = open;
    bar_.high = high;
    bar_.low = low;
    bar_.close = close;
    bar_.volume = volume;
    bar_.open_oi = OpenInterestColumn(open_oi);
    bar_.close_oi = OpenInterestColumn(close_oi);
    return Step::kOpened;
  }
  bar_.high = std::fmax(bar_.high, high);
  bar_.low = std::fmin(bar_.low, low);
  bar_.close = close;
  bar_.volume += volume;
  bar_.close_oi = OpenInterestColumn(close_oi);
  return Step::kUpdated;
}

}  // namespace gxlib::market
