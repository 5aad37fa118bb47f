#pragma once
// Base64 with the URL and file-name safe alphabet (RFC 4648 section 5), the
// encoding of token segments, salts and hashes in this client.
#include <optional>
#include <string>
#include <string_view>

namespace gxlib::net {

// Without padding.
std::string EncodeBase64Url(std::string_view bytes);

// Accepts text with or without "=" padding; nullopt for any character outside
// the alphabet, a length no encoder produces, or stray bits in the last character.
std::optional<std::string> DecodeBase64Url(std::string_view text);

}  // namespace gxlib::net
