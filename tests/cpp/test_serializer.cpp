/*
 * Checks a JSON mapper built on tidy_marshal::Serializer through a test-local SampleMapper, whose
 * DefineStruct overloads list the fields of each test record. Load cases parse a text, call
 * BeginLoad and then DefineStruct directly, and compare three things with the case's expectation:
 * the resulting record, the Incomplete flag and any std::invalid_argument message. Records are
 * compared through their saved text, so those comparisons rely on Save and ToString. Further
 * groups cover non-object roots, the saved text format, how doubles are spelled, load entry
 * points, wrong-typed and deeply nested input, and HttpPackageSerializer, which reads a record
 * under a broker-id key.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/http_package_serializer.h"
#include "foundation/serializer.h"

namespace {

// Stands for any NaN in expectations; saved text writes NaN as "-", so text comparison treats all
// NaNs as equal.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Saved as bare Infinity, which Load then refuses, as the double rule and read-back tests show.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Serves as a shared table for ProcessDirectionStatic and as a caller's table for ProcessEnum on
// side; saving a code that is not in a table gives an empty text.
const std::map<std::uint8_t, std::string> kDirectionNames{{0, "INVALID"}, {1, "BUY"}, {2, "SELL"}};
// CLOSE is a prefix of CLOSETODAY and CLOSEYESTERDAY, so StaticOffsetLongerText checks that a text
// matches as a whole rather than by prefix.
const std::map<std::uint8_t, std::string> kOffsetNames{
    {0, "INVALID"}, {1, "OPEN"}, {2, "CLOSE"}, {3, "CLOSETODAY"}, {4, "CLOSEYESTERDAY"}};
// Keyed by 32-bit codes, so ProcessEnum is exercised on a wider integer than the 8-bit direction
// codes.
const std::map<std::int32_t, std::string> kStatusNames{{0, "ALIVE"}, {1, "FINISHED"}};

// Members default to zero, so a partially loaded element keeps zeros: [{"price":1},{"volume":2}]
// gives {1.0,0} and {0.0,2}.
struct Leg {
  double price = 0.0;
  std::int32_t volume = 0;
};

// One field of every kind the mapping knows, each starting from a value that
// no test case loads, so "unchanged" is visible.
struct Sample {
  // Each starting value here differs from what any load case writes, so a value that was not taken
  // shows up in the saved-text comparison.
  std::int32_t count = 11;
  std::int64_t total = 22;
  double price = 3.5;
  float ratio = 0.5f;
  bool active = false;
  std::string name = "old";
  gxlib::NString exchange{"OLD"};
  std::vector<std::string> tags{"t"};
  Leg leg{1.0, 1};
  // Starts empty; a loaded list replaces it, and each element starts from Leg's defaults.
  std::vector<Leg> legs{};
  std::map<std::string, double> scores{{"k", 1.0}};
  std::map<std::int32_t, std::string> labels{};
  std::uint8_t direction = 1;  // shared name table
  std::uint8_t offset = 1;     // shared name table
  std::uint8_t side = 1;       // caller's table
  std::int32_t status = 0;     // caller's table, 32 bits
};

// The named caller-table forms use the keys "direction" and "offset".
struct CallerCodes {
  std::uint8_t direction = 1;
  std::uint8_t offset = 1;
};

// A single double, so its saved text shows how one value is spelled.
struct Scalar {
  double value = 0.0;
};

// Passes itself as the template argument, so the base can reach the DefineStruct overload for each
// record type, including Leg inside Sample.
class SampleMapper : public tidy_marshal::Serializer<SampleMapper> {
 public:
  // The same body runs for load and save; the call order here is the key order of the saved text,
  // as MembersInCallOrderCompact checks.
  void DefineStruct(Sample& r) {
    Process(r.count, "count");
    Process(r.total, "total");
    Process(r.price, "price");
    Process(r.ratio, "ratio");
    Process(r.active, "active");
    Process(r.name, "name");
    Process(r.exchange, "exchange");
    Process(r.tags, "tags");
    Process(r.leg, "leg");
    Process(r.legs, "legs");
    Process(r.scores, "scores");
    Process(r.labels, "labels");
    // The static forms take no key, yet the cases show them using "direction" and "offset"; an
    // unknown text is ignored, while a non-text sets the incomplete flag.
    ProcessDirectionStatic(r.direction, kDirectionNames);
    ProcessOffsetStatic(r.offset, kOffsetNames);
    // ProcessEnum names its key; an unknown text throws kEnumMatchFailed and a non-text throws
    // kExpectedString.
    ProcessEnum(r.side, "side", kDirectionNames);
    ProcessEnum(r.status, "status", kStatusNames);
  }
  void DefineStruct(Leg& r) {
    Process(r.price, "price");
    Process(r.volume, "volume");
  }
  // Unlike the static forms, an unknown text here throws "enum match failed".
  void DefineStruct(CallerCodes& r) {
    ProcessDirection(r.direction, kDirectionNames);
    ProcessOffset(r.offset, kOffsetNames);
  }
  void DefineStruct(Scalar& r) { Process(r.value, "value"); }
};

// Each call uses a fresh mapper, so earlier saves cannot leak into the text; a ToString failure
// counts as a test failure, but the text is still returned.
template <class R>
std::string SavedText(R record) {
  SampleMapper mapper;
  mapper.Save(record);
  std::string text;
  EXPECT_TRUE(mapper.ToString(text));
  return text;
}

// The message of the std::invalid_argument that `action` threw, "" for none.
template <class Action>
std::string ThrownText(Action&& action) {
  // Only std::invalid_argument is caught; any other exception escapes and fails the test.
  try {
    action();
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

// ---- load rules -----------------------------------------------------------

struct LoadCase {
  std::string name;
  std::string json;
  std::function<void(Sample&)> change;  // turns the starting record into the expected one
  // Expected value of mapper.Incomplete() after DefineStruct.
  bool incomplete = false;
  // Expected exception message; empty when nothing should be thrown.
  std::string error;
};

// Leaves the expected record at the defaults, meaning the load must change nothing.
void NoChange(Sample&) {}

// Makes one case per Sample key, each with a lone null member: the field keeps its starting value
// and the flag is set. For example, "count" gives the case NullKeeps_count with the text
// {"count":null}.
std::vector<LoadCase> NullMemberCases() {
  std::vector<LoadCase> cases;
  for (const char* key : {"count", "total", "price", "ratio", "active", "name", "exchange", "tags", "leg",
                          "legs", "scores", "labels", "direction", "offset", "side", "status"}) {
    cases.push_back({std::string("NullKeeps_") + key, std::string(R"({")") + key + R"(":null})", NoChange, true, ""});
  }
  return cases;
}

// Messages the mapper throws; the caller-code cases below spell two of them out as literal text
// instead.
const std::string kNumber = tidy_marshal::kExpectedNumber;
const std::string kString = tidy_marshal::kExpectedString;
const std::string kBoolean = tidy_marshal::kExpectedBoolean;
const std::string kEnum = tidy_marshal::kEnumMatchFailed;

// Worked numbers for the 32-bit rules. 4294967297 is 2^32+1, so it keeps the low bits and gives 1.
// 3000000000 minus 2^32 gives -1294967296. All 64 bits set gives -1. Fractions are cut toward
// zero, so -2.9 gives -2. Int64Plain uses 2^53+1, which no double can hold, so it checks that
// integers are not routed through double. 1e300 fits neither width and only sets the flag, while
// texts, booleans and containers throw for 64 bits.
std::vector<LoadCase> ValueCases() {
  // For a repeated key the first value wins. A text list is sized from the array before it is
  // filled, so an element that throws leaves it and later elements empty; a map key is inserted
  // before its value throws. A list of records sets the flag from its last element alone and
  // clears a flag set earlier. A non-object nested record is skipped without the flag, and integer
  // map keys that are not whole numbers ("zz", "3a") are skipped with it.
  return {
      {"AbsentMembersKeepAll", "{}", NoChange, false, ""},
      {"UnknownMembersIgnored", R"({"other":1})", NoChange, false, ""},
      {"FirstOfRepeatedMember", R"({"count":1,"count":2})", [](Sample& r) { r.count = 1; }, false, ""},
      // 32-bit integers: low 32 bits of any number, nothing from anything else
      {"Int32Plain", R"({"count":7})", [](Sample& r) { r.count = 7; }, false, ""},
      {"Int32Negative", R"({"count":-1})", [](Sample& r) { r.count = -1; }, false, ""},
      {"Int32Low32Bits", R"({"count":4294967297})", [](Sample& r) { r.count = 1; }, false, ""},
      {"Int32Wraps", R"({"count":3000000000})", [](Sample& r) { r.count = -1294967296; }, false, ""},
      {"Int32FromUint64Max", R"({"count":18446744073709551615})", [](Sample& r) { r.count = -1; }, false, ""},
      {"Int32CutsFraction", R"({"count":2.9})", [](Sample& r) { r.count = 2; }, false, ""},
      {"Int32CutsNegativeFraction", R"({"count":-2.9})", [](Sample& r) { r.count = -2; }, false, ""},
      {"Int32HugeDoubleNotTaken", R"({"count":1e300})", NoChange, true, ""},
      {"Int32DigitsTextNotTaken", R"({"count":"12"})", NoChange, true, ""},
      {"Int32BoolNotTaken", R"({"count":true})", NoChange, true, ""},
      {"Int32ArrayNotTaken", R"({"count":[1]})", NoChange, true, ""},
      {"Int32ObjectNotTaken", R"({"count":{}})", NoChange, true, ""},
      // 64-bit integers: any number, else an error
      {"Int64Plain", R"({"total":9007199254740993})", [](Sample& r) { r.total = 9007199254740993; }, false, ""},
      {"Int64Minimum", R"({"total":-9223372036854775808})",
       [](Sample& r) { r.total = std::numeric_limits<std::int64_t>::min(); }, false, ""},
      {"Int64FromUint64Max", R"({"total":18446744073709551615})", [](Sample& r) { r.total = -1; }, false, ""},
      {"Int64FromExponent", R"({"total":1.5e3})", [](Sample& r) { r.total = 1500; }, false, ""},
      {"Int64HugeDoubleNotTaken", R"({"total":1e300})", NoChange, true, ""},
      {"Int64DigitsTextThrows", R"({"total":"12"})", NoChange, false, kNumber},
      {"Int64BoolThrows", R"({"total":true})", NoChange, false, kNumber},
      {"Int64ArrayThrows", R"({"total":[]})", NoChange, false, kNumber},
      {"Int64ObjectThrows", R"({"total":{}})", NoChange, false, kNumber},
      // doubles: any number kind, NaN from anything else, the flag untouched
      {"DoublePlain", R"({"price":0.1})", [](Sample& r) { r.price = 0.1; }, false, ""},
      {"DoubleFromInt", R"({"price":-5})", [](Sample& r) { r.price = -5.0; }, false, ""},
      {"DoubleFromUint64", R"({"price":18446744073709551615})",
       [](Sample& r) { r.price = 18446744073709551615.0; }, false, ""},
      {"DoubleFromDashIsNan", R"({"price":"-"})", [](Sample& r) { r.price = kNan; }, false, ""},
      {"DoubleFromNumberTextIsNan", R"({"price":"1.5"})", [](Sample& r) { r.price = kNan; }, false, ""},
      {"DoubleFromTrueIsNan", R"({"price":true})", [](Sample& r) { r.price = kNan; }, false, ""},
      {"DoubleFromObjectIsNan", R"({"price":{}})", [](Sample& r) { r.price = kNan; }, false, ""},
      {"DoubleFromArrayIsNan", R"({"price":[1]})", [](Sample& r) { r.price = kNan; }, false, ""},
      {"FloatPlain", R"({"ratio":0.25})", [](Sample& r) { r.ratio = 0.25f; }, false, ""},
      {"FloatFromTextIsNan", R"({"ratio":"x"})",
       [](Sample& r) { r.ratio = std::numeric_limits<float>::quiet_NaN(); }, false, ""},
      // booleans
      {"BoolPlain", R"({"active":true})", [](Sample& r) { r.active = true; }, false, ""},
      {"BoolFromNumberThrows", R"({"active":1})", NoChange, false, kBoolean},
      {"BoolFromTextThrows", R"({"active":"true"})", NoChange, false, kBoolean},
      // texts end at their first zero byte
      {"TextPlain", R"({"name":"abc"})", [](Sample& r) { r.name = "abc"; }, false, ""},
      {"TextEmpty", R"({"name":""})", [](Sample& r) { r.name = ""; }, false, ""},
      {"TextUpToZeroByte", R"({"name":"a\u0000b"})", [](Sample& r) { r.name = "a"; }, false, ""},
      {"TextFromNumberThrows", R"({"name":5})", NoChange, false, kString},
      {"TextFromObjectThrows", R"({"name":{}})", NoChange, false, kString},
      {"TextFromBoolThrows", R"({"name":false})", NoChange, false, kString},
      {"EngineTextPlain", R"({"exchange":"SHFE"})", [](Sample& r) { r.exchange = gxlib::NString("SHFE"); }, false,
       ""},
      {"EngineTextFromNumberThrows", R"({"exchange":1})", NoChange, false, kString},
      // lists of texts: null elements are empty texts
      {"TextListWithNull", R"({"tags":["a",null,"c"]})", [](Sample& r) { r.tags = {"a", "", "c"}; }, false, ""},
      {"TextListEmpty", R"({"tags":[]})", [](Sample& r) { r.tags.clear(); }, false, ""},
      {"TextListFromTextNotTaken", R"({"tags":"x"})", NoChange, true, ""},
      {"TextListFromObjectNotTaken", R"({"tags":{"a":1}})", NoChange, true, ""},
      {"TextListNumberElementThrows", R"({"tags":["a",1,"c"]})", [](Sample& r) { r.tags = {"a", "", ""}; }, false,
       kString},
      {"TextListArrayElementThrows", R"({"tags":[["b"]]})", [](Sample& r) { r.tags = {""}; }, false, kString},
      // nested records
      {"NestedPartial", R"({"leg":{"price":2.5}})", [](Sample& r) { r.leg.price = 2.5; }, false, ""},
      {"NestedNullMemberFlagsOuter", R"({"leg":{"price":null}})", NoChange, true, ""},
      {"NestedKeepsOuterFlag", R"({"count":null,"leg":{"price":2}})", [](Sample& r) { r.leg.price = 2.0; }, true,
       ""},
      {"NestedNotObjectIgnored", R"({"leg":5})", NoChange, false, ""},
      {"NestedArrayIgnored", R"({"leg":[{"price":2}]})", NoChange, false, ""},
      {"NestedWrongInt32Flags", R"({"leg":{"volume":"x"}})", NoChange, true, ""},
      // vectors of records: the flag tells of the last element only
      {"RecordList", R"({"legs":[{"price":1},{"volume":2}]})", [](Sample& r) { r.legs = {{1.0, 0}, {0.0, 2}}; },
       false, ""},
      {"RecordListLastIncomplete", R"({"legs":[{"price":1},{"price":null}]})",
       [](Sample& r) { r.legs = {{1.0, 0}, {0.0, 0}}; }, true, ""},
      {"RecordListEarlierIncompleteForgotten", R"({"legs":[{"price":null},{"price":1}]})",
       [](Sample& r) { r.legs = {{0.0, 0}, {1.0, 0}}; }, false, ""},
      {"RecordListClearsEarlierFlag", R"({"count":null,"legs":[{"price":1}]})",
       [](Sample& r) { r.legs = {{1.0, 0}}; }, false, ""},
      {"RecordListOddElements", R"({"legs":[5,"x",[]]})", [](Sample& r) { r.legs.resize(3); }, false, ""},
      {"RecordListFromTextNotTaken", R"({"legs":"x"})", NoChange, true, ""},
      // maps
      {"MapOfDoubles", R"({"scores":{"a":1.5,"b":"-"}})", [](Sample& r) { r.scores = {{"a", 1.5}, {"b", kNan}}; },
       false, ""},
      {"MapNullValueFlags", R"({"scores":{"a":null}})", [](Sample& r) { r.scores = {{"a", 0.0}}; }, true, ""},
      {"MapFromArrayNotTaken", R"({"scores":[1]})", NoChange, true, ""},
      {"MapIntegerKeys", R"({"labels":{"2":"y","1":"x"}})", [](Sample& r) { r.labels = {{1, "x"}, {2, "y"}}; },
       false, ""},
      {"MapBadKeySkipped", R"({"labels":{"1":"x","zz":"y","3a":"z"}})", [](Sample& r) { r.labels = {{1, "x"}}; },
       true, ""},
      {"MapWrongValueThrows", R"({"labels":{"1":5}})", [](Sample& r) { r.labels = {{1, ""}}; }, false, kString},
      // codes over the shared tables: unknown texts ignored, non-texts flagged
      {"StaticDirectionSell", R"({"direction":"SELL"})", [](Sample& r) { r.direction = 2; }, false, ""},
      {"StaticDirectionLowerCaseIgnored", R"({"direction":"sell"})", NoChange, false, ""},
      {"StaticDirectionEmptyIgnored", R"({"direction":""})", NoChange, false, ""},
      {"StaticDirectionNumberNotTaken", R"({"direction":2})", NoChange, true, ""},
      {"StaticDirectionArrayNotTaken", R"({"direction":["SELL"]})", NoChange, true, ""},
      {"StaticOffsetExactText", R"({"offset":"CLOSE"})", [](Sample& r) { r.offset = 2; }, false, ""},
      {"StaticOffsetLongerText", R"({"offset":"CLOSETODAY"})", [](Sample& r) { r.offset = 3; }, false, ""},
      // codes over a caller's table: unknown texts are errors
      {"CallerTableSell", R"({"side":"SELL"})", [](Sample& r) { r.side = 2; }, false, ""},
      {"CallerTableLowerCaseThrows", R"({"side":"sell"})", NoChange, false, kEnum},
      {"CallerTableNumberThrows", R"({"side":2})", NoChange, false, kString},
      {"CallerTable32Finished", R"({"status":"FINISHED"})", [](Sample& r) { r.status = 1; }, false, ""},
      {"CallerTable32UnknownThrows", R"({"status":"DONE"})", NoChange, false, kEnum},
      {"CallerTable32NumberThrows", R"({"status":1})", NoChange, false, kString},
  };
}

// Value cases come first, then the null cases; every name must be unique because names become test
// names.
std::vector<LoadCase> AllLoadCases() {
  std::vector<LoadCase> cases = ValueCases();
  for (LoadCase& null_case : NullMemberCases()) cases.push_back(std::move(null_case));
  return cases;
}

// Lets gtest print a failing case as its JSON text rather than as the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.json; }

class SerializerLoadRule : public testing::TestWithParam<LoadCase> {};

TEST_P(SerializerLoadRule, FieldFlagAndErrorAsRuled) {
  const LoadCase& c = GetParam();
  Sample loaded;
  Sample expected;
  // The expected record is the default one after the case's change is applied.
  c.change(expected);

  SampleMapper mapper;
  ASSERT_TRUE(mapper.Load(c.json)) << c.json;
  // DefineStruct is called directly after BeginLoad so the thrown message reaches the test,
  // whereas ToVar reports an error only as false.
  mapper.BeginLoad();
  EXPECT_EQ(ThrownText([&] { mapper.DefineStruct(loaded); }), c.error);
  // Compared through the saved text, where NaN equals NaN.
  EXPECT_EQ(SavedText(loaded), SavedText(expected));
  // Read after both SavedText calls, which use their own mappers and so cannot affect this one's
  // flag.
  EXPECT_EQ(mapper.Incomplete(), c.incomplete);
}

// gtest needs these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, SerializerLoadRule, testing::ValuesIn(AllLoadCases()),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// ---- the named caller-table forms ----------------------------------------

struct CallerCodeCase {
  const char* json;
  std::uint8_t direction;
  std::uint8_t offset;
  // Expected message, written out as literal text rather than through the tidy_marshal constants.
  const char* error;
};

class SerializerCallerCodes : public testing::TestWithParam<CallerCodeCase> {};

TEST_P(SerializerCallerCodes, LoadByKeyDirectionAndOffset) {
  const CallerCodeCase& c = GetParam();
  SampleMapper mapper;
  ASSERT_TRUE(mapper.Load(c.json));
  mapper.BeginLoad();
  CallerCodes codes;
  // A throw ends DefineStruct, so later fields keep their defaults: in the "sell" case, offset
  // stays 1 even though "CLOSE" is valid.
  EXPECT_EQ(ThrownText([&] { mapper.DefineStruct(codes); }), c.error);
  EXPECT_EQ(codes.direction, c.direction);
  EXPECT_EQ(codes.offset, c.offset);
}

// In the last case the root is an array, so nothing is read, both codes stay 1 and nothing is
// thrown.
INSTANTIATE_TEST_SUITE_P(Cases, SerializerCallerCodes,
                         testing::Values(CallerCodeCase{R"({"direction":"SELL","offset":"CLOSE"})", 2, 2, ""},
                                         CallerCodeCase{R"({"direction":"sell","offset":"CLOSE"})", 1, 1,
                                                        "enum match failed"},
                                         CallerCodeCase{R"({"direction":"BUY","offset":3})", 1, 1,
                                                        "type dismatch, expected: string"},
                                         CallerCodeCase{R"([{"direction":"SELL"}])", 1, 1, ""}));

TEST(SerializerCallerCodesSave, KeysAndUnknownCodeAsEmptyText) {
  // Code 3 is CLOSETODAY; codes 9 and 200 are in no table and are written as empty texts.
  EXPECT_EQ(SavedText(CallerCodes{2, 3}), R"({"direction":"SELL","offset":"CLOSETODAY"})");
  EXPECT_EQ(SavedText(CallerCodes{9, 200}), R"({"direction":"","offset":""})");
}

// ---- roots that are no object ---------------------------------------------

class SerializerNonObjectRoot : public testing::TestWithParam<const char*> {};

TEST_P(SerializerNonObjectRoot, LoadDoesNothing) {
  SampleMapper mapper;
  // The result is ignored because some inputs ("5", "null") parse and others don't; either way the
  // document is not an object.
  mapper.Load(GetParam());
  EXPECT_FALSE(mapper.JsonDocument().IsObject());
  Sample loaded;
  // With a non-object root, ToVar reports success, sets no flag and leaves every field at its
  // default.
  EXPECT_TRUE(mapper.ToVar(loaded));
  EXPECT_FALSE(mapper.Incomplete());
  EXPECT_EQ(SavedText(loaded), SavedText(Sample{}));
}

// Named by hand: a value that is not plain text (the byte-order mark) would
// otherwise become a garbled test name in ctest's report.
constexpr const char* kRootNames[] = {"List",     "Number",   "Text",          "Null",    "True",
                                      "Empty",    "Unclosed", "NotJson",       "Trailing", "ByteOrderMark"};

// Names come from kRootNames by index, so both lists must keep the same order and length.
INSTANTIATE_TEST_SUITE_P(Roots, SerializerNonObjectRoot,
                         testing::Values(R"([{"count":5}])", "5", R"("count")", "null", "true", "", "{",
                                         "not json", R"({"count":5} trailing)", "\xEF\xBB\xBF[1]"),
                         [](const testing::TestParamInfo<const char*>& info) { return kRootNames[info.index]; });

// ---- saving ---------------------------------------------------------------

Sample FilledSample() {
  // Each value hits a writing rule: NaN becomes "-", a float not exact in double, characters that
  // need escaping, negative zero in a map, an unlisted offset 99 written as "", and side 0 named
  // INVALID.
  Sample r;
  r.count = -7;
  r.total = 1700000000000000000;
  r.price = kNan;
  r.ratio = 0.1f;
  r.active = true;
  r.name = "a\"b\\c\n";
  r.exchange = gxlib::NString("SHFE");
  r.tags = {"LX", ""};
  r.leg = {2.5, 3};
  r.legs = {{1.0, 1}, {kNan, 2}};
  r.scores = {{"b", 2.0}, {"a", -0.0}};
  r.labels = {{10, "ten"}, {-1, "minus"}};
  r.direction = 2;
  r.offset = 99;
  r.side = 0;
  r.status = 1;
  return r;
}

TEST(SerializerSave, MembersInCallOrderCompact) {
  // There are no spaces, and map keys come in std::map order ("a" before "b", -1 before 10). 0.1f
  // widened to double prints as 0.10000000149011612.
  EXPECT_EQ(SavedText(FilledSample()),
            R"({"count":-7,"total":1700000000000000000,"price":"-","ratio":0.10000000149011612,"active":true,)"
            R"("name":"a\"b\\c\n","exchange":"SHFE","tags":["LX",""],"leg":{"price":2.5,"volume":3},)"
            R"("legs":[{"price":1.0,"volume":1},{"price":"-","volume":2}],"scores":{"a":-0.0,"b":2.0},)"
            R"("labels":{"-1":"minus","10":"ten"},"direction":"SELL","offset":"","side":"INVALID",)"
            R"("status":"FINISHED"})");
}

TEST(SerializerSave, RoundTripRestoresRecord) {
  const Sample original = FilledSample();
  SampleMapper mapper;
  Sample copy = original;
  mapper.Save(copy);
  std::string text;
  ASSERT_TRUE(mapper.ToString(text));

  SampleMapper reader;
  ASSERT_TRUE(reader.Load(text));
  Sample loaded;
  // Preset to three elements, so the test shows that a load replaces the list instead of appending
  // to it or keeping extra elements.
  loaded.tags = {"x", "y", "z"};
  ASSERT_TRUE(reader.ToVar(loaded));
  // Checked directly because text comparison alone cannot tell a NaN from a field that still holds
  // "-".
  EXPECT_TRUE(std::isnan(loaded.price));
  EXPECT_TRUE(std::isnan(loaded.legs[1].price));
  // The unlisted offset code 99 went out as "" and is ignored on the way back.
  Sample expected = original;
  expected.offset = Sample{}.offset;
  EXPECT_EQ(SavedText(loaded), SavedText(expected));
}

TEST(SerializerSave, SaveStartsFromEmptyRoot) {
  SampleMapper mapper;
  Scalar first{1.0};
  // Each Save starts from an empty root, so only the second record appears in the text.
  mapper.Save(first);
  Scalar second{2.0};
  mapper.Save(second);
  std::string text;
  ASSERT_TRUE(mapper.ToString(text));
  EXPECT_EQ(text, R"({"value":2.0})");
}

TEST(SerializerSave, ArrayRootOfRecords) {
  SampleMapper mapper;
  std::vector<Leg> legs{{1.0, 2}, {kNan, 0}};
  // SaveArray writes a top-level array; reading it back uses BeginLoad and Convert on the whole
  // document.
  mapper.SaveArray(legs);
  std::string text;
  ASSERT_TRUE(mapper.ToString(text));
  EXPECT_EQ(text, R"([{"price":1.0,"volume":2},{"price":"-","volume":0}])");

  SampleMapper reader;
  ASSERT_TRUE(reader.Load(text));
  std::vector<Leg> loaded;
  reader.BeginLoad();
  reader.Convert(loaded, reader.JsonDocument());
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].volume, 2);
  EXPECT_TRUE(std::isnan(loaded[1].price));
}

struct DoubleCase {
  double value;
  const char* text;
};

class SerializerDoubleRule : public testing::TestWithParam<DoubleCase> {};

TEST_P(SerializerDoubleRule, WrittenAs) {
  EXPECT_EQ(SavedText(Scalar{GetParam().value}), std::string(R"({"value":)") + GetParam().text + "}");
}

// Whole numbers keep ".0", large values use exponent form (1e21), and other values print in
// shortest round-trip form. NaN of any sign or payload becomes "-", and infinities become bare
// Infinity and -Infinity.
INSTANTIATE_TEST_SUITE_P(
    Values, SerializerDoubleRule,
    testing::Values(DoubleCase{0.1, "0.1"}, DoubleCase{1.0, "1.0"}, DoubleCase{1e21, "1e21"},
                    DoubleCase{-0.0, "-0.0"}, DoubleCase{123456.789, "123456.789"},
                    DoubleCase{5e-324, "5e-324"}, DoubleCase{1.7976931348623157e308, "1.7976931348623157e308"},
                    DoubleCase{kNan, R"("-")"}, DoubleCase{-kNan, R"("-")"},
                    DoubleCase{std::nan("12345"), R"("-")"}, DoubleCase{kInfinity, "Infinity"},
                    DoubleCase{-kInfinity, "-Infinity"}));

TEST(SerializerDoubleRuleRead, NanTextReadsBackAsNanAndInfinityIsRefused) {
  SampleMapper mapper;
  // The "-" that NaN is saved as reads back as NaN, because a double loaded from a non-number
  // becomes NaN.
  ASSERT_TRUE(mapper.Load(SavedText(Scalar{kNan})));
  Scalar loaded{1.0};
  ASSERT_TRUE(mapper.ToVar(loaded));
  EXPECT_TRUE(std::isnan(loaded.value));

  // The Infinity text fails to load, and the document is left null.
  EXPECT_FALSE(mapper.Load(SavedText(Scalar{kInfinity})));
  EXPECT_TRUE(mapper.JsonDocument().IsNull());
}

// ---- load entries ---------------------------------------------------------

TEST(SerializerLoadEntry, ByteOrderMarkSkipped) {
  SampleMapper mapper;
  // A leading byte-order mark is skipped before parsing.
  ASSERT_TRUE(mapper.Load("\xEF\xBB\xBF{\"count\":5}"));
  Sample loaded;
  ASSERT_TRUE(mapper.ToVar(loaded));
  EXPECT_EQ(loaded.count, 5);
}

TEST(SerializerLoadEntry, ToVarFromGivenValue) {
  SampleMapper mapper;
  ASSERT_TRUE(mapper.Load(R"({"inner":{"count":4}})"));
  Sample loaded;
  // ToVar can read from any value, here the object under "inner" rather than the root.
  ASSERT_TRUE(mapper.ToVar(loaded, mapper.JsonDocument()["inner"]));
  EXPECT_EQ(loaded.count, 4);
}

TEST(SerializerLoadEntry, ToVarFalseKeepsFieldsReadBeforeTheError) {
  SampleMapper mapper;
  ASSERT_TRUE(mapper.Load(R"({"count":5,"total":"x","price":9})"));
  Sample loaded;
  // "total":"x" throws kExpectedNumber. Fields are read in DefineStruct order, so count was
  // already set and price, which comes after, keeps 3.5.
  EXPECT_FALSE(mapper.ToVar(loaded));
  EXPECT_EQ(loaded.count, 5);
  EXPECT_EQ(loaded.price, Sample{}.price);
}

TEST(SerializerLoadEntry, NullTextIsNoDocument) {
  SampleMapper mapper;
  // A null text is rejected and leaves a null document rather than a stale one.
  EXPECT_FALSE(mapper.Load(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(mapper.JsonDocument().IsNull());
}

// ---- hostile input --------------------------------------------------------

// Only the documented errors may come out; an assertion inside the JSON
// library would abort the whole test binary.
const std::vector<std::string> kHostileValues{
    R"("12")", R"("-")", "[]", R"([1,"a",null,{}])", "{}", R"({"a":{"b":[]}})", "true", "-0", "1e308",
    "-1e308", "0.5", "123456789012345678901234567890", "18446744073709551616", "-9223372036854775809",
    R"("\u0000")", R"(["\u0000x"])", R"({"1":{"2":null}})", R"({"":""})"};
// The same keys as NullMemberCases, one for each Sample field.
const std::vector<std::string> kSampleKeys{"count", "total",  "price",  "ratio",     "active", "name",
                                           "exchange", "tags", "leg",   "legs",      "scores", "labels",
                                           "direction", "offset", "side", "status"};

// Places each of 18 values in four spots for each of 16 keys, 1152 parses in all: as the bare
// member, wrapped in an array, as both Leg members and inside legs. Each message must be one of
// the documented ones.
TEST(SerializerHostile, WrongTypesEverywhereOnlyDocumentedErrors) {
  // The empty text stands for a load that threw nothing.
  const std::vector<std::string> documented{"", tidy_marshal::kExpectedString, tidy_marshal::kExpectedNumber,
                                            tidy_marshal::kExpectedBoolean, tidy_marshal::kEnumMatchFailed};
  for (const std::string& key : kSampleKeys) {
    for (const std::string& value : kHostileValues) {
      for (const std::string& json : {"{\"" + key + "\":" + value + "}",
                                      "{\"" + key + "\":[" + value + "]}",
                                      "{\"leg\":{\"price\":" + value + ",\"volume\":" + value + "}}",
                                      "{\"legs\":[" + value + ",{\"volume\":" + value + "}]}"}) {
        SampleMapper mapper;
        ASSERT_TRUE(mapper.Load(json)) << json;
        mapper.BeginLoad();
        Sample loaded;
        std::string error;
        try {
          mapper.DefineStruct(loaded);
        } catch (const std::invalid_argument& thrown) {
          error = thrown.what();
        }
        EXPECT_NE(std::find(documented.begin(), documented.end(), error), documented.end()) << json;
      }
    }
  }
}

TEST(SerializerHostile, DeepNestingDoesNotExhaustStack) {
  const std::size_t depth = 1'000'000;
  SampleMapper mapper;
  // A million unclosed brackets must fail to parse without overflowing the stack.
  EXPECT_FALSE(mapper.Load(std::string(depth, '[')));

  // A million nested empty arrays under tags, which parse.
  const std::string nested = "{\"tags\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  ASSERT_TRUE(mapper.Load(nested));
  Sample loaded;
  // The outer array has one element, itself an array, so it throws kExpectedString and leaves
  // {""}, as TextListArrayElementThrows expects.
  EXPECT_FALSE(mapper.ToVar(loaded));
  EXPECT_EQ(loaded.tags, std::vector<std::string>{""});
}

TEST(SerializerHostile, NumberBeyondDoubleIsNoDocument) {
  SampleMapper mapper;
  // 1e400 is beyond the range of double, so the text is not loaded; ToVar then succeeds and
  // changes nothing.
  EXPECT_FALSE(mapper.Load(R"({"price":1e400})"));
  Sample loaded;
  EXPECT_TRUE(mapper.ToVar(loaded));
  EXPECT_EQ(loaded.price, Sample{}.price);
}

// ---- broker package -------------------------------------------------------

struct BrokerCase {
  const char* name;
  std::string text;
  bool loaded;
  std::vector<std::string> category;
  std::string url;
};

void PrintTo(const BrokerCase& c, std::ostream* out) { *out << c.text; }

class BrokerPackageLoad : public testing::TestWithParam<BrokerCase> {};

TEST_P(BrokerPackageLoad, RecordAsRuled) {
  const BrokerCase& c = GetParam();
  // The id given here is the key under which the package is read.
  HttpPackageSerializer serializer("9999");
  serializer.Load(c.text);
  BrokerPackage package;
  // Only a wrongly typed member makes ToVar false; text that is not JSON, a missing broker or a
  // non-object broker still loads an empty record.
  EXPECT_EQ(serializer.ToVar(package), c.loaded);
  EXPECT_EQ(package.category, c.category);
  EXPECT_EQ(package.url, c.url);
}

const std::string kFullPackage = R"({"9999":{"category":["LX","CFFEX"],"url":"tcp://127.0.0.1:41205"}})";

// CategoryText skips the text category but still reads url. In CategoryNumberStopsLoad, "LX" is
// set before 7 throws, leaving {"LX",""}. In UrlNumberStopsLoad, category is read before url
// throws.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerPackageLoad,
    testing::Values(
        BrokerCase{"Full", kFullPackage, true, {"LX", "CFFEX"}, "tcp://127.0.0.1:41205"},
        BrokerCase{"ByteOrderMark", "\xEF\xBB\xBF" + kFullPackage, true, {"LX", "CFFEX"}, "tcp://127.0.0.1:41205"},
        BrokerCase{"OtherBrokersIgnored", R"({"1234":{"url":"a"},"9999":{"url":"b"},"x":5})", true, {}, "b"},
        BrokerCase{"NoUrl", R"({"9999":{"category":["LX"]}})", true, {"LX"}, ""},
        BrokerCase{"NullCategoryElement", R"({"9999":{"category":["LX",null,"SHFE"]}})", true, {"LX", "", "SHFE"},
                   ""},
        BrokerCase{"RootArray", R"([{"9999":{"url":"a"}}])", true, {}, ""},
        BrokerCase{"MissingBroker", R"({"1234":{"category":["LX"],"url":"a"}})", true, {}, ""},
        BrokerCase{"NotJson", "<html>404</html>", true, {}, ""},
        BrokerCase{"EmptyBody", "", true, {}, ""},
        BrokerCase{"BrokerNotObject", R"({"9999":"tcp://a"})", true, {}, ""},
        BrokerCase{"BrokerNull", R"({"9999":null})", true, {}, ""},
        BrokerCase{"CategoryText", R"({"9999":{"category":"LX","url":"a"}})", true, {}, "a"},
        BrokerCase{"UrlNumberStopsLoad", R"({"9999":{"category":["LX"],"url":7}})", false, {"LX"}, ""},
        BrokerCase{"CategoryNumberStopsLoad", R"({"9999":{"category":["LX",7],"url":"a"}})", false, {"LX", ""},
                   ""}),
    [](const testing::TestParamInfo<BrokerCase>& info) { return std::string(info.param.name); });

TEST(BrokerPackageSave, MembersInOrder) {
  HttpPackageSerializer serializer("9999");
  BrokerPackage package{{"LX"}, "tcp://a"};
  // Saving writes the package members at the root, without the broker-id wrapper that loading
  // expects.
  serializer.Save(package);
  std::string text;
  ASSERT_TRUE(serializer.ToString(text));
  EXPECT_EQ(text, R"({"category":["LX"],"url":"tcp://a"})");
}

}  // namespace
