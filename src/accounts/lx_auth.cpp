/*
 * Logs in to the user service. The constructor refuses empty or NUL-bearing credentials before
 * anything is sent. It then creates the MorvexId client with the secret from the environment
 * (empty when unset), wipes its copy of the secret, and logs in. A refusal throws
 * std::invalid_argument carrying the service's error text.
 */
#include "accounts/lx_auth.h"

#include <cstdlib>
#include <stdexcept>

#include "gxlib/http_client.h"
#include "jotwell/logger.h"

namespace {

constexpr const char* kEmptyCredentialsText = "用户权限认证失败, 用户名或密码不能为空, 请输入正确的恒钧账户信息.";
constexpr const char* kNulCredentialsText = "用户权限认证失败, 用户名或密码含有空字符 (NUL), 请输入正确的恒钧账户信息.";
constexpr const char* kRefusedPrefix = "用户权限认证失败. ";

std::string ClientSecretSetting() {
  const char* secret = std::getenv(LxAuth::kClientSecretVariable);
  return secret != nullptr ? secret : "";
}

}  // namespace

LxAuth::LxAuth(const std::string& user_name, const std::string& password, const std::string& options) {
  if (user_name.empty() || password.empty()) throw std::invalid_argument(kEmptyCredentialsText);
  // A NUL would end the name or the password early in the login request.
  if (user_name.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
    throw std::invalid_argument(kNulCredentialsText);
  }
  jotwell::Logger logger;
  logger.AddContext("lxkit2", "");
  std::string client_secret = ClientSecretSetting();
  client = gxlib::MorvexId::Create(logger, kClientId, client_secret, options, "");
  // The secret is wiped as soon as Create has it, before the network login.
  gxlib::WipeText(client_secret);
  std::string error;
  std::string error_code;
  if (!client->Login(user_name, password, error, error_code)) throw std::invalid_argument(kRefusedPrefix + error);
}
