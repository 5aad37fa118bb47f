// The set-up steps of the API object's constructor: login, accounts, backtest,
// engine, instrument information, account connections, web GUI, and the
// securities forms of the trading methods.
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <variant>

#include "accounts/accounts_local_sim.h"
#include "api/api_texts.h"
#include "api/argument_checks.h"
#include "api/logging.h"
#include "api/python_api.h"
#include "api/shared_engine.h"
#include "foundation/utilities.h"
#include "gui/subscribe_symbol.h"
#include "gui/web_gui.h"
#include "gxlib/commands.h"

namespace LxKit2 {
namespace {

constexpr const char* kRunPathVariable = "LXKIT2_RUN_PATH";
constexpr const char* kMdSessionKey = "md_session";
constexpr int32_t kInstrumentInfoTimeoutMs = 30000;
constexpr double kDefaultAccountBalance = 10'000'000.0;

std::shared_ptr<LxAuth> LoginFromText(const std::string& text) {
  RequireNoNul(text, "auth");
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::make_shared<LxAuth>(text, text, std::string{});
  return std::make_shared<LxAuth>(text.substr(0, comma), text.substr(comma + 1), std::string{});
}

std::shared_ptr<LxBaseAccount> MakeAccount(const AccountArgument& argument) {
  if (std::holds_alternative<DefaultAccount>(argument)) {
    return std::make_shared<LxSim>(kDefaultAccountBalance, LxSim::kShownAccountId);
  }
  if (const auto* account = std::get_if<std::shared_ptr<LxBaseAccount>>(&argument); account && *account) {
    return *account;
  }
  throw std::invalid_argument(kAccountTypeInvalidText);
}

std::vector<std::string> MdCapabilities(bool backtest) {
  std::vector<std::string> capabilities;
  if (backtest) capabilities.emplace_back(gxlib::md::kCapabilityBacktest);
  capabilities.emplace_back(gxlib::md::kCapabilityMarketData);
  capabilities.emplace_back(gxlib::md::kCapabilityInstruments);
  capabilities.emplace_back(gxlib::md::kCapabilityStock);
  return capabilities;
}

// Recorded files are the only market data the engine reads, given as
// "file://DIRECTORY" or as a directory path. Another scheme is refused rather
// than answered with the built-in market; only the scheme is shown, as the
// rest of an address may carry a password.
void CheckMarketDataAddress(const std::string& address) {
  RequireNoNul(address, "_md_url");
  const std::size_t separator = address.find("://");
  if (separator == std::string::npos || address.starts_with("file://")) return;
  throw std::invalid_argument("行情地址的协议 " + address.substr(0, separator) +
                              ":// 不受支持, 请使用 file:// 开头的地址或行情数据目录的路径.");
}

std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

bool IsMdSessionReady(const gxlib::MainNodeDb& node_db) {
  const auto node = node_db.FindNode<gxlib::md::Session>(kMdSessionKey);
  return node && node->current && node->current->status == gxlib::md::Session::kStatusUp;
}

void LxPythonApi::SetupAuth(const AuthArgument& argument) {
  if (const auto* login = std::get_if<std::shared_ptr<LxAuth>>(&argument); login && *login) {
    // A copy shares the given login's client: no second login.
    auth = std::make_shared<LxAuth>(**login);
  } else if (const auto* text = std::get_if<std::string>(&argument)) {
    auth = LoginFromText(*text);
  } else {
    throw std::invalid_argument(kAuthInvalidText);
  }
}

void LxPythonApi::SetupAccounts(const std::vector<AccountArgument>& arguments) {
  // An empty list would leave nothing to trade with; a silent default account
  // could be mistaken for the accounts the strategy meant.
  if (arguments.empty()) throw std::invalid_argument(kAccountListEmptyText);
  for (const AccountArgument& argument : arguments) {
    auto account = MakeAccount(argument);
    account->SetAuth(auth);
    accounts.insert_or_assign(account->Key(), std::move(account));
  }
}

void LxPythonApi::SetupBacktest(const std::shared_ptr<gxlib::md::BackTestService>& service) {
  if (!service) return;
  for (const auto& [key, account] : accounts) {
    if (account->Kind() != account_kind::kLxSim) throw std::invalid_argument(kBacktestAccountText);
    account->EnterBacktest();
  }
  backtest = true;
  options.backtest_service = service;
}

void LxPythonApi::CreateEngine() {
  options.trading_unit_db_path = accounts.begin()->second->GetTradingUnit().path;
  CheckMarketDataAddress(md_url);
  if (!md_url.empty()) options.md_addresses.push_back(gxlib::md::MdAddress{md_url, MdCapabilities(backtest)});
  options.enable_local_simulator = true;
  auth->client->GetAccessToken(options.access_token);
  options.enable_trading_unit = true;
  options.client_app_id = kClientAppId;
  options.log_dir = log_dir.string();
  options.config_dir = GetConfigsDir();
  options.run_path = EnvironmentText(kRunPathVariable);
  options.enable_market_data = true;
  options.enable_history_store = true;

  engine = backtest ? CreateBacktestEngine(options, &ModuleLogger()) : GetSharedEngine(options, &ModuleLogger());
  // An engine made for an earlier API object still holds that login's token.
  engine->SetAccessToken(options.access_token);
  engine->SetBlockingHooks(host_.release_interpreter, host_.acquire_interpreter);
}

void LxPythonApi::SubscribeAllInstrumentInfo() {
  if (backtest) return;
  auto command = std::make_shared<gxlib::md::SubscribeObjectInfo>(NextCommandId());
  command->timeout_ms = kInstrumentInfoTimeoutMs;
  command->product_classes = {static_cast<uint8_t>(gxlib::md::ProductClass::Future),
                              static_cast<uint8_t>(gxlib::md::ProductClass::Stock)};
  command->expired = gxlib::md::SubscribeObjectInfo::kExpiredAll;
  ExecuteCommand(command);
  if (command->error_code != gxlib::UserCommand::kErrorNone) throw std::runtime_error(kInstrumentInfoFailedText);
  LogInfo(kInstrumentInfoDoneText);
}

void LxPythonApi::ConnectAccounts() {
  for (const auto& [key, account] : accounts) {
    // The web GUI is made after the accounts connect, so none reports to its monitor.
    account->AttachApi(engine, nullptr);
    account->StartNotices(MakeNoticeCallback());
    account->Login();
    account->StartOrderNotices(MakeNoticeCallback());
  }
  const auto node_db = RequireEngine()->GetNodeDb();
  RunUntil([&node_db] { return IsMdSessionReady(*node_db); });
  PrintNotice(kMdConnectedNotice);
  SubscribePositionQuotes();
}

void LxPythonApi::SubscribePositionQuotes() {
  std::set<gxlib::md::InstrumentNodePtr> instruments;
  for (const auto& [key, node] : RequireEngine()->GetNodeDb()->FirstReplica().Table<gxlib::future::Position>()) {
    if (node->latest && node->latest->instrument) instruments.insert(node->latest->instrument);
  }
  if (instruments.empty()) return;
  auto command = std::make_shared<gxlib::md::SubscribeQuote>(NextCommandId());
  command->instruments = std::move(instruments);
  ExecuteCommand(command);
  if (command->error_code != gxlib::UserCommand::kErrorNone) throw std::runtime_error(kPositionQuotesFailedText);
}

void LxPythonApi::SetupWebGui(const WebGuiArgument& argument) {
  // Made whether or not a web GUI runs: the quote and series requests record into it.
  subscriptions = std::make_shared<SubscribeSymbol>();
  if (std::holds_alternative<InvalidWebGui>(argument)) throw std::invalid_argument(kWebGuiTypeText);
  const auto* wanted = std::get_if<bool>(&argument);
  if (wanted != nullptr && !*wanted) return;
  const auto* address = std::get_if<std::string>(&argument);
  if (!host_.make_web_gui_host) throw std::invalid_argument(kWebGuiUnavailableText);
  web_gui = std::make_shared<CWebGui>(options, RequireEngine(), accounts.begin()->second, subscriptions, &paused,
                                      &ModuleLogger(), address != nullptr ? *address : std::string(),
                                      host_.make_web_gui_host());
  // The update loop reaches the web GUI weakly: close releases it.
  loop_hooks.tick_console = [gui = std::weak_ptr<CWebGui>(web_gui)] {
    if (const auto live = gui.lock()) live->TickFromUpdateLoop();
  };
  loop_hooks.console_has_peers = [gui = std::weak_ptr<CWebGui>(web_gui)] {
    const auto live = gui.lock();
    return live && live->HasConsolePeers();
  };
  loop_hooks.serve_backtest_report = [gui = std::weak_ptr<CWebGui>(web_gui)](const auto& report) {
    if (const auto live = gui.lock()) live->ServeBacktestReport(report);
  };
}

void LxPythonApi::RebindStockMethodsIfLoneStockAccount() {
  if (accounts.size() != 1 || accounts.begin()->second->Kind() != account_kind::kLxNzStock) return;
  if (host_.rebind_stock_methods) host_.rebind_stock_methods();
}

}  // namespace LxKit2
