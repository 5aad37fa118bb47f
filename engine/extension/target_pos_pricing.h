#pragma once
// How a target-position agent prices its orders from the quote.
#include <string>

#include "gxlib/records/future.h"
#include "gxlib/records/md.h"

namespace gxlib::extension {

enum class PriceMode {
  Active,   // "ACTIVE": the opposite best, to trade at once
  Passive,  // "PASSIVE": the own side's best, to wait in the book
};

// std::invalid_argument (PriceModeInvalidText) for any text but the two.
PriceMode ParsePriceMode(const std::string& text);

// The price of an order of `direction` under `mode`: the best price on the
// side the mode names, else the last price (a side of the book can be empty
// at a price limit); kNoPrice when the quote has neither.
double BookPrice(const md::Instrument& quote, PriceMode mode, future::Direction direction);

}  // namespace gxlib::extension
