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

}  // namespace gxlib::net
