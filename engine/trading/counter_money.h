#pragma once
// Money as a counter books it: computed in double, kept to the cent. Every
// amount a counter reports (commission, margin, profit, balance) passes
// through RoundToCent once it is formed, so sums of booked amounts never carry
// binary fractions of a cent into later days.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace gxlib::counter {

// Whole cents of `amount`, rounded half away from zero. The nudge of a
// millionth of a cent keeps amounts such as 1.005, stored as 1.00499999..., on
// the side a person writing them down means; it is far below anything a
// counter can charge. Rounded inline (as std::round does it, to the bit):
// counters round several amounts for every order.
inline double WholeCents(double amount) {
  const double cents = amount * 100.0;
  const double nudged = cents + (cents >= 0 ? 1e-6 : -1e-6);
  constexpr double kFirstWithoutFraction = 4503599627370496.0;  // 2^52: every double from here on is whole
  if (!(std::fabs(nudged) < kFirstWithoutFraction)) return nudged;
  const double whole = static_cast<double>(static_cast<std::int64_t>(nudged));  // toward zero
  const double fraction = nudged - whole;                                      // exact
  if (fraction >= 0.5) return whole + 1.0;
  if (fraction <= -0.5) return whole - 1.0;
  return whole;
}

// Rounds half away from zero to the cent (see WholeCents).
inline double RoundToCent(double amount) {
  if (!std::isfinite(amount)) return amount;
  const double rounded = WholeCents(amount);
  return rounded == 0.0 ? 0.0 : rounded / 100.0;  // never a negative zero in a report
}

// One amount rounded to the cent, kept with the bits of the figure it was
// rounded from. Amounts are booked again at every mark while most of their
// figures stay put (a margin while the lots do, a flat side's nothing), and
// rounding is a function of the figure alone: the very same figure gives the
// amount of last time, any other is rounded again. A fresh one holds the
// figure 0, whose amount is 0.
class KeptCents {
 public:
  double Round(double figure) {
    const auto bits = std::bit_cast<std::uint64_t>(figure);
    if (bits != figure_bits_) {
      figure_bits_ = bits;
      rounded_ = RoundToCent(figure);
    }
    return rounded_;
  }

 private:
  std::uint64_t figure_bits_ = 0;  // the bits of 0.0
  double rounded_ = 0.0;
};

// "1234.50": how error texts and notices show money.
inline std::string FormatMoney(double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", amount);
  return text;
}

// A price with the instrument's decimals (none to eight).
inline std::string FormatPrice(double price, int decimals) {
  const int shown = decimals < 0 ? 0 : (decimals > 8 ? 8 : decimals);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", shown, price);
  return text;
}

}  // namespace gxlib::counter
