#include "bar_stepper.h"

#include <algorithm>
#include <utility>

namespace gxlib::market {

void BarStepper::SetDuration(std::int64_t duration) {
  if (duration == 0) {
    grid_.reset();
  } else {
    grid_.emplace(duration);
  }
  pick_count_ = next_pick_ = 0;
  next_opens_bar_ = grid_.has_value();
}

std::int64_t BarStepper::NextIndex(TickReader& reader, std::int64_t applied) {
  const std::int64_t first = applied + 1;
  next_opens_bar_ = false;
  if (!grid_) return first;
  if (next_pick_ < pick_count_) return picks_[static_cast<std::size_t>(next_pick_++)];
  pick_count_ = next_pick_ = 0;
  const auto first_time = reader.TickTime(first);
  if (!first_time) return first;
  const auto bar = reader.ScanBar(first, grid_->EndInstantOf(grid_->BarStartOf(*first_time)));
  if (!bar) return first;
  next_opens_bar_ = true;
  // The three picks put in ascending order by two swaps (a general sort
  // cost a fifth of the bar's scan); the last tick nearly always is last.
  std::int64_t earlier = std::min(bar->highest, bar->lowest);
  std::int64_t middle = std::max(bar->highest, bar->lowest);
  std::int64_t later = bar->last;
  if (later < middle) std::swap(middle, later);
  if (middle < earlier) std::swap(earlier, middle);
  for (const std::int64_t pick : {earlier, middle, later}) {
    if (pick > first && (pick_count_ == 0 || picks_[static_cast<std::size_t>(pick_count_ - 1)] != pick)) {
      picks_[static_cast<std::size_t>(pick_count_++)] = pick;
    }
  }
  return first;
}

}  // namespace gxlib::market
