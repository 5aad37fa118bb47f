/*
 * Turns a wanted change of net volume into planned orders by walking the offset groups and their
 * steps in order. Each close step takes volume from the closable lots it may use and an open step
 * takes what is left, until nothing remains. ClosesNameTheDay decides which close offsets are
 * used.
 */
#include "target_pos_plan.h"

#include <algorithm>
#include <limits>

namespace gxlib::extension {
namespace {

// The smaller of the two, and never more than one order carries.
int32_t LotsFor(int64_t wanted, int64_t available) {
  // The int32 maximum as a third bound keeps the cast exact; a negative available count gives a
  // negative volume, which the caller skips.
  return static_cast<int32_t>(std::min({wanted, available, int64_t{std::numeric_limits<int32_t>::max()}}));
}

}  // namespace

bool ClosesNameTheDay(const std::string& exchange_id) { return exchange_id == "SHFE" || exchange_id == "INE"; }

std::vector<PlannedOrder> PlanOrders(const OffsetGroups& groups, int64_t net_change, const ClosableLots& closable,
                                     bool closes_name_the_day) {
  std::vector<PlannedOrder> orders;
  if (net_change == 0) return orders;
  const future::Direction direction = net_change > 0 ? future::Direction::Buy : future::Direction::Sell;
  // The sign goes into direction and the count into remaining: net_change -3 gives Sell with 3
  // lots.
  int64_t remaining = net_change > 0 ? net_change : -net_change;
  bool closed_without_day = false;
  for (std::size_t group = 0; group < groups.size(); ++group) {
    for (const OffsetStep step : groups[group]) {
      // Stops before later steps once the change is covered. With "今,开", +5 and 2 closable today
      // lots on SHFE, this gives CloseToday 2 in group 0 and then Open 3 in group 1.
      if (remaining == 0) return orders;
      int32_t volume = 0;
      future::Offset offset = future::Offset::Invalid;
      if (step == OffsetStep::Open) {
        volume = LotsFor(remaining, remaining);
        offset = future::Offset::Open;
      } else if (closes_name_the_day) {
        const bool today = step == OffsetStep::CloseToday;
        volume = LotsFor(remaining, today ? closable.today : closable.older);
        offset = today ? future::Offset::CloseToday : future::Offset::Close;
      } else if (!closed_without_day) {
        closed_without_day = true;
        // Summed as int64 so two large int32 counts cannot overflow.
        volume = LotsFor(remaining, int64_t{closable.today} + closable.older);
        offset = future::Offset::Close;
      }
      if (volume <= 0) continue;
      orders.push_back(PlannedOrder{group, direction, offset, volume});
      remaining -= volume;
    }
  }
  return orders;
}

}  // namespace gxlib::extension
