#include "engine.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "gxlib/backtest.h"
#include "gxlib/time.h"
#include "jotwell/logger.h"
#include "service_factories.h"

namespace gxlib {
namespace {

constexpr char kEngineClosedText[] = "engine closed";
constexpr char kTimedOutText[] = "command timed out";

Engine::Clock::time_point DeadlineOf(const UserCommand& command) {
  const int64_t milliseconds = command.timeout_ms > 0 ? command.timeout_ms : UserCommand::kDefaultTimeoutMs;
  return Engine::Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Runs steps that must all run, keeping the first exception for later.
class FirstError {
 public:
  template <class Step>
  void Run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!error_) error_ = std::current_exception();
    }
  }
  bool Failed() const { return error_ != nullptr; }
  void Rethrow() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::exception_ptr error_;
};

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

}  // namespace

// Releases on construction; acquires again on the way out, also when the
// wait ends with an exception. Acquire runs at most once.
class Engine::HookGuard {
 public:
  HookGuard(BlockingHook release, BlockingHook acquire) : acquire_(std::move(acquire)) {
    if (release) release();
  }
  ~HookGuard() { Reacquire(); }
  HookGuard(const HookGuard&) = delete;
  HookGuard& operator=(const HookGuard&) = delete;

  void Reacquire() {
    if (!acquired_) {
      acquired_ = true;
      if (acquire_) acquire_();
    }
  }

 private:
  BlockingHook acquire_;
  bool acquired_ = false;
};

std::shared_ptr<LxApi> LxApi::Create(const LxApiOptions& options, jotwell::Logger* logger) {
  auto engine = std::make_shared<Engine>(options, logger);
  for (const ServiceFactoryEntry& entry : RegisteredServiceFactories()) {
    if (auto service = entry.factory(*engine)) engine->AddService(std::move(service));
  }
  return engine;
}

std::mutex& StoreMutex(LxApi& api) { return api.GetStoreMutex(); }

Engine::Engine(const LxApiOptions& options, jotwell::Logger* logger)
    : options_(options),
      logger_(logger),
      node_db_(std::make_shared<MainNodeDb>()),
      pending_tasks_(std::make_shared<PendingTasks>()),
      kline_store_(std::make_shared<KlineStoreMap>(pending_tasks_)),
      tick_store_(std::make_shared<TickStoreMap>(pending_tasks_)),
      trading_unit_service_(std::make_shared<TradingUnitService>(options.trading_unit_db_path)),
      access_token_(options.access_token),
      io_work_(boost::asio::make_work_guard(io_context_)) {
  if (md::BackTestService* backtest = Backtest()) {
    backtest->Attach([this] { return NextEventTime(); });
  }
  try {
    io_thread_ = std::thread([this] {
      // An exception out of a handler must not end the process: it leaves
      // the next poll instead, and the io thread goes on.
      for (;;) {
        try {
          io_context_.run();
          return;
        } catch (...) {
          Post([error = std::current_exception()] { std::rethrow_exception(error); });
        }
      }
    });
  } catch (...) {
    if (md::BackTestService* backtest = Backtest()) backtest->Detach();
    throw;
  }
}

Engine::~Engine() { Close(); }

void Engine::AddService(std::shared_ptr<EngineService> service) {
  if (!service) throw std::invalid_argument("AddService needs a service");
  services_.push_back(std::move(service));
}

bool Engine::Post(Work work) {
  {
    std::lock_guard lock(inbox_mutex_);
    if (closed_) return false;
    inbox_.push_back(std::move(work));
    inbox_waiting_.store(true, std::memory_order_release);
  }
  inbox_signal_.notify_all();
  return true;
}

std::string Engine::AccessToken() const {
  std::lock_guard lock(inbox_mutex_);
  return access_token_;
}

void Engine::SetAccessToken(const std::string& access_token) {
  std::lock_guard lock(inbox_mutex_);
  access_token_ = access_token;
}

bool Engine::IsClosed() const { return closed_.load(std::memory_order_acquire); }

void Engine::SetBlockingHooks(BlockingHook release, BlockingHook acquire) {
  release_hook_ = std::move(release);
  acquire_hook_ = std::move(acquire);
}

// --- commands ---------------------------------------------------------------

void Engine::SubmitCommand(CommandPtr command) { SubmitCommandWithCallback(std::move(command), nullptr); }

