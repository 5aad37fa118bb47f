#pragma once
// Option values of the synthetic market: Black's formula on the underlying's
// price, no interest, one volatility per product. Enough for prices that
// move with the underlying and order the strikes the way a market does.
#include <algorithm>
#include <cmath>

#include "gxlib/records/md.h"

namespace gxlib::market {

inline double NormalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// `years` to expiry; at or after expiry the intrinsic value.
inline double BlackPrice(md::OptionClass option_class, double underlying, double strike, double years,
                         double annual_volatility) {
  const bool call = option_class != md::OptionClass::Put;
  const double intrinsic = call ? std::max(underlying - strike, 0.0) : std::max(strike - underlying, 0.0);
  if (years <= 0.0 || annual_volatility <= 0.0 || underlying <= 0.0 || strike <= 0.0) return intrinsic;
  const double spread = annual_volatility * std::sqrt(years);
  const double d1 = (std::log(underlying / strike) + 0.5 * spread * spread) / spread;
  const double d2 = d1 - spread;
  return call ? underlying * NormalCdf(d1) - strike * NormalCdf(d2)
              : strike * NormalCdf(-d2) - underlying * NormalCdf(-d1);
}

}  // namespace gxlib::market
