/*
 * Builds a day-price function over a market's ticks; the returned function locks the market on
 * every call, so a market destroyed later, a missing tick or any thrown std::exception all give
 * kNoPrice.
 */
#include "day_price.h"

#include <cmath>
#include <exception>

#include "market_service.h"

namespace gxlib::market {

DayPriceAt DayPriceFromMarket(const std::shared_ptr<MarketService>& market, double MarketTick::*field) {
  if (!market) return nullptr;
  return [weak = std::weak_ptr<MarketService>(market), field](const std::string& symbol, std::int64_t instant) {
    const auto alive = weak.lock();
    if (!alive) return kNoPrice;
    try {
      const auto tick = alive->Ticks().LatestTickAtOrBefore(symbol, instant);
      if (!tick) return kNoPrice;
      // A NaN or infinite field falls back to the same tick's last price.
      return std::isfinite((*tick).*field) ? (*tick).*field : tick->last_price;
    } catch (const std::exception&) {
      return kNoPrice;
    }
  };
}

}  // namespace gxlib::market
