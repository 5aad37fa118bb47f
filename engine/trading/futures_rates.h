#pragma once
// What one lot costs an account: the margin it ties up and the commission
// each kind of fill pays. The account's rate record wins where it holds a
// number (per lot first, then a share of the contract value); otherwise the
// instrument's own estimate per lot applies.
#include <optional>

#include "gxlib/records/future.h"
#include "gxlib/records/md.h"

namespace gxlib::futures_counter {

enum class CommissionKind { kOpen, kClose, kCloseToday };

// Margin of one lot held on `side` (Buy: long, Sell: short) at `price`;
// nothing when neither the rate record nor the instrument knows it.
std::optional<double> MarginPerLot(const future::Rate* rate, const md::Instrument& instrument,
                                   future::Direction side, double price);

// Commission of one lot filled at `price`; nothing when unknown.
std::optional<double> CommissionPerLot(const future::Rate* rate, const md::Instrument& instrument,
                                       CommissionKind kind, double price);

// The rate record after a margin per lot was set for both sides (NaN clears it).
future::Rate WithMarginPerLot(future::Rate rate, double margin);

// The rate record after the commissions per lot were set; NaN entries keep
// the value the record had (open, close, close-today order).
future::Rate WithCommissionPerLot(future::Rate rate, double open, double close, double close_today);

}  // namespace gxlib::futures_counter
