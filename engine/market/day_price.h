#pragma once
// A day's price of an instrument read from the market's own ticks, for the
// simulated counters' end-of-day valuation: the given field of the last tick
// at or before the instant (its settlement, its close), else that tick's
// last price; kNoPrice when the market has no such tick or no longer knows
// the instrument (the holding then keeps its last mark).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tick_source.h"

namespace gxlib::market {

class MarketService;

using DayPriceAt = std::function<double(const std::string& symbol, std::int64_t instant)>;

// Null without a market. Holds the market weakly: a market gone gives kNoPrice.
DayPriceAt DayPriceFromMarket(const std::shared_ptr<MarketService>& market, double MarketTick::*field);

}  // namespace gxlib::market
