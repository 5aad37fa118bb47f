/*
 * Picks the user-service client. When ServiceHostFromEnvironment finds a host under
 * kAuthHostVariable, it returns an OpenIdUserClient for that host, which needs a client id.
 * Otherwise it returns a LocalUserClient whose store lies in `path`, or in ConfigsDirectory() when
 * `path` is empty. Any non-empty options string throws std::invalid_argument.
 */
#include "gxlib/morvex_id.h"

#include <stdexcept>

#include "configs_directory.h"
#include "gxlib/http_client.h"
#include "local_user_client.h"
#include "openid_user_client.h"

namespace gxlib {

std::shared_ptr<MorvexId> MorvexId::Create(jotwell::Logger& logger, const std::string& client_id,
                                           const std::string& client_secret, const std::string& options,
                                           const std::string& path) {
  if (!options.empty()) throw std::invalid_argument("MorvexId::Create takes no options");
  if (std::optional<std::string> host = ServiceHostFromEnvironment(kAuthHostVariable)) {
    if (client_id.empty()) throw std::invalid_argument("MorvexId::Create needs a client id");
    return std::make_shared<net::OpenIdUserClient>(logger, std::move(*host), client_id, client_secret);
  }
  const std::filesystem::path store_directory = path.empty() ? net::ConfigsDirectory() : std::filesystem::path(path);
  return std::make_shared<net::LocalUserClient>(logger, store_directory);
}

}  // namespace gxlib
