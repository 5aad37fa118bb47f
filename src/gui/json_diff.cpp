/*
 * Builds the incremental patches sent to browser connections by walking a fresh document alongside
 * the one last sent. DiffValues recurses through objects and arrays, and PatchValueOf decides for
 * each leaf whether it changed and what value travels. RtnDataMessage wraps a patch in the
 * rtn_data envelope. BuildPatchMessage ties these together and, in its mutable overload, replaces
 * the last-sent document with a copy of the fresh one. The pointer helpers work on token vectors,
 * separate from the diff walk.
 */
#include "gui/json_diff.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace LxKit2 {
namespace {

// A patch never carries NaN or an infinity: the writer refuses them.
constexpr const char* kNotAFiniteNumberText = "-";
// An absolute tolerance: 100.0000004 against 100.0 counts as unchanged, while 100.000002 against
// 100.0 travels.
constexpr double kDoubleTolerance = 1e-6;

// An integer here means a number rapidjson stores as an integer type, so 5.0 held as a double is
// not one.
bool IsInteger(const rapidjson::Value& value) { return value.IsNumber() && !value.IsDouble(); }

// An old 5.0 held as a double against a new integer 5 therefore counts as a change, and 5 is sent.
bool SameInteger(const rapidjson::Value& old_value, int64_t new_value) {
  return IsInteger(old_value) && old_value.IsInt64() && old_value.GetInt64() == new_value;
}

// Lengths are compared first, so the byte comparison covers only equal lengths and also handles
// embedded zero bytes.
bool StringChanged(const rapidjson::Value* old_value, const rapidjson::Value& new_value) {
  if (old_value == nullptr || !old_value->IsString()) return true;
  return old_value->GetStringLength() != new_value.GetStringLength() ||
         std::char_traits<char>::compare(old_value->GetString(), new_value.GetString(),
                                         new_value.GetStringLength()) != 0;
}

// An old integer is read as a double, so an old 7 against a new 7.0 is unchanged.
bool DoubleChanged(const rapidjson::Value* old_value, double new_value) {
  if (old_value == nullptr || !old_value->IsNumber()) return true;
  const double old_double = old_value->GetDouble();
  if (std::isnan(old_double) && std::isnan(new_value)) return false;
  // Written as "not below" so that a NaN difference (two infinities) counts.
  return !(std::fabs(old_double - new_value) < kDoubleTolerance);
}

// An old value that is anything but true counts as false, so an old 0 against a new false is
// unchanged.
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
  // Doubles are tested before integers, so a whole number stored as a double still takes the
  // tolerance comparison.
  if (new_value.IsDouble()) {
    const double number = new_value.GetDouble();
    if (!DoubleChanged(old_value, number)) return std::nullopt;
    if (!std::isfinite(number)) return rapidjson::Value(kNotAFiniteNumberText, allocator);
    return rapidjson::Value(number);
  }
  // An unsigned number that fits in int64 takes this branch too, and a value within int range is
  // written as an int.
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

// Each member and element gets its own copy of the prefix, so sibling paths never share tokens;
// null counts as a leaf.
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
    // A token with an index is always treated as an array step, and one without is always treated
    // as a member name, whatever its text.
    if (token.index) {
      if (!value->IsArray() || *token.index >= value->Size()) return nullptr;
      value = &(*value)[static_cast<rapidjson::SizeType>(*token.index)];
      continue;
    }
    if (!value->IsObject()) return nullptr;
    const rapidjson::Value name(rapidjson::StringRef(token.name.data(), token.name.size()));
    // FindMember returns the first member with a given name, which is the one MemberLookup also
    // picks.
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
      // A value of any other type is replaced here and its contents are lost; for example, an
      // index of 2 on an empty array pushes three nulls and returns the third.
      if (!value->IsArray()) value->SetArray();
      while (value->Size() <= *token.index) value->PushBack(rapidjson::Value(), allocator);
      value = &(*value)[static_cast<rapidjson::SizeType>(*token.index)];
      continue;
    }
    if (!value->IsObject()) value->SetObject();
    // The lookup name only references the token's characters, while the name that is actually
    // added is copied into the document's allocator.
    const rapidjson::Value name(rapidjson::StringRef(token.name.data(), token.name.size()));
    auto member = value->FindMember(name);
    if (member == value->MemberEnd()) {
      value->AddMember(rapidjson::Value(token.name.data(), token.name.size(), allocator), rapidjson::Value(),
                       allocator);
      // AddMember appends, so the new member is the last one.
      member = value->MemberEnd() - 1;
    }
    value = &member->value;
  }
  return *value;
}

