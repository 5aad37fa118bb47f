#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../engine/market/rewritable_records.h"

namespace {

using gxlib::market::RewritableRecords;

struct Record {
  std::string fixed;  // written by the fixed-field writer only
  int value = 0;
};

struct Step {
  std::uint64_t version;
  bool hold;  // the caller keeps the record, as a reader would
  bool expect_fixed_written;
  bool expect_new_record;
};

struct RewriteCase {
  const char* name;
  std::vector<Step> steps;
};

class RewritableRecordsTest : public ::testing::TestWithParam<RewriteCase> {};

// The fixed fields are written on a record made now and on one handed out
// last under another version, never on one that holds them already; a
// record someone holds is never handed out.
TEST_P(RewritableRecordsTest, WritesFixedFieldsOnlyWhereTheyAreMissingOrStale) {
  RewritableRecords<Record> records;
  std::vector<std::pair<std::shared_ptr<Record>, int>> held;  // with the step that wrote it
  std::vector<const Record*> seen;
  int step_number = 0;
  for (const Step& step : GetParam().steps) {
    ++step_number;
    bool fixed_written = false;
    std::shared_ptr<Record> record = records.Free(step.version, [&](Record& stale) {
      fixed_written = true;
      stale.fixed = "v" + std::to_string(step.version);
    });
    const bool made = std::find(seen.begin(), seen.end(), record.get()) == seen.end();
    seen.push_back(record.get());
    EXPECT_EQ(fixed_written, step.expect_fixed_written) << "step " << step_number;
    EXPECT_EQ(made, step.expect_new_record) << "step " << step_number;
    EXPECT_EQ(record->fixed, "v" + std::to_string(step.version)) << "step " << step_number;
    for (const auto& [kept, written_at] : held) EXPECT_NE(kept.get(), record.get()) << "step " << step_number;
    record->value = step_number;
    if (step.hold) held.emplace_back(record, step_number);
  }
  for (const auto& [kept, written_at] : held) EXPECT_EQ(kept->value, written_at) << "a held record keeps its values";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RewritableRecordsTest,
    ::testing::Values(
        RewriteCase{"SameVersionReusesTheRecordWithoutRewritingItsFixedFields",
                    {{0, false, true, true}, {0, false, false, false}, {0, false, false, false}}},
        RewriteCase{"NewVersionRewritesTheFixedFieldsOfAReusedRecord",
                    {{0, false, true, true}, {1, false, true, false}, {1, false, false, false}}},
        RewriteCase{"HeldRecordsAreNeverHandedOutAndNewOnesGetTheirFixedFields",
                    {{0, true, true, true}, {0, true, true, true}, {0, false, true, true}, {0, false, false, false}}},
        RewriteCase{"AllHeldTakesTheOldestSlotWithANewRecord",
                    {{0, true, true, true}, {0, true, true, true}, {0, true, true, true}, {2, false, true, true}}},
        RewriteCase{"NewVersionWhileARecordIsHeldWritesTheNewRecordOnce",
                    {{3, true, true, true}, {4, false, true, true}, {4, false, false, false}}}),
    [](const ::testing::TestParamInfo<RewriteCase>& info) { return info.param.name; });

// A set of more slots keeps every record while as many are held at once as
// it has slots (a quote's store, snapshot, counter and position may each
// hold one): the first one let go is reused instead of a new record made.
// With three slots the first of four held would have left the set.
TEST(RewritableRecordsSlots, KeepsEveryHeldRecordUpToItsSlots) {
  RewritableRecords<Record, 5> records;
  std::vector<std::shared_ptr<Record>> held;
  for (int i = 0; i < 4; ++i) held.push_back(records.Free());
  held.front()->value = 42;  // a new record (maybe at the same address) would not hold it
  held.front().reset();
  EXPECT_EQ(records.Free()->value, 42);
  held.front() = records.Free();
  held.push_back(records.Free());  // the fifth slot
  const Record* made = records.Free().get();  // every slot held: a new record
  for (const auto& kept : held) EXPECT_NE(kept.get(), made);
}

}  // namespace
