/*
 * Draws bytes from OpenSSL's RAND_bytes and shapes them into salts, base64url tokens and UUID
 * text.
 */
#include "secure_random.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "base64_url.h"

namespace gxlib::net {
namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kUuidBytes = 16;

}  // namespace

std::string RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes takes an int count, so a larger request throws instead of being truncated.
  if (count > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random generator could not deliver");
  }
  return bytes;
}

std::string RandomToken() { return EncodeBase64Url(RandomBytes(kTokenBytes)); }

std::string RandomUuid() {
  std::string bytes = RandomBytes(kUuidBytes);
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the RFC
  // 4122 variant.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t index = 0; index < kUuidBytes; ++index) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups of hex digits.
    if (index == 4 || index == 6 || index == 8 || index == 10) text.push_back('-');
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[index]));
    text.append(pair, 2);
  }
  return text;
}

}  // namespace gxlib::net