void Engine::SubmitCommandWithCallback(CommandPtr command, CommandCallback callback) {
  if (!command) throw std::invalid_argument("SubmitCommand needs a command");
  // A command object may be submitted again; it starts afresh.
  command->status = UserCommand::kStatusPending;
  command->error_code = UserCommand::kErrorNone;
  command->error_text.clear();
  PendingCommand pending{command, std::move(callback), DeadlineOf(*command)};
  {
    std::lock_guard lock(inbox_mutex_);
    if (!closed_) {
      submitted_.push_back(std::move(pending));
      submitted_waiting_.store(true, std::memory_order_release);
      inbox_signal_.notify_all();
      return;
    }
  }
  // No poll follows a close, so the callback runs here.
  FinishCommand(*command, kCommandErrorEngineClosed, kEngineClosedText);
  if (pending.callback) pending.callback(command);
}

void Engine::SubmitFromService(CommandPtr command) {
  if (!command) throw std::invalid_argument("a service submitted no command");
  command->status = UserCommand::kStatusPending;
  command->error_code = UserCommand::kErrorNone;
  command->error_text.clear();
  internal_.push_back(PendingCommand{command, nullptr, DeadlineOf(*command)});
}

void Engine::HandOut(PendingCommand& pending, EngineContext& context) {
  const CommandPtr& command = pending.command;
  command->status = UserCommand::kStatusRunning;
  for (std::size_t i = 0; i < services_.size(); ++i) {
    EngineService* service = services_[i].get();
    // A command may give any service it is offered work.
    service->Wake();
    try {
      if (service->Accept(command, context)) return;
    } catch (const std::exception& e) {
      FinishCommand(*command, kCommandErrorServiceFailed, e.what());
      LogCommandError(*command);
      return;
    }
  }
  FinishCommand(*command, kCommandErrorUnknown, "unknown command " + std::to_string(command->CommandNumber()));
  LogCommandError(*command);
}

// Hands out `batch` in order. Should a service throw something that is not a
// std::exception, the command in hand stays in the engine's care (it times
// out) and the rest go back to `requeue` for the next step.
void Engine::HandOutBatch(std::vector<PendingCommand>& batch, std::vector<PendingCommand>& requeue,
                          EngineContext& context) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    PendingCommand& pending = batch[i];
    try {
      HandOut(pending, context);
    } catch (...) {
      running_.push_back(std::move(pending));
      requeue.insert(requeue.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                     std::make_move_iterator(batch.end()));
      batch.clear();
      throw;
    }
    running_.push_back(std::move(pending));
  }
  batch.clear();
}

// Commands from outside first, then those the services submit meanwhile,
// until none is left.
bool Engine::HandOutWaitingCommands(EngineContext& context) {
  if (submitted_waiting_.load(std::memory_order_acquire)) {
    std::lock_guard lock(inbox_mutex_);
    submitted_batch_.swap(submitted_);
    submitted_waiting_.store(false, std::memory_order_relaxed);
  }
  bool handed = !submitted_batch_.empty();
  try {
    HandOutBatch(submitted_batch_, submitted_batch_requeue_, context);
  } catch (...) {
    std::lock_guard lock(inbox_mutex_);
    submitted_.insert(submitted_.begin(), std::make_move_iterator(submitted_batch_requeue_.begin()),
                      std::make_move_iterator(submitted_batch_requeue_.end()));
    submitted_batch_requeue_.clear();
    submitted_waiting_.store(!submitted_.empty(), std::memory_order_relaxed);
    throw;
  }
  while (!internal_.empty()) {
    handed = true;
    std::vector<PendingCommand> batch;
    batch.swap(internal_);
    HandOutBatch(batch, internal_, context);
  }
  return handed;
}

bool Engine::CollectFinishedCommands() {
  // Most polls have no command in hand: no clock to read then.
  if (running_.empty()) return false;
  const Clock::time_point now = Clock::now();
  bool any = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < running_.size(); ++i) {
    PendingCommand& pending = running_[i];
    if (!pending.command->IsFinished() && now >= pending.deadline) {
      FinishCommand(*pending.command, kCommandErrorTimedOut, kTimedOutText);
      LogCommandError(*pending.command);
    }
    if (pending.command->IsFinished()) {
      finished_.push_back(std::move(pending));
      any = true;
    } else if (kept != i) {
      running_[kept++] = std::move(pending);
    } else {
      ++kept;
    }
  }
  running_.resize(kept);
  return any;
}

