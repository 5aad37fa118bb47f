// CWebGui: construction, the local servers, the data connections and the
// final wait of a backtest. The console's part is in web_gui_console.cpp.
#include "gui/web_gui.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "accounts/account_base.h"
#include "backtest/profit_report.h"
#include "gui/json_diff.h"
#include "gui/subscribe_symbol.h"
#include "gui/web_console_session.h"
#include "gui/web_gui_sigint.h"
#include "gxlib/api.h"
#include "gxlib/web_http_server.h"
#include "gxlib/websocket_server.h"

namespace LxKit2 {
namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr const char* kWebPathVariable = "LXKIT2_WEB_PATH";
constexpr const char* kFileHostVariable = "LXKIT2_FILE_HOST";
constexpr const char* kMdHostVariable = "LXKIT2_MD_HOST";
constexpr const char* kBacktestFinishedLine = "----------- Backtest finished, press [Ctrl + C] to exit. -----------";
constexpr int kPollTimeoutMs = 50;
constexpr auto kPollPause = std::chrono::milliseconds(5);
constexpr int32_t kHighestPort = 65535;
// A console session that sends nothing for this long is closed, so that
// sessions held open without a word cannot keep the user from the console.
// The console page peeks after every answer, and an answer comes at least at
// every console tick while the strategy runs; a page that was closed
// reconnects by itself. LXKIT2_CONSOLE_IDLE_SECONDS (a positive number of
// seconds) sets another limit.
constexpr auto kConsoleIdleLimit = std::chrono::minutes(10);
constexpr const char* kConsoleIdleVariable = "LXKIT2_CONSOLE_IDLE_SECONDS";
// A console session that has sent pause or resume within this time is not the
// one closed to make room while another can be: a page waiting on a paused
// strategy sends nothing until the status changes, and must not lose the
// request it has just made to sessions that other local processes open.
// LXKIT2_CONSOLE_COMMAND_KEEP_SECONDS (a positive number of seconds) sets
// another time; the proxy reads the same.
constexpr auto kConsoleCommandKeep = std::chrono::minutes(5);
constexpr const char* kConsoleCommandKeepVariable = "LXKIT2_CONSOLE_COMMAND_KEEP_SECONDS";
constexpr double kLongestConsoleSeconds = 1e9;

// Labels of the data connections.
constexpr const char* kLabelConnection = "connection";
constexpr const char* kLabelPeekMessage = "peek_message";
constexpr const char* kLabelOk = "ok";
constexpr const char* kLabelClosed = "closed";

// The C library's decimal reading of a port: blanks skipped, a sign taken,
// text after the digits ignored, with the runtime's own error texts.
int32_t ReadPort(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  std::size_t digits = at;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
  if (digits >= text.size() || !std::isdigit(static_cast<unsigned char>(text[digits]))) {
    throw std::invalid_argument("invalid stoi argument");
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str() + at, &end, 10);
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<int32_t>(value);
}

std::string EnvironmentText(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : fallback;
}

// A console time set in the environment: a positive number of seconds, else `fallback`.
std::chrono::milliseconds ConsoleSeconds(const char* variable, std::chrono::milliseconds fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(seconds > 0) || seconds > kLongestConsoleSeconds) return fallback;
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::string AddressText(const void* address) {
  std::ostringstream text;
  text << reinterpret_cast<std::uintptr_t>(address);
  return text.str();
}

WebIdentity MakeIdentity(const LxBaseAccount& account, const ScriptPaths& paths) {
  WebIdentity identity;
  identity.account_key = account.Key();
  // A securities account has no futures login: its key stands in for both names.
  if (const auto login = account.LoginCommand()) {
    identity.login_user_key = login->key;
    identity.user_name = login->user_name;
  } else {
    identity.login_user_key = account.Key();
    identity.user_name = account.Key();
  }
  identity.file_path = paths.file_path;
  identity.file_name = paths.file_name;
  return identity;
}

}  // namespace

WebGuiAddress ParseWebGuiAddress(const std::string& address) {
  WebGuiAddress parsed{kLoopbackHost, 0};
  std::string port_text = "0";
  const auto colon = address.find(':');
  if (!address.empty() && colon != std::string::npos) {
    if (colon > 0) parsed.host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
  }
  parsed.port = ReadPort(port_text);
  if (parsed.port < 0 || parsed.port > kHighestPort) {
    throw std::invalid_argument("web_gui 端口 " + std::to_string(parsed.port) +
                                " 超出范围, 请填写 0 到 65535 之间的端口.");
  }
  return parsed;
}

std::string MakeUrlAnswer() {
  const std::string ins_url = "https://" + EnvironmentText(kFileHostVariable, kLoopbackHost) + "/t/md/symbols/latest.json";
  const std::string md_url = "wss://" + EnvironmentText(kMdHostVariable, kLoopbackHost) + "/t/nfmd/front/mobile";
  return "{\"ins_url\": \"" + ins_url + "\", \"md_url\": \"" + md_url + "\"}";
}

