#pragma once
// Reading and writing the text members of the JSON the user clients and the
// local user store handle.
#include <rapidjson/document.h>

#include <string>

namespace gxlib::net {

// The text under `key`, or an empty text when `object` is not an object or
// the member is missing or not a text.
inline std::string TextMember(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return {};
  const auto member = object.FindMember(key);
  if (member == object.MemberEnd() || !member->value.IsString()) return {};
  return std::string(member->value.GetString(), member->value.GetStringLength());
}

// A JSON text holding a copy of `text`.
inline rapidjson::Value TextValue(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

}  // namespace gxlib::net
