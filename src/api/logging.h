#pragma once
// The module's own log records, written through the process-wide module
// logger: the context pairs, then "level" and "msg".
#include <cstdint>
#include <string>

#include "jotwell/logger.h"

namespace LxKit2 {

// The logger the module hands to the engine and writes its records with.
jotwell::Logger& ModuleLogger();

void LogInfo(const std::string& message);
void LogError(const std::string& message);
void LogKlineSubscribeFailure();

// "<YYYYmmdd_HHMMSS>-<pid>.log" for a start at `epoch_nano` (wall clock, local time).
std::string LogFileName(int64_t epoch_nano, int64_t process_id);

}  // namespace LxKit2
