#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace LxKit2 {

// The extension is built against one CPython ABI; loading it into another
// interpreter would crash at the first object access, so the import refuses
// it with a readable message instead. Returns that message, or nothing when
// `interpreter_version` (the text of Py_GetVersion) belongs to the
// `compiled_for` release ("MAJOR.MINOR").
std::optional<std::string> CheckInterpreterVersion(std::string_view compiled_for,
                                                   std::string_view interpreter_version);

}  // namespace LxKit2
