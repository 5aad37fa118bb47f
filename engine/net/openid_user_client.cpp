/*
 * Talks to a remote user service through one token endpoint. Login and RefreshToken build form
 * fields, RequestTokens posts them and turns the reply into a TokenGrant, and only a granted
 * TokenGrant replaces the held tokens and claims. The request form and unwanted tokens are passed
 * to WipeText as soon as they are done with, and every login, refresh and close is recorded with
 * LogUserEvent. After Close, Login refuses and RefreshToken throws, so nothing more is sent.
 */
#include "openid_user_client.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <stdexcept>

#include "gxlib/http_client.h"
#include "gxlib/json_nesting.h"
#include "json_members.h"
#include "user_client_texts.h"
#include "user_event_log.h"

namespace gxlib::net {
namespace {

constexpr const char* kMode = "remote";

}  // namespace

OpenIdUserClient::OpenIdUserClient(const jotwell::Logger& logger, std::string host, std::string client_id,
                                   std::string client_secret)
    : logger_(logger),
      host_(std::move(host)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)) {}

OpenIdUserClient::~OpenIdUserClient() {
  ForgetTokens();
  WipeText(client_secret_);
}

OpenIdUserClient::TokenGrant OpenIdUserClient::RequestTokens(
    std::vector<std::pair<std::string_view, std::string_view>> fields) {
  // The client id is always sent; the secret is sent only when one was configured.
  fields.emplace_back("client_id", client_id_);
  if (!client_secret_.empty()) fields.emplace_back("client_secret", client_secret_);
  HttpRequest request;
  request.method = HttpMethod::kPost;
  request.url = "https://" + host_ + kTokenPath;
  request.header_lines = {"Accept: application/json"};
  request.body = FormEncode(fields);
  request.timeout = kRequestTimeout;
  HttpResponse response;
  try {
    response = PerformHttpRequest(request);
  } catch (...) {
    // Rethrows after wiping, so a transport exception still leaves no password in the request
    // body.
    WipeText(request.body);  // the form holds the password
    throw;
  }
  WipeText(request.body);

  TokenGrant grant;
  // Failures are checked in this order: reply too large, no transfer, nesting too deep, a status
  // other than 200, missing tokens, unreadable claims. Each one returns a grant with granted false
  // and an error text.
  if (response.too_large) {
    grant.error = "用户服务 " + host_ + " 的应答过大: " + response.failure;
    return grant;
  }
  if (!response.transferred) {
    grant.error = "无法连接用户服务 " + host_ + ": " + response.failure;
    return grant;
  }
  // The reader recurses once per level of nesting.
  if (!JsonNestingWithin(response.body)) {
    WipeText(response.body);
    grant.error = std::string("用户服务的应答无效: JSON ") + JsonTooDeepText();
    return grant;
  }
  rapidjson::Document reply;
  reply.Parse(response.body.data(), response.body.size());
  const bool is_object = !reply.HasParseError() && reply.IsObject();
  if (response.status != 200) {
    // For a refused request the service's own error and error_description are used when the body
    // is a JSON object; otherwise the HTTP status goes into the text.
    grant.error_code = is_object ? TextMember(reply, "error") : "";
    grant.error = is_object ? TextMember(reply, "error_description") : "";
    if (grant.error.empty()) grant.error = "用户服务拒绝了请求 (HTTP " + std::to_string(response.status) + ")";
    return grant;
  }
  if (is_object) {
    grant.access_token = TextMember(reply, "access_token");
    grant.refresh_token = TextMember(reply, "refresh_token");
  }
  WipeText(response.body);
  if (grant.access_token.empty() || grant.refresh_token.empty()) {
    grant.error = "用户服务的应答缺少令牌";
    return grant;
  }
  try {
    // ReadAccessTokenClaims throwing std::invalid_argument becomes an error grant with both tokens
    // wiped; other exceptions propagate to the caller.
    grant.claims = ReadAccessTokenClaims(grant.access_token);
  } catch (const std::invalid_argument& fault) {
    WipeText(grant.access_token);
    WipeText(grant.refresh_token);
    grant.error = std::string("用户服务的令牌无效: ") + fault.what();
    return grant;
  }
  grant.granted = true;
  return grant;
}

