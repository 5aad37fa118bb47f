/*
 * Checks the enum name tables that turn small integer codes into names and back. One parameterised
 * suite runs each of the nine byte-coded tables against four things: its expected rows in code
 * order, a JSON copy returned by a function, lookups in both directions, and the empty name for an
 * unlisted code. Further cases pin EnumCode to an exact, case-sensitive match that falls back to
 * zero, and EnumName to the empty string for codes with no row. The three security tables use
 * 32-bit codes, and each call builds a fresh one, so an edit to one returned table never reaches
 * the next caller.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/enum_tables.h"

namespace {

using LxKit2::EnumNameTable;
using LxKit2::SecurityEnumNameTable;

// One table under test. name labels the test instance, table is the table under test, json_copy
// yields a second table that must hold the same rows, and rows lists every expected (code, name)
// pair in ascending code order.
struct TableRows {
  const char* name;
  const EnumNameTable& table;
  const EnumNameTable& (*json_copy)();
  std::vector<std::pair<int, std::string>> rows;
};

// Built once, on first use, and returned by reference. OrderStatus, OptionClass and ExerciseType
// start at code 1, so those tables have no row for 0.
const std::vector<TableRows>& AllTables() {
  static const std::vector<TableRows> tables{
      {"ProductClass", LxKit2::ProductClass, LxKit2::JsonCopyOfProductClass,
       {{0, "CONT"}, {1, "FUTURE"}, {2, "OPTION"}, {3, "COMBINE"}, {4, "INDEX"}, {5, "SPOT"}, {6, "STOCK"},
        {7, "BOND"}, {8, "FUND"}}},
      {"PriceType", LxKit2::PriceType, LxKit2::JsonCopyOfPriceType,
       {{0, "INVALID"}, {1, "LIMIT"}, {2, "BEST"}, {3, "FIVELEVEL"}, {4, "ANY"}}},
      {"VolumeCondition", LxKit2::VolumeCondition, LxKit2::JsonCopyOfVolumeCondition,
       {{0, "INVALID"}, {1, "ANY"}, {2, "MIN"}, {3, "ALL"}}},
      {"TimeCondition", LxKit2::TimeCondition, LxKit2::JsonCopyOfTimeCondition,
       {{0, "INVALID"}, {1, "IOC"}, {2, "GFS"}, {3, "GFD"}, {4, "GTD"}, {5, "GTC"}, {6, "GFA"}}},
      {"OrderStatus", LxKit2::OrderStatus, LxKit2::JsonCopyOfOrderStatus, {{1, "ALIVE"}, {2, "FINISHED"}}},
      {"Direction", LxKit2::Direction, LxKit2::JsonCopyOfDirection, {{0, "INVALID"}, {1, "BUY"}, {2, "SELL"}}},
      {"Offset", LxKit2::Offset, LxKit2::JsonCopyOfOffset,
       {{0, "INVALID"}, {1, "OPEN"}, {2, "CLOSE"}, {3, "CLOSETODAY"}, {4, "CLOSEYESTERDAY"}, {5, "OPENANDCLOSE"},
        {6, "CLOSEANDOPEN"}}},
      {"OptionClass", LxKit2::OptionClass, LxKit2::JsonCopyOfOptionClass, {{1, "CALL"}, {2, "PUT"}}},
      {"ExerciseType", LxKit2::ExerciseType, LxKit2::JsonCopyOfExerciseType, {{1, "A"}, {2, "E"}}},
  };
  return tables;
}

// Copies the entries in the table's own iteration order, so comparing the result with the expected
// rows checks both the contents and the order.
std::vector<std::pair<int, std::string>> RowsOf(const EnumNameTable& table) {
  std::vector<std::pair<int, std::string>> rows;
  for (const auto& [code, text] : table) rows.emplace_back(code, text);
  return rows;
}

class EnumTableRowsTest : public testing::TestWithParam<TableRows> {};

TEST_P(EnumTableRowsTest, HoldsExactlyTheRowsInAscendingCodeOrder) {
  EXPECT_EQ(RowsOf(GetParam().table), GetParam().rows);
}

// The copy must match row for row and sit at a different address from the table. A second call
// must return the same object, so the copy is built once and kept.
TEST_P(EnumTableRowsTest, JsonCopyHoldsTheSameRowsAndIsMadeOnce) {
  const EnumNameTable& copy = GetParam().json_copy();
  EXPECT_EQ(RowsOf(copy), GetParam().rows);
  EXPECT_NE(&copy, &GetParam().table);
  EXPECT_EQ(&copy, &GetParam().json_copy());
}

// Codes are cast to uint8_t to match the byte-coded overloads. Each listed name must map back to
// exactly its own code, so no name can appear twice in one table.
TEST_P(EnumTableRowsTest, NameAndCodeAreInverseForEveryRow) {
  for (const auto& [code, text] : GetParam().rows) {
    const auto code8 = static_cast<std::uint8_t>(code);
    EXPECT_EQ(LxKit2::EnumName(GetParam().table, code8), text);
    EXPECT_EQ(LxKit2::EnumCode(GetParam().table, text), code8);
  }
}

// 200 is past every listed code, so the lookup misses and returns the empty name rather than
// failing.
TEST_P(EnumTableRowsTest, UnlistedCodeHasTheEmptyName) {
  EXPECT_EQ(LxKit2::EnumName(GetParam().table, std::uint8_t{200}), "");
}

// Each instance is named after its table, e.g.
// NineTables/EnumTableRowsTest.HoldsExactlyTheRowsInAscendingCodeOrder/Direction.
INSTANTIATE_TEST_SUITE_P(NineTables, EnumTableRowsTest, testing::ValuesIn(AllTables()),
                         [](const testing::TestParamInfo<TableRows>& info) { return std::string(info.param.name); });

struct CodeCase {
  const char* label;
  const EnumNameTable& table;
  std::string text;
  int code;
};

class EnumCodeTest : public testing::TestWithParam<CodeCase> {};

// A miss gives 0, which is also the code of real rows such as INVALID and CONT. A 0 result
// therefore cannot tell an unknown name from those rows.
TEST_P(EnumCodeTest, FindsFirstExactTextOrGivesZero) {
  EXPECT_EQ(LxKit2::EnumCode(GetParam().table, GetParam().text), GetParam().code);
}

// Matching is exact: "buy", "BUY " and the prefix "CLOS" all give 0. "ANY" gives 4 in PriceType
// but 1 in VolumeCondition, because each table is searched on its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnumCodeTest,
    testing::Values(CodeCase{"DirectionBuy", LxKit2::Direction, "BUY", 1},
                    CodeCase{"DirectionLowerCaseBuy", LxKit2::Direction, "buy", 0},
                    CodeCase{"DirectionInvalid", LxKit2::Direction, "INVALID", 0},
                    CodeCase{"DirectionTrailingSpace", LxKit2::Direction, "BUY ", 0},
                    CodeCase{"OffsetCloseToday", LxKit2::Offset, "CLOSETODAY", 3},
                    CodeCase{"OffsetClose", LxKit2::Offset, "CLOSE", 2},
                    CodeCase{"OffsetPrefixOfClose", LxKit2::Offset, "CLOS", 0},
                    CodeCase{"PriceTypeAny", LxKit2::PriceType, "ANY", 4},
                    CodeCase{"VolumeConditionAny", LxKit2::VolumeCondition, "ANY", 1},
                    CodeCase{"ProductClassCont", LxKit2::ProductClass, "CONT", 0},
                    CodeCase{"ProductClassFund", LxKit2::ProductClass, "FUND", 8},
                    CodeCase{"ProductClassUnknown", LxKit2::ProductClass, "WARRANT", 0},
                    CodeCase{"OptionClassPut", LxKit2::OptionClass, "PUT", 2},
                    CodeCase{"OptionClassUnknown", LxKit2::OptionClass, "STRADDLE", 0},
                    CodeCase{"EmptyText", LxKit2::TimeCondition, "", 0}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.label); });

struct NameCase {
  const char* label;
  const EnumNameTable& table;
  int code;
  std::string name;
};

class EnumNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EnumNameTest, GivesTheTextOfTheCode) {
  EXPECT_EQ(LxKit2::EnumName(GetParam().table, static_cast<std::uint8_t>(GetParam().code)), GetParam().name);
}

// OrderStatus and OptionClass start at 1, so code 0 has no name there. Offset ends at 6, so 7 is
// past its last row.
INSTANTIATE_TEST_SUITE_P(Cases, EnumNameTest,
                         testing::Values(NameCase{"ExerciseTypeEuropean", LxKit2::ExerciseType, 2, "E"},
                                         NameCase{"ProductClassContinuous", LxKit2::ProductClass, 0, "CONT"},
                                         NameCase{"OrderStatusHasNoZero", LxKit2::OrderStatus, 0, ""},
                                         NameCase{"OptionClassHasNoZero", LxKit2::OptionClass, 0, ""},
                                         NameCase{"OffsetPastLastRow", LxKit2::Offset, 7, ""}),
                         [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// make returns a fresh table by value; the codes here are 32-bit and start at 0.
struct SecurityTableCase {
  const char* name;
  SecurityEnumNameTable (*make)();
  std::vector<std::pair<std::int32_t, std::string>> rows;
};

class SecurityEnumTableTest : public testing::TestWithParam<SecurityTableCase> {};

TEST_P(SecurityEnumTableTest, HoldsItsRowsAndMapsBothWays) {
  const SecurityEnumNameTable table = GetParam().make();
  std::vector<std::pair<std::int32_t, std::string>> rows(table.begin(), table.end());
  EXPECT_EQ(rows, GetParam().rows);
  for (const auto& [code, text] : GetParam().rows) {
    EXPECT_EQ(LxKit2::EnumName(table, code), text);
    EXPECT_EQ(LxKit2::EnumCode(table, text), code);
  }
  // 2 is past both rows of every security table. INVALID is not one of their names, so it falls
  // back to 0, the same code as BUY, LIMIT and ALIVE.
  EXPECT_EQ(LxKit2::EnumName(table, std::int32_t{2}), "");
  EXPECT_EQ(LxKit2::EnumCode(table, "INVALID"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    ThreeTables, SecurityEnumTableTest,
    testing::Values(SecurityTableCase{"SecurityDirection", LxKit2::SecurityDirection, {{0, "BUY"}, {1, "SELL"}}},
                    SecurityTableCase{"SecurityPriceType", LxKit2::SecurityPriceType, {{0, "LIMIT"}, {1, "ANY"}}},
                    SecurityTableCase{"SecurityOrderStatus", LxKit2::SecurityOrderStatus,
                                      {{0, "ALIVE"}, {1, "FINISHED"}}}),
    [](const testing::TestParamInfo<SecurityTableCase>& info) { return std::string(info.param.name); });

// Plain int arguments, with no cast, resolve against both kinds of table: 2 against the byte-coded
// Direction table and 1 against the 32-bit SecurityOrderStatus table.
TEST(EnumTables, CodeArgumentTakesThePlainIntegerOfACaller) {
  EXPECT_EQ(LxKit2::EnumName(LxKit2::Direction, 2), "SELL");
  EXPECT_EQ(LxKit2::EnumName(LxKit2::SecurityOrderStatus(), 1), "FINISHED");
}

// Erasing code 0 from one returned table leaves a later call's table with both of its rows.
TEST(SecurityEnumTables, EachCallBuildsAFreshTable) {
  SecurityEnumNameTable first = LxKit2::SecurityDirection();
  first.erase(0);
  EXPECT_EQ(LxKit2::SecurityDirection().size(), 2u);
}

}  // namespace
