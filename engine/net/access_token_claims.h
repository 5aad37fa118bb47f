#pragma once
// The claims this client reads from an access token (a JWS in compact form).
//
// The client holds no key of the user service, so the signature is not
// checked here: the token is trusted because it arrived over verified TLS
// from the configured host. What is checked is the structure, so that a
// malformed or unsigned token is refused instead of half-read.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gxlib::net {

struct AccessTokenClaims {
  std::string user_id;                      // "sub"
  std::string user_name;                    // "preferred_username"
  std::vector<std::string> bound_accounts;  // "grants"."accounts"; absent: none
};

// Seconds since the Unix epoch on the wall clock (never a mocked clock:
// tokens expire in real time).
std::int64_t WallClockSeconds();

// Throws std::invalid_argument with the structural fault, or "token has
// expired" when its "exp" is not after `now_seconds`; the text never quotes
// the token.
AccessTokenClaims ReadAccessTokenClaims(std::string_view token, std::int64_t now_seconds = WallClockSeconds());

}  // namespace gxlib::net
