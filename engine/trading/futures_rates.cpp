/*
 * Works out per-lot margin and commission from a rate record. A finite per-volume figure wins
 * first. Next comes a finite by-money share times price times the volume multiple, and last the
 * instrument contract's estimate. The result is nullopt when none of these is finite. The With
 * functions return a copy of a rate with per-volume figures overwritten, so those figures take
 * precedence in later lookups.
 */
#include "futures_rates.h"

#include <cmath>

namespace gxlib::futures_counter {
namespace {

// Pointers to members let one lookup routine read the two fields of any margin side or commission
// kind.
struct RateFields {
  double future::Rate::*by_volume;
  double future::Rate::*by_money;
};

RateFields MarginFields(future::Direction side) {
  return side == future::Direction::Buy
             ? RateFields{&future::Rate::long_margin_ratio_by_volume, &future::Rate::long_margin_ratio_by_money}
             : RateFields{&future::Rate::short_margin_ratio_by_volume, &future::Rate::short_margin_ratio_by_money};
}

// kCloseToday leaves the switch and reaches the close-today return below, as does any value not
// named in the cases.
RateFields CommissionFields(CommissionKind kind) {
  switch (kind) {
    case CommissionKind::kOpen:
      return {&future::Rate::open_commission_ratio_by_volume, &future::Rate::open_commission_ratio_by_money};
    case CommissionKind::kClose:
      return {&future::Rate::close_commission_ratio_by_volume, &future::Rate::close_commission_ratio_by_money};
    case CommissionKind::kCloseToday:
      break;
  }
  return {&future::Rate::close_today_commission_ratio_by_volume,
          &future::Rate::close_today_commission_ratio_by_money};
}

// NaN and infinities both count as unknown.
std::optional<double> Known(double value) {
  return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

// Example: by-volume NaN, by-money 0.1, price 3500, multiple 10 gives 3500 per lot. A non-finite
// price skips to the estimate.
std::optional<double> PerLot(const future::Rate* rate, RateFields fields, const md::Instrument& instrument,
                             double price, double instrument_estimate) {
  if (rate != nullptr) {
    if (auto per_lot = Known(rate->*fields.by_volume)) return per_lot;
    if (auto share = Known(rate->*fields.by_money)) {
      if (auto value = Known(price * instrument.volume_multiple)) return *share * *value;
    }
  }
  return Known(instrument_estimate);
}

}  // namespace

std::optional<double> MarginPerLot(const future::Rate* rate, const md::Instrument& instrument,
                                   future::Direction side, double price) {
  return PerLot(rate, MarginFields(side), instrument, price, instrument.Contract().margin);
}

std::optional<double> CommissionPerLot(const future::Rate* rate, const md::Instrument& instrument,
                                       CommissionKind kind, double price) {
  return PerLot(rate, CommissionFields(kind), instrument, price, instrument.Contract().commission);
}

// Only the per-volume margins are set, but PerLot reads them first, so a finite margin overrides
// any by-money ratio. A NaN margin lets the ratio apply again.
future::Rate WithMarginPerLot(future::Rate rate, double margin) {
  rate.long_margin_ratio_by_volume = margin;
  rate.short_margin_ratio_by_volume = margin;
  return rate;
}

// A NaN argument leaves that fee as it was, so callers can change only some of the three.
future::Rate WithCommissionPerLot(future::Rate rate, double open, double close, double close_today) {
  if (!std::isnan(open)) rate.open_commission_ratio_by_volume = open;
  if (!std::isnan(close)) rate.close_commission_ratio_by_volume = close;
  if (!std::isnan(close_today)) rate.close_today_commission_ratio_by_volume = close_today;
  return rate;
}

}  // namespace gxlib::futures_counter
