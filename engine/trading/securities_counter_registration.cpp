// Joins the simulated securities counter to every engine. It always runs, so
// that a securities login is always answered: served here, or refused with
// the reason when the service lives elsewhere.
#include <cmath>

#include "../core/engine.h"
#include "../core/service_factories.h"
#include "../market/market_service.h"
#include "securities_counter_service.h"

namespace gxlib::securities_counter {
namespace {

// A day's close from the market's own ticks: the close the day's last tick
// carries, else its last price.
ClosePriceAt CloseFromMarket(const std::shared_ptr<market::MarketService>& market) {
  if (!market) return nullptr;
  return [weak = std::weak_ptr<market::MarketService>(market)](const std::string& symbol, int64_t instant) {
    const auto alive = weak.lock();
    if (!alive) return kNoPrice;
    try {
      const auto tick = alive->Ticks().LatestTickAtOrBefore(symbol, instant);
      if (!tick) return kNoPrice;
      return std::isfinite(tick->close) ? tick->close : tick->last_price;
    } catch (const std::exception&) {
      return kNoPrice;  // an instrument the market no longer knows keeps its last mark
    }
  };
}

const ServiceRegistration kSecuritiesCounterRegistration{
    "securities_counter", kServiceRankTrading, [](Engine& engine) {
      return MakeSecuritiesCounterService(engine.Options(),
                                          CloseFromMarket(engine.FindService<market::MarketService>()));
    }};

}  // namespace
}  // namespace gxlib::securities_counter
