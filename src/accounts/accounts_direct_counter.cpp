/*
 * Builds one login command layout for five directly reached counter kinds, each driven by a row of
 * a small kind table, and takes every account's key from that command's user name. LxCtp logs in
 * by submitting the command with a completion check and waiting for its login content. It also
 * answers margin-rate queries, asking the counter only when the engine has no rate record. The
 * other four kinds hand login to LoginWithBinding.
 */
#include "accounts/accounts_direct_counter.h"

#include <stdexcept>

#include "accounts/account_waits.h"
#include "foundation/utilities.h"

namespace LxKit2 {
namespace {

namespace backend = gxlib::future::backend;

// One row per kind: the account kind copied into kind_, the engine back end, the product
// information sent, and whether arguments are trimmed (Rohon, Jees and Yida).
struct DirectCounterKind {
  int32_t kind;
  uint8_t backend;
  const char* product_info;
  bool trims_arguments;  // all but the password
};

constexpr DirectCounterKind kCtpKind{account_kind::kLxCtp, backend::kCtp, "MORVEX_LX_1.0", false};
constexpr DirectCounterKind kCtpMiniKind{account_kind::kLxCtpMini, backend::kCtpMini, "morvex_lxkit_01", false};
constexpr DirectCounterKind kRohonKind{account_kind::kLxRohon, backend::kRohon, "morvex_lxkit_01", true};
constexpr DirectCounterKind kJeesKind{account_kind::kLxJees, backend::kJees, "morvex_lxkit_01", true};
constexpr DirectCounterKind kYidaKind{account_kind::kLxYida, backend::kYida, "morvex_lxkit_01", true};

// Takes the login by value, so trimming changes only this copy, and the password is never in the
// trimmed list. The user name keys the command and is also its user_name; the front list holds the
// single td_url.
std::shared_ptr<gxlib::future::ReqLogin> MakeLoginCommand(const DirectCounterKind& kind, DirectCounterLogin login) {
  if (kind.trims_arguments) {
    for (std::string* argument : {&login.td_url, &login.broker_id, &login.app_id, &login.auth_code, &login.user_name}) {
      *argument = TrimCopy(std::move(*argument));
    }
  }
  auto command = std::make_shared<gxlib::future::ReqLogin>(login.user_name);
  command->broker_id = login.broker_id;
  command->front_list.push_back(login.td_url);
  command->product_info = kind.product_info;
  command->app_id = login.app_id;
  command->auth_code = login.auth_code;
  command->user_name = login.user_name;
  command->password = login.password;
  command->backend = kind.backend;
  return command;
}

// "SHFE.rb2405" gives "SHFE"; with no dot, find returns npos and substr returns the whole symbol.
std::string ExchangeOf(const std::string& symbol) { return symbol.substr(0, symbol.find('.')); }

// "SHFE.rb2405" gives "rb2405"; a symbol without a dot is its own instrument id.
std::string InstrumentIdOf(const std::string& symbol) {
  const auto dot = symbol.find('.');
  return dot == std::string::npos ? symbol : symbol.substr(dot + 1);
}

}  // namespace

LxCtp::LxCtp(const DirectCounterLogin& login, int32_t default_trading_unit) {
  login_command_ = MakeLoginCommand(kCtpKind, login);
  key_ = login_command_->user_name;
  kind_ = kCtpKind.kind;
  OpenDefaultTradingUnit(default_trading_unit);
}

void LxCtp::Login() {
  const auto& engine = RequireEngine();
  BindAccountIfNeeded();
  engine->SubmitCommandWithCallback(login_command_, [](const gxlib::LxApi::CommandPtr& finished) {
    if (finished->error_code != gxlib::UserCommand::kErrorNone) {
      throw std::runtime_error(kLoginFailedPrefix + finished->error_text);
    }
  });
  // Readiness is judged from the node database by IsLoginContentReady on this key, polled for up
  // to the 60 s default.
  WaitUntil(engine, [this] { return IsLoginContentReady<gxlib::future::LoginContent>(*engine_->GetNodeDb(), key_); });
}

std::vector<double> LxCtp::GetMarginRates(const std::shared_ptr<gxlib::LxApi>& engine, const std::string& symbol,
                                          const NoticeCallback& notice) {
  const std::string instrument_id = InstrumentIdOf(symbol);
  // Rate records are keyed by account and bare instrument id, without the exchange.
  const std::string rate_key = gxlib::future::Rate::MakeKey(key_, instrument_id);
  const auto node_db = engine->GetNodeDb();
  auto node = node_db->FindNode<gxlib::future::Rate>(rate_key);
  if (!node) {
    auto query = std::make_shared<gxlib::future::QueryMarginRate>(key_);
    query->exchange_id = ExchangeOf(symbol);
    query->instrument_id = instrument_id;
    // A refusal only posts a notice; no record arrives, so the wait below ends in its time-out.
    engine->SubmitCommandWithCallback(query, [notice](const gxlib::LxApi::CommandPtr& finished) {
      if (finished->error_code != gxlib::UserCommand::kErrorNone) {
        notice(kMarginRateQueryFailedPrefix + finished->error_text);
      }
    });
    // The lambda reassigns node on every round, so once the wait returns node holds the found
    // record and is non-null.
    WaitUntil(engine, [&] {
      node = node_db->FindNode<gxlib::future::Rate>(rate_key);
      return node != nullptr;
    });
  }
  return {node->latest->LongMarginRate(), node->latest->ShortMarginRate()};
}

// LxCtpMini, LxJees and LxYida take no default trading unit, so none is opened.
LxCtpMini::LxCtpMini(const DirectCounterLogin& login) {
  login_command_ = MakeLoginCommand(kCtpMiniKind, login);
  key_ = login_command_->user_name;
  kind_ = kCtpMiniKind.kind;
}

void LxCtpMini::Login() { LoginWithBinding(); }

LxRohon::LxRohon(const DirectCounterLogin& login, int32_t default_trading_unit) {
  login_command_ = MakeLoginCommand(kRohonKind, login);
  // The key is read after trimming, so a user name " 8001 " gives the key "8001".
  key_ = login_command_->user_name;
  kind_ = kRohonKind.kind;
  OpenDefaultTradingUnit(default_trading_unit);
}

void LxRohon::Login() { LoginWithBinding(); }

LxJees::LxJees(const DirectCounterLogin& login) {
  login_command_ = MakeLoginCommand(kJeesKind, login);
  key_ = login_command_->user_name;
  kind_ = kJeesKind.kind;
}

void LxJees::Login() { LoginWithBinding(); }

LxYida::LxYida(const DirectCounterLogin& login) {
  login_command_ = MakeLoginCommand(kYidaKind, login);
  key_ = login_command_->user_name;
  kind_ = kYidaKind.kind;
}

void LxYida::Login() { LoginWithBinding(); }

}  // namespace LxKit2