namespace {

// Objects with more members than this are looked up through an index built
// for the walk; smaller ones are scanned, which is cheaper for them.
constexpr rapidjson::SizeType kScannedMembers = 16;

using Allocator = rapidjson::Document::AllocatorType;

std::string_view NameOf(const rapidjson::Value& name) { return {name.GetString(), name.GetStringLength()}; }

// The first member of each name of one object, as a pointer lookup finds it.
class MemberLookup {
 public:
  // For small objects no index is built and Find falls back to FindMember; the string views point
  // into `object`, which must outlive this lookup and stay unchanged.
  explicit MemberLookup(const rapidjson::Value* object) : object_(object) {
    if (object_ == nullptr || object_->MemberCount() <= kScannedMembers) return;
    first_.reserve(object_->MemberCount());
    for (auto member = object_->MemberBegin(); member != object_->MemberEnd(); ++member) {
      // try_emplace keeps the first member of a repeated name, matching what FindMember would
      // return.
      first_.try_emplace(NameOf(member->name), &member->value);
    }
  }

  const rapidjson::Value* Find(const rapidjson::Value& name) const {
    if (object_ == nullptr) return nullptr;
    if (object_->MemberCount() > kScannedMembers) {
      const auto found = first_.find(NameOf(name));
      return found == first_.end() ? nullptr : found->second;
    }
    const auto member = object_->FindMember(name);
    return member == object_->MemberEnd() ? nullptr : &member->value;
  }

 private:
  const rapidjson::Value* object_;
  std::unordered_map<std::string_view, const rapidjson::Value*> first_;
};

// Whether the member at `at` repeats an earlier member's name: lookups of its
// leaves find that earlier member, whose leaves were compared already.
class RepeatedNames {
 public:
  // Only large objects use the set; small ones rescan the members before `at`, which costs at most
  // 16 by 16 comparisons.
  explicit RepeatedNames(const rapidjson::Value& object) : object_(object) {
    if (object_.MemberCount() > kScannedMembers) seen_.reserve(object_.MemberCount());
  }

  bool Repeated(rapidjson::Value::ConstMemberIterator at) {
    // insert returns false in second when the name was already seen.
    if (object_.MemberCount() > kScannedMembers) return !seen_.insert(NameOf(at->name)).second;
    for (auto member = object_.MemberBegin(); member != at; ++member) {
      if (member->name == at->name) return true;
    }
    return false;
  }

 private:
  const rapidjson::Value& object_;
  std::unordered_set<std::string_view> seen_;
};

}  // namespace

