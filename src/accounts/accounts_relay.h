#pragma once
// LxAccount: a live futures account at a broker, reached through the maker's
// relay gateway. Its front address is given, or looked up in the broker's
// package on the file service at login.
#include <cstdint>
#include <string>

#include "accounts/account_base.h"

namespace LxKit2 {

class LxAccount final : public LxBaseAccount {
 public:
  static constexpr const char* kTerminalProductInfo = "MORVEX_LX_1.0";

  // broker_id, account_id and td_url are trimmed, the password is kept as
  // given. `client_mac` is the machine's MAC address, sent with the login.
  // std::invalid_argument for a default unit outside 1 to 99 (0: none).
  LxAccount(const std::string& broker_id, const std::string& account_id, const std::string& password,
            int32_t default_trading_unit, const std::string& td_url, const std::string& client_mac);

  // Binds the account to the user when needed (then refreshes the user's
  // token and hands it to the engine), finds the front address when none was
  // given, logs in and waits until ready.
  void Login() override;

  const std::string& TdUrl() const { return td_url_; }

 private:
  std::string td_url_;
};

}  // namespace LxKit2
