#include "daily_path.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "counter_random.h"
#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// The walk starts on 2000-01-03 at the reference price; earlier dates stay there.
const std::int64_t kFirstOrdinal = TradingOrdinalOnOrAfter(DaysFromCivil({2000, 1, 3}));
// Pull towards the reference price per day: a stationary spread of about
// 13 daily moves, so a product wanders widely but never away for good.
constexpr double kMeanReversion = 0.003;
constexpr double kOffsetSpread = 0.04;

}  // namespace

double PowerOfTen(std::int32_t decimals) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (decimals >= 0 && decimals < static_cast<std::int32_t>(std::size(kPowers))) return kPowers[decimals];
  return std::pow(10.0, decimals);
}

double RoundToTick(double price, double tick, std::int32_t decimals) {
  const double scale = PowerOfTen(decimals);
  return std::round(std::round(price / tick) * tick * scale) / scale;
}

double DailyPaths::ContractOffset(std::string_view symbol) {
  return (UniformAt(HashText(symbol), 0) - 0.5) * kOffsetSpread;
}

double DailyPaths::ProductClose(const ProductSpec& product, std::int64_t ordinal) {
  if (ordinal < kFirstOrdinal) return product.reference_price;
  const std::string key = product.Key();
  auto& path = paths_[key];
  const std::uint64_t seed = HashText(key);
  // A daily move never takes more than 40% of the limit, so every close
  // stays inside the day's price limits.
  const double cap = product.limit_ratio > 0.0 ? 0.4 * product.limit_ratio : 4.0 * product.daily_volatility;
  if (path.empty()) path.push_back(0.0);
  const auto wanted = static_cast<std::size_t>(ordinal - kFirstOrdinal);
  while (path.size() <= wanted) {
    const std::uint64_t day = static_cast<std::uint64_t>(kFirstOrdinal) + path.size();
    const double move = std::clamp(product.daily_volatility * NormalAt(seed, day), -cap, cap);
    path.push_back((1.0 - kMeanReversion) * path.back() + move);
  }
  return product.reference_price * std::exp(path[wanted]);
}

double DailyPaths::ContractClose(const ProductSpec& product, std::string_view symbol, std::int64_t ordinal) {
  const double offset = product.IsFuture() ? ContractOffset(symbol) : 0.0;
  return RoundToTick(ProductClose(product, ordinal) * (1.0 + offset), product.price_tick, product.price_decs);
}

}  // namespace gxlib::market
