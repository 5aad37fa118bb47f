#pragma once
// CWebGui: the local web GUI of one API object. Two local servers on
// 127.0.0.1 with system-chosen ports, exposed on the user's address by the
// package's reverse proxy:
// - an HTTP and WebSocket server (the page's static files, "/url", and the
//   data WebSocket "/ws" fed with patches of the web data document), driven
//   by the web GUI's own poll thread;
// - the web console, a WebSocket server on the engine's io thread, showing
//   the data monitor's counters and pausing or resuming the strategy.
//
// Threads: the Python thread makes it, ticks the console and serves a
// finished backtest's report; the poll thread builds data documents (under
// the record store's lock, so each document comes from one consistent
// round); the engine's io thread runs the console callbacks. The console
// state is guarded by one lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <rapidjson/document.h>

#include "gui/equity_history.h"
#include "gui/web_console_document.h"
#include "gui/web_data_document.h"
#include "gui/web_data_viewers.h"
#include "gui/web_gui_host.h"
#include "gxlib/data_monitor.h"
#include "gxlib/options.h"
#include "gxlib/time.h"

namespace gxlib {
class LxApi;
class WebHttpConnection;
class WebHttpServer;
class WebsocketServer;
class WebsocketServerSession;
}  // namespace gxlib

namespace jotwell {
class Logger;
}

namespace LxKit2 {

class LxBaseAccount;
class SubscribeSymbol;
class WebConsoleSession;
struct ProfitReport;

// The host and port the reverse proxy answers on, from the `web_gui` text:
// "" gives 127.0.0.1 and 0; "host:port" both; ":port" the default host; a
// text without a colon both defaults. The port is read as a decimal int;
// std::invalid_argument "invalid stoi argument" without digits,
// std::out_of_range "stoi argument out of range" beyond 32 bits, and
// std::invalid_argument with a Chinese sentence outside 0 to 65535.
struct WebGuiAddress {
  std::string host;
  int32_t port = 0;
};
WebGuiAddress ParseWebGuiAddress(const std::string& address);

// The "/url" answer: where the page finds the contract list and the market data.
std::string MakeUrlAnswer();

// The route of the run's equity history, beside "/url".
inline constexpr const char* kEquityHistoryPath = "/equity_history";

class CWebGui {
 public:
  static constexpr int64_t kConsoleTickMs = 30000;

  // Runs the whole start-up; any failure escapes as an exception, after
  // every server and thread already started has been stopped.
  CWebGui(const gxlib::LxApiOptions& options, std::shared_ptr<gxlib::LxApi> engine,
          std::shared_ptr<LxBaseAccount> account, std::shared_ptr<SubscribeSymbol> registry,
          std::atomic<bool>* paused, jotwell::Logger* logger, std::string address, WebGuiHost host);
  ~CWebGui();
  CWebGui(const CWebGui&) = delete;
  CWebGui& operator=(const CWebGui&) = delete;

  // Messages sent in one pass over the data connections.
  int PollOnce();
  // Keeps serving until Ctrl+C, the report shown to the page meanwhile.
  void ServeBacktestReport(const std::shared_ptr<ProfitReport>& report);
  // The console tick, on the Python thread after an engine poll.
  void UpdateConsole();
  // What wait_update runs after each engine poll.
  void TickFromUpdateLoop();
  // A page build waiting for the store's lock gets it before the next poll.
  void LetPageBuildIn();
  bool HasConsolePeers();

  bool IsRunning() const { return running_.load(); }
  const std::shared_ptr<gxlib::extension::DataMonitor>& DataMonitor() const { return data_monitor_; }
  // The message for one data connection (empty when nothing changed); a
  // pass serves every due connection from one document instead.
  std::string BuildWebDataMessage(const std::string& connection_key);

 private:
  void Construct(jotwell::Logger* logger);
  void Start();
  // The data document of this moment, read under the store's lock.
  WebDataViewers::Document BuildWebDataDocument();
  // Stops the poll thread and both servers and withdraws every callback into
  // this object; safe on a half-built object.
  void StopServing();
  void CreateMonitorViews();
  // Runs `read` under the store's lock, letting the update loop know it waits.
  void ReadStore(const std::function<void()>& read);
  // The console's orders and trades from the monitor, once a peer wants them.
  void FillConsoleEntries();
  // The console's status becomes "ended" and waiting peeks are answered.
  void ShowBacktestEnded();
  int32_t StrategyStatus() const;
  void PollLoop();
  void HandleHttpEvent(gxlib::WebHttpConnection& connection, int event, const std::string* path);
  std::string StaticRoot() const;

  void OnConsoleOpen(const std::weak_ptr<gxlib::WebsocketServerSession>& session);
  void OnConsoleClose(const std::weak_ptr<gxlib::WebsocketServerSession>& session);
  void OnConsoleMessage(const std::weak_ptr<gxlib::WebsocketServerSession>& session, const std::string& text);

  std::string address_;
  WebGuiHost host_;
  std::shared_ptr<gxlib::LxApi> engine_;
  std::shared_ptr<gxlib::md::BackTestService> backtest_service_;
  std::shared_ptr<SubscribeSymbol> registry_;
  std::shared_ptr<LxBaseAccount> account_;
  std::string account_key_;
  std::string account_name_;
  std::shared_ptr<gxlib::extension::DataMonitor> data_monitor_;
  std::unique_ptr<WebDataDocument> web_data_;
  std::unique_ptr<EquityRecorder> equity_;
  bool record_views_made_ = false;  // under the store's lock

  std::mutex report_mutex_;
  std::shared_ptr<ProfitReport> report_;
  WebDataViewers viewers_;  // poll thread only
  // Set while the poll thread waits for the store's lock to build a page
  // document: the update loop then lets it in, which a busy backtest, taking
  // the lock again at once, would otherwise not do for the whole run.
  std::atomic<bool> page_waits_for_store_{false};

  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::unique_ptr<gxlib::WebHttpServer> web_server_;
  std::thread poll_thread_;
  // Frees the page's address (the proxy stops); empty until the proxy runs.
  std::function<void()> release_proxy_;

  // The console: every member below is guarded by console_mutex_, except the
  // timer and the dirty mark's reads on the Python thread, which go through it too.
  std::mutex console_mutex_;
  std::shared_ptr<gxlib::WebsocketServer> console_server_;
  ConsoleData console_;
  std::unique_ptr<ConsoleDocumentBuilder> console_builder_;
  std::map<std::uint64_t, std::shared_ptr<WebConsoleSession>> console_sessions_;
  gxlib::Timer console_timer_;
  bool console_dirty_ = false;
  bool backtest_ended_ = false;  // the final wait has begun: the console says so
  // Set when a console peer connects while the console keeps no orders and
  // trades (until the first peer, each would be made for nobody): the poll
  // thread then fills them in under the store's lock.
  std::atomic<bool> console_fill_wanted_{false};
  std::atomic<bool>* paused_;
  std::string callback_key_;
  gxlib::NodeDbViewPtr<gxlib::extension::MonitorData> monitor_view_;
  gxlib::NodeDbViewPtr<gxlib::extension::PositionData> position_view_;
  gxlib::NodeDbViewPtr<gxlib::extension::PositionProfitData> position_profit_view_;
  gxlib::NodeDbViewPtr<gxlib::extension::SumProfitData> sum_profit_view_;
};

}  // namespace LxKit2
