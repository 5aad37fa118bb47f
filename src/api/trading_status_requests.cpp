/*
 * Wires a trading-status worker into the API object's update loop and answers one-symbol status
 * requests by subscribing the symbol, then polling until its record holds a first status.
 * SetupTradingStatus must run before GetTradingStatus, which dereferences the worker it made.
 */
#include "api/trading_status_requests.h"

#include "api/argument_checks.h"
#include "api/logging.h"
#include "api/python_api.h"
#include "trading_status/trading_status_worker.h"

namespace LxKit2 {

void SetupTradingStatus(LxPythonApi& api) {
  api.trading_status_worker = MakeTradingStatusWorker(api.RequireEngine(), ModuleLogger(), api.options.access_token);
  api.loop_hooks.trading_status_active = [&api] {
    return api.trading_status_worker && !api.trading_status_worker->GetRecords().empty();
  };
  // No null check is needed here: DrainTradingStatus calls this only after the active hook has
  // confirmed that the worker exists.
  api.loop_hooks.drain_trading_status = [&api] { return api.trading_status_worker->DrainMessages(); };
}

std::shared_ptr<TradingStatus> GetTradingStatus(LxPythonApi& api, const std::string& symbol) {
  api.RequireEngine();
  // Refused before anything connects: a symbol the feed cannot carry would
  // spoil the whole list that every later subscription sends.
  RequireNoNul(symbol, "symbol");
  TradingStatusWorker::CheckSymbol(symbol);
  const std::shared_ptr<TradingStatusWorker> worker = api.trading_status_worker->Start();
  worker->Subscribe(symbol);
  const std::shared_ptr<TradingStatus> record = worker->GetRecords().at(symbol);
  // The predicate drains the worker's messages itself, so the record fills even when a poll brings
  // no engine update.
  api.RunUntil([&worker, &record] {
    worker->DrainMessages();
    return !record->trade_status.empty();
  });
  return record;
}

}  // namespace LxKit2
