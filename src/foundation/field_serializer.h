#pragma once
// JSON texts of the quote and the trading records: one field list per record
// type, declared once, that writes the texts of __repr__, __str__ and the web
// pages and reads the same texts back.
//
// Rows marked computed in a list are derived from the record when written;
// when read, their value lands in a temporary and is dropped, so a text can
// never set a value that the record derives itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "foundation/enum_tables.h"
#include "foundation/serializer.h"
#include "gxlib/records/future.h"
#include "gxlib/records/md.h"
#include "gxlib/records/security.h"

namespace LxKit2 {

class FieldSerializer : public tidy_marshal::Serializer<FieldSerializer> {
 public:
  // The quote list: quote, contract and product information of one instrument.
  void DefineStruct(gxlib::md::Instrument& quote);
  void DefineStruct(gxlib::future::Account& account);
  // Costs need the volume multiple of the linked instrument's current-round
  // snapshot; without link or snapshot they are NaN (written "-").
  void DefineStruct(gxlib::future::Position& position);
  void DefineStruct(gxlib::future::Order& order);
  void DefineStruct(gxlib::future::Trade& trade);
  void DefineStruct(gxlib::security::Account& account);
  void DefineStruct(gxlib::security::Position& position);
  void DefineStruct(gxlib::security::Order& order);
  void DefineStruct(gxlib::security::Trade& trade);
};

// The record's text as its field list writes it (compact JSON).
template <class Record>
std::string RecordToJson(const Record& record) {
  // The lists take records by non-const reference because they load too;
  // saving reads a copy so that a shared engine record is never handed out.
  Record copy = record;
  FieldSerializer serializer;
  serializer.Save(copy);
  std::string text;
  serializer.ToString(text);
  return text;
}

// The quote list's text of one instrument record (Quote.__repr__).
std::string QuoteToJson(const gxlib::md::Instrument& quote);

// ---- building blocks shared by the mappers of instrument and trading records ----

namespace field_rows {

// A computed row: `value` is written on save; on load the member is read into
// this copy and dropped.
template <class Mapper, class Value>
void ProcessComputed(Mapper& mapper, Value value, std::string_view key) {
  mapper.Process(value, key);
}

// An engine enumeration by its name in one of the shared tables. The code only
// travels through an 8-bit temporary, and a load writes it back only when a
// name was recognised and changed it.
template <class Mapper, class Enum>
  requires std::is_enum_v<Enum> && std::is_same_v<std::underlying_type_t<Enum>, std::uint8_t>
void ProcessCode(Mapper& mapper, Enum& field, std::string_view key, const EnumNameTable& table) {
  auto code = static_cast<std::uint8_t>(field);
  mapper.ProcessEnumStatic(code, key, table);
  if (code != static_cast<std::uint8_t>(field)) field = static_cast<Enum>(code);
}

// A row that exists only while the record's code has a name (an instrument
// that is no option has neither option class nor exercise type): otherwise the
// member is neither written nor read.
template <class Mapper, class Enum>
void ProcessNamedCodeOnly(Mapper& mapper, Enum& field, std::string_view key, const EnumNameTable& table) {
  if (table.contains(static_cast<std::uint8_t>(field))) ProcessCode(mapper, field, key, table);
}

// The symbol of the underlying's current-round record; empty without a link or
// before the underlying has a current-round record.
std::string UnderlyingSymbolOf(const gxlib::md::Instrument& instrument);

// Instants in the contract lists are seconds, the engine's are nanoseconds.
double EpochNanoToSeconds(std::int64_t epoch_nano);

// The contract part is shared by every quote of an instrument and never edited
// in place. Its loadable rows work on these copies; a load that changed any of
// them gives the record a contract part of its own.
struct LoadableContractFields {
  explicit LoadableContractFields(const gxlib::md::InstrumentContract& contract);

  void StoreChangesInto(gxlib::md::Instrument& instrument) const;

  std::int32_t delivery_year;
  std::int32_t delivery_month;
  gxlib::md::ExerciseType exercise_type;
  double margin;
  double commission;
};

}  // namespace field_rows

}  // namespace LxKit2
