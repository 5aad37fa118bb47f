/*
 * Decides whether the counter serves a securities login itself or refuses it. The checks run in a
 * fixed order: an empty key first, then a back end missing from the name table, then the
 * remote-address setting, which is read from the environment on each call.
 */
#include "securities_login.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "securities_counter_texts.h"

namespace gxlib::securities_counter {
namespace {

struct BackendName {
  int32_t backend;
  const char* name;
};

// Only back ends listed here pass; FindBackendName returns null for any other number.
constexpr std::array kBackendNames{
    BackendName{security::backend::kSimulatedService, "LxNzStock"},
};

const char* FindBackendName(int32_t backend) {
  for (const BackendName& entry : kBackendNames) {
    if (entry.backend == backend) return entry.name;
  }
  return nullptr;
}

std::string RemoteServiceAddress() {
  const char* value = std::getenv(kRemoteServiceVariable);
  return value ? value : "";
}

}  // namespace

std::optional<Refusal> CheckLoginRoute(const security::ReqLogin& command, bool serve_locally) {
  if (command.key.empty()) return Refusal{kErrorBadRequest, EmptyKeyText()};
  const char* backend_name = FindBackendName(command.backend);
  if (backend_name == nullptr) return Refusal{kErrorBackendUnavailable, UnknownBackendText(command.backend)};
  const std::string remote_address = RemoteServiceAddress();
  // Serving locally needs both the flag and an empty setting. A set address refuses the login even
  // when the counter could serve it locally.
  if (serve_locally && remote_address.empty()) return std::nullopt;
  // The login names the address it wants; the setting stands in when it names none.
  const std::string address = command.front_url.empty() ? remote_address : command.front_url;
  return Refusal{kErrorBackendUnavailable, RemoteBackendText(backend_name, address)};
}

}  // namespace gxlib::securities_counter
