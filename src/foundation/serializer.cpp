#include "foundation/serializer.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>

#include "foundation/double_writer.h"

namespace tidy_marshal::detail {

namespace {

constexpr std::size_t kInitialTextBytes = 2048;
// The open range of doubles whose truncation fits a 64-bit signed integer.
constexpr double kInt64Low = -9223372036854775808.0;
constexpr double kInt64HighExclusive = 9223372036854775808.0;

// Deeply nested texts from outside must not exhaust the call stack: the
// iterative parser accepts exactly the same texts as the recursive default.
constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

}  // namespace

// Integers keep their stored bits (an unsigned value above the signed range
// wraps); a double is cut toward zero when it fits, else it is not taken.
std::optional<std::int64_t> Int64Of(const rapidjson::Value& number) {
  if (number.IsInt64()) return number.GetInt64();
  if (number.IsUint64()) return static_cast<std::int64_t>(number.GetUint64());
  if (!number.IsNumber()) return std::nullopt;
  const double value = number.GetDouble();
  if (!(value >= kInt64Low && value < kInt64HighExclusive)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int32_t> Low32BitsOf(const rapidjson::Value& number) {
  const auto wide = Int64Of(number);
  if (!wide) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(*wide));
}

std::string_view WholeTextOf(const rapidjson::Value& string) {
  if (!string.IsString()) return {};
  return {string.GetString(), string.GetStringLength()};
}

std::string_view TextUpToZero(const rapidjson::Value& string) {
  const std::string_view whole = WholeTextOf(string);
  return whole.substr(0, whole.find('\0'));
}

bool ParseInto(rapidjson::Document& document, std::string_view text) {
  // A failed parse keeps the old root; clearing it first leaves null instead.
  document.SetNull();
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
  document.ParseStream<kParseFlags, rapidjson::UTF8<>>(input);
  return !document.HasParseError();
}

bool WriteCompact(const rapidjson::Value& root, std::string& out) {
  rapidjson::StringBuffer buffer(nullptr, kInitialTextBytes);
  DoubleRuleWriter<rapidjson::StringBuffer> writer(buffer);
  const bool written = root.Accept(writer);
  out.assign(buffer.GetString(), buffer.GetSize());
  return written;
}

std::string KeyText(const std::string& key) { return key; }

std::string KeyText(const gxlib::NString& key) { return key.str(); }

bool KeyFromText(std::string_view text, std::string& key) {
  key.assign(text);
  return true;
}

bool KeyFromText(std::string_view text, gxlib::NString& key) {
  key = gxlib::NString(text);
  return true;
}

}  // namespace tidy_marshal::detail
