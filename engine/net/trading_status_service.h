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
// Only the engine's own clients get in: an upgrade must show the random token
// the service made when it started (StartTradingStatusService hands it out in
// the process). A session's request is read and checked on the io thread;
// the poll gets the list already split and de-duplicated, at most
// kMaxNamesPerClient names (a longer list is refused, the session keeps its
// last one). Statuses are kept per symbol while some session subscribes it
// and forgotten with the last one; a poll between phase edges does no work
// per symbol.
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
#include <unordered_map>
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

// What a client asked for, read on the io thread.
struct TradingStatusRequest {
  enum class Kind { kPeek, kSubscribe, kTooManyNames };
  Kind kind = Kind::kPeek;
  std::vector<std::string> names;  // kSubscribe: each name once, in the order given
  std::size_t name_count = 0;      // kTooManyNames: how many the list held
};

class TradingStatusService final : public EngineService, public std::enable_shared_from_this<TradingStatusService> {
 public:
  static constexpr const char* kPath = "/status";
  // The engine's own clients subscribe at most this many (one text carries
  // the whole list); a list any longer is refused.
  static constexpr std::size_t kMaxNamesPerClient = 10000;

  explicit TradingStatusService(Engine& engine);
  ~TradingStatusService() override;

  // Opens the loopback port; polling thread, once.
  void Listen();
  std::string Address() const { return address_; }
  const std::string& Token() const { return token_; }
  // How many symbols some session subscribes.
  std::size_t SymbolsHeld() const { return phases_.size(); }

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override;
  std::optional<std::int64_t> NextEventTime(const EngineContext& context) override;
  void ApplyDue(EngineContext& context) override;
  void Close(EngineContext& context) override;

  // From the io thread, through Engine::Post: polling thread.
  void OnSessionOpen(const WebsocketSessionPtr& session);
  void OnSessionRequest(const WebsocketSessionPtr& session, TradingStatusRequest& request);
  void OnSessionClose(const WebsocketSessionPtr& session);

 private:
  struct CachedPhase {
    std::optional<md::TradingTimeTable> periods;  // nothing: the market knows no such symbol
    market::TradingPhase phase;
    std::string status;
    std::size_t subscribers = 0;  // sessions whose list holds the symbol
  };
  using Phases = std::unordered_map<std::string, CachedPhase>;

  struct Subscribed {
    Phases::iterator phase;  // stays valid: the entry lives while this session holds it
    std::string told;        // the status last sent, empty before the first
  };

  struct SessionState {
    WebsocketSessionPtr session;
    std::vector<Subscribed> symbols;
    bool unsent_changes = false;  // statuses may differ from what was told
    bool peek_pending = true;     // the first message goes out unasked
    // Backtest only: when the last change was sent and its peek not yet received.
    std::optional<std::chrono::steady_clock::time_point> unacknowledged_since;
  };

  static constexpr std::chrono::seconds kLongestClockHold{1};

  bool HoldsBacktestClock() const;

  void Resubscribe(SessionState& state, std::vector<std::string>& names, std::int64_t now);
  Phases::iterator Hold(std::string name, std::int64_t now);
  void Release(Phases::iterator phase);
  // Brings the symbol's phase up to `now`; whether its status changed.
  bool Refresh(CachedPhase& cached, std::int64_t now);
  void FindNextEdge();
  void SendChanges(SessionState& state);

  Engine& engine_;
  std::shared_ptr<TradingStatusListener> listener_;
  std::string address_;
  std::string token_;
  std::map<const WebsocketSession*, SessionState> sessions_;
  Phases phases_;
  // The earliest instant at which some held symbol's phase ends.
  std::optional<std::int64_t> next_edge_;
};

}  // namespace net
}  // namespace gxlib
