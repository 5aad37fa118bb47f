// Hostile text from files and services: nesting deep enough to overflow a
// recursive reader is refused before any reader sees it, and an access token
// past its expiry is refused when it is read.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

#include "../../engine/net/access_token_claims.h"
#include "../../engine/net/base64_url.h"
#include "accounts/account_requests.h"
#include "gxlib/json_nesting.h"

namespace {

// Far past any nesting limit: Nested(kMillion) is two million characters, a million opening
// brackets and then a million closing ones.
constexpr std::size_t kMillion = 1'000'000;

// Balanced brackets with no strings, so the depth equals the argument: Nested(3) is "[[[]]]".
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct NestingCase {
  std::string name;
  std::string text;
  // The result JsonNestingWithin is expected to give for text.
  bool within;
};

class JsonNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(JsonNesting, IsMeasuredOutsideStrings) {
  EXPECT_EQ(gxlib::JsonNestingWithin(GetParam().text), GetParam().within);
}

// Only depth counts, not bracket totals. Brackets inside a string count for nothing, and an
// escaped quote does not end the string. The text "[   [],[],[]]" is only two deep. Text that
// closes before it opens is refused, and so is a million unclosed '{'.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonNesting,
    testing::Values(NestingCase{"AtTheLimit", Nested(gxlib::kJsonNestingLimit), true},
                    NestingCase{"OnePast", Nested(gxlib::kJsonNestingLimit + 1), false},
                    NestingCase{"AMillionObjects", std::string(kMillion, '{'), false},
                    NestingCase{"BracketsInAString", "[\"" + std::string(kMillion, '[') + "\"]", true},
                    NestingCase{"EscapedQuoteKeepsTheString", "[\"\\\"" + std::string(300, '[') + "\"]", true},
                    NestingCase{"SiblingsAreNotDepth", "[" + std::string(300 * 3, ' ') + "[],[],[]]", true},
                    NestingCase{"Unbalanced", std::string(300, ']') + Nested(300), false}),
    [](const auto& info) { return info.param.name; });

// A million-deep error value in a reply is expected to raise boost's property-tree
// json_parser_error.
TEST(HostileReplies, AMillionLevelsAreRefusedByTheRecursiveReaders) {
  EXPECT_THROW(LxKit2::BindingRefusalText("{\"error\": " + Nested(kMillion) + "}"),
               boost::property_tree::json_parser_error);
}

// Builds header.payload.signature from three base64url segments. The signature is just the encoded
// word "sig", and the expected results show the claims are still read without refusal on that
// ground.
std::string Token(const std::string& payload) {
  using gxlib::net::EncodeBase64Url;
  return EncodeBase64Url(R"({"alg": "RS256"})") + "." + EncodeBase64Url(payload) + "." + EncodeBase64Url("sig");
}

// The expiry is pasted in as raw text, so a case can give an integer or exponent form such as
// 1.5e9.
std::string Claims(const std::string& expiry) {
  return R"({"sub": "u-1", "preferred_username": "alice", "exp": )" + expiry + "}";
}

// Returns the invalid_argument message, or "" when the token is accepted; any other exception
// escapes and fails the test.
std::string RefusalOf(const std::string& token, int64_t now) {
  try {
    gxlib::net::ReadAccessTokenClaims(token, now);
  } catch (const std::invalid_argument& refused) {
    return refused.what();
  }
  return "";
}

// Expiry is inclusive: exp equal to now (1800000000) is refused and one second later passes. The
// value 1.5e9 reads as 1500000000, which is long past. A missing exp passes, and a million-deep
// payload gets the nesting refusal.
TEST(AccessTokens, AreRefusedOnceTheirExpiryHasCome) {
  constexpr int64_t kNow = 1'800'000'000;
  EXPECT_EQ(RefusalOf(Token(Claims("1800000001")), kNow), "");
  EXPECT_EQ(RefusalOf(Token(Claims("1800000000")), kNow), "access token refused: token has expired");
  EXPECT_EQ(RefusalOf(Token(Claims("1.5e9")), kNow), "access token refused: token has expired");
  EXPECT_EQ(RefusalOf(Token(R"({"sub": "u-1", "preferred_username": "alice"})"), kNow), "")
      << "a token without an expiry is the service's to judge";
  EXPECT_EQ(RefusalOf(Token(Nested(kMillion)), kNow), "access token refused: payload is nested deeper than 256 levels");
}

// Without a time argument the system clock is used: a minute past expiry is refused and an hour
// ahead is accepted.
TEST(AccessTokens, ExpireOnTheWallClock) {
  const int64_t wall =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_THROW(gxlib::net::ReadAccessTokenClaims(Token(Claims(std::to_string(wall - 60)))), std::invalid_argument);
  EXPECT_NO_THROW(gxlib::net::ReadAccessTokenClaims(Token(Claims(std::to_string(wall + 3600)))));
}

}  // namespace
