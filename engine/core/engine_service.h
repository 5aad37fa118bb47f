#pragma once
// The engine is a poll loop over services: the market (instruments, quotes,
// charts), the simulated counter (accounts, orders), and whatever comes later.
// Each service takes the commands it serves and tells the loop when it next
// has work; the loop applies due work inside Poll, on the polling thread.
#include <cstdint>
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
};

// Ends a command: every command the engine accepts finishes exactly once.
inline void FinishCommand(UserCommand& command, int error_code = 0, std::string error_text = {}) {
  command.error_code = error_code;
  command.error_text = std::move(error_text);
  command.status = UserCommand::kStatusFinished;
}

}  // namespace gxlib
