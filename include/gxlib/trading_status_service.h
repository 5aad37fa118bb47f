#pragma once
// The engine's own trading-status service, for when no remote service is
// configured. It speaks the remote service's WebSocket protocol on a loopback
// port and takes each instrument's status from its market's trading periods
// at the engine clock (frozen and backtest clocks included): "AUCTIONORDERING"
// in the call auction before a session opens, "CONTINOUS" inside a trading
// period, "NOTRADING" otherwise.
#include <string>

namespace gxlib {

class LxApi;

// Starts the service once per engine and returns its address,
// "ws://127.0.0.1:<port>/status". Polling thread. std::runtime_error when
// the engine is closed or the port cannot be opened.
std::string StartTradingStatusService(LxApi& api);

}  // namespace gxlib
