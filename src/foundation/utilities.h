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
// Nothing is written there: see GetDataDir.
// Throws std::filesystem::filesystem_error when the executable cannot be named.
std::filesystem::path GetExecutableDir();

// The module's configuration directory, `<base>/lxkit2/configs`, created with its
// parents. Throws std::filesystem::filesystem_error ("create_directories", path,
// system error) when it cannot be created.
std::string GetConfigsDir();

// The per-user data directory of the files the engine keeps (the
// trading-unit store), `<base>/lxkit2/data`, created with its parents: the
// base is APPDATA when set, else an absolute XDG_DATA_HOME, else
// ~/.local/share, else the temporary directory. Never the interpreter's own
// directory, which a normal user cannot write and every virtual environment
// shares. Throws std::filesystem::filesystem_error ("create_directories",
// path, system error) when it cannot be created.
std::string GetDataDir();

// `text` without leading and trailing white space as the global locale classifies it.
std::string TrimCopy(std::string text);

// A system error number in words, for messages the user reads: the common
// file-system causes in Chinese, any other one as the system describes it.
std::string SystemErrorText(int number);

}  // namespace LxKit2
