/*
 * Reads typed members of parsed JSON objects and parses JSON text, turning every problem into a
 * std::runtime_error whose message starts with where the value came from. Member treats a null
 * member as missing, so each Optional accessor gives nullopt for absent or null and each Required
 * one fails on both; a present member of the wrong type fails instead of being converted.
 */
#include "json_reading.h"

#include <stdexcept>

#include <rapidjson/error/en.h>

#include "data_file.h"
#include "gxlib/json_nesting.h"

namespace gxlib::market {

// Fails at once on a non-object, so every later lookup can rely on an object.
JsonObjectReader::JsonObjectReader(const rapidjson::Value& value, std::string where)
    : value_(&value), where_(std::move(where)) {
  if (!value.IsObject()) Fail("不是 JSON 对象");
}

// Always throws, so callers go on after a failed check as if it had passed.
void JsonObjectReader::Fail(const std::string& reason) const { throw std::runtime_error(where_ + ": " + reason); }

bool JsonObjectReader::Has(const char* key) const { return Member(key) != nullptr; }

const rapidjson::Value* JsonObjectReader::Member(const char* key) const {
  const auto it = value_->FindMember(key);
  if (it == value_->MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

std::string JsonObjectReader::RequiredString(const char* key) const {
  auto text = OptionalString(key);
  if (!text) Fail(std::string("成员 '") + key + "' 缺失");
  return *text;
}

std::optional<std::string> JsonObjectReader::OptionalString(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsString()) Fail(std::string("成员 '") + key + "' 应为文本");
  return std::string(member->GetString(), member->GetStringLength());
}

double JsonObjectReader::RequiredNumber(const char* key) const {
  auto number = OptionalNumber(key);
  if (!number) Fail(std::string("成员 '") + key + "' 缺失");
  return *number;
}

// Integers are accepted too and read as double, so an int64 beyond 2^53 may round.
std::optional<double> JsonObjectReader::OptionalNumber(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsNumber()) Fail(std::string("成员 '") + key + "' 应为数字");
  return member->GetDouble();
}

std::int64_t JsonObjectReader::RequiredInteger(const char* key) const {
  auto number = OptionalInteger(key);
  if (!number) Fail(std::string("成员 '") + key + "' 缺失");
  return *number;
}

// A number written as 2.0 or 1e3 fails, as does any integer above the int64 range.
std::optional<std::int64_t> JsonObjectReader::OptionalInteger(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsInt64()) Fail(std::string("成员 '") + key + "' 应为整数");
  return member->GetInt64();
}

std::optional<bool> JsonObjectReader::OptionalBool(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsBool()) Fail(std::string("成员 '") + key + "' 应为 true 或 false");
  return member->GetBool();
}

// Fail throws, so a missing member is never dereferenced.
const rapidjson::Value::ConstArray JsonObjectReader::RequiredArray(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) Fail(std::string("成员 '") + key + "' 缺失");
  if (!member->IsArray()) Fail(std::string("成员 '") + key + "' 应为列表");
  return member->GetArray();
}

// Absent or null gives an empty list; otherwise every element must be an int64, and the first one
// that is not fails the whole list.
std::vector<std::int64_t> JsonObjectReader::IntegerList(const char* key) const {
  std::vector<std::int64_t> numbers;
  if (!Has(key)) return numbers;
  for (const auto& element : RequiredArray(key)) {
    if (!element.IsInt64()) Fail(std::string("成员 '") + key + "' 只能包含整数");
    numbers.push_back(element.GetInt64());
  }
  return numbers;
}

// Takes the array itself and a caller-chosen where, so nested arrays such as trading periods can
// be read and reported.
std::vector<std::string> JsonObjectReader::StringList(const std::string& where, const rapidjson::Value& value) const {
  if (!value.IsArray()) Fail(where + " 应为文本列表");
  std::vector<std::string> texts;
  for (const auto& element : value.GetArray()) {
    if (!element.IsString()) Fail(where + " 应为文本列表");
    texts.emplace_back(element.GetString(), element.GetStringLength());
  }
  return texts;
}

// Nesting depth is checked before rapidjson parses; a syntax error reports the line holding its
// byte offset, as "<where>:3: JSON 无效, 偏移 57: ...".
rapidjson::Document ParseJsonText(const std::string& text, const std::string& where) {
  if (!JsonNestingWithin(text)) throw std::runtime_error(where + ": JSON 无效: " + JsonTooDeepText());
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError()) {
    const std::size_t offset = document.GetErrorOffset();
    throw std::runtime_error(where + ":" + std::to_string(LineOfOffset(text, offset)) + ": JSON 无效, 偏移 " +
                             std::to_string(offset) + ": " + rapidjson::GetParseError_En(document.GetParseError()));
  }
  return document;
}

}  // namespace gxlib::market
