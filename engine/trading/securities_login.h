#pragma once
// Which securities logins the counter serves itself. The simulated securities
// service is served in-process while its address setting is unset and the
// engine runs its local simulator; otherwise the login would go to the
// service's gateway, whose protocol the engine does not speak yet, so it is
// refused with a text naming the back end and the address.
#include <optional>

#include "gxlib/commands/security.h"
#include "securities_order_checks.h"

namespace gxlib::securities_counter {

// Address of the remote simulated securities service; unset or empty: local.
inline constexpr char kRemoteServiceVariable[] = "LXKIT2_NZ_STOCK_URL";

// Nothing when the counter serves the login itself, else why not.
std::optional<Refusal> CheckLoginRoute(const security::ReqLogin& command, bool serve_locally);

}  // namespace gxlib::securities_counter
