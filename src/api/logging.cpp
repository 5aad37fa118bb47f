// Logging set-up of the API object, its records, and the notices it prints.
#include "api/logging.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "api/api_texts.h"
#include "api/argument_checks.h"
#include "api/log_output.h"
#include "api/python_api.h"
#include "foundation/utilities.h"
#include "gxlib/time.h"

namespace LxKit2 {
namespace {

// A constant hour offset is handed to the date conversion for log file names, rather than one read
// from the host's settings.
constexpr int kLocalHourOffset = 8;
// The `debug` argument arrives as text: "False" opens no log file, "True" opens a file with a
// dated name, and any other text is taken as a file name or path.
constexpr const char* kNoLogFileText = "False";
constexpr const char* kDatedLogFileText = "True";

// Appends the two pairs to the module logger, then emits with the numeric level. The numeric level
// is kept apart from the text level written in the record.
void WriteRecord(const char* level, const std::string& message, int level_code) {
  jotwell::Logger& logger = ModuleLogger();
  logger.Append("level", level).Append("msg", message);
  logger.Emit(level_code);
}

// This uses the wall clock, not a steady clock, because the value becomes a calendar date in the
// file name.
int64_t WallClockEpochNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

jotwell::Logger& ModuleLogger() { return jotwell::GlobalLogger(); }

void LogInfo(const std::string& message) { WriteRecord("info", message, jotwell::kLevelInfo); }

void LogError(const std::string& message) { WriteRecord("error", message, jotwell::kLevelError); }

void LogKlineSubscribeFailure() { LogInfo(kKlineSubscribeFailedMessage); }

// The fields follow struct tm, so the year is counted from 1900 and the month from zero, hence the
// +1900 and +1.
std::string LogFileName(int64_t epoch_nano, int64_t process_id) {
  const gxlib::LocalDateTime local = gxlib::EpochNanoToLocalDateTime(epoch_nano, kLocalHourOffset);
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d-%lld.log", local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                   static_cast<long long>(process_id));
  // snprintf returns a negative count on an encoding error; the name is then empty rather than
  // built from a bad length.
  return std::string(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

void LxPythonApi::SetupLogging(const std::string& debug) {
  // The level is set to info on every call, whether or not a log file is opened.
  jotwell::SetLevel(jotwell::kLevelInfo);
  if (debug != kNoLogFileText) {
    RequireNoNul(debug, "debug");
    log_dir = std::filesystem::temp_directory_path() / "lxkit2" / "logs";
    // Creates both directory levels; a directory that already exists is no error, and a failure
    // throws std::filesystem::filesystem_error.
    std::filesystem::create_directories(log_dir);
    // An absolute path replaces the directory, a relative one lands below it.
    const std::filesystem::path file =
        debug == kDatedLogFileText ? log_dir / LogFileName(WallClockEpochNano(), static_cast<int64_t>(::getpid()))
                                   : log_dir / debug;
    // The file is keyed by this object, so a later call from the same object replaces its own file
    // and leaves other objects' files open.
    LogOutput::Instance().Open(this, file);
  }
  // Without a describe_platform service, the os and python pairs come from a default-constructed
  // PlatformTexts.
  const PlatformTexts platform = host_.describe_platform ? host_.describe_platform() : PlatformTexts{};
  // Every API object sets the same pairs; setting them afresh keeps each key
  // once per record while several API objects live.
  jotwell::Logger& logger = ModuleLogger();
  logger.ClearContext();
  logger.AddContext("os", platform.os);
  logger.AddContext("python", platform.python);
  logger.AddContext("version", kModuleVersionText);
  // Written after the context is set, so the start record carries the os, python and version
  // pairs; it is written even when no file was opened.
  LogInfo(kProcessStartMessage);
}

void LxPythonApi::PrintNotice(const std::string& text) const {
  // Otherwise three parts go to the host: the current time, a dash and the text, which the Python
  // host passes to print as separate arguments.
  if (disable_print || !host_.print) return;
  host_.print({FormatEpochNanoDateTime(gxlib::NowAsEpochNano()), "-", text});
}

}  // namespace LxKit2
