/*
 * Checks that brackets and braces outside strings never nest deeper than a limit, skipping escaped
 * characters inside strings; it does not check that the text is valid JSON.
 */
#include "gxlib/json_nesting.h"

#include <string>

namespace gxlib {

bool JsonNestingWithin(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char character : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (character == '\\') {
        escaped = true;
      } else if (character == '"') {
        in_string = false;
      }
      continue;
    }
    switch (character) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        // Fails as soon as one opening goes past the limit: with limit 2, the third "[" of "[[["
        // fails.
        if (++depth > limit) return false;
        break;
      case ']':
      case '}':
        // Unmatched closings are ignored so that depth never wraps below zero.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

const char* JsonTooDeepText() {
  // Built once, so the returned pointer stays valid for every caller.
  static const std::string text = "nested deeper than " + std::to_string(kJsonNestingLimit) + " levels";
  return text.c_str();
}

}  // namespace gxlib
