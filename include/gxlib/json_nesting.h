#pragma once
// The engine reads JSON from files and services with recursive readers, so a
// text nested a million levels deep would overflow the stack. Each such read
// first measures the nesting with this flat scan. (The module's own mapper
// parses iteratively and needs no limit.)
#include <cstddef>
#include <string_view>

namespace gxlib {

// Deeper than any file or reply the system reads; far below what the stack holds.
inline constexpr std::size_t kJsonNestingLimit = 256;

// Whether no array or object of `text` lies more than `limit` levels deep.
// Brackets inside strings do not count; the text need not be valid JSON.
bool JsonNestingWithin(std::string_view text, std::size_t limit = kJsonNestingLimit);

// "nested deeper than 256 levels", for error texts.
const char* JsonTooDeepText();

}  // namespace gxlib
