#pragma once
// The trading status of one instrument, shared by the trading-status worker
// and every Python TradingStatus object of the symbol. Written only by the
// worker, on the Python thread.
#include <string>

namespace LxKit2 {

struct TradingStatus {
  std::string symbol;
  // Empty until the first status arrives, then "AUCTIONORDERING",
  // "CONTINOUS" or "NOTRADING".
  std::string trade_status;
};

}  // namespace LxKit2
