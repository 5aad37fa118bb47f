#pragma once
// The prices the counter reads off a quote for its books: what positions are
// valued at during the day and at its end, what a market order is charged
// against before it trades, and whether a limit lies inside the day's limits.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "futures_position.h"
#include "gxlib/records/md.h"

namespace gxlib::futures_counter {

inline double FirstFinite(std::initializer_list<double> prices) {
  for (double price : prices) {
    if (std::isfinite(price)) return price;
  }
  return kNoPrice;
}

// During the day: the last price; before the day's first trade the previous
// settlement.
inline double MarkPriceOf(const md::Instrument& quote, const FuturesPosition& position) {
  return FirstFinite({quote.last_price, quote.pre_settlement, position.LastPrice()});
}

// At the day's end: the exchange's settlement price when the quote carries
// it, else the last price.
inline double SettlementPriceOf(const md::Instrument* quote, const FuturesPosition& position) {
  if (quote == nullptr) return position.LastPrice();
  return FirstFinite({quote->settlement, quote->last_price, position.LastPrice(), quote->pre_settlement});
}

// A market order freezes margin as if it traded at the opposite best, or at
// the limit on its side when the book is empty there.
inline double MarketChargePrice(const md::Instrument& quote, future::Direction direction) {
  return direction == future::Direction::Buy
             ? FirstFinite({quote.ask_price[0], quote.upper_limit, quote.last_price, quote.pre_settlement})
             : FirstFinite({quote.bid_price[0], quote.lower_limit, quote.last_price, quote.pre_settlement});
}

// Limits the quote does not carry do not refuse anything.
inline bool IsOutsideLimits(const md::Instrument& quote, double price) {
  const double tolerance = 1e-9 * std::max(1.0, std::fabs(price));
  return (std::isfinite(quote.upper_limit) && price > quote.upper_limit + tolerance) ||
         (std::isfinite(quote.lower_limit) && price < quote.lower_limit - tolerance);
}

}  // namespace gxlib::futures_counter
