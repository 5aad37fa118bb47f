#pragma once
// The engine: a poll loop over services (engine_service.h). Everything that
// changes records runs inside Poll, on the polling thread, under the store
// mutex; the io thread and other threads reach the records only by posting
// work (Post), which the next poll runs.
//
// The store mutex guards the record store against readers and writers on
// other threads. Poll holds it while it applies due work and ends the round
// (snapshots, changed sets, pending chart tasks); it never holds it while it
// blocks, nor while per-round view callbacks and command callbacks run, so
// those may replace records or poll again. Module-side replaces and readers
// on other threads take it (StoreMutex); a thread that holds it must not wait
// for the interpreter lock while holding it.
//
// In a backtest the engine clock is the backtest service's, moved only by
// its UpdateDateTime; blocking polls wait for posted work alone, and nothing
// past the backtest's end instant is ever due.
//
// Poll, Close, AddService and the callbacks all belong to the polling
// thread; Post, SubmitCommand, SetAccessToken and the store mutex serve any
// thread.
//
// Close is final: services are closed, pending commands finish with "engine
// closed", the io thread stops; records and chart stores stay readable, a
// later Poll does nothing and returns false, and a later command finishes at
// once with "engine closed" (its callback runs at once: no poll follows). The module refuses its own calls after close.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "engine_service.h"
#include "gxlib/api.h"
#include "gxlib/history_store.h"
#include "gxlib/trading_unit_service.h"
#include "market/chart_store_maps.h"

namespace gxlib {

class Engine final : public LxApi {
 public:
  using Work = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  // Longest blocking wait of one poll.
  static constexpr std::chrono::milliseconds kLongestWait{100};

  Engine(const LxApiOptions& options, jotwell::Logger* logger);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  bool Poll(bool block) override;
  bool PollWaitingAtMost(std::chrono::nanoseconds longest) override;
  bool IdleBetweenRounds(std::optional<int64_t>& next_event) override;
  bool PollAfterIdleMove() override;
  void SubmitCommandWithCallback(CommandPtr command, CommandCallback callback) override;
  void SubmitCommand(CommandPtr command) override;
  void SetBlockingHooks(BlockingHook release, BlockingHook acquire) override;
  void Wake() override { Post([] {}); }
  void SetAccessToken(const std::string& access_token) override;
  std::shared_ptr<MainNodeDb> GetNodeDb() override { return node_db_; }
  std::shared_ptr<KlineStoreMap> GetKlineStore() override { return kline_store_; }
  std::shared_ptr<TickStoreMap> GetTickStore() override { return tick_store_; }
  void Close() override;
  boost::asio::io_context& GetIoContext() override { return io_context_; }
  HistoryStore* GetHistoryStore() override { return &history_store_; }
  std::shared_ptr<TradingUnitService> GetTradingUnitService() override { return trading_unit_service_; }

  // Adds a service after those present: it is offered commands and applies
  // due work after them. On the polling thread, outside a poll's service walk
  // or inside it (it then joins from the next step on).
  void AddService(std::shared_ptr<EngineService> service);

  // The first service of type S, or null.
  template <class S>
  std::shared_ptr<S> FindService() const {
    for (const auto& service : services_) {
      if (auto found = std::dynamic_pointer_cast<S>(service)) return found;
    }
    return nullptr;
  }

  // Runs `work` inside the next poll, on the polling thread, and wakes a
  // blocked poll. Any thread. Returns false, dropping the work, once closed.
  bool Post(Work work);

  // Tasks run once at the end of the round, after the snapshots advanced;
  // the chart stores queue their deferred work here. Polling thread.
  PendingTasks& RoundEndTasks() { return *pending_tasks_; }

  std::mutex& GetStoreMutex() override { return store_mutex_; }
  const LxApiOptions& Options() const { return options_; }
  jotwell::Logger* Logger() const { return logger_; }
  std::string AccessToken() const;
  md::BackTestService* Backtest() const { return options_.backtest_service.get(); }
  bool IsClosed() const;

  // The earliest engine-clock instant at which a service has work. Polling
  // thread; takes the store mutex.
  std::optional<int64_t> NextEventTime();

 private:
  struct PendingCommand {
    CommandPtr command;
    CommandCallback callback;
    Clock::time_point deadline;
  };

  // Runs the blocking hooks around a wait: acquire on every way out.
  class HookGuard;

