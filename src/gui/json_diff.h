#pragma once
// Incremental JSON patches for the browser channels of the web GUI. Each time
// a connection is due, the whole state is serialized afresh and compared leaf
// by leaf with what that connection last received; only new or changed leaves
// travel, in one {"aid":"rtn_data","data":[<patch>]} message.
//
// Pointers are kept as tokens, never re-parsed from text, so a member name
// made of digits (an account key, a time stamp) stays a member name and never
// turns into an array index.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

namespace LxKit2 {

struct JsonPointerToken {
  std::string name;                   // the member name, or the index in decimal
  std::optional<std::size_t> index;  // set for an array element only
};
using JsonPointer = std::vector<JsonPointerToken>;

// Appends the pointer of every leaf under `value` (reached through `prefix`)
// in document order. Empty objects and arrays are no leaves.
void CollectLeafPointers(const rapidjson::Value& value, const JsonPointer& prefix, std::vector<JsonPointer>& out);

// The value at `pointer`, or null when a member is absent, a name meets a
// non-object, an index meets a non-array or runs past its end.
const rapidjson::Value* FindByPointer(const rapidjson::Value& root, const JsonPointer& pointer);

// Creates the path of `pointer` in `document` (null turns into an object for
// a name, an array for an index, arrays grow with nulls) and returns the
// value at its end.
rapidjson::Value& CreateByPointer(rapidjson::Document& document, const JsonPointer& pointer);

// The patch of `new_value` against `old_value` (null when missing there):
// every leaf that is new or changed, placed as DiffDocuments places it;
// nothing when no leaf changed.
std::optional<rapidjson::Value> DiffValues(const rapidjson::Value* old_value, const rapidjson::Value& new_value,
                                           rapidjson::Document::AllocatorType& allocator);

// Creates in `patch` every leaf of `new_document` that is new or changed
// against `old_document`; neither of those is modified.
void DiffDocuments(const rapidjson::Document& old_document, const rapidjson::Document& new_document,
                   rapidjson::Document& patch);

// Compact JSON text; NaN and infinities never reach it (the diff sends them as "-").
std::string DocumentToString(const rapidjson::Document& document);

// Stores the string "rtn_data" at `pointer` of `document` and returns it.
rapidjson::Value& SetRtnDataAid(const JsonPointer& pointer, rapidjson::Document& document);

// The message for one connection: the empty text when nothing changed (its
// last-sent document stays), else the message text, the last-sent document
// becoming a copy of `fresh`.
std::string BuildPatchMessage(rapidjson::Document& last_sent, const rapidjson::Document& fresh);
// The same message, leaving the last-sent document to the caller.
std::string BuildPatchMessage(const rapidjson::Document& last_sent, const rapidjson::Document& fresh);
// {"aid":"rtn_data","data":[<patch>]} as text; `patch` was made with the
// allocator of `message`, an empty document.
std::string RtnDataMessage(rapidjson::Document& message, rapidjson::Value patch);

}  // namespace LxKit2
