#include "configs_directory.h"

#include <cstdlib>
#include <system_error>

namespace gxlib::net {
namespace {

// An empty variable counts as unset, as on Windows.
const char* EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : nullptr;
}

std::filesystem::path ConfigsBase() {
  if (const char* appdata = EnvironmentValue("APPDATA")) return appdata;
  const char* xdg = EnvironmentValue("XDG_CONFIG_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  if (const char* home = EnvironmentValue("HOME")) return std::filesystem::path(home) / ".config";
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path ConfigsDirectory() {
  const std::filesystem::path configs = ConfigsBase() / "lxkit2" / "configs";
  std::error_code error;
  std::filesystem::create_directories(configs, error);
  if (error) throw std::filesystem::filesystem_error("create_directories", configs, error);
  return configs;
}

}  // namespace gxlib::net
