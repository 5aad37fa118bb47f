#pragma once
// Record <-> JSON object mapping. A mapper derives from Serializer<Mapper> and
// declares, once per record type, `void DefineStruct(Record&)` calling one
// Process per field in field order; that single list writes the record (save
// mode) and fills it back (load mode).
//
// Loading reads texts from outside the process (broker packages, web requests),
// so no RapidJSON accessor is reached without first checking the value's type:
// a malformed text ends in an unchanged field, the incomplete flag or a
// std::invalid_argument, never in an assertion.
//
// A mapper that adds Process or Convert overloads of its own must bring the
// base ones back into scope (`using Serializer::Process;`).
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>

#include "gxlib/nstring.h"

namespace tidy_marshal {

inline constexpr const char* kExpectedString = "type dismatch, expected: string";
inline constexpr const char* kExpectedNumber = "type dismatch, expected: number";
inline constexpr const char* kExpectedBoolean = "type dismatch, expected: boolean";
inline constexpr const char* kEnumMatchFailed = "enum match failed";

namespace detail {

// Value-level readers and writers that need no knowledge of the mapper.
std::optional<std::int32_t> Low32BitsOf(const rapidjson::Value& number);
std::optional<std::int64_t> Int64Of(const rapidjson::Value& number);
std::string_view WholeTextOf(const rapidjson::Value& string);
// Texts end at their first zero byte, as the engine's C texts do.
std::string_view TextUpToZero(const rapidjson::Value& string);
bool ParseInto(rapidjson::Document& document, std::string_view text);
bool WriteCompact(const rapidjson::Value& root, std::string& out);

// Map keys travel as member names.
std::string KeyText(const std::string& key);
std::string KeyText(const gxlib::NString& key);
template <class Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
std::string KeyText(Integer key) {
  return std::to_string(key);
}
bool KeyFromText(std::string_view text, std::string& key);
bool KeyFromText(std::string_view text, gxlib::NString& key);
// Only the whole text in plain decimal is a key: "12abc" or " 12" is none.
template <class Integer>
  requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
bool KeyFromText(std::string_view text, Integer& key) {
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, key);
  return error == std::errc{} && stop == end;
}

template <class Code>
std::string_view NameOfCode(const std::map<Code, std::string>& table, Code code) {
  const auto row = table.find(code);
  return row == table.end() ? std::string_view{} : std::string_view{row->second};
}

// Rows are visited in ascending code order; the first exact match wins.
template <class Code>
std::optional<Code> CodeOfName(const std::map<Code, std::string>& table, std::string_view name) {
  for (const auto& [code, text] : table) {
    if (text == name) return code;
  }
  return std::nullopt;
}

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

}  // namespace detail

// A record: any class the mapper gives a DefineStruct for, as opposed to the
// field kinds converted directly.
template <class T>
concept MappedRecord = std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                 !std::is_same_v<T, gxlib::NString> && !detail::IsVector<T>::value &&
                 !detail::IsMap<T>::value;

template <class Derived>
class Serializer {
 public:
  using Code8Table = std::map<std::uint8_t, std::string>;
  using Code32Table = std::map<std::int32_t, std::string>;

  // The document makes its own pool allocator, 64 KiB chunks by default.
  Serializer() : owns_document_(true), document_(new rapidjson::Document(nullptr, kParseStackBytes)) {}
  // Works on a document the caller keeps alive and frees.
  explicit Serializer(rapidjson::Document& document) : owns_document_(false), document_(&document) {}
  Serializer(const Serializer&) = delete;
  Serializer& operator=(const Serializer&) = delete;
  virtual ~Serializer() {
    if (owns_document_) delete document_;
  }

  // ---- entry points ------------------------------------------------------

  // Save mode over an empty root object, which becomes the current value.
  void BeginSave() { BeginSaveWithRoot(rapidjson::kObjectType); }
  // Save mode over an empty root array (a list of records as the whole text).
  void BeginSaveArray() { BeginSaveWithRoot(rapidjson::kArrayType); }

  template <class R>
  void Save(R& record) {
    BeginSave();
    Self().DefineStruct(record);
    current_value_ = nullptr;
  }

  template <class R>
  void SaveArray(std::vector<R>& records) {
    BeginSaveArray();
    Convert(records, *document_);
    current_value_ = nullptr;
  }

