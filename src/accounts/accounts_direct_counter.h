#pragma once
// Broker counter systems reached directly: LxCtp, LxCtpMini, LxRohon, LxJees
// and LxYida. They share one set of constructor arguments and one login
// command layout; what differs is the kind, the back end, the product
// information sent and whether the arguments are trimmed.
#include <cstdint>
#include <string>
#include <vector>

#include "accounts/account_base.h"

namespace LxKit2 {

// The constructor arguments the direct counter kinds share.
struct DirectCounterLogin {
  std::string td_url;
  std::string broker_id;
  std::string app_id;
  std::string auth_code;
  std::string user_name;
  std::string password;
};

inline constexpr const char* kMarginRateQueryFailedPrefix = "合约保证金率查询失败,";

class LxCtp final : public LxBaseAccount {
 public:
  // Arguments kept as given. std::invalid_argument for a default unit outside
  // 1 to 99 (0: none).
  LxCtp(const DirectCounterLogin& login, int32_t default_trading_unit);

  // The engine reports a refused login through the command's completion,
  // which throws "用户登录失败, ..." out of the wait for readiness.
  void Login() override;

  // The long and the short margin rate of `symbol` for this account, asked of
  // the counter when the engine does not know them yet. A refused query posts
  // "合约保证金率查询失败," + the engine's text and ends in the 60 s time-out.
  std::vector<double> GetMarginRates(const std::shared_ptr<gxlib::LxApi>& engine, const std::string& symbol,
                                     const NoticeCallback& notice);
};

class LxCtpMini final : public LxBaseAccount {
 public:
  explicit LxCtpMini(const DirectCounterLogin& login);
  void Login() override;
};

class LxRohon final : public LxBaseAccount {
 public:
  // Every argument but the password is trimmed.
  LxRohon(const DirectCounterLogin& login, int32_t default_trading_unit);
  void Login() override;
};

class LxJees final : public LxBaseAccount {
 public:
  explicit LxJees(const DirectCounterLogin& login);
  void Login() override;
};

class LxYida final : public LxBaseAccount {
 public:
  explicit LxYida(const DirectCounterLogin& login);
  void Login() override;
};

}  // namespace LxKit2
