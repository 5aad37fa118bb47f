#pragma once
// The engine's own trading-status service (gxlib/trading_status_service.h).
//
// Its WebSocket side lives on the engine's io thread: it accepts upgrades on
// a loopback port and hands every received text to the engine (Post). The
// protocol side runs inside polls, on the polling thread, where the engine
// clock and the market can be read: a session subscribes with
// {"aid":"subscribe_trading_status","ins_list":"A,B"} (the whole list every
// time), asks for the next message with {"aid":"peek_message"}, and gets one
// {"aid":"rtn_data","data":[{"trading_status":{...}}]} with the statuses that
// changed since it was last told, once per peek (the first one unasked).
// Each symbol's status changes at its trading periods' edges, which the
// service reports to the engine as its next events, so a blocking poll wakes
// and a backtest clock stops there.
//
// A backtest's clock runs far faster than a text crosses the socket, so
// there the service holds the clock (lets it creep by a nanosecond per step)
// from sending a change until the client's next peek, which it sends once
// the text is in its hands: the strategy sees the change at the instant it
// happened. A client that does not peek within a second is not waited for.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../core/engine_service.h"
#include "../market/trading_phase.h"
#include "gxlib/websocket_session.h"

namespace gxlib {

class Engine;

namespace market {
class MarketService;
}

namespace net {

class TradingStatusListener;

class TradingStatusService final : public EngineService, public std::enable_shared_from_this<TradingStatusService> {
 public:
  static constexpr const char* kPath = "/status";

  explicit TradingStatusService(Engine& engine);
  ~TradingStatusService() override;

  // Opens the loopback port; polling thread, once.
  void Listen();
  std::string Address() const { return address_; }

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override;
  std::optional<std::int64_t> NextEventTime(const EngineContext& context) override;
  void ApplyDue(EngineContext& context) override;
  void Close(EngineContext& context) override;

  // From the io thread, through Engine::Post: polling thread.
  void OnSessionOpen(const WebsocketSessionPtr& session);
  void OnSessionText(const WebsocketSessionPtr& session, const std::string& text);
  void OnSessionClose(const WebsocketSessionPtr& session);

 private:
  struct SessionState {
    WebsocketSessionPtr session;
    std::vector<std::string> symbols;
    std::map<std::string, std::string> told;  // symbol -> status last sent
    bool peek_pending = true;                 // the first message goes out unasked
    // Backtest only: when the last change was sent and its peek not yet received.
    std::optional<std::chrono::steady_clock::time_point> unacknowledged_since;
  };

  static constexpr std::chrono::seconds kLongestClockHold{1};

  bool HoldsBacktestClock() const;

  const std::string& StatusOf(const std::string& symbol, std::int64_t now);
  void SendChanges(SessionState& state, std::int64_t now);

  Engine& engine_;
  std::shared_ptr<TradingStatusListener> listener_;
  std::string address_;
  std::map<const WebsocketSession*, SessionState> sessions_;
  struct CachedPhase {
    std::optional<md::TradingTimeTable> periods;  // nothing: the market knows no such symbol
    market::TradingPhase phase;
    std::string status;
    bool known = false;
  };
  std::map<std::string, CachedPhase> phases_;
};

}  // namespace net
}  // namespace gxlib
