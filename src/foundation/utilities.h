#pragma once
// Small stateless helpers shared by several subsystems of the module.
#include <cstdint>
#include <filesystem>
#include <string>

namespace LxKit2 {

// "YYYY-MM-DD HH:MM:SS.ffffff" at UTC+8; the microseconds are truncated, never rounded.
std::string FormatEpochNanoDateTime(std::int64_t epoch_nano);

// "YYYY-MM-DD" at UTC+8.
std::string FormatEpochNanoDate(std::int64_t epoch_nano);

// Directory of the host executable (the interpreter when loaded into Python).
// Throws std::filesystem::filesystem_error when the executable cannot be named.
std::filesystem::path GetExecutableDir();

// The module's configuration directory, `<base>/lxkit2/configs`, created with its
// parents. Throws std::filesystem::filesystem_error ("create_directories", path,
// system error) when it cannot be created.
std::string GetConfigsDir();

// `text` without leading and trailing white space as the global locale classifies it.
std::string TrimCopy(std::string text);

}  // namespace LxKit2