CWebGui::CWebGui(const gxlib::LxApiOptions& options, std::shared_ptr<gxlib::LxApi> engine,
                 std::shared_ptr<LxBaseAccount> account, std::shared_ptr<SubscribeSymbol> registry,
                 std::atomic<bool>* paused, jotwell::Logger* logger, std::string address, WebGuiHost host)
    : address_(std::move(address)), host_(std::move(host)), engine_(std::move(engine)),
      backtest_service_(options.backtest_service), registry_(std::move(registry)), account_(std::move(account)),
      paused_(paused), callback_key_(AddressText(this)) {
  try {
    Construct(logger);
  } catch (...) {
    // The destructor will not run: what was started is stopped here, before
    // the error reaches the caller, so no server or thread outlives this object.
    StopServing();
    throw;
  }
}

void CWebGui::Construct(jotwell::Logger* logger) {
  const auto node_db = engine_->GetNodeDb();
  data_monitor_ = gxlib::extension::DataMonitor::Create(node_db, logger);
  account_key_ = account_->Key();
  account_name_ = account_->AccountId();
  data_monitor_->WatchAccount(account_key_);
  web_data_ = std::make_unique<WebDataDocument>(node_db, MakeIdentity(*account_, host_.script_paths()), registry_,
                                                backtest_service_);
  equity_ = std::make_unique<EquityRecorder>(node_db, account_key_);
  console_builder_ = std::make_unique<ConsoleDocumentBuilder>(
      account_name_, [node_db](const std::string& symbol) -> std::shared_ptr<const gxlib::md::Instrument> {
        const auto node = node_db->FindNode<gxlib::md::Instrument>(symbol);
        return node ? node->current : nullptr;
      });
  CreateMonitorViews();
  Start();
}

CWebGui::~CWebGui() { StopServing(); }

void CWebGui::StopServing() {
  // The page's address first: it then refuses connections instead of
  // answering for servers that are going away.
  if (release_proxy_) std::exchange(release_proxy_, nullptr)();
  RemoveSigintHandler(&running_);
  stopping_.store(true);
  if (poll_thread_.joinable()) poll_thread_.join();
  if (console_server_) console_server_->Stop();
  if (web_server_) web_server_->CloseAll();
  web_server_.reset();
  if (monitor_view_) monitor_view_->RemoveCallback(callback_key_);
  if (position_view_) position_view_->RemoveCallback(callback_key_);
  if (position_profit_view_) position_profit_view_->RemoveCallback(callback_key_);
  if (sum_profit_view_) sum_profit_view_->RemoveCallback(callback_key_);
  // The console server lives on in the io thread's pending work; its
  // callbacks are gone, and it closes there.
  console_server_.reset();
}

void CWebGui::Start() {
  // Read first: a bad port then fails before any server listens.
  const WebGuiAddress address = ParseWebGuiAddress(address_);

  web_server_ = gxlib::WebHttpServer::Listen(
      kLoopbackHost, 0,
      [this](gxlib::WebHttpConnection& connection, gxlib::WebHttpServer::Event event,
             const gxlib::HttpRequestHead* head, const std::string*) {
        HandleHttpEvent(connection, static_cast<int>(event), head ? &head->path : nullptr);
      });
  web_server_->SetServedHost(address.host);
  const std::string web_port = std::to_string(web_server_->Port());

  console_server_ = gxlib::WebsocketServer::Create(engine_->GetIoContext());
  console_server_->SetServedHost(address.host);
  console_server_->SetIdleLimit(ConsoleSeconds(kConsoleIdleVariable, kConsoleIdleLimit));
  console_server_->SetCommandKeep(ConsoleSeconds(kConsoleCommandKeepVariable, kConsoleCommandKeep));
  console_server_->SetOpenCallback([this](std::weak_ptr<gxlib::WebsocketServerSession> session) {
    OnConsoleOpen(session);
  });
  console_server_->SetCloseCallback([this](std::weak_ptr<gxlib::WebsocketServerSession> session) {
    OnConsoleClose(session);
  });
  console_server_->SetMessageCallback(
      [this](std::weak_ptr<gxlib::WebsocketServerSession> session, const std::string& text) {
        OnConsoleMessage(session, text);
      });
  console_server_->Listen(kLoopbackHost, "0");
  const std::string local = console_server_->LocalAddress();
  const auto colon = local.find(':');
  const std::string console_port = colon == std::string::npos ? local : local.substr(colon + 1);

  // Started before the proxy, whose refusal of the address is the last way
  // Start can fail: nothing after it can fail.
  poll_thread_ = std::thread([this] { PollLoop(); });

  release_proxy_ = host_.run_reverse_proxy(std::string("http://") + kLoopbackHost + ":" + console_port + "/",
                                           std::string("http://") + kLoopbackHost + ":" + web_port + "/",
                                           address.host, address.port);

  running_.store(true);
  InstallSigintHandler(&running_);
}

