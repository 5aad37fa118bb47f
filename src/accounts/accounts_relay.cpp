/*
 * Builds the gateway login command for a live account at construction. At login it binds the
 * account when needed, refreshes the user's token, finds a missing front address and sends the
 * login, in that order.
 */
#include "accounts/accounts_relay.h"

#include "accounts/account_requests.h"
#include "accounts/lx_auth.h"
#include "foundation/utilities.h"
#include "gxlib/http_client.h"

namespace LxKit2 {

LxAccount::LxAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
                     int32_t default_trading_unit, const std::string& td_url, const std::string& client_mac) {
  key_ = TrimCopy(account_id);
  login_command_ = std::make_shared<gxlib::future::ReqLogin>(key_);
  login_command_->broker_name = TrimCopy(broker_id);
  login_command_->terminal_product_info = kTerminalProductInfo;
  login_command_->user_name = key_;
  login_command_->password = password;
  login_command_->front_url = TrimCopy(td_url);
  login_command_->backend = gxlib::future::backend::kGateway;
  login_command_->client_mac = client_mac;
  // td_url_ keeps the address given at construction; a front found at login goes only into the
  // command.
  td_url_ = login_command_->front_url;
  kind_ = account_kind::kLxAccount;
  OpenDefaultTradingUnit(default_trading_unit);
}

void LxAccount::Login() {
  const auto& engine = RequireEngine();
  if (BindAccountIfNeeded()) {
    // The new binding only shows in a fresh token, which the gateway checks.
    LxAuth& login = RequireAuth();
    login.client->RefreshToken();
    std::string access_token;
    login.client->GetAccessToken(access_token);
    engine->SetAccessToken(access_token);
    // The local token copy is wiped once the engine has been given it.
    gxlib::WipeText(access_token);
  }
  // The found address stays in the command, so a later Login skips the look-up.
  if (login_command_->front_url.empty()) login_command_->front_url = FetchBrokerFrontUrl(login_command_->broker_name);
  SendLoginAndAwaitReady();
}

}  // namespace LxKit2