void Engine::RunFinishedCallbacks() {
  // One at a time off the queue: a callback that throws leaves the rest for
  // the next poll, and one that polls again finds a consistent queue.
  while (!finished_.empty()) {
    PendingCommand done = std::move(finished_.front());
    finished_.pop_front();
    if (done.callback) done.callback(done.command);
  }
}

void Engine::LogCommandError(const UserCommand& command) {
  if (logger_ == nullptr) return;
  logger_->Append("msg", "command failed")
      .Append("command", command.CommandNumber())
      .Append("key", command.key)
      .Append("error_code", command.error_code)
      .Append("error_text", command.error_text)
      .Emit(jotwell::kLevelWarning);
}

// --- the poll ---------------------------------------------------------------

int64_t Engine::ClockNow() const {
  // A backtest's clock is read from the backtest itself: the process-wide
  // clock source reaches the same instant through a function call and a
  // check of the source's generation, several times a round.
  if (const md::BackTestService* backtest = Backtest()) return backtest->GetCurrentDateTime();
  return NowAsEpochNano();
}

EngineContext Engine::MakeContext(int64_t now) {
  // Made in place: an assignment would build the function and swap it in.
  return EngineContext{*node_db_, *kline_store_, *tick_store_, history_store_, Backtest(), now,
                       [this](std::shared_ptr<UserCommand> command) { SubmitFromService(std::move(command)); }};
}

EngineContext Engine::AnsweringContext() {
  // Services only answer when asked for their next event, they submit
  // nothing: the context goes without the submit function.
  return EngineContext{*node_db_, *kline_store_, *tick_store_, history_store_, Backtest(), ClockNow(), {}};
}

std::optional<int64_t> Engine::EarliestEvent(const EngineContext& context) {
  std::optional<int64_t> earliest;
  for (std::size_t i = 0; i < services_.size(); ++i) {
    if (services_[i]->Asleep()) continue;
    const std::optional<int64_t> next = services_[i]->NextEventTime(context);
    if (next && (!earliest || *next < *earliest)) earliest = next;
  }
  return earliest;
}

std::optional<int64_t> Engine::NextEventTime() {
  std::lock_guard lock(store_mutex_);
  return EarliestEvent(AnsweringContext());
}

bool Engine::IdleBetweenRounds(std::optional<int64_t>& next_event) {
  if (Backtest() == nullptr || IsClosed()) return false;
  // Work sent in or in hand: the queues first, as they need no lock.
  if (WorkQueued()) return false;
  std::lock_guard lock(store_mutex_);
  EngineContext context = AnsweringContext();
  return IdleHolding(context, next_event);
}

bool Engine::WorkQueued() const {
  return inbox_waiting_.load(std::memory_order_acquire) || submitted_waiting_.load(std::memory_order_acquire) ||
         !internal_.empty() || !running_.empty() || !finished_.empty() || !submitted_batch_.empty();
}

bool Engine::IdleHolding(EngineContext& context, std::optional<int64_t>& next_event) {
  // Records the module replaced between polls make the next round a changed one.
  if (node_db_->ReplaceCount() != committed_replace_count_ || !pending_tasks_->Empty()) return false;
  context.now = ClockNow();
  const std::optional<int64_t> earliest = EarliestEvent(context);
  // A poll applies what is due up to its horizon; the horizon is the clock
  // itself while the backtest runs, as the services' context has it here.
  // The context's reading serves: the clock moves only between rounds.
  if (context.now != DueHorizonAt(context.now)) return false;
  if (earliest && *earliest <= context.now) return false;
  next_event = earliest;
  return true;
}

