/*
 * Signs users in against a local user store and keeps the session in memory. A random access token
 * stands for the login, and it is wiped whenever it is replaced, on Close and on destruction.
 * Login, token refresh and Close each write a user event. After Close, Login fails and
 * RefreshToken throws.
 */
#include "local_user_client.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "gxlib/http_client.h"
#include "secure_random.h"
#include "user_client_texts.h"
#include "user_event_log.h"

namespace gxlib::net {
namespace {

constexpr const char* kMode = "local";

}  // namespace

LocalUserClient::LocalUserClient(const jotwell::Logger& logger, std::filesystem::path store_directory)
    : logger_(logger), store_(std::move(store_directory)) {}

LocalUserClient::~LocalUserClient() { WipeText(access_token_); }

bool LocalUserClient::Login(const std::string& user_name, const std::string& password, std::string& error,
                            std::string& error_code) {
  // Each refusal sets both outputs and logs the failed login with its reason before returning
  // false.
  const auto refuse = [&](const char* reason, const char* code) {
    error = reason;
    error_code = code;
    LogUserEvent(logger_, "user_login", kMode, user_name, false, reason);
    return false;
  };
  if (closed_) return refuse(kClientClosedText, "");
  if (user_name.empty() || password.empty()) return refuse(kEmptyCredentialsText, "");
  const std::optional<LocalUser> user = store_.SignIn(user_name, password);
  // Only a wrong name or password carries an error code; the other refusals leave the code empty.
  if (!user) return refuse(kWrongPasswordText, kInvalidGrantCode);
  user_id_ = user->user_id;
  user_name_ = user->user_name;
  WipeText(access_token_);
  access_token_ = RandomToken();
  LogUserEvent(logger_, "user_login", kMode, user_name, true, {});
  return true;
}

void LocalUserClient::RefreshToken() {
  if (closed_) throw std::logic_error(kClientClosedText);
  if (access_token_.empty()) throw std::logic_error(kNotLoggedInText);
  WipeText(access_token_);
  access_token_ = RandomToken();
  LogUserEvent(logger_, "token_refresh", kMode, user_name_, true, {});
}

void LocalUserClient::Close() {
  if (closed_) return;
  closed_ = true;
  WipeText(access_token_);
  LogUserEvent(logger_, "user_close", kMode, user_name_, true, {});
}

// Depends only on the token, so it is false after Close even though the user id and name are kept.
bool LocalUserClient::IsLoggedIn() { return !access_token_.empty(); }

void LocalUserClient::GetBoundAccounts(std::vector<std::string>& accounts) {
  accounts.clear();
  // Empty before the first login; after that, the user id and the id with the simulated-securities
  // suffix.
  if (user_id_.empty()) return;
  accounts.push_back(user_id_);
  accounts.push_back(user_id_ + kSimulatedSecuritiesSuffix);
}

void LocalUserClient::GetUserId(std::string& user_id) { user_id = user_id_; }

void LocalUserClient::GetUserName(std::string& user_name) { user_name = user_name_; }

void LocalUserClient::GetAccessToken(std::string& access_token) { access_token = access_token_; }

// True for either account that GetBoundAccounts lists.
bool LocalUserClient::HasFuturesAccount(const std::string& account) {
  std::vector<std::string> accounts;
  GetBoundAccounts(accounts);
  return std::find(accounts.begin(), accounts.end(), account) != accounts.end();
}

}  // namespace gxlib::net
