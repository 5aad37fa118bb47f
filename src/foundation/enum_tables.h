#pragma once
// Code-to-text tables of the engine's enumerations. Records carry small integer
// codes; Python objects, order arguments and JSON texts carry upper-case texts.
// These tables are the one place where the two are paired.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>

namespace LxKit2 {

// Ordered by ascending code: EnumCode relies on that visiting order.
template <class Code>
using EnumTable = std::map<Code, std::string>;

// The engine's own enumerations (product class, direction, offset, ...) are 8 bits wide.
using EnumNameTable = EnumTable<std::uint8_t>;
// The securities records count their direction, price type and status from 0 in 32 bits.
using SecurityEnumNameTable = EnumTable<std::int32_t>;

// Built during static initialisation of this library, so before the module's
// entry runs; read-only afterwards and therefore shared without a lock. Code
// running in another file's static initialiser must not read them.
extern const EnumNameTable ProductClass;
extern const EnumNameTable PriceType;
extern const EnumNameTable VolumeCondition;
extern const EnumNameTable TimeCondition;
extern const EnumNameTable OrderStatus;
extern const EnumNameTable Direction;
extern const EnumNameTable Offset;
extern const EnumNameTable OptionClass;
extern const EnumNameTable ExerciseType;

// The securities tables live only for the one field-list call that needs them.
SecurityEnumNameTable SecurityDirection();
SecurityEnumNameTable SecurityPriceType();
SecurityEnumNameTable SecurityOrderStatus();

// Private copies read by the JSON mapping, each made on its first use under the
// thread-safe initialisation of a function-local static.
const EnumNameTable& JsonCopyOfProductClass();
const EnumNameTable& JsonCopyOfPriceType();
const EnumNameTable& JsonCopyOfVolumeCondition();
const EnumNameTable& JsonCopyOfTimeCondition();
const EnumNameTable& JsonCopyOfOrderStatus();
const EnumNameTable& JsonCopyOfDirection();
const EnumNameTable& JsonCopyOfOffset();
const EnumNameTable& JsonCopyOfOptionClass();
const EnumNameTable& JsonCopyOfExerciseType();

// The text of a code. Callers hand in codes the engine produced, which every
// table lists; should the engine ever send another, the empty text comes back
// instead of an exception so that one odd record cannot break a whole listing,
// the same answer the JSON mapping writes for such a code.
template <class Code>
const std::string& EnumName(const EnumTable<Code>& table, std::type_identity_t<Code> code) {
  static const std::string kNoName;
  const auto row = table.find(code);
  return row == table.end() ? kNoName : row->second;
}

// The code of the first row, in ascending code order, whose text equals `text`
// byte for byte; 0 when no row does. Never fails.
template <class Code>
Code EnumCode(const EnumTable<Code>& table, std::string_view text) {
  for (const auto& [code, name] : table) {
    if (name == text) return code;
  }
  return Code{0};
}

}  // namespace LxKit2
