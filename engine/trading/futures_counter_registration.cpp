// Joins the simulated futures counter to every engine. It always runs, so
// that every futures login is answered: served here, or refused with the
// reason when the back end lives elsewhere.
#include <cmath>

#include "../core/engine.h"
#include "../core/service_factories.h"
#include "../market/market_service.h"
#include "futures_counter_service.h"

namespace gxlib::futures_counter {
namespace {

// The day's settlement price from the market's own ticks: the settlement the
// day's last tick carries, else its last price.
SettlementPriceAt SettlementFromMarket(const std::shared_ptr<market::MarketService>& market) {
  if (!market) return nullptr;
  return [weak = std::weak_ptr<market::MarketService>(market)](const std::string& symbol, int64_t settlement_ns) {
    const auto alive = weak.lock();
    if (!alive) return kNoPrice;
    try {
      const auto tick = alive->Ticks().LatestTickAtOrBefore(symbol, settlement_ns);
      if (!tick) return kNoPrice;
      return std::isfinite(tick->settlement) ? tick->settlement : tick->last_price;
    } catch (const std::exception&) {
      return kNoPrice;  // an instrument the market no longer knows keeps its last price
    }
  };
}

const ServiceRegistration kFuturesCounterRegistration{
    "futures_counter", kServiceRankTrading, [](Engine& engine) {
      return MakeFuturesCounterService(engine.Options(), engine.GetTradingUnitService(),
                                       SettlementFromMarket(engine.FindService<market::MarketService>()));
    }};

}  // namespace
}  // namespace gxlib::futures_counter
