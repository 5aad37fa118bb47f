#pragma once
// Prices on the instrument's tick grid. Exchanges take only prices that are
// whole multiples of the price tick; the counters refuse any other limit
// price instead of trading at a price no exchange would.
#include <cmath>
#include <cstdio>
#include <string>

namespace gxlib::counter {

// Whether `price` is a whole number of `tick`s. Prices and ticks are
// decimal fractions stored in binary (3653.2 / 0.2 is 18265.999...), so a
// millionth of a tick either way (more for very large counts, whose
// quotient carries more rounding) counts as on the grid. An instrument
// without a usable tick accepts any price.
inline bool IsWholeTicks(double price, double tick) {
  if (!std::isfinite(tick) || tick <= 0.0) return true;
  const double ticks = price / tick;
  if (!std::isfinite(ticks)) return false;
  return std::fabs(ticks - std::round(ticks)) <= 1e-6 + std::fabs(ticks) * 1e-12;
}

// A price as given, with the digits it has (an off-tick price may carry
// more decimals than the instrument shows).
inline std::string FormatGivenPrice(double price) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", price);
  return text;
}

}  // namespace gxlib::counter