// Walks the new value and the old one side by side, so each leaf's old
// counterpart is found without a lookup from the root; the patch is built
// as the walk returns, which places members and array elements exactly where
// creating each changed leaf's pointer would.
std::optional<rapidjson::Value> DiffValues(const rapidjson::Value* old_value, const rapidjson::Value& new_value,
                                           Allocator& allocator) {
  if (new_value.IsObject()) {
    // An old value of another type is treated as absent, so every leaf under the new object
    // travels.
    const rapidjson::Value* old_object = old_value != nullptr && old_value->IsObject() ? old_value : nullptr;
    const MemberLookup old_members(old_object);
    RepeatedNames repeated(new_value);
    std::optional<rapidjson::Value> patch;
    for (auto member = new_value.MemberBegin(); member != new_value.MemberEnd(); ++member) {
      if (repeated.Repeated(member)) continue;
      auto changed = DiffValues(old_members.Find(member->name), member->value, allocator);
      if (!changed) continue;
      // The patch object is created only on the first changed member, so an unchanged or empty
      // object returns nothing.
      if (!patch) patch.emplace(rapidjson::kObjectType);
      patch->AddMember(rapidjson::Value(member->name.GetString(), member->name.GetStringLength(), allocator),
                       std::move(*changed), allocator);
    }
    return patch;
  }
  if (new_value.IsArray()) {
    // Only the new array's length is walked, so elements the old array had beyond it produce
    // nothing in the patch.
    const rapidjson::Value* old_array = old_value != nullptr && old_value->IsArray() ? old_value : nullptr;
    std::optional<rapidjson::Value> patch;
    for (rapidjson::SizeType index = 0; index < new_value.Size(); ++index) {
      const rapidjson::Value* old_element =
          old_array != nullptr && index < old_array->Size() ? &(*old_array)[index] : nullptr;
      auto changed = DiffValues(old_element, new_value[index], allocator);
      if (!changed) continue;
      // For example, old [1,5,3] against new [1,2,3] gives [null,2], and the unchanged tail is
      // left out.
      if (!patch) patch.emplace(rapidjson::kArrayType);
      // Untouched elements before a changed one travel as null.
      while (patch->Size() < index) patch->PushBack(rapidjson::Value(), allocator);
      patch->PushBack(std::move(*changed), allocator);
    }
    return patch;
  }
  return PatchValueOf(old_value, new_value, allocator);
}

void DiffDocuments(const rapidjson::Document& old_document, const rapidjson::Document& new_document,
                   rapidjson::Document& patch) {
  auto changed = DiffValues(&old_document, new_document, patch.GetAllocator());
  // The patch is assigned as a Value so that rapidjson's move replaces the document's root; when
  // nothing changed, `patch` is left as it was.
  if (changed) static_cast<rapidjson::Value&>(patch) = std::move(*changed);
}

std::string DocumentToString(const rapidjson::Document& document) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

rapidjson::Value& SetRtnDataAid(const JsonPointer& pointer, rapidjson::Document& document) {
  rapidjson::Value& value = CreateByPointer(document, pointer);
  // The string is copied with the document's allocator.
  value.SetString("rtn_data", document.GetAllocator());
  return value;
}

std::string RtnDataMessage(rapidjson::Document& message, rapidjson::Value patch) {
  // On an empty message, aid is created before data, so it is written first.
  SetRtnDataAid({{"aid", std::nullopt}}, message);
  // The index token turns data into an array holding the patch as its only element.
  CreateByPointer(message, {{"data", std::nullopt}, {"0", 0}}) = std::move(patch);
  return DocumentToString(message);
}

std::string BuildPatchMessage(const rapidjson::Document& last_sent, const rapidjson::Document& fresh) {
  rapidjson::Document message;
  // The patch is allocated from the message's allocator, so moving it into the message leaves no
  // references into another pool.
  auto patch = DiffValues(&last_sent, fresh, message.GetAllocator());
  if (!patch) return {};
  return RtnDataMessage(message, std::move(*patch));
}

std::string BuildPatchMessage(rapidjson::Document& last_sent, const rapidjson::Document& fresh) {
  std::string text = BuildPatchMessage(static_cast<const rapidjson::Document&>(last_sent), fresh);
  if (text.empty()) return text;
  // A fresh document each time: a pool allocator never gives memory back.
  rapidjson::Document copy;
  // The copy is built in full before the swap, so last_sent changes only once there is a message,
  // and the old pool is freed when `copy` goes out of scope.
  copy.CopyFrom(fresh, copy.GetAllocator());
  last_sent.Swap(copy);
  return text;
}

}  // namespace LxKit2
