#pragma once
// Unpredictable values from OpenSSL's generator, for salts, tokens and ids.
#include <cstddef>
#include <string>

namespace gxlib::net {

// Throws std::runtime_error when the generator cannot deliver.
std::string RandomBytes(std::size_t count);

// 32 random bytes in base64url: an opaque bearer token.
std::string RandomToken();

// A version-4 UUID in lower case, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string RandomUuid();

}  // namespace gxlib::net
