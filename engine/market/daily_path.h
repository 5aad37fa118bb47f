#pragma once
// The slow part of the synthetic market: one close per trading date for each
// product, a mean-reverting random walk around its reference price, seeded
// by the product alone. Contracts of a product sit at a fixed offset from it.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "product_catalogue.h"

namespace gxlib::market {

class DailyPaths {
 public:
  // Close of the product's own series on the trading date with `ordinal`.
  double ProductClose(const ProductSpec& product, std::int64_t ordinal);

  // A contract's close: the product's moved by the contract's fixed offset
  // (none for securities, indexes and the product index), on the tick grid.
  double ContractClose(const ProductSpec& product, std::string_view symbol, std::int64_t ordinal);

  // The fixed relative offset of a futures contract from its product.
  static double ContractOffset(std::string_view symbol);

 private:
  // Log-levels from the first ordinal of the path on; grown on demand.
  std::map<std::string, std::vector<double>, std::less<>> paths_;
};

// Rounds to the nearest multiple of `tick`, written with `decimals` places.
double RoundToTick(double price, double tick, std::int32_t decimals);

// 10 to the power `decimals`, the same number std::pow gives (powers of ten
// up to 1e22 are exact doubles), from a table where it can.
double PowerOfTen(std::int32_t decimals);

}  // namespace gxlib::market
