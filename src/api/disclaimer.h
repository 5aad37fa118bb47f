#pragma once
// The disclaimer every LxApi prints first: the sentence, then where its terms
// can be read. The address is a setting: LXKIT2_DISCLAIMER_URL when it is set
// and not empty, otherwise the terms file shipped inside the package.
#include <filesystem>
#include <string>

namespace LxKit2 {

inline constexpr const char* kDisclaimerAddressVariable = "LXKIT2_DISCLAIMER_URL";
inline constexpr const char* kDisclaimerFileName = "DISCLAIMER.md";

// `package_dir`: the directory of the installed package (where the extension lies).
std::string DisclaimerAddress(const std::filesystem::path& package_dir);

// The sentence immediately followed by the address.
std::string DisclaimerLine(const std::string& address);

}  // namespace LxKit2
