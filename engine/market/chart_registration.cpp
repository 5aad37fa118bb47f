// Joins charts to every engine that has a market: they follow its ticks, so
// they rank right after it.
#include <memory>

#include "../core/engine.h"
#include "../core/service_factories.h"
#include "chart_service.h"

namespace gxlib::market {
namespace {

const ServiceRegistration kChartRegistration{
    "charts", kServiceRankMarket + 10, [](Engine& engine) -> std::shared_ptr<EngineService> {
      auto market = engine.FindService<MarketService>();
      if (!market) return nullptr;
      return std::make_shared<ChartService>(std::move(market));
    }};

}  // namespace
}  // namespace gxlib::market
