// Joins the simulated securities counter to every engine. It always runs, so
// that a securities login is always answered: served here, or refused with
// the reason when the service lives elsewhere.
#include <utility>

#include "../core/engine.h"
#include "../core/service_factories.h"
#include "../market/day_price.h"
#include "../market/market_service.h"
#include "securities_counter_service.h"

namespace gxlib::securities_counter {
namespace {

const ServiceRegistration kSecuritiesCounterRegistration{
    "securities_counter", kServiceRankTrading, [](Engine& engine) {
      auto day_price = market::DayPriceFromMarket(engine.FindService<market::MarketService>(),
                                                  &market::MarketTick::close);
      return MakeSecuritiesCounterService(engine.Options(), std::move(day_price));
    }};

}  // namespace
}  // namespace gxlib::securities_counter
