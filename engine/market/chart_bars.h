#pragma once
// How ticks become K-line bars.
//
// BarGrid says which bar an instant belongs to. Bars shorter than a day are
// aligned to their length from local midnight (UTC+8). Bars of whole days
// (multiples of 86400 s) count trading dates, not calendar days: a day bar is
// one trading date, starting at its local midnight, and the night session
// before it belongs to it; a bar of k days groups k consecutive trading dates
// by their ordinal.
//
// BarBuilder folds ticks (and recorded bars) into bars, in time order:
// - open, close: the first and last price; high, low: the extremes of the
//   prices, for whole-day bars also of the ticks' running day extremes (a day
//   bar covers the whole trading date, so the exchange's day high is its
//   high; it also lets the history of day bars be read from the first and
//   last tick of each date);
// - volume: the growth of the trading date's running volume over the bar's
//   ticks, counted from the tick before the bar (a new trading date starts
//   from 0);
// - open_oi: the open interest before the bar's first tick; close_oi: after
//   its last one.
#include <cstdint>

#include "file_source.h"
#include "market/chart_columns.h"
#include "tick_source.h"
#include "trading_calendar.h"

namespace gxlib::market {

// The instant at which a trading date's ticks end (18:00 local of that date;
// the evening after belongs to the next date).
std::int64_t TradingDateEndInstant(std::int64_t trading_date);

// The chart stores keep open interest in 32 bits; larger counts saturate.
std::int32_t OpenInterestColumn(std::int64_t value);

class BarGrid {
 public:
  static constexpr std::int64_t kSecondsPerDay = 86'400;

  // Whole seconds from 1 to 86400, or whole multiples of 86400 s.
  static bool Supports(std::int64_t duration_nanos);

  // Throws std::invalid_argument for a duration that Supports refuses.
  explicit BarGrid(std::int64_t duration_nanos);

  std::int64_t Duration() const { return duration_; }
  bool WholeTradingDays() const { return trading_days_ > 0; }
  std::int64_t TradingDaysPerBar() const { return trading_days_; }

  // The start (the bar's datetime) of the bar holding `instant`.
  std::int64_t BarStartOf(std::int64_t instant) const;
  // The instants whose ticks belong to the bar starting at `bar_start`:
  // [FirstInstantOf, EndInstantOf).
  std::int64_t FirstInstantOf(std::int64_t bar_start) const;
  std::int64_t EndInstantOf(std::int64_t bar_start) const;

 private:
  std::int64_t duration_ = 0;
  std::int64_t trading_days_ = 0;  // 0 for bars shorter than a day
};

class BarBuilder {
 public:
  enum class Step { kIgnored, kOpened, kUpdated };

  explicit BarBuilder(const BarGrid& grid) : grid_(grid) {}

  // The tick just before the first one added: the base of the first bar's
  // volume and its open interest. Opens no bar.
  void Prime(const MarketTick& tick);
  bool Primed() const { return primed_; }

  // A tick older than the open bar is ignored.
  Step AddTick(const MarketTick& tick);
  // A recorded bar no longer than the grid's bars, aligned within one of them.
  Step AddRecordedBar(const KlineBar& bar);

  bool HasBar() const { return has_bar_; }
  const KlineRow& Bar() const { return bar_; }
  const BarGrid& Grid() const { return grid_; }

 private:
  // The bar an instant belongs to and its trading date, kept for the last
  // instant asked about: ticks come in time order, most of them inside the
  // bar and the half day of the one before.
  std::int64_t BarStartOfTick(std::int64_t instant);
  std::int64_t TradingDateOfTick(std::int64_t instant);

  Step Fold(std::int64_t bar_start, double open, double high, double low, double close, std::int64_t volume,
            std::int64_t open_oi, std::int64_t close_oi);

  BarGrid grid_;
  KlineRow bar_;
  bool has_bar_ = false;
  // The running state of the tick stream: the last tick added or primed.
  bool primed_ = false;
  std::int64_t previous_trading_date_ = 0;
  std::int64_t previous_volume_ = 0;
  std::int64_t previous_open_interest_ = 0;
  // The bar of the last BarStartOfTick, its instants [first, end).
  bool grid_bar_known_ = false;
  std::int64_t grid_bar_start_ = 0;
  std::int64_t grid_bar_first_ = 0;
  std::int64_t grid_bar_end_ = 0;
  // The half day of the last TradingDateOfTick and its trading date.
  HalfDay date_half_day_{};
  std::int64_t date_of_half_day_ = 0;
};

}  // namespace gxlib::market
