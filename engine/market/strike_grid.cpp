/*
 * Finds grid points and steps between them by walking the tiers in order. Each tier covers prices
 * above the previous tier's up_to through its own, and past the last tier its step continues;
 * results are snapped to 1e-8.
 */
#include "strike_grid.h"

#include <cmath>

namespace gxlib::market {
namespace {

// Grid arithmetic adds decimal steps; snapping to 1e-8 keeps sums exact
// enough to compare and print (the finest step in use is 0.05).
double Snap(double value) { return std::round(value * 1e8) / 1e8; }

// Lets a value a hair off a boundary or a grid point count as on it.
constexpr double kTolerance = 1e-7;

}  // namespace

double StrikeGrid::AtOrBelow(double price) const {
  double low = 0.0;
  for (const StrikeStep& tier : *steps_) {
    if (price <= tier.up_to + kTolerance) {
      // With steps of 0.05 up to 3 and 0.1 up to 5, 3.27 is past the first tier, so low is 3 and
      // the count floor(0.27 / 0.1) is 2, giving 3.2.
      const double count = std::floor((price - low) / tier.step + kTolerance);
      return Snap(low + std::max(0.0, count) * tier.step);
    }
    low = tier.up_to;
  }
  const StrikeStep& last = steps_->back();
  return Snap(low + std::floor((price - low) / last.step + kTolerance) * last.step);
}

double StrikeGrid::Next(double strike) const {
  for (const StrikeStep& tier : *steps_) {
    // At a boundary, going up takes the next tier's step and going down the lower tier's: Next(3)
    // is 3.1 and Previous(3) is 2.95.
    if (strike < tier.up_to - kTolerance) return Snap(strike + tier.step);
  }
  return Snap(strike + steps_->back().step);
}

double StrikeGrid::Previous(double strike) const {
  for (const StrikeStep& tier : *steps_) {
    if (strike <= tier.up_to + kTolerance) return Snap(strike - tier.step);
  }
  return Snap(strike - steps_->back().step);
}

bool StrikeGrid::Contains(double strike) const {
  return strike > kTolerance && std::fabs(AtOrBelow(strike) - strike) < kTolerance;
}

std::vector<double> StrikeGrid::Ladder(double low, double high, int each_side) const {
  std::vector<double> strikes;
  double first = AtOrBelow(low);
  for (int i = 0; i < each_side && Previous(first) > kTolerance; ++i) first = Previous(first);
  if (first <= kTolerance) first = Next(first);
  double last = AtOrBelow(high);
  if (last < high - kTolerance) last = Next(last);
  for (int i = 0; i < each_side; ++i) last = Next(last);
  for (double strike = first; strike <= last + kTolerance; strike = Next(strike)) strikes.push_back(strike);
  return strikes;
}

}  // namespace gxlib::market