void CWebGui::HandleHttpEvent(gxlib::WebHttpConnection& connection, int event, const std::string* path) {
  switch (static_cast<gxlib::WebHttpServer::Event>(event)) {
    case gxlib::WebHttpServer::Event::kHttpMessage:
      if (*path == "/ws") {
        connection.Upgrade();
        connection.SetLabel(kLabelConnection);
      } else if (*path == "/url") {
        connection.Reply(200, "application/json", MakeUrlAnswer());
      } else if (*path == kEquityHistoryPath) {
        connection.Reply(200, "application/json", equity_->Json());
      } else {
        connection.ServeDirectory(StaticRoot());
      }
      return;
    case gxlib::WebHttpServer::Event::kWebsocketMessage:
      connection.SetLabel(kLabelPeekMessage);
      return;
    case gxlib::WebHttpServer::Event::kClose:
      connection.SetLabel(kLabelClosed);
      viewers_.Forget(std::to_string(connection.Id()));
      return;
  }
}

std::string CWebGui::StaticRoot() const {
  // Read anew for every request; never the current directory.
  const char* configured = std::getenv(kWebPathVariable);
  if (configured != nullptr && *configured != '\0') return configured;
  return host_.packaged_web_path;
}

int CWebGui::PollOnce() {
  std::vector<std::shared_ptr<gxlib::WebHttpConnection>> due;
  std::vector<std::string> keys;
  for (const auto& connection : web_server_->Connections()) {
    if (!connection->IsWebsocket()) continue;
    const std::string& label = connection->Label();
    if (label != kLabelConnection && label != kLabelPeekMessage) continue;
    due.push_back(connection);
    keys.push_back(std::to_string(connection->Id()));
  }
  if (console_fill_wanted_.exchange(false)) FillConsoleEntries();
  int sent = 0;
  const auto messages = viewers_.Messages(keys, [this] { return BuildWebDataDocument(); });
  for (std::size_t at = 0; at < due.size(); ++at) {
    if (!messages[at]) continue;
    due[at]->SendText(messages[at]);
    due[at]->SetLabel(kLabelOk);
    ++sent;
  }
  web_server_->Poll(kPollTimeoutMs);
  return sent;
}

void CWebGui::PollLoop() {
  while (!stopping_.load()) {
    try {
      PollOnce();
    } catch (const std::exception&) {
      // One failed build must not end the page for good; the next pass retries.
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

WebDataViewers::Document CWebGui::BuildWebDataDocument() {
  auto fresh = std::make_shared<rapidjson::Document>();
  std::shared_ptr<ProfitReport> report;
  {
    std::lock_guard lock(report_mutex_);
    report = report_;
  }
  ReadStore([&] {
    // Made for the first build: until a page asks, every order would be
    // filtered and keyed into them for nobody. A view made later is filled
    // from the store, so it holds what one made at the start would.
    if (!record_views_made_) {
      web_data_->CreateRecordViews();
      record_views_made_ = true;
    }
    web_data_->Build(*fresh, report);
  });
  return fresh;
}

void CWebGui::ReadStore(const std::function<void()>& read) {
  // One round's records: the engine writes none while this lock is held.
  page_waits_for_store_.store(true);
  std::unique_lock store_lock(gxlib::StoreMutex(*engine_));
  page_waits_for_store_.store(false);
  read();
}

std::string CWebGui::BuildWebDataMessage(const std::string& connection_key) {
  const auto messages = viewers_.Messages({connection_key}, [this] { return BuildWebDataDocument(); });
  return messages.front() ? *messages.front() : std::string();
}

void CWebGui::LetPageBuildIn() {
  // Between two engine polls the store's lock is free: the waiting build
  // takes it within microseconds; the wait is bounded all the same.
  constexpr auto kLongestWait = std::chrono::milliseconds(20);
  if (!page_waits_for_store_.load()) return;
  const auto until = std::chrono::steady_clock::now() + kLongestWait;
  while (page_waits_for_store_.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

void CWebGui::ServeBacktestReport(const std::shared_ptr<ProfitReport>& report) {
  host_.print(kBacktestFinishedLine);
  {
    std::lock_guard lock(report_mutex_);
    report_ = report;
  }
  ShowBacktestEnded();
  SetSigintServingReport(true);
  struct ServingGuard {
    ~ServingGuard() { SetSigintServingReport(false); }
  } guard;
  host_.wait_released([this] { return !running_.load(); });
}

}  // namespace LxKit2
