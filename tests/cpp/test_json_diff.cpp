// The leaf diff and the pushed patch messages of the web GUI's channels.
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "gui/json_diff.h"

namespace LxKit2 {
namespace {

// A parse error fails the test, but the document is still returned so the caller goes on.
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
  // An empty old_text gives a default, null document as the last-sent state, as before a first
  // message.
  const rapidjson::Document old_document = *row.old_text ? Parse(row.old_text) : rapidjson::Document();
  EXPECT_EQ(PatchText(old_document, Parse(row.new_text)), row.patch);
}

// Empty objects and arrays send nothing. Arrays are compared by index, with null filling unchanged
// elements ([1.5,true] to [1.5,false] gives [null,false]). Doubles within tolerance send nothing
// (1.0 to 1.0000005), but 1.000002 is sent. A double equal to an old integer is unchanged, while
// an integer replacing a double is sent. Null and uint64 values above the int64 range never
// travel. Removed members are silent, a change of kind sends the whole value, and digit names stay
// object members.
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

// The new value is sent as the string "-" when it is not finite.
TEST_P(JsonDiffFloats, SendsDashForNotFinite) {
  const FloatCase& row = GetParam();
  EXPECT_EQ(PatchText(WithDouble(row.old_value), WithDouble(row.new_value)), row.patch);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// NaN that stays NaN sends nothing, but infinity is sent on every diff even when unchanged, with
// either sign.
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

// A change is wrapped as {"aid":"rtn_data","data":[patch]} and last_sent becomes the new document.
// That is why sending the same document again gives "", and why last_sent ends up equal to the
// second document.
TEST(JsonDiffMessage, WrapsThePatchAndKeepsTheFreshDocument) {
  rapidjson::Document last_sent;
  const auto first = Parse(R"({"a":1,"b":{"c":"x"}})");
  EXPECT_EQ(BuildPatchMessage(last_sent, first), R"({"aid":"rtn_data","data":[{"a":1,"b":{"c":"x"}}]})");
  EXPECT_EQ(BuildPatchMessage(last_sent, first), "");
  const auto second = Parse(R"({"a":1,"b":{"c":"y"},"d":[1.5,true]})");
  EXPECT_EQ(BuildPatchMessage(last_sent, second), R"({"aid":"rtn_data","data":[{"b":{"c":"y"},"d":[1.5,true]}]})");
  EXPECT_EQ(DocumentToString(last_sent), R"({"a":1,"b":{"c":"y"},"d":[1.5,true]})");
}

// A diff with only a removed member gives "", and last_sent is not replaced, so "b" stays in it.
TEST(JsonDiffMessage, EmptyPatchLeavesTheLastSentDocument) {
  rapidjson::Document last_sent = Parse(R"({"a":1,"b":2})");
  EXPECT_EQ(BuildPatchMessage(last_sent, Parse(R"({"a":1})")), "");
  EXPECT_EQ(DocumentToString(last_sent), R"({"a":1,"b":2})");
}

// A scalar root is a single leaf whose pointer has no tokens.
TEST(JsonDiffLeaves, RootLeafHasTheEmptyPointer) {
  std::vector<JsonPointer> leaves;
  CollectLeafPointers(Parse("5"), {}, leaves);
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_TRUE(leaves.front().empty());
}

// The leaf walk as the rule states it: every leaf pointer of the new document,
// looked up from the root in both documents, created from the root in the
// patch. The side-by-side walk must give the same patch, text for text.
void LeafByLeafDiff(const rapidjson::Document& old_document, const rapidjson::Document& new_document,
                    rapidjson::Document& patch) {
  std::vector<JsonPointer> leaves;
  CollectLeafPointers(new_document, {}, leaves);
  for (const JsonPointer& pointer : leaves) {
    const rapidjson::Value* new_value = FindByPointer(new_document, pointer);
    // Only scalar leaves are diffed; any container pointer is skipped.
    if (new_value == nullptr || new_value->IsObject() || new_value->IsArray()) continue;
    rapidjson::Document one_leaf;
    rapidjson::Document one_old;
    one_leaf.CopyFrom(*new_value, one_leaf.GetAllocator());
    const rapidjson::Value* old_value = FindByPointer(old_document, pointer);
    rapidjson::Document leaf_patch;
    if (old_value != nullptr) {
      one_old.CopyFrom(*old_value, one_old.GetAllocator());
      DiffDocuments(one_old, one_leaf, leaf_patch);
    } else {
      // With no old value at that pointer, DiffValues against nullptr decides whether the leaf
      // travels, so null is still left out.
      auto changed = DiffValues(nullptr, one_leaf, leaf_patch.GetAllocator());
      if (changed) static_cast<rapidjson::Value&>(leaf_patch) = std::move(*changed);
    }
    if (leaf_patch.IsNull()) continue;
    // CreateByPointer builds every missing parent from the root, as an object member or array slot
    // according to the pointer.
    CreateByPointer(patch, pointer).CopyFrom(leaf_patch, patch.GetAllocator());
  }
}

// Random documents with objects large enough to be indexed, repeated member
// names, arrays, and leaves of every kind that move between the two.
class RandomDocuments {
 public:
  explicit RandomDocuments(unsigned seed) : random_(seed) {}

  // Kinds 7 (array) and 8 (object, the default case) are drawn only while depth > 0, so recursion
  // stops at depth 0. Doubles are NaN one time in three, and otherwise 1.0 or 2.0 plus either 0 or
  // 1e-7, so some changes fall within tolerance. Objects have 0 to 4 members or 14 to 21. Names
  // are digits drawn from 0 to members + 1, so repeated names are common.
  rapidjson::Value Make(int depth, rapidjson::Document::AllocatorType& allocator) {
    const int kind = Pick(depth > 0 ? 9 : 7);
    switch (kind) {
      case 0: return rapidjson::Value();
      case 1: return rapidjson::Value(Pick(2) == 0);
      case 2: return rapidjson::Value(Pick(3));
      case 3: return rapidjson::Value(static_cast<int64_t>(Pick(3) + 5000000000LL));
      case 4: return rapidjson::Value(Pick(3) == 0 ? std::nan("") : 1.0 + Pick(2) * 1e-7 + Pick(2));
      case 5: return rapidjson::Value(Pick(2) == 0 ? "a" : "ab", allocator);
      case 6: return rapidjson::Value(std::numeric_limits<double>::infinity());
      case 7: {
        rapidjson::Value array(rapidjson::kArrayType);
        for (int at = Pick(4); at > 0; --at) array.PushBack(Make(depth - 1, allocator), allocator);
        return array;
      }
      default: {
        rapidjson::Value object(rapidjson::kObjectType);
        const int members = Pick(2) == 0 ? Pick(5) : 14 + Pick(8);
        for (int at = 0; at < members; ++at) {
          const std::string name = std::to_string(Pick(members + 2));
          object.AddMember(rapidjson::Value(name.c_str(), allocator), Make(depth - 1, allocator), allocator);
        }
        return object;
      }
    }
  }

 private:
  // Uniform over 0 to count - 1 inclusive; Pick(1) is always 0.
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
  std::mt19937 random_;
};

TEST(JsonDiffWalk, GivesThePatchOfTheLeafByLeafRule) {
  RandomDocuments random(20261215);
  // The fixed seed makes the 400 rounds the same on every run. Every fifth round leaves the old
  // document null, like a first message.
  for (int round = 0; round < 400; ++round) {
    rapidjson::Document old_document;
    rapidjson::Document new_document;
    if (round % 5 != 0) static_cast<rapidjson::Value&>(old_document) = random.Make(4, old_document.GetAllocator());
    static_cast<rapidjson::Value&>(new_document) = random.Make(4, new_document.GetAllocator());
    rapidjson::Document expected;
    LeafByLeafDiff(old_document, new_document, expected);
    rapidjson::Document patch;
    DiffDocuments(old_document, new_document, patch);
    ASSERT_EQ(patch.IsNull() ? "<none>" : DocumentToString(patch),
              expected.IsNull() ? "<none>" : DocumentToString(expected))
        << "round " << round;
  }
}

}  // namespace
}  // namespace LxKit2
