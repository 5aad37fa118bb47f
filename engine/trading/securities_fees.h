#pragma once
// What the simulated securities counter charges. One brokerage commission on
// both sides with a floor per fill, and the stamp duty that only the seller
// pays; no transfer fee. Fees are money, rounded to the cent per fill.
#include <cstdint>

#include "gxlib/records/security.h"

namespace gxlib::securities_counter {

inline constexpr double kCommissionRate = 0.00025;  // of the traded amount
inline constexpr double kMinimumCommission = 5.0;   // CNY per fill
inline constexpr double kStampDutyRate = 0.0005;    // of the sold amount

// Buys are in whole board lots; sells may leave odd shares.
inline constexpr int32_t kSharesPerLot = 100;

double Commission(double amount);
double StampDuty(double amount);

// The whole fee of one fill of `amount` in `direction`
// (security::kDirectionBuy or security::kDirectionSell).
double TradeFee(int32_t direction, double amount);

}  // namespace gxlib::securities_counter
