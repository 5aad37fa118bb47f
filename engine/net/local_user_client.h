#pragma once
// The user-service client of a machine without a user service: users live in
// a LocalUserStore, and each login or refresh hands out a fresh random access
// token that is kept in memory only. The user's own simulated accounts (the
// user id, and the user id followed by "-sim-securities") count as bound; no
// other account can be bound without a user service.
#include <filesystem>
#include <string>
#include <vector>

#include "gxlib/morvex_id.h"
#include "jotwell/logger.h"
#include "local_user_store.h"

namespace gxlib::net {

class LocalUserClient final : public MorvexId {
 public:
  static constexpr const char* kSimulatedSecuritiesSuffix = "-sim-securities";

  LocalUserClient(const jotwell::Logger& logger, std::filesystem::path store_directory);
  ~LocalUserClient() override;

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
  jotwell::Logger logger_;
  LocalUserStore store_;
  bool closed_ = false;
  std::string user_id_;
  std::string user_name_;
  std::string access_token_;
};

}  // namespace gxlib::net
