#pragma once
// Work that the web GUI, the strategy tools, the trading-status worker and the
// backtest report plug into the update loop. Each stays empty (does nothing,
// reports nothing) until its subsystem sets it on the API object.
#include <functional>
#include <memory>

namespace LxKit2 {

struct ProfitReport;

struct UpdateLoopHooks {
  // After every poll: the web console's refresh.
  std::function<void()> tick_console;
  // True while the web console has a peer, whose requests the refresh
  // answers: a backtest then polls every round instead of moving its clock
  // past idle ones. Without a peer the refresh sends nothing anywhere.
  std::function<bool()> console_has_peers;
  // True while trading-status subscriptions exist. Their messages arrive
  // outside the engine and wake a blocking poll, so polls block as usual.
  std::function<bool()> trading_status_active;
  // After a poll that brought an update, in this order: the market makers in
  // list order, then the target-position agents in key order (a failing agent
  // throws std::runtime_error with its message) ...
  std::function<void()> run_strategy_tools;
  // ... then, while trading-status subscriptions exist, their messages; also
  // after a poll without update, where a changed status counts as one.
  // Returns whether a status changed.
  std::function<bool()> drain_trading_status;
  // When a backtest has finished, with each account's finished report, before
  // the API object closes: the web GUI serves it.
  std::function<void(const std::shared_ptr<ProfitReport>&)> serve_backtest_report;
};

}  // namespace LxKit2
