#pragma once
// The engine object the module drives. Everything that changes records happens
// inside Poll, on the thread that calls it; commands are submitted from that
// thread and finish (status 2) inside a later poll.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gxlib/commands.h"
#include "gxlib/node_db.h"
#include "gxlib/options.h"

namespace boost::asio {
class io_context;
}

namespace jotwell {
class Logger;
}

namespace gxlib {

class KlineStoreMap;
class TickStoreMap;
class HistoryStore;
class TradingUnitService;

class LxApi {
 public:
  using CommandPtr = std::shared_ptr<UserCommand>;
  using CommandCallback = std::function<void(const CommandPtr&)>;
  using BlockingHook = std::function<void()>;

  // Creates the engine from its options. `logger` may be null (no engine log).
  static std::shared_ptr<LxApi> Create(const LxApiOptions& options, jotwell::Logger* logger);

  virtual ~LxApi() = default;

  // Applies everything that is due and ends the round; with `block` set and
  // nothing due, waits (hooks released) until something is due or at most
  // 100 ms. Returns whether any record changed in the round it ends, the
  // module's own replaces since the previous poll included.
  virtual bool Poll(bool block) = 0;
  // Poll that, with nothing due, waits at most `longest` (never more than
  // Poll's 100 ms): a caller with a deadline of its own wakes at it.
  virtual bool PollWaitingAtMost(std::chrono::nanoseconds longest) { return Poll(longest.count() > 0); }
  // Between the rounds of a backtest: true when a poll at the current clock
  // would find nothing to do (nothing sent in, no command in hand, no record
  // changed since the last round, no round-end work, no service due), with
  // `next_event` set to the engine's next event, as the backtest clock asks
  // for it. The caller may then move the clock there without that empty
  // round. False, with `next_event` untouched, whenever a poll has work.
  // Polling thread.
  virtual bool IdleBetweenRounds(std::optional<std::int64_t>& next_event) {
    (void)next_event;
    return false;
  }
  // A backtest's poll that first moves the clock to the engine's next event
  // when a poll at the current clock would find nothing to do (as
  // IdleBetweenRounds says), so that it applies that event's round: the
  // check and the poll take the store lock once. Never blocks. Returns what
  // Poll returns. Polling thread.
  virtual bool PollAfterIdleMove() { return Poll(false); }
  // Submits a command; `callback` runs inside the poll that finishes it.
  virtual void SubmitCommandWithCallback(CommandPtr command, CommandCallback callback) = 0;
  // Submits a command; the caller polls until its status is finished.
  virtual void SubmitCommand(CommandPtr command) = 0;
  // Called on the polling thread around every blocking wait, also when the
  // wait ends with an exception.
  virtual void SetBlockingHooks(BlockingHook release, BlockingHook acquire) = 0;
  // Ends a blocking wait of the poll at once, or keeps the next poll from
  // blocking: news that arrived outside the engine is looked at without
  // delay. Any thread; nothing happens once closed.
  virtual void Wake() = 0;
  virtual void SetAccessToken(const std::string& access_token) = 0;
  virtual std::shared_ptr<MainNodeDb> GetNodeDb() = 0;
  virtual std::shared_ptr<KlineStoreMap> GetKlineStore() = 0;
  virtual std::shared_ptr<TickStoreMap> GetTickStore() = 0;
  // Stops the engine's work; records and chart stores stay readable.
  virtual void Close() = 0;
  virtual boost::asio::io_context& GetIoContext() = 0;
  // Non-owning: the store lives as long as the engine.
  virtual HistoryStore* GetHistoryStore() = 0;
  virtual std::shared_ptr<TradingUnitService> GetTradingUnitService() = 0;
  // The store's lock; see StoreMutex below.
  virtual std::mutex& GetStoreMutex() = 0;
};

// The lock of the engine's record store. Poll holds it while it applies due
// work and ends a round, never while it blocks and not while per-round view
// callbacks or command callbacks run. The module holds it around its own
// replaces; a reader on another thread holds it while it reads records or
// views, and must not wait for the interpreter lock meanwhile. Not recursive:
// code that runs inside Poll's service work already holds it.
std::mutex& StoreMutex(LxApi& api);

}  // namespace gxlib
