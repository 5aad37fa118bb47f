// Joins the simulated futures counter to every engine. It always runs, so
// that every futures login is answered: served here, or refused with the
// reason when the back end lives elsewhere.
#include "../core/engine.h"
#include "../core/service_factories.h"
#include "futures_counter_service.h"

namespace gxlib::futures_counter {
namespace {

const ServiceRegistration kFuturesCounterRegistration{
    "futures_counter", kServiceRankTrading,
    [](Engine& engine) { return MakeFuturesCounterService(engine.Options(), engine.GetTradingUnitService()); }};

}  // namespace
}  // namespace gxlib::futures_counter
