#pragma once
// The configuration directory, as the engine finds it on its own.
#include <filesystem>

namespace gxlib::net {

// `<base>/lxkit2/configs`, created with its parents, by the same rule as the
// module's LxKit2::GetConfigsDir (APPDATA when set, else an absolute
// XDG_CONFIG_HOME, else ~/.config, else the temporary directory). The engine
// library is linked below the module and cannot call the module's helper; a
// test holds the two to the same answer. Throws std::filesystem::filesystem_error
// when the directory cannot be created.
std::filesystem::path ConfigsDirectory();

// `<base>/lxkit2/data`, created with its parents, for files the engine keeps
// for the user (paper-trading accounts): APPDATA when set, else an absolute
// XDG_DATA_HOME, else ~/.local/share, else the temporary directory. Throws
// like ConfigsDirectory.
std::filesystem::path DataDirectory();

}  // namespace gxlib::net
