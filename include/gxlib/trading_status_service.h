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

// Where the service listens and the token it takes. Any local process can
// reach a loopback port: the service opens a session only for an upgrade
// that shows "Authorization: Bearer <token>", a random value made for the
// engine's service and handed out only here, in the same process.
struct TradingStatusServiceAccess {
  std::string address;  // "ws://127.0.0.1:<port>/status"
  std::string token;
};

// Starts the service once per engine and says how to reach it. Polling
// thread. std::runtime_error when the engine is closed or the port cannot be
// opened.
TradingStatusServiceAccess StartTradingStatusService(LxApi& api);

}  // namespace gxlib