  // The engine clock: a backtest's own, else the process clock.
  int64_t ClockNow() const;
  EngineContext MakeContext(int64_t now);
  // A context for asking the services their next event, without the submit function.
  EngineContext AnsweringContext();
  // Whether commands or posted work wait, which makes a round busy. Polling thread.
  bool WorkQueued() const;
  // The part of the idle check that needs the store lock; the caller holds
  // it. Sets the context's clock reading.
  bool IdleHolding(EngineContext& context, std::optional<int64_t>& next_event);
  // Poll's work once the store lock is taken, with the poll's context.
  bool PollHolding(std::unique_lock<std::mutex>& store_lock, EngineContext& context, std::chrono::nanoseconds wait);
  std::optional<int64_t> EarliestEvent(const EngineContext& context);
  int64_t DueHorizon() const;
  // The horizon for a clock reading already in hand.
  int64_t DueHorizonAt(int64_t now) const;
  // Applies due work at the clock as it now stands; the caller holds the
  // store lock.
  bool ApplyDueWork(EngineContext& context);
  // Asked three times a step, and nearly always with nothing to hand out (a
  // bar step runs several steps a round): the queues are read here, before
  // any call.
  bool HandOutCommands(EngineContext& context) {
    if (!submitted_waiting_.load(std::memory_order_acquire) && submitted_batch_.empty() && internal_.empty()) {
      return false;
    }
    return HandOutWaitingCommands(context);
  }
  bool HandOutWaitingCommands(EngineContext& context);
  void HandOutBatch(std::vector<PendingCommand>& batch, std::vector<PendingCommand>& requeue,
                    EngineContext& context);
  void HandOut(PendingCommand& pending, EngineContext& context);
  void SubmitFromService(CommandPtr command);
  bool RunInbox();
  bool ApplyDueServices(EngineContext& context);
  // Every service is asked again from the next question on.
  void WakeServices();
  bool CollectFinishedCommands();
  void WaitForWork(std::chrono::nanoseconds longest);
  Clock::time_point WaitDeadline();
  // Bar steps: while the backtest's round is held (the market stands inside
  // a bar), moves the clock on and applies the due work within this round;
  // the caller holds the store lock.
  void ApplyHeldRound(EngineContext& context);
  // Ends the round under the store lock (taken when `store_lock` lacks it)
  // and lets go of it before the round callbacks.
  bool EndRound(std::unique_lock<std::mutex>& store_lock);
  void RunFinishedCallbacks();
  void LogCommandError(const UserCommand& command);

  LxApiOptions options_;
  jotwell::Logger* const logger_;
  // First, so it outlives every service whose sockets and timers run on it.
  boost::asio::io_context io_context_;

  std::mutex store_mutex_;
  std::shared_ptr<MainNodeDb> node_db_;
  std::shared_ptr<PendingTasks> pending_tasks_;
  std::shared_ptr<KlineStoreMap> kline_store_;
  std::shared_ptr<TickStoreMap> tick_store_;
  HistoryStore history_store_;
  std::shared_ptr<TradingUnitService> trading_unit_service_;
  std::vector<std::shared_ptr<EngineService>> services_;

  // Inbox: guarded by inbox_mutex_, signalled by inbox_signal_.
  mutable std::mutex inbox_mutex_;
  std::condition_variable inbox_signal_;
  std::vector<Work> inbox_;
  std::vector<PendingCommand> submitted_;
  // Set under the mutex whenever inbox_ or submitted_ gets an item, cleared
  // when the poll takes them: a poll with nothing sent in (most of them)
  // reads these instead of taking the mutex. An item sent from another
  // thread just after the read waits for the next poll, as it would had it
  // come just after the poll took the mutex.
  std::atomic<bool> inbox_waiting_{false};
  std::atomic<bool> submitted_waiting_{false};
  // Written under the mutex; IsClosed, asked at every poll, reads it alone.
  std::atomic<bool> closed_{false};
  std::string access_token_;

  // Polling thread only.
  std::vector<PendingCommand> internal_;  // submitted by services, for a later step of the poll
  std::vector<PendingCommand> running_;   // handed out, not yet finished
  std::deque<PendingCommand> finished_;   // finished, callback not yet run
  BlockingHook release_hook_;
  BlockingHook acquire_hook_;
  std::uint64_t committed_replace_count_ = 0;
  // Swapped with the shared queues, so a poll reuses their storage.
  std::vector<Work> inbox_batch_;
  std::vector<PendingCommand> submitted_batch_;
  std::vector<PendingCommand> submitted_batch_requeue_;

  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> io_work_;
  std::thread io_thread_;
};

}  // namespace gxlib
