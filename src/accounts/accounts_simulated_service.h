#pragma once
// The maker's simulated trading services: LxNz for futures, LxNzStock for
// securities. Both trade under the logged-in user's own identity, so their key
// comes from the login object; the engine serves them in-process while no
// remote address is configured for them.
#include <cstdint>
#include <memory>
#include <string>

#include "accounts/account_base.h"

namespace LxKit2 {

class LxNz final : public LxBaseAccount {
 public:
  static constexpr const char* kBrokerName = "翎舟模拟";
  // Full "wss://.../trade" address of the remote service; unset: in-process.
  static constexpr const char* kTradeUrlVariable = "LXKIT2_NZ_URL";

  // `td_url` empty: the configured service address. std::invalid_argument for
  // a default unit outside 1 to 99 (0: none).
  LxNz(int32_t default_trading_unit, const std::string& td_url);

  // Stores the login; the key becomes the user's id.
  void SetAuth(std::shared_ptr<LxAuth> login) override;
  // Logs in with the user's id as user name and password.
  void Login() override;
  // The user's name (the key until a login object is set).
  std::string AccountId() override;

  const std::string& TdUrl() const { return td_url_; }

 private:
  std::string td_url_;
};

class LxNzStock final : public LxBaseAccount {
 public:
  static constexpr const char* kBrokerName = "翎舟股票模拟";
  static constexpr const char* kTradeUrlVariable = "LXKIT2_NZ_STOCK_URL";
  static constexpr const char* kKeySuffix = "-sim-securities";

  LxNzStock(int32_t default_trading_unit, const std::string& td_url);

  // Stores the login; the key becomes the user's id followed by kKeySuffix,
  // so the account is filed under its final key before it logs in.
  void SetAuth(std::shared_ptr<LxAuth> login) override;
  // Logs in through the securities login command; no binding is needed.
  void Login() override;

  const std::string& TdUrl() const { return td_url_; }

 private:
  bool IsLoginReady() const;

  std::string td_url_;
};

}  // namespace LxKit2
