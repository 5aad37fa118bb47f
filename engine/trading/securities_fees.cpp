/*
 * Computes one fill's fees: a cent-rounded commission with a floor, plus stamp duty on sells.
 */
#include "securities_fees.h"

#include <algorithm>

#include "counter_money.h"

namespace gxlib::securities_counter {

using counter::RoundToCent;

// A fill of 10000 gives 2.50, raised to 5.00. A fill of 40000 gives 10.00.
double Commission(double amount) { return std::max(RoundToCent(amount * kCommissionRate), kMinimumCommission); }

double StampDuty(double amount) { return RoundToCent(amount * kStampDutyRate); }

double TradeFee(int32_t direction, double amount) {
  const double commission = Commission(amount);
  return direction == security::kDirectionSell ? commission + StampDuty(amount) : commission;
}

}  // namespace gxlib::securities_counter
