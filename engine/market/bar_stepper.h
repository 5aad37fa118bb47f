#pragma once
// Bar steps of a backtest: instead of every tick of an instrument, the market
// applies, bar by bar, only the bar's first tick, its highest and its lowest
// tick and its last tick, in the order they happened (at most four per bar).
// The K-line charts built from these ticks are the ones every tick builds,
// for any bar length the step's bar length divides: a bar's open, extremes
// and close are among them, its volume is the growth of the running volume
// from the previous bar's last tick, which is applied too, and so is the
// open interest before its first tick.
#include <array>
#include <cstdint>
#include <optional>

#include "chart_bars.h"
#include "tick_source.h"

namespace gxlib::market {

class BarStepper {
 public:
  // Steps by bars of `duration` ns, shorter than a day; 0 applies every tick
  // again. Picks made for the bar in progress are dropped, and the tick
  // scheduled next counts as the first of a bar.
  void SetDuration(std::int64_t duration);
  std::int64_t Duration() const { return grid_ ? grid_->Duration() : 0; }

  // The index of the tick to apply after `applied`.
  std::int64_t NextIndex(TickReader& reader, std::int64_t applied);
  // Whether the index NextIndex returned last is the first tick of a bar
  // (with bar steps on; the picks inside a bar are not).
  bool NextOpensBar() const { return next_opens_bar_; }

 private:
  std::optional<BarGrid> grid_;
  std::array<std::int64_t, 3> picks_{};  // after the bar's first tick, ascending
  int pick_count_ = 0;
  int next_pick_ = 0;
  bool next_opens_bar_ = false;
};

}  // namespace gxlib::market
