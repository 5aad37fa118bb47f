// Joins the market to every engine: instruments, quotes and the market-data
// session are always served, from the synthetic market or recorded files.
#include "../core/engine.h"
#include "../core/service_factories.h"
#include "market_service.h"

namespace gxlib::market {
namespace {

const ServiceRegistration kMarketRegistration{
    "market", kServiceRankMarket, [](Engine& engine) { return MakeMarketService(engine.Options()); }};

}  // namespace
}  // namespace gxlib::market
