#pragma once
// The user-service client: logs a user in, keeps the user's tokens and tells
// which trading accounts are bound to the user.
//
// With LXKIT2_AUTH_HOST set it is an OpenID Connect client of that host
// (password grant, refresh grant); the user id, user name and bound accounts
// come from the claims of the access token. Without it the user store is a
// local file: the first login of a user name creates the user with that
// password, later logins must give the same password.
//
// Used from one thread at a time. Passwords, tokens and the client secret are
// never logged, put into an exception text or stored in the clear.
#include <memory>
#include <string>
#include <vector>

namespace jotwell {
class Logger;
}

namespace gxlib {

inline constexpr const char* kAuthHostVariable = "LXKIT2_AUTH_HOST";

class MorvexId {
 public:
  // `logger` is copied (context included); the client logs through its copy.
  // `client_secret` empty: a public client, no secret is sent. `options` must
  // be empty (std::invalid_argument otherwise). `path` is the directory of the
  // local user store; empty: the module's configuration directory. The user
  // service host is read from LXKIT2_AUTH_HOST here, once.
  static std::shared_ptr<MorvexId> Create(jotwell::Logger& logger, const std::string& client_id,
                                          const std::string& client_secret, const std::string& options,
                                          const std::string& path);

  virtual ~MorvexId() = default;

  // True when logged in. On false, `error` is a human-readable reason (the
  // service's error_description when it refused) and `error_code` the
  // service's short error code, when it gave one. Throws only for a local
  // store that cannot be read or written.
  virtual bool Login(const std::string& user_name, const std::string& password, std::string& error,
                     std::string& error_code) = 0;
  // Exchanges the refresh token for new tokens, so that the access token lists
  // accounts bound since the login. Throws std::logic_error when not logged in
  // or closed, std::runtime_error when the service refuses.
  virtual void RefreshToken() = 0;
  // Forgets the tokens; nothing is sent afterwards. The user id and name stay readable.
  virtual void Close() = 0;
  virtual bool IsLoggedIn() = 0;
  virtual void GetBoundAccounts(std::vector<std::string>& accounts) = 0;
  virtual void GetUserId(std::string& user_id) = 0;
  virtual void GetUserName(std::string& user_name) = 0;
  // Empty before the login and after Close.
  virtual void GetAccessToken(std::string& access_token) = 0;
  // Whether `account` (a login user name of a trading account) is bound to the user.
  virtual bool HasFuturesAccount(const std::string& account) = 0;
};

}  // namespace gxlib
