#pragma once
// What a target-position agent orders next: from the position it holds and
// the change of net volume still wanted, the orders each offset group would
// send. Pure arithmetic, so every rule is visible in one place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gxlib/records/future.h"
#include "offset_priority.h"

namespace gxlib::extension {

// Lots of one side of the position that no working order holds.
struct ClosableLots {
  int32_t today = 0;
  int32_t older = 0;
};

struct PlannedOrder {
  std::size_t group = 0;  // index into the offset groups
  future::Direction direction = future::Direction::Invalid;
  future::Offset offset = future::Offset::Invalid;
  int32_t volume = 0;

  bool operator==(const PlannedOrder&) const = default;
};

// Whether a close on `exchange_id` names the day of its lots (close today
// against close yesterday). Elsewhere a close takes the older lots first and
// then today's, whatever the order says.
bool ClosesNameTheDay(const std::string& exchange_id);

// The orders that move the net position by `net_change` lots (positive:
// buy), in group order: a buy closes short lots, a sell long lots, as far
// as the closing steps reach, and an open step takes whatever is left.
// Where closes cannot name the day, the first closing step of the priority
// closes from all lots (older first) and later closing steps close nothing.
// Steps with nothing to do give no order; volume the priority cannot reach
// (no open step) is left unplanned. An open larger than an order can
// carry is capped at the largest volume one order holds.
std::vector<PlannedOrder> PlanOrders(const OffsetGroups& groups, int64_t net_change, const ClosableLots& closable,
                                     bool closes_name_the_day);

}  // namespace gxlib::extension
