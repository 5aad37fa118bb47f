#pragma once
// The two HTTPS requests made while accounts log in: the broker package look-up
// on the file service and the binding of a trading account to the logged-in
// user on the user service. Both block the calling thread for at most
// kAccountRequestTimeout and follow no redirect.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

class LxAuth;

namespace LxKit2 {

inline constexpr const char* kFileHostVariable = "LXKIT2_FILE_HOST";
inline constexpr std::chrono::seconds kAccountRequestTimeout{3};
inline constexpr const char* kGrantAccountsPath = "/auth/realms/morvextech/rest/update-grant-accounts/";
// The category a broker package must list for its front to take this kit's logins.
inline constexpr std::string_view kKitCategory = "LX";

// The front address of `broker_id` from its package on the file service.
// std::runtime_error "不支持该期货公司 - ..." when the package cannot be fetched
// (LXKIT2_FILE_HOST unset included), "该期货公司 - ... 暂不支持 LxKit2 登录..."
// when it does not list the kit's category.
std::string FetchBrokerFrontUrl(const std::string& broker_id);

// Binds `account` to the user of `auth`; true when the service accepted,
// otherwise throws: std::logic_error "添加期货账户失败, " + the service's
// "error" (or, without LXKIT2_AUTH_HOST, a text naming that setting), or the
// JSON reader's failure for an answer without a readable "error".
bool BindGrantAccount(const std::shared_ptr<LxAuth>& auth, const std::string& account);

// ---- the parts without a network --------------------------------------------

// "https://" + host + "/" + the percent-encoded segment broker id + ".json".
std::string BrokerPackageUrl(const std::string& file_host, const std::string& broker_id);

// "https://" + host + kGrantAccountsPath + the percent-encoded account.
std::string GrantAccountUrl(const std::string& auth_host, const std::string& account);

// The `url` of the broker's member in a package file (a leading byte-order mark
// is skipped); throws the "暂不支持" runtime error unless its `category` holds
// exactly kKitCategory. A body that is no JSON object, a missing member or a
// wrongly typed field counts as no category.
std::string FrontUrlFromBrokerPackage(std::string_view body, const std::string& broker_id);

// The top-level "error" text of a refused binding's JSON body; the Boost JSON
// reader's own exception when the body is no JSON or has no "error".
std::string BindingRefusalText(const std::string& body);

}  // namespace LxKit2
