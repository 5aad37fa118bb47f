/*
 * Wraps an engine market-making strategy for Python. The constructor takes the engine and the
 * first account key from the API object, starts the strategy on the symbol, and keeps only a weak
 * link to the API object. Each method first calls RequireOpen, which throws the closed error once
 * that object is gone or closed, and only then reads or changes the strategy.
 */
#include "backtest/py_market_maker.h"

#include <stdexcept>

#include "api/api_texts.h"
#include "backtest/market_maker.h"
#include "backtest/py_market_maker_settings.h"

namespace py = pybind11;

namespace LxKit2 {

LxMarketMaker::LxMarketMaker(const py::object& api, const std::string& symbol) {
  const auto owner = api.cast<std::shared_ptr<LxPythonApi>>();
  // The cast lets None through as an empty holder.
  if (!owner) throw py::cast_error("Unable to cast Python instance of type NoneType to C++ type LxApi");
  engine_ = owner->RequireEngine();
  strategy_ = StartMarketMaker(*owner, symbol);
  account_key_ = owner->accounts.begin()->first;
  api_ = owner;
}

gxlib::LxApi& LxMarketMaker::RequireOpen() const {
  // Locking the weak pointer both tells whether the API object still exists and keeps it alive
  // while IsClosed is asked.
  const std::shared_ptr<LxPythonApi> owner = api_.lock();
  if (!owner || owner->IsClosed()) throw std::runtime_error(kApiClosedText);
  return *engine_;
}

std::string LxMarketMaker::GetStatus() const {
  RequireOpen();
  return MarketMakerStatus(*strategy_);
}

std::string LxMarketMaker::GetStatusMsg() const {
  RequireOpen();
  return strategy_->status_msg;
}

// The engine reference RequireOpen returns is handed straight to the cancel, so the check and the
// call use the same engine.
void LxMarketMaker::Cancel(const std::string& reason) { CancelMarketMaker(RequireOpen(), *strategy_, reason); }

void LxMarketMaker::SetMarketMaker(const py::kwargs& settings) {
  RequireOpen();
  ApplyMarketMakerSettings(*strategy_, settings);
}

py::dict LxMarketMaker::GetSettings() const {
  RequireOpen();
  return MarketMakerSettings(*strategy_);
}

bool LxMarketMaker::HasAliveOrder() const {
  RequireOpen();
  return strategy_->HasAliveOrder();
}

py::dict LxMarketMaker::GetSent() const {
  RequireOpen();
  py::dict sent;
  sent["orders"] = strategy_->orders_sent;
  sent["cancels"] = strategy_->cancels_sent;
  return sent;
}

}  // namespace LxKit2
