#pragma once
// Option strikes lie on a tiered grid: within each tier, multiples of its
// step above the tier below (0.05 apart up to 3, then 0.1 apart up to 5, ...).
#include <vector>

#include "product_catalogue.h"

namespace gxlib::market {

class StrikeGrid {
 public:
  explicit StrikeGrid(const std::vector<StrikeStep>& steps) : steps_(&steps) {}

  // The largest grid point at or below `price` (0 below the first step).
  double AtOrBelow(double price) const;
  double Next(double strike) const;
  double Previous(double strike) const;
  bool Contains(double strike) const;

  // Every grid point covering [low, high], plus `each_side` more strikes
  // beyond either end (never at or below zero), ascending.
  std::vector<double> Ladder(double low, double high, int each_side) const;

 private:
  const std::vector<StrikeStep>* steps_;
};

}  // namespace gxlib::market
