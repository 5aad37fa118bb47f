// Joins the simulated futures counter to every engine. It always runs, so
// that every futures login is answered: served here, or refused with the
// reason when the back end lives elsewhere.
#include <utility>

#include "../core/engine.h"
#include "../core/service_factories.h"
#include "../market/day_price.h"
#include "../market/market_service.h"
#include "futures_counter_service.h"

namespace gxlib::futures_counter {
namespace {

const ServiceRegistration kFuturesCounterRegistration{
    "futures_counter", kServiceRankTrading, [](Engine& engine) {
      auto day_price = market::DayPriceFromMarket(engine.FindService<market::MarketService>(),
                                                  &market::MarketTick::settlement);
      return MakeFuturesCounterService(engine.Options(), engine.GetTradingUnitService(), std::move(day_price));
    }};

}  // namespace
}  // namespace gxlib::futures_counter