  // Parses `text` into the document (a leading UTF-8 byte-order mark is
  // skipped). A text that does not parse leaves a null root; returns whether
  // it parsed.
  bool Load(const char* text) { return Load(std::string_view{text ? text : ""}); }
  bool Load(std::string_view text) { return detail::ParseInto(*document_, text); }

  // Load mode over the root (or `value`), which becomes the current value.
  void BeginLoad() { BeginLoad(*document_); }
  void BeginLoad(rapidjson::Value& value) {
    save_mode_ = false;
    incomplete_ = false;
    current_value_ = &value;
  }

  // Loads one record from the root (or from `value`); false when a standard
  // exception ended the load, with the fields read before it kept.
  template <class R>
  bool ToVar(R& record) {
    return ToVar(record, *document_);
  }
  template <class R>
  bool ToVar(R& record, rapidjson::Value& value) {
    return LoadWith(value, [&] { Self().DefineStruct(record); });
  }

  // The whole document, whatever the current value, as compact JSON.
  bool ToString(std::string& out) const { return detail::WriteCompact(*document_, out); }

  rapidjson::Document& JsonDocument() { return *document_; }
  bool Incomplete() const { return incomplete_; }
  bool SaveMode() const { return save_mode_; }

  // ---- fields under a key of the current object --------------------------

  // Every field kind with a Convert overload: numbers, bool, texts, lists,
  // maps and nested records.
  template <class Field>
  void Process(Field& field, std::string_view key) {
    ProcessMember(key, [&](rapidjson::Value& json) { return Convert(field, json); });
  }

  // 8-bit and 32-bit codes by a table the caller builds for this one call;
  // an unknown name on load is an error.
  void ProcessEnum(std::uint8_t& code, std::string_view key, Code8Table table) {
    ProcessMember(key, [&](rapidjson::Value& json) { return ConvertEnum(code, json, table); });
  }
  void ProcessEnum(std::int32_t& code, std::string_view key, Code32Table table) {
    ProcessMember(key, [&](rapidjson::Value& json) { return ConvertEnum(code, json, table); });
  }
  void ProcessDirection(std::uint8_t& code, Code8Table table) {
    ProcessEnum(code, "direction", std::move(table));
  }
  void ProcessOffset(std::uint8_t& code, Code8Table table) { ProcessEnum(code, "offset", std::move(table)); }

  // 8-bit codes over the module's shared name tables; an unknown name on load
  // is ignored, since those tables only ever grow.
  void ProcessEnumStatic(std::uint8_t& code, std::string_view key, const Code8Table& table) {
    ProcessMember(key, [&](rapidjson::Value& json) { return ConvertEnumStatic(code, json, table); });
  }
  void ProcessDirectionStatic(std::uint8_t& code, const Code8Table& table) {
    ProcessEnumStatic(code, "direction", table);
  }
  void ProcessOffsetStatic(std::uint8_t& code, const Code8Table& table) {
    ProcessEnumStatic(code, "offset", table);
  }

  // A nested record held by `value`: it becomes current for the nested list.
  // On load the nested list starts with a clear incomplete flag, and a nested
  // incomplete record marks the outer one incomplete too.
  template <class R>
  void ProcessObject(R& record, rapidjson::Value& value) {
    if (save_mode_) {
      value.SetObject();
      CurrentValueScope scope(*this, value);
      Self().DefineStruct(record);
      return;
    }
    const bool outer_incomplete = incomplete_;
    incomplete_ = false;
    {
      CurrentValueScope scope(*this, value);
      Self().DefineStruct(record);
    }
    incomplete_ = incomplete_ || outer_incomplete;
  }

  // ---- value-level conversions ------------------------------------------
  // Save: set `json` from the field, return false. Load: read `json` into the
  // field, return true when it was null or could not be taken.