bool Engine::RunInbox() {
  if (!inbox_waiting_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard lock(inbox_mutex_);
    inbox_waiting_.store(false, std::memory_order_relaxed);
    if (inbox_.empty()) return false;
    inbox_batch_.swap(inbox_);
  }
  // Posted work may reach into any service and give it work.
  WakeServices();
  for (std::size_t i = 0; i < inbox_batch_.size(); ++i) {
    try {
      inbox_batch_[i]();
    } catch (...) {
      std::lock_guard lock(inbox_mutex_);
      inbox_.insert(inbox_.begin(), std::make_move_iterator(inbox_batch_.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                    std::make_move_iterator(inbox_batch_.end()));
      inbox_waiting_.store(!inbox_.empty(), std::memory_order_relaxed);
      inbox_batch_.clear();
      throw;
    }
  }
  inbox_batch_.clear();
  return true;
}

void Engine::WakeServices() {
  for (const auto& service : services_) service->Wake();
}

bool Engine::ApplyDueServices(EngineContext& context) {
  bool due = false;
  // By index: a service may add another one while it works.
  for (std::size_t i = 0; i < services_.size(); ++i) {
    EngineService* service = services_[i].get();
    if (service->Asleep()) continue;
    const std::optional<int64_t> next = service->NextEventTime(context);
    if (next && *next <= context.now) {
      service->ApplyDue(context);
      due = true;
    }
  }
  return due;
}

int64_t Engine::DueHorizon() const { return DueHorizonAt(ClockNow()); }

int64_t Engine::DueHorizonAt(int64_t now) const {
  // A backtest ends at its end instant: once the clock has passed it, market
  // work beyond it is never due, whatever instant the clock stands at.
  if (const md::BackTestService* backtest = Backtest(); backtest != nullptr) {
    return std::min(now, backtest->GetEndDateTime());
  }
  return now;
}

bool Engine::ApplyDueWork(EngineContext& context) {
  context.now = ClockNow();
  bool due = HandOutCommands(context);
  due = RunInbox() || due;
  due = HandOutCommands(context) || due;  // those the inbox's work submitted
  // A backtest's clock moves only between rounds: the context's reading
  // stands. A live clock has moved on meanwhile.
  context.now = Backtest() != nullptr ? DueHorizonAt(context.now) : DueHorizon();
  due = ApplyDueServices(context) || due;
  due = HandOutCommands(context) || due;  // those the services submitted while applying
  due = CollectFinishedCommands() || due;
  return due;
}

Engine::Clock::time_point Engine::WaitDeadline() {
  Clock::time_point deadline = Clock::now() + kLongestWait;
  for (const PendingCommand& pending : running_) deadline = std::min(deadline, pending.deadline);
  // A backtest's events lie on its own clock, which stands still while the
  // poll waits: only posted work and commands can wake it.
  if (Backtest() != nullptr) return deadline;
  const std::optional<int64_t> next = NextEventTime();
  if (!next) return deadline;
  // The engine clock is read before the monotonic one, so the wait never
  // ends before the event is due.
  const int64_t engine_now = NowAsEpochNano();
  const Clock::time_point now = Clock::now();
  int64_t wait_ns = 0;
  if (__builtin_sub_overflow(*next, engine_now, &wait_ns)) return deadline;
  if (wait_ns < std::chrono::nanoseconds(kLongestWait).count()) {
    deadline = std::min(deadline, now + std::chrono::nanoseconds(std::max<int64_t>(wait_ns, 0)));
  }
  return deadline;
}

void Engine::WaitForWork(std::chrono::nanoseconds longest) {
  HookGuard hooks(release_hook_, acquire_hook_);
  const Clock::time_point deadline = std::min(WaitDeadline(), Clock::now() + longest);
  {
    std::unique_lock lock(inbox_mutex_);
    inbox_signal_.wait_until(lock, deadline, [&] { return closed_ || !inbox_.empty() || !submitted_.empty(); });
  }
  hooks.Reacquire();
}

bool Engine::EndRound(std::unique_lock<std::mutex>& store_lock) {
  FirstError error;
  std::uint64_t replace_count = 0;
  if (!store_lock.owns_lock()) store_lock.lock();
  error.Run([&] { node_db_->EndRound(); });
  replace_count = node_db_->ReplaceCount();
  error.Run([&] { pending_tasks_->RunPendingTasks(); });
  store_lock.unlock();
  // Callbacks run without the lock: they may replace records or poll again.
  error.Run([&] { node_db_->RunRoundCallbacks(); });
  const bool changed = replace_count != committed_replace_count_;
  committed_replace_count_ = replace_count;
  error.Rethrow();
  return changed;
}

void Engine::ApplyHeldRound(EngineContext& context) {
  md::BackTestService* backtest = Backtest();
  if (backtest == nullptr) return;
  while (backtest->RoundHeld() && !IsClosed()) {
    // The clock's own move would ask NextEventTime, which takes the store
    // lock this poll already holds: ask the services here instead.
    context.now = ClockNow();
    backtest->MoveToEvent(EarliestEvent(context));
    if (backtest->GetStatus() != md::BackTestService::kStatusRunning) {
      // The backtest ended inside a bar: work held back for the round's end
      // (the charts' records) is done now, in this round.
      backtest->HoldRound(false);
      ApplyDueWork(context);
      return;
    }
    ApplyDueWork(context);
  }
}

bool Engine::Poll(bool block) {
  if (IsClosed()) return false;
  // One hold of the store lock from the due work to the round's end, let go
  // only for a blocking wait: most polls have no wait, and the lock is a
  // good part of what a round without news costs.
  std::unique_lock store_lock(store_mutex_);
  EngineContext context = MakeContext(ClockNow());
  return PollHolding(store_lock, context, block ? std::chrono::nanoseconds(kLongestWait) : std::chrono::nanoseconds(0));
}

bool Engine::PollWaitingAtMost(std::chrono::nanoseconds longest) {
  if (IsClosed()) return false;
  std::unique_lock store_lock(store_mutex_);
  EngineContext context = MakeContext(ClockNow());
  return PollHolding(store_lock, context, std::min<std::chrono::nanoseconds>(longest, kLongestWait));
}

bool Engine::PollAfterIdleMove() {
  md::BackTestService* backtest = Backtest();
  if (backtest == nullptr) return Poll(false);
  if (IsClosed()) return false;
  // Work queued makes the round at the current clock a busy one: the poll
  // applies it there.
  const bool queued = WorkQueued();
  std::unique_lock store_lock(store_mutex_);
  // One context serves the whole poll: the idle check, every step of a held
  // round, and the due work.
  EngineContext context = MakeContext(ClockNow());
  // The clock's move needs no lock of its own: it was handed the event, and
  // the services it wakes run in this poll.
  if (std::optional<int64_t> next_event; !queued && IdleHolding(context, next_event)) {
    backtest->MoveToEvent(next_event);
  }
  return PollHolding(store_lock, context, std::chrono::nanoseconds(0));
}

bool Engine::PollHolding(std::unique_lock<std::mutex>& store_lock, EngineContext& context,
                         std::chrono::nanoseconds wait) {
  FirstError error;
  error.Run([&] {
    if (!ApplyDueWork(context) && wait.count() > 0 && !IsClosed()) {
      store_lock.unlock();
      WaitForWork(wait);
      store_lock.lock();
      ApplyDueWork(context);
    }
    ApplyHeldRound(context);
  });
  bool changed = false;
  error.Run([&] { changed = EndRound(store_lock); });
  if (!error.Failed()) RunFinishedCallbacks();
  error.Rethrow();
  return changed;
}

// --- close ------------------------------------------------------------------

void Engine::Close() {
  std::vector<Work> dropped;  // destroyed outside the lock: a work item may own anything
  {
    std::lock_guard lock(inbox_mutex_);
    if (closed_.load(std::memory_order_relaxed)) return;
    closed_.store(true, std::memory_order_release);
    dropped.swap(inbox_);
  }
  inbox_signal_.notify_all();
  dropped.clear();
  if (md::BackTestService* backtest = Backtest()) backtest->Detach();

  // Close must not fail: it runs from destructors and at process exit. What
  // goes wrong is logged and the rest still closes.
  const auto log_failure = [this](const char* step, const std::exception_ptr& failure) {
    if (logger_ == nullptr) return;
    logger_->Append("msg", "engine close step failed").Append("step", step).Append("error", ErrorText(failure));
    logger_->Emit(jotwell::kLevelError);
  };
  {
    std::lock_guard lock(store_mutex_);
    EngineContext context = MakeContext(NowAsEpochNano());
    for (std::size_t i = 0; i < services_.size(); ++i) {
      try {
        services_[i]->Close(context);
      } catch (...) {
        log_failure("service", std::current_exception());
      }
    }
  }

  io_work_.reset();
  io_context_.stop();
  if (io_thread_.joinable()) {
    if (io_thread_.get_id() == std::this_thread::get_id()) {
      io_thread_.detach();  // closed from an io handler: the thread ends when the handler returns
    } else {
      io_thread_.join();
    }
  }

  std::vector<PendingCommand> unfinished;
  {
    std::lock_guard lock(inbox_mutex_);
    unfinished.swap(submitted_);
  }
  for (PendingCommand& pending : internal_) unfinished.push_back(std::move(pending));
  internal_.clear();
  for (PendingCommand& pending : running_) unfinished.push_back(std::move(pending));
  running_.clear();
  for (PendingCommand& pending : unfinished) {
    FinishCommand(*pending.command, kCommandErrorEngineClosed, kEngineClosedText);
    finished_.push_back(std::move(pending));
  }
  while (!finished_.empty()) {
    PendingCommand done = std::move(finished_.front());
    finished_.pop_front();
    try {
      if (done.callback) done.callback(done.command);
    } catch (...) {
      log_failure("command callback", std::current_exception());
    }
  }
}

}  // namespace gxlib
