#include "foundation/utilities.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <map>
#include <stdexcept>
#include <system_error>

#include "gxlib/time.h"

namespace LxKit2 {
namespace {

constexpr int kLocalHourOffset = 8;

// Windows has no empty environment variables, so an empty value counts as unset.
const char* EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

// On Windows the configuration lives under APPDATA. Elsewhere APPDATA is still
// honoured when set (tests and users who share one set-up rely on it), and
// otherwise the XDG base directory takes its role: $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.config. Either way the directory is created, so
// that callers find the same, existing directory whichever base was chosen.
// Only with no home at all does the temporary directory serve as the base.
std::filesystem::path ConfigsBase() {
  if (const char* appdata = EnvironmentValue("APPDATA")) return appdata;
  if (const char* xdg = EnvironmentValue("XDG_CONFIG_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return xdg;
  }
  if (const char* home = EnvironmentValue("HOME")) return std::filesystem::path(home) / ".config";
  return std::filesystem::temp_directory_path();
}

// Data follows the configuration's rule with the XDG data base in place of
// the configuration base: APPDATA (which holds both on Windows) when set.
std::filesystem::path DataBase() {
  if (const char* appdata = EnvironmentValue("APPDATA")) return appdata;
  if (const char* xdg = EnvironmentValue("XDG_DATA_HOME"); xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    return xdg;
  }
  if (const char* home = EnvironmentValue("HOME")) return std::filesystem::path(home) / ".local" / "share";
  return std::filesystem::temp_directory_path();
}

std::string CreatedDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw std::runtime_error("无法创建目录 " + directory.string() + ": " + SystemErrorText(error.value()));
  return directory.string();
}

}  // namespace

std::string SystemErrorText(int number) {
  static const std::map<int, const char*> kTexts = {
      {EACCES, "没有访问权限"},          {EPERM, "操作不被允许"},        {ENOENT, "文件或目录不存在"},
      {ENOTDIR, "路径中有一段不是目录"}, {EISDIR, "这是一个目录"},       {ENOSPC, "磁盘空间不足"},
      {EROFS, "文件系统只读"},           {EEXIST, "已存在同名文件"},     {ENAMETOOLONG, "路径过长"},
      {EMFILE, "打开的文件过多"},        {EDQUOT, "超出磁盘配额"},       {ELOOP, "符号链接层数过多"},
  };
  const auto known = kTexts.find(number);
  if (known != kTexts.end()) return known->second;
  return std::generic_category().message(number);
}

std::string FormatEpochNanoDateTime(std::int64_t epoch_nano) {
  const gxlib::LocalDateTime local = gxlib::EpochNanoToLocalDateTime(epoch_nano, kLocalHourOffset);
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06d", local.tm_year + 1900,
                                   local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                   local.nanoseconds / 1000);
  return std::string(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

std::string FormatEpochNanoDate(std::int64_t epoch_nano) {
  const gxlib::LocalDateTime local = gxlib::EpochNanoToLocalDateTime(epoch_nano, kLocalHourOffset);
  char text[32];
  const int length =
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return std::string(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

std::filesystem::path GetExecutableDir() {
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string::size_type end = executable.find_last_of('/');
  if (end == std::string::npos) return {};
  while (end > 0 && executable[end - 1] == '/') --end;
  // The root directory has no name left once its separator is stripped.
  return end == 0 ? std::filesystem::path("/") : std::filesystem::path(executable.substr(0, end));
}

std::string GetConfigsDir() { return CreatedDirectory(ConfigsBase() / "lxkit2" / "configs"); }

std::string GetDataDir() { return CreatedDirectory(DataBase() / "lxkit2" / "data"); }

std::string TrimCopy(std::string text) {
  const std::locale locale;
  const auto is_space = [&locale](char c) { return std::isspace(c, locale); };
  std::string::size_type begin = 0;
  std::string::size_type end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace LxKit2
