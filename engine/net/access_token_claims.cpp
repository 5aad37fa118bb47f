/*
 * Reads the user id, name and bound accounts from a compact access token, and refuses anything
 * malformed with std::invalid_argument. The token must split on dots into exactly three segments.
 * The third only has to be non-empty base64url; the first two are decoded, depth-checked and
 * parsed as JSON objects. The header must name an algorithm other than none, and the payload's
 * optional exp must lie after the given time. The payload must also hold sub and
 * preferred_username as non-empty texts. Each check refuses through Refuse, which prefixes the
 * fault with a fixed text.
 */
#include "access_token_claims.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "base64_url.h"
#include "gxlib/json_nesting.h"

namespace gxlib::net {
namespace {

constexpr std::size_t kTokenSegments = 3;

[[noreturn]] void Refuse(const std::string& fault) {
  throw std::invalid_argument("access token refused: " + fault);
}

// Empty pieces are kept, so "a..b" gives three segments and a token without dots gives one; the
// count check in ReadAccessTokenClaims decides what passes.
std::vector<std::string_view> SplitSegments(std::string_view token) {
  std::vector<std::string_view> segments;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = token.find('.', begin);
    segments.push_back(token.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return segments;
    begin = dot + 1;
  }
}

rapidjson::Document DecodeJsonObject(std::string_view segment, const char* name) {
  const std::optional<std::string> json = DecodeBase64Url(segment);
  if (!json) Refuse(std::string(name) + " is not base64url");
  // The nesting limit is checked on the decoded text before rapidjson parses it.
  if (!JsonNestingWithin(*json)) Refuse(std::string(name) + " is " + JsonTooDeepText());
  rapidjson::Document document;
  document.Parse(json->data(), json->size());
  if (document.HasParseError() || !document.IsObject()) Refuse(std::string(name) + " is not a JSON object");
  return document;
}

std::string RequiredText(const rapidjson::Value& object, const char* key) {
  const auto member = object.FindMember(key);
  // An empty text is refused just like an absent member.
  if (member == object.MemberEnd() || !member->value.IsString() || member->value.GetStringLength() == 0) {
    Refuse(std::string("claim \"") + key + "\" is missing or not a text");
  }
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

std::string LowerCase(std::string text) {
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  return text;
}

void CheckHeader(const rapidjson::Value& header) {
  const auto algorithm = header.FindMember("alg");
  if (algorithm == header.MemberEnd() || !algorithm->value.IsString()) Refuse("header has no \"alg\"");
  // The comparison ignores letter case, so "None" and "NONE" are refused as well.
  if (LowerCase(algorithm->value.GetString()) == "none") Refuse("token is unsigned");
}

// If grants is absent, or grants has no accounts member, the result is an empty list. A present
// member of the wrong type is refused, and so is any entry that is not a text.
std::vector<std::string> BoundAccounts(const rapidjson::Value& payload) {
  std::vector<std::string> accounts;
  const auto grants = payload.FindMember("grants");
  if (grants == payload.MemberEnd()) return accounts;
  if (!grants->value.IsObject()) Refuse("claim \"grants\" is not an object");
  const auto list = grants->value.FindMember("accounts");
  if (list == grants->value.MemberEnd()) return accounts;
  if (!list->value.IsArray()) Refuse("claim \"grants.accounts\" is not a list");
  for (const auto& account : list->value.GetArray()) {
    if (!account.IsString()) Refuse("claim \"grants.accounts\" holds a value that is not a text");
    accounts.emplace_back(account.GetString(), account.GetStringLength());
  }
  return accounts;
}

}  // namespace

std::int64_t WallClockSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

AccessTokenClaims ReadAccessTokenClaims(std::string_view token, std::int64_t now_seconds) {
  const std::vector<std::string_view> segments = SplitSegments(token);
  if (segments.size() != kTokenSegments) Refuse("not three dot-separated segments");
  // The signature is decoded only to check its form; the decoded bytes are discarded.
  if (segments[2].empty() || !DecodeBase64Url(segments[2])) Refuse("signature is missing or not base64url");
  const rapidjson::Document header = DecodeJsonObject(segments[0], "header");
  CheckHeader(header);
  const rapidjson::Document payload = DecodeJsonObject(segments[1], "payload");
  // exp is optional; when it is present it must be strictly later than now_seconds, so exp 1000
  // with now 1000 is refused.
  if (const auto expiry = payload.FindMember("exp"); expiry != payload.MemberEnd()) {
    if (!expiry->value.IsNumber()) Refuse("claim \"exp\" is not a number");
    // The token would be refused by every service it is shown to.
    if (!(expiry->value.GetDouble() > static_cast<double>(now_seconds))) Refuse("token has expired");
  }
  AccessTokenClaims claims;
  claims.user_id = RequiredText(payload, "sub");
  claims.user_name = RequiredText(payload, "preferred_username");
  claims.bound_accounts = BoundAccounts(payload);
  return claims;
}

}  // namespace gxlib::net
