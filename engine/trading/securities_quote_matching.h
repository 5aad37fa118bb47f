#pragma once
// How an order meets the quote of its instrument. The counter matches against
// the best level of the opposite side only: an order that arrives takes that
// price when its limit reaches it, a resting order is filled at its own limit
// once a later quote's opposite side reaches it. The fill is capped by the
// volume shown at that level (no cap when the quote shows none), for buys
// in whole lots.
#include <cstdint>
#include <optional>

#include "gxlib/records/md.h"

namespace gxlib::securities_counter {

struct QuoteLevel {
  double price = 0.0;
  int32_t volume = 0;  // 0: the quote shows no volume
};

struct Fill {
  double price = 0.0;
  int32_t volume = 0;
};

// Whether the instrument's record carries a quote yet.
bool HasQuote(const md::Instrument& instrument);

// Best ask for a buy, best bid for a sell; nothing when that side is empty.
std::optional<QuoteLevel> OppositeBest(const md::Instrument& instrument, int32_t direction);

// An order arriving with `volume_left` shares: a market order (no limit)
// takes the opposite best; a limit order takes it when the limit reaches it.
std::optional<Fill> MatchOnArrival(const md::Instrument& instrument, int32_t direction,
                                   std::optional<double> limit_price, int32_t volume_left);

// A resting limit order on a later quote: filled at its limit when the
// opposite best reaches it.
std::optional<Fill> MatchResting(const md::Instrument& instrument, int32_t direction, double limit_price,
                                 int32_t volume_left);

}  // namespace gxlib::securities_counter
