#pragma once
// The user-service client of a configured user service: an OpenID Connect
// client that logs in with the password grant and refreshes with the refresh
// token at https://HOST/auth/realms/morvextech/protocol/openid-connect/token.
// The user id, user name and bound accounts come from the access token's
// claims. A closed client sends nothing.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "access_token_claims.h"
#include "gxlib/morvex_id.h"
#include "jotwell/logger.h"

namespace gxlib::net {

class OpenIdUserClient final : public MorvexId {
 public:
  static constexpr const char* kTokenPath = "/auth/realms/morvextech/protocol/openid-connect/token";
  static constexpr std::chrono::seconds kRequestTimeout{10};

  OpenIdUserClient(const jotwell::Logger& logger, std::string host, std::string client_id, std::string client_secret);
  ~OpenIdUserClient() override;

  bool Login(const std::string& user_name, const std::string& password, std::string& error,
             std::string& error_code) override;
  void RefreshToken() override;
  void Close() override;
  bool IsLoggedIn() override;
  void GetBoundAccounts(std::vector<std::string>& accounts) override;
  void GetUserId(std::string& user_id) override;
  void GetUserName(std::string& user_name) override;
  void GetAccessToken(std::string& access_token) override;
  bool HasFuturesAccount(const std::string& account) override;

 private:
  struct TokenGrant {
    bool granted = false;
    std::string access_token;
    std::string refresh_token;
    AccessTokenClaims claims;
    std::string error;       // why not granted
    std::string error_code;  // the service's "error", when it gave one
  };

  // Posts a grant to the token endpoint; the form's secrets are wiped afterwards.
  TokenGrant RequestTokens(std::vector<std::pair<std::string_view, std::string_view>> fields);
  void ForgetTokens();

  jotwell::Logger logger_;
  std::string host_;
  std::string client_id_;
  std::string client_secret_;
  bool closed_ = false;
  std::string access_token_;
  std::string refresh_token_;
  AccessTokenClaims claims_;
};

}  // namespace gxlib::net
