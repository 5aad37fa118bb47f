/*
 * Compares a compiled-for version prefix with the interpreter's version text, returning nullopt on
 * a match and an English error text otherwise.
 */
#include "api/interpreter_version.h"

#include <cctype>

namespace LxKit2 {

std::optional<std::string> CheckInterpreterVersion(std::string_view compiled_for,
                                                   std::string_view interpreter_version) {
  const bool same_prefix = interpreter_version.substr(0, compiled_for.size()) == compiled_for;
  // "3.12" must not match "3.120": the character after the prefix ends the minor number.
  const bool minor_ends = interpreter_version.size() == compiled_for.size() ||
                          !std::isdigit(static_cast<unsigned char>(interpreter_version[compiled_for.size()]));
  // For example, a module compiled for 3.11 matches 3.11.9 because the character after the prefix
  // is a dot; against 3.12.0 the prefix differs.
  if (same_prefix && minor_ends) {
    return std::nullopt;
  }
  return "Python version mismatch: module was compiled for Python " + std::string(compiled_for) +
         ", but the interpreter version is incompatible: " + std::string(interpreter_version) + ".";
}

}  // namespace LxKit2
