/*
 * Decides whether a futures login is served by the in-process local simulator or ends with an
 * error text. RouteLogin reads the simulated service address from the environment only for gateway
 * logins carrying the simulated service broker. The helpers build the back-end label and the
 * address that the error text names.
 */
#include "futures_login.h"

#include <cstdlib>
#include <map>

namespace gxlib::futures_counter {
namespace {

// Built once on first call. Back-end codes missing from the map fall back to the unknown-back-end
// text in BackendLabel.
const std::map<uint8_t, std::string>& BackendNames() {
  static const std::map<uint8_t, std::string> names = {
      {future::backend::kCtp, "LxCtp"},
      {future::backend::kCtpMini, "LxCtpMini"},
      {future::backend::kJees, "LxJees"},
      {future::backend::kRohon, "LxRohon"},
      {future::backend::kYida, "LxYida"},
      {future::backend::kGateway, "交易网关"},
      {future::backend::kLocalSimulator, "LxSim"},
  };
  return names;
}

// An unset variable and one set to an empty string both give an empty string, which RouteLogin
// treats the same way.
std::string ConfiguredSimulatedServiceUrl() {
  const char* value = std::getenv(kSimulatedServiceUrlVariable);
  return value == nullptr ? std::string() : std::string(value);
}

// The label is "name (code)". std::to_string promotes the uint8_t, so a code prints as a number:
// an unlisted code 200 ends in " (200)".
std::string BackendLabel(uint8_t backend) {
  const auto found = BackendNames().find(backend);
  const std::string name = found == BackendNames().end() ? "未知交易后端" : found->second;
  return name + " (" + std::to_string(backend) + ")";
}

// Gateway logins name their single front_url. Other back ends join front_list with ", ", so an
// empty list gives an empty string.
std::string AddressOf(const future::ReqLogin& login) {
  if (login.backend == future::backend::kGateway) return login.front_url;
  std::string joined;
  for (const std::string& front : login.front_list) {
    if (!joined.empty()) joined += ", ";
    joined += front;
  }
  return joined;
}

std::string UnreachableText(const future::ReqLogin& login, const std::string& address) {
  return "交易后端 " + BackendLabel(login.backend) + " 的网关协议尚未接通, 无法连接地址 " +
         (address.empty() ? std::string("(未指定)") : address);
}

}  // namespace

std::variant<LocalLogin, std::string> RouteLogin(const future::ReqLogin& login, bool local_simulator_enabled) {
  const bool simulated_service = login.backend == future::backend::kGateway &&
                                 login.broker_name == kSimulatedServiceBroker;
  const std::string service_url = simulated_service ? ConfiguredSimulatedServiceUrl() : std::string();
  // A simulated-service login with a configured URL is not local. It fails below, naming its own
  // address, or the configured URL when the login carries none.
  const bool local = login.backend == future::backend::kLocalSimulator || (simulated_service && service_url.empty());
  if (!local) {
    const std::string address = AddressOf(login);
    return UnreachableText(login, address.empty() ? service_url : address);
  }
  // Checked only once the login is known to be local, so turning the simulator off never changes
  // the error text of a remote back end.
  if (!local_simulator_enabled) {
    return "本地模拟交易未启用, 交易后端 " + BackendLabel(login.backend) + " 无法登录";
  }
  // Only the local simulated account keeps plain order ids. The simulated service logs in under
  // its broker text with plain_order_ids false.
  if (login.backend == future::backend::kLocalSimulator) return LocalLogin{"LxSim", true};
  return LocalLogin{kSimulatedServiceBroker, false};
}

}  // namespace gxlib::futures_counter
