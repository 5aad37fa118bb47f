#include "bar_stepper.h"

#include <algorithm>

namespace gxlib::market {

void BarStepper::SetDuration(std::int64_t duration) {
  if (duration == 0) {
    grid_.reset();
  } else {
    grid_.emplace(duration);
  }
  pick_count_ = next_pick_ = 0;
}

std::int64_t BarStepper::NextIndex(TickReader& reader, std::int64_t applied) {
  const std::int64_t first = applied + 1;
  if (!grid_) return first;
  if (next_pick_ < pick_count_) return picks_[static_cast<std::size_t>(next_pick_++)];
  const auto first_time = reader.TickTime(first);
  const auto first_price = first_time ? reader.LastPriceAt(first) : std::nullopt;
  if (!first_price) return first;
  const std::int64_t bar_end = grid_->EndInstantOf(grid_->BarStartOf(*first_time));
  double high = *first_price;
  double low = *first_price;
  std::int64_t highest = first;
  std::int64_t lowest = first;
  std::int64_t last = first;
  for (std::int64_t index = first + 1;; ++index) {
    const auto time = reader.TickTime(index);
    if (!time || *time >= bar_end) break;
    const auto price = reader.LastPriceAt(index);
    if (!price) break;
    // Strict comparisons: the first tick at an extreme is the one applied.
    if (*price > high) {
      high = *price;
      highest = index;
    }
    if (*price < low) {
      low = *price;
      lowest = index;
    }
    last = index;
  }
  std::array<std::int64_t, 3> picks{highest, lowest, last};
  std::sort(picks.begin(), picks.end());
  pick_count_ = next_pick_ = 0;
  for (const std::int64_t pick : picks) {
    if (pick > first && (pick_count_ == 0 || picks_[static_cast<std::size_t>(pick_count_ - 1)] != pick)) {
      picks_[static_cast<std::size_t>(pick_count_++)] = pick;
    }
  }
  return first;
}

}  // namespace gxlib::market
