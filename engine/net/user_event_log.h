#pragma once
// One log record per user-service event. Only names, modes and reasons go in:
// the signature has no place for a password, a token or a secret.
#include <string_view>

namespace jotwell {
class Logger;
}

namespace gxlib::net {

// {"event": event, "mode": mode, "user_name": user_name, "ok": ok, "reason": reason}
// at info level when ok, warning level otherwise; "reason" only when not empty.
void LogUserEvent(jotwell::Logger& logger, std::string_view event, std::string_view mode,
                  std::string_view user_name, bool ok, std::string_view reason);

}  // namespace gxlib::net
