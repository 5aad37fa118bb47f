// Joins the simulated securities counter to every engine. It always runs, so
// that a securities login is always answered: served here, or refused with
// the reason when the service lives elsewhere.
#include "../core/engine.h"
#include "../core/service_factories.h"
#include "securities_counter_service.h"

namespace gxlib::securities_counter {
namespace {

const ServiceRegistration kSecuritiesCounterRegistration{
    "securities_counter", kServiceRankTrading,
    [](Engine& engine) { return MakeSecuritiesCounterService(engine.Options()); }};

}  // namespace
}  // namespace gxlib::securities_counter
