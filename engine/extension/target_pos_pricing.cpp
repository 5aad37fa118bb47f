/*
 * Maps the price-mode text to PriceMode and picks an order's limit price from level 0 of the book,
 * falling back to the last price.
 */
#include "target_pos_pricing.h"

#include <cmath>
#include <stdexcept>

#include "target_pos_texts.h"

namespace gxlib::extension {

PriceMode ParsePriceMode(const std::string& text) {
  if (text == "ACTIVE") return PriceMode::Active;
  if (text == "PASSIVE") return PriceMode::Passive;
  throw std::invalid_argument(PriceModeInvalidText(text));
}

double BookPrice(const md::Instrument& quote, PriceMode mode, future::Direction direction) {
  const bool buy = direction == future::Direction::Buy;
  // Active buys and passive sells take the ask. For a passive sell, false == false gives at_ask
  // true; any direction other than Buy counts as a sell.
  const bool at_ask = (mode == PriceMode::Active) == buy;
  const double best = at_ask ? quote.ask_price[0] : quote.bid_price[0];
  if (std::isfinite(best)) return best;
  return std::isfinite(quote.last_price) ? quote.last_price : kNoPrice;
}

}  // namespace gxlib::extension