  bool Convert(std::int32_t& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetInt(field);
      return false;
    }
    if (!json.IsNumber()) return true;
    const auto value = detail::Low32BitsOf(json);
    if (!value) return true;
    field = *value;
    return false;
  }

  bool Convert(std::int64_t& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetInt64(field);
      return false;
    }
    if (json.IsNull()) return true;
    if (!json.IsNumber()) throw std::invalid_argument(kExpectedNumber);
    const auto value = detail::Int64Of(json);
    if (!value) return true;
    field = *value;
    return false;
  }

  bool Convert(double& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetDouble(field);
      return false;
    }
    if (json.IsNull()) return true;
    field = json.IsNumber() ? json.GetDouble() : kNotANumber;
    return false;
  }

  bool Convert(float& field, rapidjson::Value& json) {
    double wide = field;
    const bool not_taken = Convert(wide, json);
    if (!save_mode_ && !not_taken) field = static_cast<float>(wide);
    return not_taken;
  }

  bool Convert(bool& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetBool(field);
      return false;
    }
    if (json.IsNull()) return true;
    if (!json.IsBool()) throw std::invalid_argument(kExpectedBoolean);
    field = json.GetBool();
    return false;
  }

  bool Convert(std::string& field, rapidjson::Value& json) {
    if (save_mode_) {
      SetText(json, field);
      return false;
    }
    if (json.IsNull()) return true;
    if (!json.IsString()) throw std::invalid_argument(kExpectedString);
    field.assign(detail::TextUpToZero(json));
    return false;
  }

  bool Convert(gxlib::NString& field, rapidjson::Value& json) {
    if (save_mode_) {
      SetText(json, field.str());
      return false;
    }
    std::string text;
    const bool not_taken = Convert(text, json);
    if (!not_taken) field = gxlib::NString(std::move(text));
    return not_taken;
  }

  // A list of texts: a null element is an empty text.
  bool Convert(std::vector<std::string>& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetArray();
      for (const std::string& text : field) {
        rapidjson::Value element;
        SetText(element, text);
        json.PushBack(element, Allocator());
      }
      return false;
    }
    if (!json.IsArray()) return true;
    field.clear();
    field.resize(json.Size());
    for (rapidjson::SizeType index = 0; index < json.Size(); ++index) {
      const rapidjson::Value& element = json[index];
      if (element.IsNull()) continue;
      if (!element.IsString()) throw std::invalid_argument(kExpectedString);
      field[index].assign(detail::TextUpToZero(element));
    }
    return false;
  }

  // A list of records or values. For records the incomplete flag is cleared
  // before each element, so afterwards it tells of the last element only.
  template <class Element>
  bool Convert(std::vector<Element>& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetArray();
      json.Reserve(static_cast<rapidjson::SizeType>(field.size()), Allocator());
      for (Element& item : field) {
        rapidjson::Value element;
        Convert(item, element);
        json.PushBack(element, Allocator());
      }
      return false;
    }
    if (!json.IsArray()) return true;
    field.clear();
    field.resize(json.Size());
    for (rapidjson::SizeType index = 0; index < json.Size(); ++index) {
      if constexpr (MappedRecord<Element>) {
        incomplete_ = false;
        CurrentValueScope scope(*this, json[index]);
        Self().DefineStruct(field[index]);
      } else {
        LoadValue(field[index], json[index]);
      }
    }
    return false;
  }

  // A map is an object keyed by the text of each map key, in map order. On
  // load a member whose name is no valid key is skipped and marks the record
  // incomplete.
  template <class Key, class Value, class Compare, class MapAllocator>
  bool Convert(std::map<Key, Value, Compare, MapAllocator>& field, rapidjson::Value& json) {
    if (save_mode_) {
      json.SetObject();
      for (auto& [key, value] : field) {
        rapidjson::Value member;
        Convert(value, member);
        const std::string name = detail::KeyText(key);
        json.AddMember(CopiedText(name), member, Allocator());
      }
      return false;
    }
    if (!json.IsObject()) return true;
    field.clear();
    for (auto member = json.MemberBegin(); member != json.MemberEnd(); ++member) {
      Key key{};
      if (!member->name.IsString() || !detail::KeyFromText(detail::WholeTextOf(member->name), key)) {
        incomplete_ = true;
        continue;
      }
      LoadValue(field[std::move(key)], member->value);
    }
    return false;
  }

  template <MappedRecord R>
  bool Convert(R& record, rapidjson::Value& json) {
    ProcessObject(record, json);
    return false;
  }

 protected:
  // Runs `convert` (rapidjson::Value& -> bool "not taken") on the member `key`
  // of the current object: on save on a new member appended in call order
  // (a repeated key is appended again), on load on the first member of that
  // name. Absent member: nothing; null member: the incomplete flag.
  template <class ConvertMember>
  void ProcessMember(std::string_view key, ConvertMember&& convert) {
    if (current_value_ == nullptr || !current_value_->IsObject()) return;
    if (save_mode_) {
      rapidjson::Value value;
      convert(value);
      current_value_->AddMember(CopiedText(key), value, Allocator());
      return;
    }
    const rapidjson::Value name(rapidjson::StringRef(BytesOf(key), key.size()));
    const auto member = current_value_->FindMember(name);
    if (member == current_value_->MemberEnd()) return;
    if (member->value.IsNull() || convert(member->value)) incomplete_ = true;
  }

  // Load mode over `value` for the duration of `body`; false when a standard
  // exception ended it. The current value is restored either way.
  template <class Body>
  bool LoadWith(rapidjson::Value& value, Body&& body) {
    save_mode_ = false;
    incomplete_ = false;
    try {
      CurrentValueScope scope(*this, value);
      body();
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  void MarkIncomplete() { incomplete_ = true; }
  rapidjson::Value* CurrentValue() { return current_value_; }
  rapidjson::Document::AllocatorType& Allocator() { return document_->GetAllocator(); }

  // Makes `value` current until the scope ends, also when a load throws.
  class CurrentValueScope {
   public:
    CurrentValueScope(Serializer& serializer, rapidjson::Value& value)
        : serializer_(serializer), outer_(serializer.current_value_) {
      serializer_.current_value_ = &value;
    }
    CurrentValueScope(const CurrentValueScope&) = delete;
    CurrentValueScope& operator=(const CurrentValueScope&) = delete;
    ~CurrentValueScope() { serializer_.current_value_ = outer_; }

   private:
    Serializer& serializer_;
    rapidjson::Value* outer_;
  };

 private:
  static constexpr std::size_t kParseStackBytes = 1024;
  static constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();

  Derived& Self() { return static_cast<Derived&>(*this); }

  void BeginSaveWithRoot(rapidjson::Type type) {
    save_mode_ = true;
    incomplete_ = false;
    if (type == rapidjson::kArrayType) {
      document_->SetArray();
    } else {
      document_->SetObject();
    }
    current_value_ = document_;
  }

  // Null never reaches a conversion: it leaves the field as it was.
  template <class Field>
  void LoadValue(Field& field, rapidjson::Value& json) {
    if (json.IsNull() || Convert(field, json)) incomplete_ = true;
  }

  template <class Code>
  bool ConvertEnum(Code& code, rapidjson::Value& json, const std::map<Code, std::string>& table) {
    if (save_mode_) {
      SetText(json, detail::NameOfCode(table, code));
      return false;
    }
    if (json.IsNull()) return true;
    if (!json.IsString()) throw std::invalid_argument(kExpectedString);
    const auto found = detail::CodeOfName(table, detail::WholeTextOf(json));
    if (!found) throw std::invalid_argument(kEnumMatchFailed);
    code = *found;
    return false;
  }

  bool ConvertEnumStatic(std::uint8_t& code, rapidjson::Value& json, const Code8Table& table) {
    if (save_mode_) {
      SetText(json, detail::NameOfCode(table, code));
      return false;
    }
    if (!json.IsString()) return true;
    if (const auto found = detail::CodeOfName(table, detail::WholeTextOf(json))) code = *found;
    return false;
  }

  // RapidJSON refuses a null pointer even for an empty text, which an empty
  // string_view may carry.
  static const char* BytesOf(std::string_view text) { return text.empty() ? "" : text.data(); }
  static rapidjson::SizeType LengthOf(std::string_view text) {
    return static_cast<rapidjson::SizeType>(text.size());
  }
  void SetText(rapidjson::Value& json, std::string_view text) {
    json.SetString(BytesOf(text), LengthOf(text), Allocator());
  }
  rapidjson::Value CopiedText(std::string_view text) {
    return rapidjson::Value(BytesOf(text), LengthOf(text), Allocator());
  }

  bool owns_document_;
  rapidjson::Document* document_;
  rapidjson::Value* current_value_ = nullptr;
  bool save_mode_ = false;
  bool incomplete_ = false;
};

}  // namespace tidy_marshal
