#pragma once
#include <string>

namespace LxKit2 {

// The machine's MAC address as the package's `lxkit2._utils.get_mac_address()`
// reports it, taken through Python's `str` when it is not already a text.
// The caller holds the GIL; any Python error propagates as
// pybind11::error_already_set.
std::string GetMacAddress();

}  // namespace LxKit2
