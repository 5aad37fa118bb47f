#pragma once
// get_trading_status: the live trading-status record of one instrument.
#include <memory>
#include <string>

#include "trading_status/trading_status.h"

namespace LxKit2 {

class LxPythonApi;

// Makes the API object's trading-status worker (not yet connected) and plugs
// its drain into the update loop.
void SetupTradingStatus(LxPythonApi& api);

// Connects the worker on first use, subscribes the symbol and waits, at most
// the data wait limit, until its first status has arrived.
std::shared_ptr<TradingStatus> GetTradingStatus(LxPythonApi& api, const std::string& symbol);

}  // namespace LxKit2
