#pragma once
// LxPythonApi: the object behind Python's LxApi. Its constructor runs the whole
// start-up (logging, login, accounts, the process-wide engine, connections);
// afterwards every strategy call reaches the engine and the shared state
// through it. Everything runs on the Python thread.
//
// The live engine is shared by every API object of the process and outlives
// them (shared_engine.h), so close never closes it: an API object lets go of
// the engine, its login and its log file, and turns off the notice callbacks
// it gave the accounts, which may outlive it. A backtest's engine is the API
// object's own and close closes it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "accounts/account_base.h"
#include "accounts/account_waits.h"
#include "accounts/lx_auth.h"
#include "api/api_arguments.h"
#include "api/api_host.h"
#include "api/update_loop_hooks.h"
#include "gxlib/api.h"
#include "gxlib/node_db.h"
#include "gxlib/options.h"

namespace gxlib::extension {
class MarketMakerStrategy;
class TargetPosAgent;
}  // namespace gxlib::extension

namespace LxKit2 {

class CWebGui;
class SubscribeSymbol;
class TradingStatusWorker;
class TickSerial;
class KlineSerial;

// The command-id generator seeded as the constructor seeds it: with `srandom`,
// or with the current second when it is 0.
std::mt19937 SeedCommandIds(int32_t srandom);

// Whether the engine's market-data session "md_session" is up in the
// current round; a session without a current-round snapshot is not.
bool IsMdSessionReady(const gxlib::MainNodeDb& node_db);

class LxPythonApi {
 public:
  // Any failure closes what was built and ends in std::runtime_error with
  // the failure's text.
  LxPythonApi(ApiArguments arguments, ApiHost host);
  ~LxPythonApi();
  LxPythonApi(const LxPythonApi&) = delete;
  LxPythonApi& operator=(const LxPythonApi&) = delete;

  // Lets go of the login, the engine and the log file; any number of times.
  void Close();
  bool IsClosed() const { return engine == nullptr; }

  // Polls until something changed (true) or the deadline, in seconds since
  // the Unix epoch (0: none), has passed (false). A paused strategy stays inside.
  bool WaitUpdate(double deadline);
  // One engine poll; whether records changed.
  bool RunOnce(bool block);
  // The update loop's poll: a blocking one waits no longer than `deadline`
  // (seconds since the Unix epoch; 0: none).
  bool Poll(bool block, double deadline);
  // Submits `command` and polls until the engine has finished it.
  void ExecuteCommand(const std::shared_ptr<gxlib::UserCommand>& command);
  // Polls until `predicate` holds; std::runtime_error (kDataWaitTimeoutText)
  // once `limit` has passed.
  void RunUntil(const std::function<bool()>& predicate, std::chrono::nanoseconds limit = kDataWaitLimit);
  // RunUntil for a condition on quotes. In a backtest the ticks it waits for
  // lie ahead on the simulated clock: a poll that brings nothing moves the
  // clock to the next market event, as an update does, and a backtest past
  // its end fails the wait at once.
  void RunUntilQuoted(const std::function<bool()>& predicate);

  // The next market-data command id, an unsigned decimal text.
  std::string NextCommandId();
  // Prints "<local time> - <text>" unless printing is disabled.
  void PrintNotice(const std::string& text) const;

  // The engine; std::runtime_error (kApiClosedText) after close.
  std::shared_ptr<gxlib::LxApi> RequireEngine() const;

  // --- shared state, read and written by the other subsystems -----------------

  std::shared_ptr<gxlib::LxApi> engine;  // empty after close
  gxlib::LxApiOptions options;
  std::shared_ptr<LxAuth> auth;  // empty after close
  // Byte-wise key order; "the first account" is the smallest key.
  std::map<std::string, std::shared_ptr<LxBaseAccount>> accounts;
  std::mt19937 command_ids;
  bool disable_print = false;
  bool backtest = false;
  std::string md_url;
  // Symbol -> the view of that one instrument, for every quote handed out.
  std::map<std::string, gxlib::NodeDbViewPtr<gxlib::md::Instrument>> quote_views;
  // Series and their chart views; a series never moves once made, its
  // address names its view callback and its chart.
  std::map<std::string, gxlib::NodeDbViewPtr<gxlib::md::TickInfo>> tick_views;
  std::map<std::string, std::map<int32_t, std::shared_ptr<TickSerial>>> tick_series;
  std::map<std::string, std::map<int64_t, gxlib::NodeDbViewPtr<gxlib::md::KlineInfo>>> kline_views;
  std::map<std::string, std::map<int64_t, std::map<int32_t, std::shared_ptr<KlineSerial>>>> kline_series;
  std::vector<std::shared_ptr<gxlib::extension::MarketMakerStrategy>> market_makers;
  std::map<std::string, std::shared_ptr<gxlib::extension::TargetPosAgent>> target_pos_agents;
  std::shared_ptr<CWebGui> web_gui;
  std::shared_ptr<SubscribeSymbol> subscriptions;
  // Written by the web console's thread, read by the update loop.
  std::atomic<bool> paused{false};
  std::shared_ptr<TradingStatusWorker> trading_status_worker;
  std::filesystem::path log_dir;  // empty while no log file is written
  UpdateLoopHooks loop_hooks;

 private:
  // What the accounts' notice callbacks reach the API object through; they
  // hold it weakly, so a callback that outlives the API object prints nothing.
  struct NoticeTarget {
    const LxPythonApi* api;
  };

  void SetupLogging(const std::string& debug);
  void SetupAuth(const AuthArgument& argument);
  void SetupAccounts(const std::vector<AccountArgument>& arguments);
  void SetupBacktest(const std::shared_ptr<gxlib::md::BackTestService>& service);
  void CreateEngine();
  void SubscribeAllInstrumentInfo();
  void ConnectAccounts();
  void SubscribePositionQuotes();
  void SetupWebGui(const WebGuiArgument& argument);
  void RebindStockMethodsIfLoneStockAccount();

  NoticeCallback MakeNoticeCallback() const;
  bool TradingStatusActive() const;
  // Applies the trading-status texts that arrived; whether a status changed.
  bool DrainTradingStatus();
  void AfterUpdate();
  void StepBacktest();
  // Whether the backtest's clock has passed its end.
  bool BacktestOver() const;
  // Whether the engine may move the clock past a round with nothing to do
  // before it polls: a running backtest, not paused, with no web console.
  bool IdleRoundsSkippable() const;
  [[noreturn]] void EndBacktest();
  // Backtest window (backtest_window.cpp): shown in exchange time when the
  // backtest starts, and named at its end when it held no trading period of
  // the instruments the strategy asked for.
  void AnnounceBacktestWindow() const;
  void ReportWindowWithoutTradingTime() const;

  ApiHost host_;
  std::shared_ptr<NoticeTarget> notice_target_;
};

}  // namespace LxKit2