bool OpenIdUserClient::Login(const std::string& user_name, const std::string& password, std::string& error,
                             std::string& error_code) {
  // Every refusal logs a failed user_login and fills both out-parameters; error_code stays empty
  // for the refusals made before any request.
  const auto refuse = [&](std::string reason, std::string code) {
    LogUserEvent(logger_, "user_login", kMode, user_name, false, reason);
    error = std::move(reason);
    error_code = std::move(code);
    return false;
  };
  if (closed_) return refuse(kClientClosedText, "");
  if (user_name.empty() || password.empty()) return refuse(kEmptyCredentialsText, "");
  TokenGrant grant = RequestTokens({{"grant_type", "password"}, {"username", user_name}, {"password", password}});
  if (!grant.granted) return refuse(std::move(grant.error), std::move(grant.error_code));
  // Old tokens are wiped only after a successful grant, so a failed login keeps the previous
  // session.
  ForgetTokens();
  access_token_ = std::move(grant.access_token);
  refresh_token_ = std::move(grant.refresh_token);
  claims_ = std::move(grant.claims);
  LogUserEvent(logger_, "user_login", kMode, claims_.user_name, true, {});
  return true;
}

void OpenIdUserClient::RefreshToken() {
  if (closed_) throw std::logic_error(kClientClosedText);
  if (refresh_token_.empty()) throw std::logic_error(kNotLoggedInText);
  TokenGrant grant = RequestTokens({{"grant_type", "refresh_token"}, {"refresh_token", refresh_token_}});
  // A refresh that comes back for another user id is turned into a failure, so the claims never
  // switch user silently.
  if (grant.granted && grant.claims.user_id != claims_.user_id) {
    WipeText(grant.access_token);
    WipeText(grant.refresh_token);
    grant.granted = false;
    grant.error = "用户服务的新令牌属于另一个用户";
  }
  LogUserEvent(logger_, "token_refresh", kMode, claims_.user_name, grant.granted, grant.error);
  // On failure the old tokens and claims are kept, and the caller gets std::runtime_error.
  if (!grant.granted) throw std::runtime_error("用户令牌刷新失败, " + grant.error);
  ForgetTokens();
  access_token_ = std::move(grant.access_token);
  refresh_token_ = std::move(grant.refresh_token);
  claims_ = std::move(grant.claims);
}

void OpenIdUserClient::Close() {
  // A second Close does nothing and logs nothing.
  if (closed_) return;
  closed_ = true;
  ForgetTokens();
  LogUserEvent(logger_, "user_close", kMode, claims_.user_name, true, {});
}

void OpenIdUserClient::ForgetTokens() {
  WipeText(access_token_);
  WipeText(refresh_token_);
}

// Judged by the access token alone; its expiry is not checked.
bool OpenIdUserClient::IsLoggedIn() { return !access_token_.empty(); }

void OpenIdUserClient::GetBoundAccounts(std::vector<std::string>& accounts) { accounts = claims_.bound_accounts; }

void OpenIdUserClient::GetUserId(std::string& user_id) { user_id = claims_.user_id; }

void OpenIdUserClient::GetUserName(std::string& user_name) { user_name = claims_.user_name; }

void OpenIdUserClient::GetAccessToken(std::string& access_token) { access_token = access_token_; }

bool OpenIdUserClient::HasFuturesAccount(const std::string& account) {
  return std::find(claims_.bound_accounts.begin(), claims_.bound_accounts.end(), account) !=
         claims_.bound_accounts.end();
}

}  // namespace gxlib::net
