/*
 * Defines the enumeration tables, the securities tables and the JSON mapping's private copies. The
 * securities tables are built as new maps on each call. Each JsonCopyOf function copies its table
 * into a function-local static on its first call and returns that copy from then on.
 */
#include "foundation/enum_tables.h"

namespace LxKit2 {

// ProductClass has no "INVALID" row: its code 0 is the continuous-contract class.
const EnumNameTable ProductClass{{0, "CONT"},  {1, "FUTURE"}, {2, "OPTION"}, {3, "COMBINE"}, {4, "INDEX"},
                                 {5, "SPOT"},  {6, "STOCK"},  {7, "BOND"},   {8, "FUND"}};
// Here and in every table with an INVALID row, EnumCode's fallback of 0 for an unmatched text
// gives INVALID. In ProductClass the same fallback gives CONT.
const EnumNameTable PriceType{{0, "INVALID"}, {1, "LIMIT"}, {2, "BEST"}, {3, "FIVELEVEL"}, {4, "ANY"}};
const EnumNameTable VolumeCondition{{0, "INVALID"}, {1, "ANY"}, {2, "MIN"}, {3, "ALL"}};
const EnumNameTable TimeCondition{{0, "INVALID"}, {1, "IOC"}, {2, "GFS"}, {3, "GFD"},
                                  {4, "GTD"},     {5, "GTC"}, {6, "GFA"}};
// This table, OptionClass and ExerciseType have no code 0, so EnumCode's fallback of 0 names no
// row and EnumName of 0 gives the empty text.
const EnumNameTable OrderStatus{{1, "ALIVE"}, {2, "FINISHED"}};
const EnumNameTable Direction{{0, "INVALID"}, {1, "BUY"}, {2, "SELL"}};
const EnumNameTable Offset{{0, "INVALID"},        {1, "OPEN"},         {2, "CLOSE"},       {3, "CLOSETODAY"},
                           {4, "CLOSEYESTERDAY"}, {5, "OPENANDCLOSE"}, {6, "CLOSEANDOPEN"}};
const EnumNameTable OptionClass{{1, "CALL"}, {2, "PUT"}};
const EnumNameTable ExerciseType{{1, "A"}, {2, "E"}};

// These tables are built anew on each call and returned by value. Code 0 is a real row in them, so
// an unmatched text maps to BUY, LIMIT or ALIVE.
SecurityEnumNameTable SecurityDirection() { return {{0, "BUY"}, {1, "SELL"}}; }
SecurityEnumNameTable SecurityPriceType() { return {{0, "LIMIT"}, {1, "ANY"}}; }
SecurityEnumNameTable SecurityOrderStatus() { return {{0, "ALIVE"}, {1, "FINISHED"}}; }

namespace {

// One instantiation per table, so each copy has its own one-time initialisation.
template <const EnumNameTable& Table>
const EnumNameTable& CopyOnFirstUse() {
  // C++ runs this copy once, even when first calls race, and keeps it until exit.
  static const EnumNameTable copy = Table;
  return copy;
}

}  // namespace

// The returned references stay valid for the program's life, so callers may keep them.
const EnumNameTable& JsonCopyOfProductClass() { return CopyOnFirstUse<ProductClass>(); }
const EnumNameTable& JsonCopyOfPriceType() { return CopyOnFirstUse<PriceType>(); }
const EnumNameTable& JsonCopyOfVolumeCondition() { return CopyOnFirstUse<VolumeCondition>(); }
const EnumNameTable& JsonCopyOfTimeCondition() { return CopyOnFirstUse<TimeCondition>(); }
const EnumNameTable& JsonCopyOfOrderStatus() { return CopyOnFirstUse<OrderStatus>(); }
const EnumNameTable& JsonCopyOfDirection() { return CopyOnFirstUse<Direction>(); }
const EnumNameTable& JsonCopyOfOffset() { return CopyOnFirstUse<Offset>(); }
const EnumNameTable& JsonCopyOfOptionClass() { return CopyOnFirstUse<OptionClass>(); }
const EnumNameTable& JsonCopyOfExerciseType() { return CopyOnFirstUse<ExerciseType>(); }

}  // namespace LxKit2
