// The leaf diff and the pushed patch messages of the web GUI's channels.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "gui/json_diff.h"

namespace LxKit2 {
namespace {

rapidjson::Document Parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

std::string PatchText(const rapidjson::Document& old_document, const rapidjson::Document& new_document) {
  rapidjson::Document patch;
  DiffDocuments(old_document, new_document, patch);
  return patch.IsNull() ? std::string("<none>") : DocumentToString(patch);
}

struct DiffCase {
  const char* name;
  const char* old_text;  // "" for the empty last-sent document
  const char* new_text;
  const char* patch;     // "<none>" when nothing travels
};

class JsonDiffTable : public ::testing::TestWithParam<DiffCase> {};

TEST_P(JsonDiffTable, GivesThePatch) {
  const DiffCase& row = GetParam();
  const rapidjson::Document old_document = *row.old_text ? Parse(row.old_text) : rapidjson::Document();
  EXPECT_EQ(PatchText(old_document, Parse(row.new_text)), row.patch);
}

const DiffCase kDiffCases[] = {
    {"FirstMessageCarriesEveryLeaf", "", R"({"a":1,"b":{"c":"x"},"e":{},"f":[]})", R"({"a":1,"b":{"c":"x"}})"},
    {"UnchangedGivesNothing", R"({"a":1,"b":{"c":"x"}})", R"({"a":1,"b":{"c":"x"}})", "<none>"},
    {"ChangedAndNewLeaves", R"({"a":1,"b":{"c":"x"}})", R"({"a":1,"b":{"c":"y"},"d":[1.5,true]})",
     R"({"b":{"c":"y"},"d":[1.5,true]})"},
    {"SecondElementOnly", R"({"d":[1.5,true]})", R"({"d":[1.5,false]})", R"({"d":[null,false]})"},
    {"StringOfOtherLength", R"({"s":"ab"})", R"({"s":"abc"})", R"({"s":"abc"})"},
    {"StringFromNumber", R"({"s":1})", R"({"s":"1"})", R"({"s":"1"})"},
    {"DoubleBelowTolerance", R"({"x":1.0})", R"({"x":1.0000005})", "<none>"},
    {"DoubleAboveTolerance", R"({"x":1.0})", R"({"x":1.000002})", R"({"x":1.000002})"},
    {"DoubleAgainstOldInteger", R"({"x":1})", R"({"x":1.0})", "<none>"},
    {"DoubleFromString", R"({"x":"1"})", R"({"x":1.0})", R"({"x":1.0})"},
    {"WholeDoubleKeepsItsPoint", "", R"({"x":3.0})", R"({"x":3.0})"},
    {"Int32Changed", R"({"n":1})", R"({"n":2})", R"({"n":2})"},
    {"Int32FromDouble", R"({"n":1.0})", R"({"n":1})", R"({"n":1})"},
    {"Int64Same", R"({"n":1700000000000000000})", R"({"n":1700000000000000000})", "<none>"},
    {"Int64Changed", R"({"n":1700000000000000000})", R"({"n":1700000000000000001})",
     R"({"n":1700000000000000001})"},
    {"TrueFromFalse", R"({"b":false})", R"({"b":true})", R"({"b":true})"},
    {"FalseFromTrue", R"({"b":true})", R"({"b":false})", R"({"b":false})"},
    {"FalseFromOtherKind", R"({"b":"x"})", R"({"b":false})", "<none>"},
    {"TrueFromOtherKind", R"({"b":"x"})", R"({"b":true})", R"({"b":true})"},
    {"NullNeverTravels", "", R"({"a":null,"b":1})", R"({"b":1})"},
    {"HugeUnsignedNeverTravels", "", R"({"u":18446744073709551615,"b":1})", R"({"b":1})"},
    {"RemovedMemberIsSilent", R"({"a":1,"b":2})", R"({"a":1})", "<none>"},
    {"StringToArray", R"({"k":"x"})", R"({"k":["x"]})", R"({"k":["x"]})"},
    {"ArrayToString", R"({"k":["x"]})", R"({"k":"x"})", R"({"k":"x"})"},
    {"DigitNamesStayMembers", "", R"({"snapshots":{"1700000000":{"v":1}},"trade":{"0":{"1":2}}})",
     R"({"snapshots":{"1700000000":{"v":1}},"trade":{"0":{"1":2}}})"},
    {"IndexAgainstObjectOfDigitNames", R"({"d":{"0":1}})", R"({"d":[1]})", R"({"d":[1]})"},
    {"NameAgainstArray", R"({"d":[1]})", R"({"d":{"0":1}})", R"({"d":{"0":1}})"},
    {"RepeatedNameComparedByFirst", "", R"({"a":1,"a":2})", R"({"a":1})"},
};

INSTANTIATE_TEST_SUITE_P(Rows, JsonDiffTable, ::testing::ValuesIn(kDiffCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Documents with numbers that JSON text cannot hold.
rapidjson::Document WithDouble(double value) {
  rapidjson::Document document;
  document.SetObject();
  document.AddMember("x", rapidjson::Value(value), document.GetAllocator());
  return document;
}

struct FloatCase {
  const char* name;
  double old_value;  // NaN in the old column stands for "was NaN"
  double new_value;
  const char* patch;
};

class JsonDiffFloats : public ::testing::TestWithParam<FloatCase> {};

TEST_P(JsonDiffFloats, SendsDashForNotFinite) {
  const FloatCase& row = GetParam();
  EXPECT_EQ(PatchText(WithDouble(row.old_value), WithDouble(row.new_value)), row.patch);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const FloatCase kFloatCases[] = {
    {"BecomesNaN", 1.0, kNaN, R"({"x":"-"})"},
    {"StaysNaN", kNaN, kNaN, "<none>"},
    {"LeavesNaN", kNaN, 2.5, R"({"x":2.5})"},
    {"BecomesInfinite", 1.0, kInf, R"({"x":"-"})"},
    {"StaysInfiniteEveryTime", kInf, kInf, R"({"x":"-"})"},
    {"StaysMinusInfinite", -kInf, -kInf, R"({"x":"-"})"},
};

INSTANTIATE_TEST_SUITE_P(Rows, JsonDiffFloats, ::testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonDiffMessage, WrapsThePatchAndKeepsTheFreshDocument) {
  rapidjson::Document last_sent;
  const auto first = Parse(R"({"a":1,"b":{"c":"x"}})");
  EXPECT_EQ(BuildPatchMessage(last_sent, first), R"({"aid":"rtn_data","data":[{"a":1,"b":{"c":"x"}}]})");
  EXPECT_EQ(BuildPatchMessage(last_sent, first), "");
  const auto second = Parse(R"({"a":1,"b":{"c":"y"},"d":[1.5,true]})");
  EXPECT_EQ(BuildPatchMessage(last_sent, second), R"({"aid":"rtn_data","data":[{"b":{"c":"y"},"d":[1.5,true]}]})");
  EXPECT_EQ(DocumentToString(last_sent), R"({"a":1,"b":{"c":"y"},"d":[1.5,true]})");
}

TEST(JsonDiffMessage, EmptyPatchLeavesTheLastSentDocument) {
  rapidjson::Document last_sent = Parse(R"({"a":1,"b":2})");
  EXPECT_EQ(BuildPatchMessage(last_sent, Parse(R"({"a":1})")), "");
  EXPECT_EQ(DocumentToString(last_sent), R"({"a":1,"b":2})");
}

TEST(JsonDiffLeaves, RootLeafHasTheEmptyPointer) {
  std::vector<JsonPointer> leaves;
  CollectLeafPointers(Parse("5"), {}, leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves.front().empty());
}

}  // namespace
}  // namespace LxKit2
