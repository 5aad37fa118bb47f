// The three ways the API object polls the engine: the strategy's update loop,
// a command wait and a condition wait. All progress happens inside these polls.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "accounts/wait_interrupt.h"
#include "api/python_api.h"
#include "backtest/market_maker.h"
#include "gxlib/backtest.h"

namespace LxKit2 {
namespace {

// Seconds since the Unix epoch, as deadlines are given.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// How long a blocking poll may wait before `deadline`: the engine's own
// longest wait caps it, so a far deadline is never converted whole.
std::chrono::nanoseconds TimeLeft(double deadline) {
  const double seconds = deadline - NowSeconds();
  if (!(seconds > 0.0)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(static_cast<int64_t>(std::min(seconds, 1.0) * 1e9));
}

}  // namespace

bool LxPythonApi::WaitUpdate(double deadline) {
  if (!engine) RequireEngine();  // throws
  // A bar step's round ends on a bar's first tick and the next one on the
  // next bar's: the strategy's tools act on what the strategy asked in this
  // round before the clock moves, as they do a tick later in a tick replay.
  if (backtest && options.backtest_service->BarSteps() && loop_hooks.run_strategy_tools) {
    loop_hooks.run_strategy_tools();
  }
  const bool has_deadline = deadline != 0.0;
  // The first poll of every call returns at once; later ones may wait.
  bool block = false;
  bool pause_seen = paused.load();
  for (;;) {
    // Written as "not after now" so that a deadline that is not a number ends the call too.
    if (has_deadline && !(deadline > NowSeconds()) && !paused.load()) return false;
    // Most rounds of a backtest start with nothing to do at the clock: the
    // engine then moves the clock on to its next event at once and polls
    // there, instead of after an empty round (which would change nothing a
    // strategy can see).
    const bool updated = Poll(block, has_deadline ? deadline : 0.0) || DrainTradingStatus();
    // A blocking poll waits at most 100 ms, so an interrupt is seen within that.
    CheckInterrupt();
    if (!backtest) block = true;
    if (loop_hooks.tick_console) loop_hooks.tick_console();
    if (paused.load()) {
      pause_seen = true;
      continue;
    }
    if (pause_seen && has_deadline && NowSeconds() >= deadline) return false;
    // The poll that passed the end took the accounts' closing snapshot, which
    // the report reads as their final state: the run ends there, and no
    // round after the end reaches the strategy or its tools, whose orders
    // could only come after that snapshot.
    if (BacktestOver()) EndBacktest();
    if (updated) {
      AfterUpdate();
      return true;
    }
    if (backtest) StepBacktest();
  }
}

bool LxPythonApi::IdleRoundsSkippable() const {
  // The web console's refresh runs between a round and the clock's move and
  // may send work in while it has a peer: then every round is polled.
  if (!backtest || paused.load()) return false;
  if (loop_hooks.tick_console && (!loop_hooks.console_has_peers || loop_hooks.console_has_peers())) return false;
  return options.backtest_service->GetStatus() == gxlib::md::BackTestService::kStatusRunning;
}

bool LxPythonApi::RunOnce(bool block) { return RequireEngine()->Poll(block); }

bool LxPythonApi::Poll(bool block, double deadline) {
  if (IdleRoundsSkippable()) return engine->PollAfterIdleMove();
  // A paused strategy waits whatever its deadline; otherwise the wait ends
  // at the deadline rather than at the engine's next 100 ms tick.
  if (paused.load()) return RunOnce(true);
  if (block && deadline != 0.0) return engine->PollWaitingAtMost(TimeLeft(deadline));
  return RunOnce(block);
}

void LxPythonApi::ExecuteCommand(const std::shared_ptr<gxlib::UserCommand>& command) {
  SendAndWait(RequireEngine(), command);
}

void LxPythonApi::RunUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds limit) {
  WaitUntil(RequireEngine(), predicate, limit);
}

void LxPythonApi::RunUntilQuoted(const std::function<bool()>& predicate) {
  if (!backtest) return RunUntil(predicate);
  // Recorded data may begin after the start of the backtest; polling alone
  // would never reach its first tick, as the simulated clock stands still.
  gxlib::md::BackTestService& service = *options.backtest_service;
  const auto start = std::chrono::steady_clock::now();
  while (!predicate()) {
    if (std::chrono::steady_clock::now() - start > kDataWaitLimit) throw std::runtime_error(kDataWaitTimeoutText);
    const bool updated = RunOnce(false);
    CheckInterrupt();
    if (updated) continue;
    if (service.GetStatus() != gxlib::md::BackTestService::kStatusRunning) {
      throw std::runtime_error(kDataWaitTimeoutText);  // no tick is ahead any more
    }
    service.UpdateDateTime();
  }
}

bool LxPythonApi::TradingStatusActive() const {
  return loop_hooks.trading_status_active && loop_hooks.trading_status_active();
}

bool LxPythonApi::DrainTradingStatus() {
  return TradingStatusActive() && loop_hooks.drain_trading_status && loop_hooks.drain_trading_status();
}

void LxPythonApi::AfterUpdate() {
  RunMarketMakers(*this);
  if (loop_hooks.run_strategy_tools) loop_hooks.run_strategy_tools();
  DrainTradingStatus();
}

bool LxPythonApi::BacktestOver() const {
  return backtest && options.backtest_service->GetStatus() == gxlib::md::BackTestService::kStatusFinished;
}

void LxPythonApi::StepBacktest() {
  gxlib::md::BackTestService& service = *options.backtest_service;
  switch (service.GetStatus()) {
    case gxlib::md::BackTestService::kStatusFinished:
      EndBacktest();
    case gxlib::md::BackTestService::kStatusRunning:
      service.UpdateDateTime();
      break;
    default:
      break;
  }
}

}  // namespace LxKit2
