#include "gui/json_diff.h"

#include <cmath>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace LxKit2 {
namespace {

// A patch never carries NaN or an infinity: the writer refuses them.
constexpr const char* kNotAFiniteNumberText = "-";
constexpr double kDoubleTolerance = 1e-6;

bool IsInteger(const rapidjson::Value& value) { return value.IsNumber() && !value.IsDouble(); }

bool SameInteger(const rapidjson::Value& old_value, int64_t new_value) {
  return IsInteger(old_value) && old_value.IsInt64() && old_value.GetInt64() == new_value;
}

bool StringChanged(const rapidjson::Value* old_value, const rapidjson::Value& new_value) {
  if (old_value == nullptr || !old_value->IsString()) return true;
  return old_value->GetStringLength() != new_value.GetStringLength() ||
         std::char_traits<char>::compare(old_value->GetString(), new_value.GetString(),
                                         new_value.GetStringLength()) != 0;
}

bool DoubleChanged(const rapidjson::Value* old_value, double new_value) {
  if (old_value == nullptr || !old_value->IsNumber()) return true;
  const double old_double = old_value->GetDouble();
  if (std::isnan(old_double) && std::isnan(new_value)) return false;
  // Written as "not below" so that a NaN difference (two infinities) counts.
  return !(std::fabs(old_double - new_value) < kDoubleTolerance);
}

bool BoolChanged(const rapidjson::Value* old_value, bool new_value) {
  if (old_value == nullptr) return true;
  const bool old_true = old_value->IsTrue();
  return old_true != new_value;
}

// The value that the patch carries for a changed leaf, or nothing when the
// leaf never travels.
std::optional<rapidjson::Value> PatchValueOf(const rapidjson::Value* old_value, const rapidjson::Value& new_value,
                                             rapidjson::Document::AllocatorType& allocator) {
  if (new_value.IsString()) {
    if (!StringChanged(old_value, new_value)) return std::nullopt;
    return rapidjson::Value(new_value.GetString(), new_value.GetStringLength(), allocator);
  }
  if (new_value.IsDouble()) {
    const double number = new_value.GetDouble();
    if (!DoubleChanged(old_value, number)) return std::nullopt;
    if (!std::isfinite(number)) return rapidjson::Value(kNotAFiniteNumberText, allocator);
    return rapidjson::Value(number);
  }
  if (new_value.IsInt64()) {
    const int64_t number = new_value.GetInt64();
    if (old_value != nullptr && SameInteger(*old_value, number)) return std::nullopt;
    return new_value.IsInt() ? rapidjson::Value(new_value.GetInt()) : rapidjson::Value(number);
  }
  if (new_value.IsBool()) {
    if (!BoolChanged(old_value, new_value.GetBool())) return std::nullopt;
    return rapidjson::Value(new_value.GetBool());
  }
  return std::nullopt;  // null, or an unsigned number beyond the signed range
}

}  // namespace

void CollectLeafPointers(const rapidjson::Value& value, const JsonPointer& prefix, std::vector<JsonPointer>& out) {
  if (value.IsObject()) {
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
      JsonPointer pointer = prefix;
      pointer.push_back({std::string(member->name.GetString(), member->name.GetStringLength()), std::nullopt});
      CollectLeafPointers(member->value, pointer, out);
    }
    return;
  }
  if (value.IsArray()) {
    for (rapidjson::SizeType index = 0; index < value.Size(); ++index) {
      JsonPointer pointer = prefix;
      pointer.push_back({std::to_string(index), index});
      CollectLeafPointers(value[index], pointer, out);
    }
    return;
  }
  out.push_back(prefix);
}

const rapidjson::Value* FindByPointer(const rapidjson::Value& root, const JsonPointer& pointer) {
  const rapidjson::Value* value = &root;
  for (const JsonPointerToken& token : pointer) {
    if (token.index) {
      if (!value->IsArray() || *token.index >= value->Size()) return nullptr;
      value = &(*value)[static_cast<rapidjson::SizeType>(*token.index)];
      continue;
    }
    if (!value->IsObject()) return nullptr;
    const rapidjson::Value name(rapidjson::StringRef(token.name.data(), token.name.size()));
    const auto member = value->FindMember(name);
    if (member == value->MemberEnd()) return nullptr;
    value = &member->value;
  }
  return value;
}

rapidjson::Value& CreateByPointer(rapidjson::Document& document, const JsonPointer& pointer) {
  auto& allocator = document.GetAllocator();
  rapidjson::Value* value = &document;
  for (const JsonPointerToken& token : pointer) {
    if (token.index) {
      if (!value->IsArray()) value->SetArray();
      while (value->Size() <= *token.index) value->PushBack(rapidjson::Value(), allocator);
      value = &(*value)[static_cast<rapidjson::SizeType>(*token.index)];
      continue;
    }
    if (!value->IsObject()) value->SetObject();
    const rapidjson::Value name(rapidjson::StringRef(token.name.data(), token.name.size()));
    auto member = value->FindMember(name);
    if (member == value->MemberEnd()) {
      value->AddMember(rapidjson::Value(token.name.data(), token.name.size(), allocator), rapidjson::Value(),
                       allocator);
      member = value->MemberEnd() - 1;
    }
    value = &member->value;
  }
  return *value;
}

void DiffDocuments(const rapidjson::Document& old_document, const rapidjson::Document& new_document,
                   rapidjson::Document& patch) {
  std::vector<JsonPointer> leaves;
  CollectLeafPointers(new_document, {}, leaves);
  for (const JsonPointer& pointer : leaves) {
    const rapidjson::Value* new_value = FindByPointer(new_document, pointer);
    // A repeated member name: lookups find its first member, whose own leaves come first.
    if (new_value == nullptr) continue;
    auto patch_value = PatchValueOf(FindByPointer(old_document, pointer), *new_value, patch.GetAllocator());
    if (patch_value) CreateByPointer(patch, pointer) = std::move(*patch_value);
  }
}

std::string DocumentToString(const rapidjson::Document& document) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Value& SetRtnDataAid(const JsonPointer& pointer, rapidjson::Document& document) {
  rapidjson::Value& value = CreateByPointer(document, pointer);
  value.SetString("rtn_data", document.GetAllocator());
  return value;
}

std::string BuildPatchMessage(rapidjson::Document& last_sent, const rapidjson::Document& fresh) {
  rapidjson::Document message;
  rapidjson::Document patch(&message.GetAllocator());
  DiffDocuments(last_sent, fresh, patch);
  if (patch.IsNull()) return {};
  // A fresh document each time: a pool allocator never gives memory back.
  rapidjson::Document copy;
  copy.CopyFrom(fresh, copy.GetAllocator());
  last_sent.Swap(copy);
  SetRtnDataAid({{"aid", std::nullopt}}, message);
  CreateByPointer(message, {{"data", std::nullopt}, {"0", 0}}) = std::move(static_cast<rapidjson::Value&>(patch));
  return DocumentToString(message);
}

}  // namespace LxKit2
