#include "json_reading.h"

#include <stdexcept>

#include <rapidjson/error/en.h>

#include "data_file.h"
#include "gxlib/json_nesting.h"

namespace gxlib::market {

JsonObjectReader::JsonObjectReader(const rapidjson::Value& value, std::string where)
    : value_(&value), where_(std::move(where)) {
  if (!value.IsObject()) Fail("is not a JSON object");
}

void JsonObjectReader::Fail(const std::string& reason) const { throw std::runtime_error(where_ + ": " + reason); }

bool JsonObjectReader::Has(const char* key) const { return Member(key) != nullptr; }

const rapidjson::Value* JsonObjectReader::Member(const char* key) const {
  const auto it = value_->FindMember(key);
  if (it == value_->MemberEnd() || it->value.IsNull()) return nullptr;
  return &it->value;
}

std::string JsonObjectReader::RequiredString(const char* key) const {
  auto text = OptionalString(key);
  if (!text) Fail(std::string("member '") + key + "' is missing");
  return *text;
}

std::optional<std::string> JsonObjectReader::OptionalString(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsString()) Fail(std::string("member '") + key + "' must be a text");
  return std::string(member->GetString(), member->GetStringLength());
}

double JsonObjectReader::RequiredNumber(const char* key) const {
  auto number = OptionalNumber(key);
  if (!number) Fail(std::string("member '") + key + "' is missing");
  return *number;
}

std::optional<double> JsonObjectReader::OptionalNumber(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsNumber()) Fail(std::string("member '") + key + "' must be a number");
  return member->GetDouble();
}

std::int64_t JsonObjectReader::RequiredInteger(const char* key) const {
  auto number = OptionalInteger(key);
  if (!number) Fail(std::string("member '") + key + "' is missing");
  return *number;
}

std::optional<std::int64_t> JsonObjectReader::OptionalInteger(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsInt64()) Fail(std::string("member '") + key + "' must be an integer");
  return member->GetInt64();
}

std::optional<bool> JsonObjectReader::OptionalBool(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) return std::nullopt;
  if (!member->IsBool()) Fail(std::string("member '") + key + "' must be true or false");
  return member->GetBool();
}

const rapidjson::Value::ConstArray JsonObjectReader::RequiredArray(const char* key) const {
  const rapidjson::Value* member = Member(key);
  if (!member) Fail(std::string("member '") + key + "' is missing");
  if (!member->IsArray()) Fail(std::string("member '") + key + "' must be a list");
  return member->GetArray();
}

std::vector<std::int64_t> JsonObjectReader::IntegerList(const char* key) const {
  std::vector<std::int64_t> numbers;
  if (!Has(key)) return numbers;
  for (const auto& element : RequiredArray(key)) {
    if (!element.IsInt64()) Fail(std::string("member '") + key + "' must hold integers only");
    numbers.push_back(element.GetInt64());
  }
  return numbers;
}

std::vector<std::string> JsonObjectReader::StringList(const std::string& where, const rapidjson::Value& value) const {
  if (!value.IsArray()) Fail(where + " must be a list of texts");
  std::vector<std::string> texts;
  for (const auto& element : value.GetArray()) {
    if (!element.IsString()) Fail(where + " must be a list of texts");
    texts.emplace_back(element.GetString(), element.GetStringLength());
  }
  return texts;
}

rapidjson::Document ParseJsonText(const std::string& text, const std::string& where) {
  if (!JsonNestingWithin(text)) throw std::runtime_error(where + ": invalid JSON: " + JsonTooDeepText());
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError()) {
    const std::size_t offset = document.GetErrorOffset();
    throw std::runtime_error(where + ":" + std::to_string(LineOfOffset(text, offset)) + ": invalid JSON at offset " +
                             std::to_string(offset) + ": " + rapidjson::GetParseError_En(document.GetParseError()));
  }
  return document;
}

}  // namespace gxlib::market
