#pragma once
// The engine is a poll loop over services: the market (instruments, quotes,
// charts), the simulated counter (accounts, orders), and whatever comes later.
// Each service takes the commands it serves and tells the loop when it next
// has work; the loop applies due work inside Poll, on the polling thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gxlib/commands.h"
#include "gxlib/node_db.h"

namespace gxlib {

class KlineStoreMap;
class TickStoreMap;
class HistoryStore;

namespace md {
class BackTestService;
}

// What a service may touch while it applies work. Valid only for the call it
// is passed to.
struct EngineContext {
  MainNodeDb& node_db;
  KlineStoreMap& kline_store;
  TickStoreMap& tick_store;
  HistoryStore& history_store;
  md::BackTestService* backtest = nullptr;  // null in live mode
  std::int64_t now = 0;                     // engine clock (epoch ns) for this step
  // Submits a command from inside the engine (for example a quote
  // subscription the counter needs); it is handed to the services in a later
  // step of the same poll. Empty only in tests that build a context by hand.
  std::function<void(std::shared_ptr<UserCommand>)> submit;
};

class EngineService {
 public:
  virtual ~EngineService() = default;

  // Takes `command` when this service serves its number (returns true), and
  // either finishes it at once or later, in ApplyDue; returns false otherwise.
  virtual bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) = 0;

  // The earliest engine-clock instant (epoch ns) at which this service has
  // work, or nothing when it has none scheduled.
  virtual std::optional<std::int64_t> NextEventTime(const EngineContext& context) = 0;

  // Applies every piece of work due at or before `context.now`.
  virtual void ApplyDue(EngineContext& context) = 0;

  // The engine is closing: finish outstanding commands with an error, stop timers.
  virtual void Close(EngineContext& /*context*/) {}

  // A service asleep is neither asked for its next event nor applied: it
  // said it has nothing to do until it is woken. The engine wakes a service
  // whenever it offers it a command and whenever posted work runs; a
  // service that hears of work some other way (a listener of another
  // service) wakes itself.
  bool Asleep() const { return asleep_; }
  void Wake() { asleep_ = false; }

 protected:
  // Said from NextEventTime, which then returns nothing: a service with no
  // work that only a command (or its own listener) can give it spares the
  // engine the question at every step of every round.
  void SleepUntilWoken() { asleep_ = true; }

 private:
  bool asleep_ = false;
};

// Error codes the engine itself gives a command; services use their own.
inline constexpr int kCommandErrorUnknown = 1001;        // "unknown command <number>"
inline constexpr int kCommandErrorTimedOut = 1002;       // "command timed out"
inline constexpr int kCommandErrorEngineClosed = 1003;   // "engine closed"
inline constexpr int kCommandErrorServiceFailed = 1004;  // a service threw while taking it: its text

// Ends a command: every command the engine accepts finishes exactly once. The
// first finish stands: a service that finishes a command after the engine
// timed it out or closed changes nothing.
inline void FinishCommand(UserCommand& command, int error_code = 0, std::string error_text = {}) {
  if (command.status == UserCommand::kStatusFinished) return;
  command.error_code = error_code;
  command.error_text = std::move(error_text);
  command.status = UserCommand::kStatusFinished;
}

}  // namespace gxlib
