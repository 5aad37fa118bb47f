#pragma once
// LxMarketMaker, the Python face of the engine's market-making strategy: it
// starts the strategy for the API object's only account, writes its
// keyword settings, reports its state and cancels it. Every call after the
// API object was closed (also after BacktestFinished) fails with the closed
// error instead of reaching the engine.
#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "api/python_api.h"
#include "gxlib/market_maker_strategy.h"

namespace LxKit2 {

class LxMarketMaker {
 public:
  // `api` must be an LxApi (else the binding library's cast error).
  LxMarketMaker(const pybind11::object& api, const std::string& symbol);

  std::string GetStatus() const;
  std::string GetStatusMsg() const;
  void Cancel(const std::string& reason);
  void SetMarketMaker(const pybind11::kwargs& settings);

  // Every setting by its keyword, for inspection.
  pybind11::dict GetSettings() const;

  // Whether an order of this strategy may still work (see
  // MarketMakerStrategy::HasAliveOrder).
  bool HasAliveOrder() const;

  // What the strategy has sent so far: {"orders": inserts, "cancels": cancels}.
  pybind11::dict GetSent() const;

 private:
  // The engine; std::runtime_error (kApiClosedText) once the API object is closed.
  gxlib::LxApi& RequireOpen() const;

  std::shared_ptr<gxlib::LxApi> engine_;
  std::string account_key_;
  std::shared_ptr<gxlib::extension::MarketMakerStrategy> strategy_;
  // Held weakly: the API object may go before this object does.
  std::weak_ptr<LxPythonApi> api_;
};

}  // namespace LxKit2
