#pragma once
// Which futures logins the in-process counter serves. The local simulated
// account always; the simulated futures service while no address for it is
// configured (LXKIT2_NZ_URL unset or empty). Every other back end needs the
// gateway protocol, which does not exist yet, so its login ends with an
// error naming the back end and the address it would have reached.
#include <string>
#include <variant>

#include "gxlib/commands/future.h"

namespace gxlib::futures_counter {

// Broker text with which the simulated futures service logs in.
inline constexpr const char* kSimulatedServiceBroker = "翎舟模拟";
inline constexpr const char* kSimulatedServiceUrlVariable = "LXKIT2_NZ_URL";

struct LocalLogin {
  std::string broker_id;
  bool plain_order_ids = true;  // the local account numbers its orders 0, 1, ...
};

// The login served here, or the error text the login finishes with.
std::variant<LocalLogin, std::string> RouteLogin(const future::ReqLogin& login, bool local_simulator_enabled);

}  // namespace gxlib::futures_counter
