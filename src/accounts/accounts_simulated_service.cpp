/*
 * Builds the two simulated-service accounts, whose key comes from the login object's user id in
 * SetAuth. LxNz builds a futures gateway login at each Login and hands it to LoginWithBinding.
 * LxNzStock sends its own securities login command, checks its error and then waits for its login
 * content.
 */
#include "accounts/accounts_simulated_service.h"

#include <cstdlib>
#include <stdexcept>

#include "accounts/account_waits.h"
#include "accounts/lx_auth.h"

namespace LxKit2 {
namespace {

// An explicit address wins; otherwise the environment variable's value, and empty when that is
// unset.
std::string TradeUrlOrSetting(const std::string& td_url, const char* variable) {
  if (!td_url.empty()) return td_url;
  const char* configured = std::getenv(variable);
  return configured != nullptr ? configured : "";
}

std::string UserIdOf(const LxAuth& login) {
  std::string user_id;
  login.client->GetUserId(user_id);
  return user_id;
}

}  // namespace

// No key is set here; it comes only once SetAuth receives a login.
LxNz::LxNz(int32_t default_trading_unit, const std::string& td_url)
    : td_url_(TradeUrlOrSetting(td_url, kTradeUrlVariable)) {
  kind_ = account_kind::kLxNz;
  OpenDefaultTradingUnit(default_trading_unit);
}

void LxNz::SetAuth(std::shared_ptr<LxAuth> login) {
  LxBaseAccount::SetAuth(std::move(login));
  key_ = UserIdOf(RequireAuth());
}

void LxNz::Login() {
  // The command is rebuilt on each Login from the current key, which serves as both user name and
  // password.
  login_command_ = std::make_shared<gxlib::future::ReqLogin>(key_);
  login_command_->front_url = td_url_;
  login_command_->broker_name = kBrokerName;
  login_command_->backend = gxlib::future::backend::kGateway;
  login_command_->user_name = key_;
  login_command_->password = key_;
  LoginWithBinding();
}

std::string LxNz::AccountId() {
  // Without a login object or its client, the key is returned.
  if (!auth_ || !auth_->client) return key_;
  std::string user_name;
  auth_->client->GetUserName(user_name);
  return user_name;
}

LxNzStock::LxNzStock(int32_t default_trading_unit, const std::string& td_url)
    : td_url_(TradeUrlOrSetting(td_url, kTradeUrlVariable)) {
  kind_ = account_kind::kLxNzStock;
  OpenDefaultTradingUnit(default_trading_unit);
}

void LxNzStock::SetAuth(std::shared_ptr<LxAuth> login) {
  LxBaseAccount::SetAuth(std::move(login));
  key_ = UserIdOf(RequireAuth()) + kKeySuffix;
}

void LxNzStock::Login() {
  const auto& engine = RequireEngine();
  // The key is recomputed from the current login object before the command is built.
  key_ = UserIdOf(RequireAuth()) + kKeySuffix;
  security_login_command_ = std::make_shared<gxlib::security::ReqLogin>(key_);
  security_login_command_->front_url = td_url_;
  security_login_command_->broker_name = kBrokerName;
  security_login_command_->user_name = key_;
  security_login_command_->password = key_;
  security_login_command_->backend = gxlib::security::backend::kSimulatedService;
  SendAndWait(engine, security_login_command_);
  // A refusal throws as soon as the command finishes, before any readiness wait; an accepted login
  // then waits up to the 60 s default.
  if (security_login_command_->error_code != gxlib::UserCommand::kErrorNone) {
    throw std::runtime_error(kLoginFailedPrefix + security_login_command_->error_text);
  }
  WaitUntil(engine, [this] { return IsLoginReady(); });
}

bool LxNzStock::IsLoginReady() const {
  return IsLoginContentReady<gxlib::security::LoginContent>(*node_db_, key_);
}

}  // namespace LxKit2
