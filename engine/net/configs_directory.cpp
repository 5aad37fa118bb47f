/*
 * Finds the engine's per-user configuration and data directories from the environment and creates
 * them before returning. Each base is the first usable choice among APPDATA, an absolute XDG
 * variable, a folder under HOME and the temporary directory.
 */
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
  // A relative XDG path is ignored, and the search moves on to HOME.
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  if (const char* home = EnvironmentValue("HOME")) return std::filesystem::path(home) / ".config";
  // temp_directory_path throws filesystem_error when no usable temporary directory is found.
  return std::filesystem::temp_directory_path();
}

std::filesystem::path DataBase() {
  if (const char* appdata = EnvironmentValue("APPDATA")) return appdata;
  const char* xdg = EnvironmentValue("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  if (const char* home = EnvironmentValue("HOME")) return std::filesystem::path(home) / ".local" / "share";
  return std::filesystem::temp_directory_path();
}

// create_directories reports no error for a directory that already exists, so repeated calls
// succeed.
std::filesystem::path Created(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) throw std::filesystem::filesystem_error("create_directories", directory, error);
  return directory;
}

}  // namespace

std::filesystem::path DataDirectory() { return Created(DataBase() / "lxkit2" / "data"); }

std::filesystem::path ConfigsDirectory() {
  const std::filesystem::path configs = ConfigsBase() / "lxkit2" / "configs";
  std::error_code error;
  std::filesystem::create_directories(configs, error);
  if (error) throw std::filesystem::filesystem_error("create_directories", configs, error);
  return configs;
}

}  // namespace gxlib::net
