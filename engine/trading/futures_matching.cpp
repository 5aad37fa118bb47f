/*
 * Holds pure functions for one order against one quote. OppositeBestOf reduces the quote to its
 * best opposite level, minus the lots that earlier orders on the same quote took. MatchOrder turns
 * that level and the order's terms into a fill volume and price, and says whether the rest is
 * cancelled.
 */
#include "futures_matching.h"

#include <algorithm>
#include <cmath>

namespace gxlib::futures_counter {
namespace {

bool Crosses(const OrderTerms& terms, double price) {
  // A buy crosses when its limit is at or above the ask; a sell crosses when its limit is at or
  // below the bid. A buy limit of 100 against an ask of 100 crosses.
  return terms.direction == future::Direction::Buy ? terms.limit_price >= price : terms.limit_price <= price;
}

// A cancellation fills nothing and carries no price.
MatchOutcome Cancel(const char* reason) { return MatchOutcome{0, kNoPrice, true, reason}; }

}  // namespace

OppositeBest OppositeBestOf(const md::Instrument& quote, future::Direction direction, int32_t taken) {
  const bool buying = direction == future::Direction::Buy;
  const double price = buying ? quote.ask_price[0] : quote.bid_price[0];
  const int32_t shown = buying ? quote.ask_volume[0] : quote.bid_volume[0];
  // A non-finite best price yields the default level with volume 0, which MatchOrder treats as
  // untradable.
  if (!std::isfinite(price)) return {};
  // Clamped at zero: showing 5 with 7 already taken leaves 0, not -2.
  return OppositeBest{price, std::max(0, shown - taken)};
}

MatchOutcome MatchOrder(const OrderTerms& terms, int32_t volume_left, bool arriving, OppositeBest best) {
  const bool tradable = best.volume > 0 && std::isfinite(best.price);
  if (terms.market) {
    if (!tradable) return Cancel(kMessageNoCounterparty);
    if (terms.all_or_nothing && best.volume < volume_left) return Cancel(kMessageAllOrNothing);
    const int32_t volume = std::min(volume_left, best.volume);
    const bool rest_cancelled = volume < volume_left;  // a market order never rests
    return MatchOutcome{volume, best.price, rest_cancelled, rest_cancelled ? kMessageMarketRest : nullptr};
  }
  const bool crosses = tradable && Crosses(terms, best.price);
  // Checked before the rest test, so an all-or-nothing order that does not cross is cancelled even
  // when it is not immediate.
  if (terms.all_or_nothing && (!crosses || best.volume < volume_left)) {
    // An all-or-nothing order never rests, so it only ever meets one quote.
    return Cancel(kMessageAllOrNothing);
  }
  if (!crosses) {
    return terms.immediate ? Cancel(kMessageImmediateRest) : MatchOutcome{};
  }
  const int32_t volume = std::min(volume_left, best.volume);
  // The fill takes the opposite best price on arrival and the order's own limit when resting.
  const double price = arriving ? best.price : terms.limit_price;
  const bool rest_cancelled = terms.immediate && volume < volume_left;
  return MatchOutcome{volume, price, rest_cancelled, rest_cancelled ? kMessageImmediateRest : nullptr};
}

}  // namespace gxlib::futures_counter
