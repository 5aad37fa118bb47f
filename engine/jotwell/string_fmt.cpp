#include <array>
#include <cstdint>

#include "jotwell/logger.h"

namespace jotwell {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
// Worst case per input byte: a stray byte written as the six characters \ufffd.
constexpr std::int64_t kMostBytesPerInputByte = 6;

// Decodes one UTF-8 character at the front of `text` and removes it. Overlong
// forms, surrogates, values past U+10FFFF and cut-off sequences are not UTF-8;
// they give U+FFFD and consume one byte, so decoding always moves on.
char32_t TakeCharacter(std::string_view& text) {
  // The caller must pass non-empty text; StringFmt only calls this while text remains.
  const auto lead = static_cast<unsigned char>(text[0]);
  struct Form {
    int length;
    char32_t lowest;
    unsigned char payload_mask;
  };
  Form form{};
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // lowest is the smallest value this length may encode, so overlong forms can be rejected: C0
    // 80 decodes to 0, which is below 0x80, and gives U+FFFD.
    form = {2, 0x80, 0x1F};
  } else if ((lead & 0xF0) == 0xE0) {
    form = {3, 0x800, 0x0F};
  } else if ((lead & 0xF8) == 0xF0) {
    form = {4, 0x10000, 0x07};
  } else {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  if (text.size() < static_cast<std::size_t>(form.length)) {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  char32_t value = lead & form.payload_mask;
  for (int i = 1; i < form.length; ++i) {
    const auto next = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
    // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: E2 41
    // gives U+FFFD and then 'A'.
    if ((next & 0xC0) != 0x80) {
      text.remove_prefix(1);
      return kReplacementCharacter;
    }
    value = (value << 6) | (next & 0x3F);
  }
  // ED A0 80 decodes to the surrogate D800, and F4 90 80 80 decodes to 0x110000; both give U+FFFD.
  if (value < form.lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  text.remove_prefix(static_cast<std::size_t>(form.length));
  return value;
}

void PutUnicodeEscape(FastBuffer& buffer, unsigned unit) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  // Always four hex digits, taken from the low 16 bits of unit.
  const std::array<char, 6> escape{'\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
                                   kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF]};
  buffer.Put(std::string_view(escape.data(), escape.size()));
}

// Values reaching this function have been validated by TakeCharacter, so the four byte lengths
// cover all of them, U+FFFD included (EF BF BD).
void PutUtf8(FastBuffer& buffer, char32_t value) {
  if (value < 0x80) {
    buffer.Put(static_cast<char>(value));
  } else if (value < 0x800) {
    buffer.Put(static_cast<char>(0xC0 | (value >> 6)));
    buffer.Put(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    buffer.Put(static_cast<char>(0xE0 | (value >> 12)));
    buffer.Put(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    buffer.Put(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    buffer.Put(static_cast<char>(0xF0 | (value >> 18)));
    buffer.Put(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    buffer.Put(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    buffer.Put(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

void PutAsciiEscaped(FastBuffer& buffer, char32_t value) {
  if (value < 0x10000) {
    PutUnicodeEscape(buffer, static_cast<unsigned>(value));
    return;
  }
  const char32_t offset = value - 0x10000;
  PutUnicodeEscape(buffer, static_cast<unsigned>(0xD800 + (offset >> 10)));
  PutUnicodeEscape(buffer, static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
}

// The two-character escapes JSON defines; other control characters use \u.
char ShortEscape(char32_t value) {
  switch (value) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

}  // namespace

void StringFmt(FastBuffer& buffer, std::string_view text, bool ascii_only) {
  // Six output bytes per input byte bounds every case: a four-byte character escaped takes twelve,
  // three per byte, while a stray byte or a control byte takes six. The 2 covers the quotes, so
  // "ab" reserves 14.
  FastBuffer::Reservation reservation(buffer, 2 + kMostBytesPerInputByte * static_cast<std::int64_t>(text.size()));
  buffer.Put('"');
  while (!text.empty()) {
    const char32_t value = TakeCharacter(text);
    if (const char escape = ShortEscape(value); escape != 0) {
      buffer.Put('\\');
      buffer.Put(escape);
    } else if (value < 0x20) {
      PutUnicodeEscape(buffer, static_cast<unsigned>(value));
    } else if (value < 0x80 || !ascii_only) {
      PutUtf8(buffer, value);
    } else {
      PutAsciiEscaped(buffer, value);
    }
  }
  buffer.Put('"');
}

}  // namespace jotwell
