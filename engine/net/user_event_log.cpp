/*
 * Writes one structured log record per user-service event by chaining the fields onto the logger,
 * then emits it at a level chosen by success.
 */
#include "user_event_log.h"

#include "jotwell/logger.h"

namespace gxlib::net {

void LogUserEvent(jotwell::Logger& logger, std::string_view event, std::string_view mode,
                  std::string_view user_name, bool ok, std::string_view reason) {
  logger.Append("event", event).Append("mode", mode).Append("user_name", user_name).Append("ok", ok);
  if (!reason.empty()) logger.Append("reason", reason);
  logger.Emit(ok ? jotwell::kLevelInfo : jotwell::kLevelWarning);
}

}  // namespace gxlib::net
