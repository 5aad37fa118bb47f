#pragma once
// Checked reads of JSON members: every accessor tests the value's type
// first, so text from outside never reaches an asserting RapidJSON call. A
// wrong or missing member throws std::runtime_error naming where it is.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace gxlib::market {

class JsonObjectReader {
 public:
  // `where` names the object in error texts ("instruments.json: instrument 3").
  JsonObjectReader(const rapidjson::Value& value, std::string where);

  const std::string& Where() const { return where_; }
  bool Has(const char* key) const;
  // The member or null; its type is the caller's to test.
  const rapidjson::Value* Member(const char* key) const;

  std::string RequiredString(const char* key) const;
  std::optional<std::string> OptionalString(const char* key) const;
  double RequiredNumber(const char* key) const;
  std::optional<double> OptionalNumber(const char* key) const;
  std::int64_t RequiredInteger(const char* key) const;
  std::optional<std::int64_t> OptionalInteger(const char* key) const;
  std::optional<bool> OptionalBool(const char* key) const;
  // An array member (empty when absent when not required).
  const rapidjson::Value::ConstArray RequiredArray(const char* key) const;
  std::vector<std::int64_t> IntegerList(const char* key) const;  // absent: empty
  std::vector<std::string> StringList(const std::string& where, const rapidjson::Value& value) const;

  [[noreturn]] void Fail(const std::string& reason) const;

 private:
  const rapidjson::Value* value_;
  std::string where_;
};

// Parses a whole JSON text; std::runtime_error with the offset of a syntax error.
rapidjson::Document ParseJsonText(const std::string& text, const std::string& where);

}  // namespace gxlib::market
