/*
 * Tests the chunked column store behind chart series. They check how row ranges map onto 1024-row
 * chunks, how extractions, releases and engine writes build, merge, trim and drop segments, and
 * how windows follow their rows through merges. Each chunk carries two counters: refs from windows
 * that read it and hold from the engine writer. A merge or release moves old arrays into a pool
 * and queues one task on the shared PendingTasks; running that task relocates every registered
 * window and frees the pool, and pooled arrays stay readable until then. Further tests cover
 * writer ids, rows no data reached, memory kept per chart, the store maps and task order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "market/chart_column_store.h"
#include "market/chart_columns.h"
#include "market/chart_store_maps.h"
#include "market/chart_writer.h"
#include "market/pending_tasks.h"

namespace {

using gxlib::ChunkRange;
using gxlib::KlineColumns;
using gxlib::KlineColumnStore;
using gxlib::KlineWindow;
using gxlib::PendingTasks;
using gxlib::TickColumns;

// A segment as the tests compare it: its chunks and each chunk's counters.
struct SegmentShape {
  // Chunk range [first, end) of the segment; refs and holds have one entry per chunk, in chunk
  // order.
  std::int32_t first = 0;
  std::int32_t end = 0;
  std::vector<std::int32_t> refs;
  std::vector<std::int32_t> holds;

  // Defaulted equality compares all four members, so a test fails on any chunk whose counters
  // differ; operator<< prints the shape in failure messages, for example "[0,2) refs 1 1 holds 1
  // 1".
  friend bool operator==(const SegmentShape&, const SegmentShape&) = default;
  friend std::ostream& operator<<(std::ostream& out, const SegmentShape& shape) {
    out << "[" << shape.first << "," << shape.end << ") refs";
    for (auto value : shape.refs) out << " " << value;
    out << " holds";
    for (auto value : shape.holds) out << " " << value;
    return out;
  }
};

// Reads every segment into a shape, in the order Segments() gives them. It also checks that each
// segment's refs and holds totals equal the sums of its per-chunk counters, so any test comparing
// shapes checks those totals too.
template <class Store>
std::vector<SegmentShape> ShapesOf(const Store& store) {
  std::vector<SegmentShape> shapes;
  for (const auto& segment : store.Segments()) {
    SegmentShape shape{segment.first_chunk, segment.end_chunk, {}, {}};
    std::int32_t refs = 0;
    std::int32_t holds = 0;
    for (std::int32_t chunk = segment.first_chunk; chunk < segment.end_chunk; ++chunk) {
      shape.refs.push_back(segment.Counter(chunk).refs);
      shape.holds.push_back(segment.Counter(chunk).hold);
      refs += segment.Counter(chunk).refs;
      holds += segment.Counter(chunk).hold;
    }
    EXPECT_EQ(segment.refs, refs) << shape << ": the sum must follow the chunks";
    EXPECT_EQ(segment.holds, holds) << shape << ": the sum must follow the chunks";
    shapes.push_back(shape);
  }
  return shapes;
}

// Builds a bar whose every field derives from its id, so a value read back tells which row it came
// from: id 900 gives close 900.0, volume 9000 and close_oi 902.
KlineColumns::Row BarOfId(std::int32_t id) {
  KlineColumns::Row row;
  // datetime grows by 60'000'000'000 per id, so row 2098 reads 2098 * 60'000'000'000, as the
  // writer test checks.
  row.datetime = std::int64_t{id} * 60'000'000'000;
  row.open = id + 0.25;
  row.high = id + 0.5;
  row.low = id - 0.5;
  row.close = id;
  row.volume = id * 10;
  row.open_oi = id + 1;
  row.close_oi = id + 2;
  return row;
}

// True when every column of rows [first, first + count) of the pointers
// reads as a row that no data has reached.
template <class Columns, class Pointers>
bool RowsUnwritten(const Pointers& pointers, std::int32_t first, std::int32_t count) {
  // Visits each column index at compile time so std::get can pick the column. Floating-point
  // columns must read NaN and all others zero for every row of the range; an empty or negative
  // count leaves the result true.
  bool unwritten = true;
  gxlib::ForEachColumnIndex<Columns::kCount>([&](auto column) {
    for (std::int32_t row = first; row < first + count; ++row) {
      const auto value = std::get<column>(pointers)[row];
      if constexpr (std::is_floating_point_v<decltype(value)>) {
        unwritten = unwritten && std::isnan(value);
      } else {
        unwritten = unwritten && value == 0;
      }
    }
  });
  return unwritten;
}

// Gives each fixture test a fresh task queue and a store bound to it; pending is declared first,
// so it is built before the store and destroyed after it.
struct KlineStoreFixture : ::testing::Test {
  PendingTasks pending;
  KlineColumnStore store{pending};
};

// ---------------------------------------------------------------------------
// Rows and chunks

struct ChunkCase {
  std::int32_t a;
  std::int32_t b;
  ChunkRange chunks;
  // Lets gtest name a failing parameter by its row range.
  friend void PrintTo(const ChunkCase& param, std::ostream* out) { *out << "[" << param.a << "," << param.b << ")"; }
};

class ChunksOfRowsTest : public ::testing::TestWithParam<ChunkCase> {};

// ChunksOfRows(a, b) runs from the chunk of row a through the chunk of row b - 1, with 1024 rows
// per chunk and flooring for negative rows: [1023, 1025) touches rows 1023 and 1024, so chunks [0,
// 2), and [-5, 5) gives [-1, 1).
TEST_P(ChunksOfRowsTest, RangeCoversTheChunksOfItsFirstAndLastRow) {
  const ChunkCase& param = GetParam();
  EXPECT_EQ(gxlib::ChunksOfRows(param.a, param.b), param.chunks);
}

// The extreme rows check that the end chunk is computed without overflow: kMaxRow - 1 lies in
// chunk 2097151, giving end 2097152, and kMinRow lies in chunk -2097152.
constexpr std::int32_t kMaxRow = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinRow = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Table, ChunksOfRowsTest,
    ::testing::Values(ChunkCase{0, 1, {0, 1}}, ChunkCase{0, 1024, {0, 1}}, ChunkCase{1023, 1025, {0, 2}},
                      ChunkCase{1024, 2048, {1, 2}}, ChunkCase{-200, 0, {-1, 0}}, ChunkCase{-1024, -1023, {-1, 0}},
                      ChunkCase{-1025, -1024, {-2, -1}}, ChunkCase{-5, 5, {-1, 1}},
                      ChunkCase{kMaxRow - 1, kMaxRow, {2097151, 2097152}},
                      ChunkCase{kMinRow, kMinRow + 1, {-2097152, -2097151}}));

// ---------------------------------------------------------------------------
// Extraction into an empty store

struct EmptyStoreCase {
  std::int32_t a;
  std::int32_t b;
  std::int32_t first_chunk;
  std::int32_t end_chunk;
  friend void PrintTo(const EmptyStoreCase& param, std::ostream* out) {
    *out << "[" << param.a << "," << param.b << ")";
  }
};

class ExtractFromEmptyStoreTest : public ::testing::TestWithParam<EmptyStoreCase> {};

// On an empty store, an extraction builds one segment spanning ChunksOfRows(a, b) with refs of 1
// and no holds. For example, [5000, 9000) gives chunks [4, 9) with five refs. The segment's bitmap
// is zero, the pool stays empty and no task is queued.
TEST_P(ExtractFromEmptyStoreTest, MakesOneSegmentWithOneReferencePerChunkAndQueuesNothing) {
  const EmptyStoreCase& param = GetParam();
  PendingTasks pending;
  KlineColumnStore store{pending};

  const auto pointers = store.ExtractWindow(param.a, param.b, false);

  const std::int32_t chunks = param.end_chunk - param.first_chunk;
  EXPECT_EQ(ShapesOf(store), (std::vector<SegmentShape>{{param.first_chunk, param.end_chunk,
                                                          std::vector<std::int32_t>(chunks, 1),
                                                          std::vector<std::int32_t>(chunks, 0)}}));
  const auto& segment = store.Segments().front();
  // The bitmap has kChunkBitmapBytes per chunk; all-zero bytes here mean no row of the segment has
  // been written.
  for (std::int32_t byte = 0; byte < chunks * gxlib::kChunkBitmapBytes; ++byte) {
    ASSERT_EQ(segment.row_bitmap[byte], 0) << "byte " << byte;
  }
  // The returned pointer is the column base plus RowOffset(a), so index 0 of each pointer is row
  // a; the close column is checked directly.
  EXPECT_EQ(std::get<KlineColumns::kClose>(pointers),
            std::get<KlineColumns::kClose>(segment.columns).get() + segment.RowOffset(param.a));
  EXPECT_TRUE((RowsUnwritten<KlineColumns>(pointers, 0, param.b - param.a)));
  EXPECT_TRUE(pending.Empty());
  EXPECT_EQ(store.PoolSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtractFromEmptyStoreTest,
                         ::testing::Values(EmptyStoreCase{0, 200, 0, 1}, EmptyStoreCase{-200, 0, -1, 0},
                                           EmptyStoreCase{1000, 1100, 0, 2}, EmptyStoreCase{-5, 5, -1, 1},
                                           EmptyStoreCase{5000, 9000, 4, 9}));

// Extracting or releasing an empty range [a, a) returns null pointers and leaves every counter as
// it was, even at a row no segment covers.
TEST_F(KlineStoreFixture, EmptyRangeGivesNullPointersAndChangesNoCounter) {
  store.ExtractWindow(0, 10, false);
  const auto before = ShapesOf(store);

  const auto pointers = store.ExtractWindow(7, 7, false);
  store.ReleaseWindow(3000, 3000);

  gxlib::ForEachColumnIndex<KlineColumns::kCount>(
      [&](auto column) { EXPECT_EQ(std::get<column>(pointers), nullptr) << "column " << column; });
  EXPECT_EQ(ShapesOf(store), before);
  EXPECT_TRUE(pending.Empty());
}

// ---------------------------------------------------------------------------
// Segment bookkeeping: scripted extractions, releases and engine writes

struct StoreOp {
  // Write stands for an engine write, which holds the chunk of its row; Extract and Release add or
  // remove one reference on each chunk of [a, b).
  enum Kind { kWrite, kExtract, kRelease } kind;
  std::int32_t a;
  std::int32_t b = 0;
};
// Factory helpers keep the case tables short; b defaults to 0 for writes, which ignore it.
StoreOp Write(std::int32_t row) { return {StoreOp::kWrite, row}; }
StoreOp Extract(std::int32_t a, std::int32_t b) { return {StoreOp::kExtract, a, b}; }
StoreOp Release(std::int32_t a, std::int32_t b) { return {StoreOp::kRelease, a, b}; }

// One scripted case: the ops run in order on a fresh store, then the segments, the pool size and
// the number of queued tasks must match.
struct SegmentCase {
  std::string name;
  std::vector<StoreOp> ops;
  std::vector<SegmentShape> segments;
  std::size_t pool;
  std::size_t tasks;
  friend void PrintTo(const SegmentCase& param, std::ostream* out) { *out << param.name; }
};

class SegmentBookkeepingTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(SegmentBookkeepingTest, LeavesTheExpectedSegmentsPoolAndTasks) {
  const SegmentCase& param = GetParam();
  PendingTasks pending;
  KlineColumnStore store{pending};
  // The ops act on the store directly, with no window object, and pending is never run, so every
  // queued task is still there when the tasks are counted.
  for (const StoreOp& op : param.ops) {
    switch (op.kind) {
      case StoreOp::kWrite:
        store.PrepareRowForWriting(op.a);
        break;
      case StoreOp::kExtract:
        store.ExtractWindow(op.a, op.b, false);
        break;
      case StoreOp::kRelease:
        store.ReleaseWindow(op.a, op.b);
        break;
    }
  }
  // In ReachingAChunkHeldElsewhere, the writes at 1023 and 1024 hold chunks 0 and 1 as two
  // segments. Extract(825, 1025) spans both, so they merge into [0, 2), both old segments go to
  // the pool (2) behind one task, and releasing [824, 1024) leaves refs {1, 1}.
  EXPECT_EQ(ShapesOf(store), param.segments);
  EXPECT_EQ(store.PoolSize(), param.pool);
  EXPECT_EQ(pending.Size(), param.tasks);
}

// In RangeOverAGap, [0, 10) and [2048, 2058) make segments [0, 1) and [2, 3). Then [5, 2050)
// covers chunks 0 to 2, merging both into [0, 3) with refs {2, 1, 2}, pooling the two old segments
// and queuing one task. In the low-side case, chunk 2, still referenced, joins [2, 6), while chunk
// 0, held by Write(0), stays as [0, 1), and chunk 1, with zero counters, appears in neither.
INSTANTIATE_TEST_SUITE_P(
    Table, SegmentBookkeepingTest,
    ::testing::Values(
        SegmentCase{"MoveByOneRowInsideASegment",
                    {Extract(0, 200), Extract(1, 201), Release(0, 200)},
                    {{0, 1, {1}, {0}}},
                    0,
                    0},
        SegmentCase{"EngineWritesMakeOneHeldSegmentPerNewChunk",
                    {Write(0), Write(1023), Write(1024)},
                    {{0, 1, {0}, {1}}, {1, 2, {0}, {1}}},
                    0,
                    0},
        SegmentCase{"ReachingAChunkHeldElsewhereMergesBothWithTheOldRange",
                    {Write(1023), Write(1024), Extract(824, 1024), Extract(825, 1025), Release(824, 1024)},
                    {{0, 2, {1, 1}, {1, 1}}},
                    2,
                    1},
        SegmentCase{"NewChunkAfterAReadChunkTakesItAlongSoTheWindowsMoveMergesNothing",
                    {Write(1023), Extract(824, 1024), Write(1024), Extract(825, 1025), Release(824, 1024)},
                    {{0, 2, {1, 1}, {1, 1}}},
                    1,
                    1},
        SegmentCase{"NewChunkAfterAnUnreadChunkStartsASegmentOfItsOwn",
                    {Write(1023), Extract(824, 1000), Release(824, 1000), Write(1024)},
                    {{0, 1, {0}, {1}}, {1, 2, {0}, {1}}},
                    0,
                    0},
        SegmentCase{"RangeOverAGapMergesTheSegmentsOnBothSides",
                    {Extract(0, 10), Extract(2048, 2058), Extract(5, 2050)},
                    {{0, 3, {2, 1, 2}, {0, 0, 0}}},
                    2,
                    1},
        SegmentCase{"SegmentEntirelyAboveTheRangeStaysUntouched",
                    {Extract(2048, 2100), Extract(0, 100)},
                    {{0, 1, {1}, {0}}, {2, 3, {1}, {0}}},
                    0,
                    0},
        SegmentCase{"ShorterWindowReleaseKeepsChunksOfTheLongerOne",
                    {Extract(900, 1100), Extract(1050, 1100), Release(1050, 1100)},
                    {{0, 2, {1, 1}, {0, 0}}},
                    0,
                    0},
        SegmentCase{"ReleasingUnheldSegmentsQueuesOneTaskForTheWholePool",
                    {Extract(0, 100), Extract(5000, 5100), Release(0, 100), Release(5000, 5100)},
                    {},
                    2,
                    1},
        SegmentCase{"ReleasingAHeldSegmentKeepsIt",
                    {Write(10), Extract(0, 100), Release(0, 100)},
                    {{0, 1, {0}, {1}}},
                    0,
                    0},
        SegmentCase{"LowSideTakesReferencedChunksAndKeepsATrimmedRemainder",
                    {Write(0), Extract(0, 5120), Extract(2058, 3072), Release(0, 5120), Write(5120),
                     Extract(3077, 5125)},
                    {{0, 1, {0}, {1}}, {2, 6, {1, 1, 1, 1}, {0, 0, 0, 1}}},
                    3,
                    1},
        SegmentCase{"HighSideTakesReferencedChunksAndKeepsATrimmedRemainder",
                    {Extract(0, 6144), Write(5120), Extract(3082, 3092), Release(0, 6144), Extract(-1024, -1000),
                     Extract(-10, 2053)},
                    {{-1, 4, {2, 1, 1, 1, 1}, {0, 0, 0, 0, 0}}, {5, 6, {0}, {1}}},
                    2,
                    1}),
    [](const ::testing::TestParamInfo<SegmentCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Windows

TEST_F(KlineStoreFixture, MoveByOneRowShiftsEveryPointerByOneAndAllocatesNothing) {
  // As in the MoveByOneRowInsideASegment script, moving one row inside chunk 0 ends with one
  // segment with refs {1}, no pool and no task, while every column pointer advances by exactly one
  // element.
  KlineWindow window{store, {}};
  window.MoveTo(100, 300);
  const auto before = window.ColumnPointers();

  window.MoveTo(101, 301);

  gxlib::ForEachColumnIndex<KlineColumns::kCount>([&](auto column) {
    EXPECT_EQ(std::get<column>(window.ColumnPointers()), std::get<column>(before) + 1) << "column " << column;
  });
  EXPECT_EQ(ShapesOf(store), (std::vector<SegmentShape>{{0, 1, {1}, {0}}}));
  EXPECT_EQ(store.PoolSize(), 0u);
  EXPECT_TRUE(pending.Empty());
}

// Both windows count as registered once moved; resetting the optional runs the destructor. After
// the longer window goes, chunk 0 keeps a zero count inside [0, 2) because chunk 1 is still
// referenced; after the shorter one goes, the segment is dropped.
TEST_F(KlineStoreFixture, WindowRegistersAndItsDestructionReleasesAndUnregisters) {
  std::optional<KlineWindow> longer(std::in_place, store, nullptr);
  std::optional<KlineWindow> shorter(std::in_place, store, nullptr);
  longer->MoveTo(900, 1100);
  shorter->MoveTo(1050, 1100);
  EXPECT_EQ(store.WindowCount(), 2u);

  longer.reset();
  EXPECT_EQ(store.WindowCount(), 1u);
  EXPECT_EQ(ShapesOf(store), (std::vector<SegmentShape>{{0, 2, {0, 1}, {0, 0}}}));
  shorter.reset();
  EXPECT_EQ(store.WindowCount(), 0u);
  EXPECT_TRUE(store.Segments().empty()) << "nothing references or holds the rows any more";
}

// A merge moves rows once, into the new segment; relocation afterwards only
// re-points the windows at rows that already lie there.
TEST_F(KlineStoreFixture, RelocationAfterAMergeRepointsWindowsWithoutCopyingRows) {
  // The writer fills chunk 0 with rows 0 to 1023; the far window sits alone in chunk 8 (8192 /
  // 1024), away from any merge.
  gxlib::ChartWriter<KlineColumns> writer{store};
  for (std::int32_t id = 0; id <= 1023; ++id) writer.AppendRow(BarOfId(id));
  int reader_relocations = 0;
  int mover_relocations = 0;
  int far_relocations = 0;
  KlineWindow reader{store, [&] { ++reader_relocations; }};
  KlineWindow mover{store, [&] { ++mover_relocations; }};
  KlineWindow far{store, [&] { ++far_relocations; }};
  reader.MoveTo(900, 1000);
  mover.MoveTo(924, 1024);
  far.MoveTo(8192, 8292);
  const auto far_before = far.ColumnPointers();
  const double* reader_close_before = reader.ColumnData<KlineColumns::kClose>();
  for (std::int32_t id = 1024; id <= 1099; ++id) writer.AppendRow(BarOfId(id));

  mover.MoveTo(1000, 1100);  // reaches the new chunk: merge

  // The move leaves two old arrays in the pool and one task; until it runs, the reader still
  // points into pooled arrays, which keep their rows.
  EXPECT_EQ(store.PoolSize(), 2u);
  EXPECT_EQ(pending.Size(), 1u);
  EXPECT_EQ(reader.ColumnData<KlineColumns::kClose>(), reader_close_before) << "until the round ends";
  EXPECT_EQ(reader.ColumnData<KlineColumns::kClose>()[0], 900.0) << "pooled arrays stay readable";
  const auto mover_after_merge = mover.ColumnPointers();

  // Running the round's task calls each registered window's callback once, the far window's
  // included, and empties the pool.
  pending.RunPendingTasks();

  EXPECT_EQ(store.PoolSize(), 0u);
  EXPECT_TRUE(pending.Empty());
  EXPECT_EQ((std::tuple{reader_relocations, mover_relocations, far_relocations}), (std::tuple{1, 1, 1}));
  gxlib::ForEachColumnIndex<KlineColumns::kCount>([&](auto column) {
    // The reader starts 100 rows before the mover (900 against 1000), so in the one merged array
    // its pointers lie exactly 100 elements lower; the mover keeps the pointers it got from the
    // merge itself.
    EXPECT_EQ(std::get<column>(reader.ColumnPointers()), std::get<column>(mover.ColumnPointers()) - 100)
        << "column " << column << ": both windows read the one merged array";
    EXPECT_EQ(std::get<column>(mover.ColumnPointers()), std::get<column>(mover_after_merge)) << "column " << column;
    EXPECT_EQ(std::get<column>(far.ColumnPointers()), std::get<column>(far_before)) << "column " << column;
  });
  // Values trace back through BarOfId: reader index k is id 900 + k, and mover index k has volume
  // (1000 + k) * 10.
  for (std::int32_t offset = 0; offset < 100; ++offset) {
    ASSERT_EQ(reader.ColumnData<KlineColumns::kId>()[offset], 900 + offset);
    ASSERT_EQ(reader.ColumnData<KlineColumns::kClose>()[offset], 900.0 + offset);
    ASSERT_EQ(mover.ColumnData<KlineColumns::kVolume>()[offset], (1000 + offset) * 10);
  }
}

// The held chunk at row 3000 plus an extract and release at [0, 10) put one array in the pool.
// Calling RelocateWindows directly with no windows registered frees it and leaves the segments
// unchanged.
TEST_F(KlineStoreFixture, RelocateWindowsWithoutWindowsOnlyFreesThePool) {
  store.PrepareRowForWriting(3000);
  store.ExtractWindow(0, 10, false);
  store.ReleaseWindow(0, 10);
  ASSERT_EQ(store.PoolSize(), 1u);
  const auto segments = ShapesOf(store);

  store.RelocateWindows();

  EXPECT_EQ(store.PoolSize(), 0u);
  EXPECT_EQ(ShapesOf(store), segments);
}

// A window on the store inside the optional, plus a far extraction and release, queue one task
// before the store is destroyed.
TEST(ChartColumnStore, DestroyedStoreDetachesItsWindowsAndLeavesItsTaskInert) {
  PendingTasks pending;
  std::optional<KlineColumnStore> store(std::in_place, pending);
  int relocations = 0;
  KlineWindow window{*store, [&] { ++relocations; }};
  window.MoveTo(0, 100);
  store->ExtractWindow(5000, 5010, false);
  store->ReleaseWindow(5000, 5010);
  ASSERT_EQ(pending.Size(), 1u);

  // Destroying the store before the round ends must detach the window and make the queued task
  // inert: the callback never runs, the window reads null and a later MoveTo throws logic_error.
  store.reset();
  pending.RunPendingTasks();

  EXPECT_EQ(relocations, 0);
  EXPECT_FALSE(window.Attached());
  EXPECT_EQ(window.ColumnData<KlineColumns::kClose>(), nullptr);
  EXPECT_THROW(window.MoveTo(1, 101), std::logic_error);
}

// A window moving along its own chunks while a merge waits for the round's
// end moves within the pooled arrays, and the relocation then points it at
// the same rows in the merged segment.
TEST_F(KlineStoreFixture, MoveAlongItsChunksBeforeTheRelocationReadsTheRowsItMovedTo) {
  gxlib::ChartWriter<KlineColumns> writer{store};
  for (std::int32_t id = 0; id <= 1023; ++id) writer.AppendRow(BarOfId(id));
  int relocations = 0;
  KlineWindow window{store, [&] { ++relocations; }};
  window.MoveTo(900, 1000);
  writer.AppendRow(BarOfId(1024));  // the new chunk takes chunk 0 along: a merge
  ASSERT_EQ(store.PoolSize(), 1u);

  // The move stays in chunk 0 while the merge waits, so it reads the pooled arrays, where index 0
  // is now row 901.
  window.MoveTo(901, 1000);

  EXPECT_EQ(window.ColumnData<KlineColumns::kId>()[0], 901) << "in the pooled arrays";
  pending.RunPendingTasks();
  EXPECT_EQ(relocations, 1);
  EXPECT_EQ(store.PoolSize(), 0u);
  // After the task, the window points at row 901 of the merged segment, the row it moved to.
  EXPECT_EQ(window.ColumnData<KlineColumns::kId>(), std::get<KlineColumns::kId>(store.Segments()[0].RowPointers(901)));
  for (std::int32_t offset = 0; offset < 99; ++offset) {
    ASSERT_EQ(window.ColumnData<KlineColumns::kClose>()[offset], 901.0 + offset);
  }
  // Rows 1000 to 1024 span chunks 0 and 1 of the merged segment, so index 24 is row 1024.
  window.MoveTo(1000, 1025);
  EXPECT_EQ(window.ColumnData<KlineColumns::kId>()[24], 1024) << "across both chunks";
}

// ---------------------------------------------------------------------------
// Rows no data has reached

template <class Columns>
void ExpectUnwrittenRowsAroundWrittenOnes() {
  // Ten default rows get ids 0 to 9 from the writer, whatever the Row carried; the same check runs
  // for any column set.
  PendingTasks pending;
  gxlib::ChartColumnStore<Columns> store{pending};
  gxlib::ChartWriter<Columns> writer{store};
  for (int count = 0; count < 10; ++count) writer.AppendRow(typename Columns::Row{});
  gxlib::SerialWindow<Columns> window{store, nullptr};

  window.MoveTo(-20, 2100);  // merges chunk -1 and chunks 1, 2 that nothing wrote

  // Window index = row + 20: indexes 0 to 19 are rows -20 to -1, 20 to 29 are the written rows,
  // and the 2090 indexes from 30 are rows 10 to 2099.
  const auto& pointers = window.ColumnPointers();
  EXPECT_TRUE((RowsUnwritten<Columns>(pointers, 0, 20))) << "negative rows";
  EXPECT_TRUE((RowsUnwritten<Columns>(pointers, 30, 2090))) << "rows past the newest";
  for (std::int32_t row = 0; row < 10; ++row) {
    EXPECT_EQ(std::get<Columns::kId>(pointers)[20 + row], row);
  }
  // Chunks -1 through 2 all end up in one segment.
  EXPECT_EQ(store.Segments().size(), 1u);
}

TEST(ChartColumnStore, KlineRowsNotWrittenReadAsNaNAndZero) { ExpectUnwrittenRowsAroundWrittenOnes<KlineColumns>(); }

TEST(ChartColumnStore, TickRowsNotWrittenReadAsNaNAndZero) { ExpectUnwrittenRowsAroundWrittenOnes<TickColumns>(); }

// ---------------------------------------------------------------------------
// Engine writer

TEST_F(KlineStoreFixture, WriterGivesContiguousIdsFromZeroAndRewritesTheOpenBar) {
  // Ids start at 0 and LastId is -1 before any row. AppendRow returns the id it wrote, and
  // UpdateLastRow rewrites row 2099 in place and returns its id instead of appending.
  gxlib::ChartWriter<KlineColumns> writer{store};
  EXPECT_EQ(writer.LastId(), -1);
  for (std::int32_t id = 0; id < 2100; ++id) ASSERT_EQ(writer.AppendRow(BarOfId(id)), id);
  KlineColumns::Row open_bar = BarOfId(2099);
  open_bar.close = 7.5;
  open_bar.volume = 123;

  EXPECT_EQ(writer.UpdateLastRow(open_bar), 2099);

  KlineWindow window{store, nullptr};
  window.MoveTo(0, 2100);
  for (std::int32_t row = 0; row < 2100; ++row) {
    ASSERT_EQ(window.ColumnData<KlineColumns::kId>()[row], row);
    ASSERT_TRUE(store.IsRowWritten(row));
  }
  EXPECT_EQ(window.ColumnData<KlineColumns::kClose>()[2099], 7.5);
  EXPECT_EQ(window.ColumnData<KlineColumns::kVolume>()[2099], 123);
  EXPECT_EQ(window.ColumnData<KlineColumns::kDatetime>()[2098], 2098 * 60'000'000'000LL);
  // Row 2098 still reads close_oi 2100 (id + 2), so UpdateLastRow touched only the last row.
  EXPECT_EQ(window.ColumnData<KlineColumns::kCloseOi>()[2098], 2100);
  // IsRowWritten is true for rows 0 to 2099, which the writer reached, and false just past the
  // newest row and at -1.
  EXPECT_FALSE(store.IsRowWritten(2100));
  EXPECT_FALSE(store.IsRowWritten(-1));
}

TEST_F(KlineStoreFixture, WriterRefusesRowsItCannotPlace) {
  gxlib::ChartWriter<KlineColumns> writer{store};
  // UpdateLastRow on a writer with no rows throws logic_error with this exact message.
  try {
    writer.UpdateLastRow(BarOfId(0));
    FAIL() << "no row to update";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "the chart has no row to update yet");
  }
  // A negative row is refused with out_of_range, while a write at the largest int32 row is
  // accepted; AppendRow after it would need the next row and throws overflow_error.
  EXPECT_THROW(writer.WriteRow(-1, BarOfId(0)), std::out_of_range);
  writer.WriteRow(kMaxRow, BarOfId(0));
  EXPECT_THROW(writer.AppendRow(BarOfId(0)), std::overflow_error);
}

// Array level k lands in the column numbered k + 1: bid_price[0] = 100 goes to kBidPrice1,
// ask_price[2] = 103 to kAskPrice3 and bid_volume[4] = 14 to kBidVolume5. A field left unset, the
// average, reads NaN.
TEST(ChartWriter, TickColumnsLandInStoreOrder) {
  PendingTasks pending;
  gxlib::TickColumnStore store{pending};
  gxlib::ChartWriter<TickColumns> writer{store};
  TickColumns::Row tick;
  tick.datetime = 5;
  tick.last_price = 10.5;
  tick.open_interest = 77;
  tick.amount = 1e6;
  for (int level = 0; level < 5; ++level) {
    tick.bid_price[level] = 100 - level;
    tick.ask_price[level] = 101 + level;
    tick.bid_volume[level] = 10 + level;
    tick.ask_volume[level] = 20 + level;
  }
  writer.AppendRow(tick);
  gxlib::TickWindow window{store, nullptr};
  window.MoveTo(0, 1);

  EXPECT_EQ(window.ColumnData<TickColumns::kDatetime>()[0], 5);
  EXPECT_EQ(window.ColumnData<TickColumns::kLastPrice>()[0], 10.5);
  EXPECT_EQ(window.ColumnData<TickColumns::kOpenInterest>()[0], 77);
  EXPECT_EQ(window.ColumnData<TickColumns::kAmount>()[0], 1e6);
  EXPECT_EQ(window.ColumnData<TickColumns::kBidPrice1>()[0], 100);
  EXPECT_EQ(window.ColumnData<TickColumns::kAskPrice3>()[0], 103);
  EXPECT_EQ(window.ColumnData<TickColumns::kBidVolume5>()[0], 14);
  EXPECT_EQ(window.ColumnData<TickColumns::kAskVolume2>()[0], 21);
  // ColumnAddress, taking a runtime index, gives the same address as the typed ColumnData for that
  // column.
  EXPECT_EQ(window.ColumnAddress(TickColumns::kAskVolume2), window.ColumnData<TickColumns::kAskVolume2>());
  EXPECT_TRUE(std::isnan(window.ColumnData<TickColumns::kAverage>()[0])) << "a price the tick lacks";
}

// ---------------------------------------------------------------------------
// Memory of a chart followed by a series

struct MemoryCase {
  // Rows written, window length, and the number of chunks expected after the last round.
  std::int32_t rows;
  std::int32_t window;
  bool history_first;  // all rows written before the series' window first moves
  std::int32_t chunks;
  friend void PrintTo(const MemoryCase& param, std::ostream* out) {
    *out << param.rows << " rows, window " << param.window << (param.history_first ? ", history first" : "");
  }
};

// Runs a chart the way the engine and a series do, with a round every few
// rows, and returns the store's bytes after the last round.
template <class Columns>
std::size_t ChartBytesAfterRounds(const MemoryCase& param) {
  // The window sits at [-window, 0) before any row exists. In incremental mode it then follows
  // each new row as [id + 1 - window, id + 1), with a round after rows 0, 8, 16 and so on; a final
  // move and round settle the last window.
  PendingTasks pending;
  gxlib::ChartColumnStore<Columns> store{pending};
  gxlib::ChartWriter<Columns> writer{store};
  gxlib::SerialWindow<Columns> window{store, nullptr};
  window.MoveTo(-param.window, 0);  // a series made before its chart has rows
  for (std::int32_t id = 0; id < param.rows; ++id) {
    writer.AppendRow(typename Columns::Row{});
    if (param.history_first) continue;
    window.MoveTo(id + 1 - param.window, id + 1);
    if (id % 8 == 0) pending.RunPendingTasks();
  }
  window.MoveTo(param.rows - param.window, param.rows);
  pending.RunPendingTasks();
  return store.AllocatedBytes();
}

template <class Columns>
std::size_t ChunkBytes() {
  // Each chunk costs kChunkRows rows across all columns, its bitmap bytes and one ChunkCounter;
  // the expected totals are whole multiples of this.
  return gxlib::kChunkRows * gxlib::ColumnLayout<typename Columns::Types>::kRowBytes + gxlib::kChunkBitmapBytes +
         sizeof(gxlib::ChunkCounter);
}

class ChartMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(ChartMemoryTest, ChartKeepsOnlyTheChunksOfItsRowsAfterTheRound) {
  const MemoryCase& param = GetParam();
  // Both column sets must keep the same number of chunks for the same case.
  EXPECT_EQ(ChartBytesAfterRounds<KlineColumns>(param), param.chunks * ChunkBytes<KlineColumns>());
  EXPECT_EQ(ChartBytesAfterRounds<TickColumns>(param), param.chunks * ChunkBytes<TickColumns>());
}

// A chart that grew from nothing keeps the chunk before row 0 in the segment
// of its first rows until the window crosses into the next chunk.
INSTANTIATE_TEST_SUITE_P(Table, ChartMemoryTest,
                         ::testing::Values(MemoryCase{200, 200, true, 1}, MemoryCase{3000, 200, true, 3},
                                           MemoryCase{200, 200, false, 2}, MemoryCase{1000, 200, false, 2},
                                           MemoryCase{1100, 200, false, 2}, MemoryCase{3000, 200, false, 3},
                                           MemoryCase{4000, 1500, false, 4}, MemoryCase{10300, 8000, false, 11}));

TEST(ChartMemory, LongChartStaysWithinTenPercentOfItsRowsBytes) {
  const MemoryCase chart{10300, 8000, false, 11};
  // 10300 rows need chunks 0 to 10, that is 11 chunks or 11264 rows; 11264 / 10300 is about 1.094,
  // which leaves the bitmaps and counters within the 1.10 bound.
  const double kline_rows = chart.rows * double{gxlib::ColumnLayout<KlineColumns::Types>::kRowBytes};
  const double tick_rows = chart.rows * double{gxlib::ColumnLayout<TickColumns::Types>::kRowBytes};
  EXPECT_LE(ChartBytesAfterRounds<KlineColumns>(chart) / kline_rows, 1.10);
  EXPECT_LE(ChartBytesAfterRounds<TickColumns>(chart) / tick_rows, 1.10);
}

// The engine lets go of the rows before the widest view after every row: the
// chart then keeps the chunks of its window whatever its length, and at most
// one chunk the window has left, until the writer's next chunk merges it away.
struct KeptCase {
  std::int32_t rows;
  std::int32_t window;
  std::int32_t chunks;
  friend void PrintTo(const KeptCase& param, std::ostream* out) {
    *out << param.rows << " rows, window " << param.window;
  }
};

template <class Columns>
std::size_t KeptChartBytes(const KeptCase& param) {
  PendingTasks pending;
  gxlib::ChartColumnStore<Columns> store{pending};
  gxlib::ChartWriter<Columns> writer{store};
  gxlib::SerialWindow<Columns> window{store, nullptr};
  for (std::int32_t id = 0; id < param.rows; ++id) {
    writer.AppendRow(typename Columns::Row{});
    // The writer drops its hold on the rows before the window's first row after every append, so
    // older chunks stay only while a window reads them.
    writer.ReleaseRowsBefore(id + 1 - param.window);
    window.MoveTo(id + 1 - param.window, id + 1);
    if (id % 8 == 0) pending.RunPendingTasks();
  }
  pending.RunPendingTasks();
  // Every row of the final window must still read as written, so the releases never reach into the
  // window.
  for (std::int32_t id = param.rows - param.window; id < param.rows; ++id) {
    if (!store.IsRowWritten(id)) ADD_FAILURE() << "row " << id << " of the window was let go";
  }
  return store.AllocatedBytes();
}

class KeptRowsTest : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptRowsTest, ChartKeepsOnlyTheChunksOfItsWindow) {
  const KeptCase& param = GetParam();
  EXPECT_EQ(KeptChartBytes<KlineColumns>(param), param.chunks * ChunkBytes<KlineColumns>());
  EXPECT_EQ(KeptChartBytes<TickColumns>(param), param.chunks * ChunkBytes<TickColumns>());
}

// Worked chunks: 5200 rows with window 200 read [5000, 5200), which is chunks 4 and 5. 50000 rows
// read [49800, 50000), all in chunk 48, plus one chunk left behind. 30000 rows with window 8000
// read [22000, 30000), chunks 21 to 29.
INSTANTIATE_TEST_SUITE_P(Table, KeptRowsTest,
                         ::testing::Values(KeptCase{5200, 200, 2}, KeptCase{50000, 200, 2},
                                           KeptCase{30000, 8000, 9}));

TEST_F(KlineStoreFixture, ReleasedRowsWithoutWindowGoAtOnceAndWindowsKeepTheirOwn) {
  gxlib::ChartWriter<KlineColumns> writer{store};
  for (std::int32_t id = 0; id < 3000; ++id) writer.AppendRow(BarOfId(id));
  KlineWindow window{store, nullptr};
  window.MoveTo(1000, 1100);
  // With 3000 rows in chunks 0 to 2 and the window on [1000, 1100), releasing before 2900 frees
  // neither the window's rows nor the rows the engine still holds.
  writer.ReleaseRowsBefore(2900);
  pending.RunPendingTasks();
  EXPECT_TRUE(store.IsRowWritten(1050)) << "the window still reads it";
  EXPECT_TRUE(store.IsRowWritten(2950)) << "the engine still holds it";
  EXPECT_EQ(std::get<KlineColumns::kClose>(window.ColumnPointers())[50], 1050.0);
  // Moving the window into chunk 2 and running the round drops chunks 0 and 1, leaving one chunk's
  // bytes.
  window.MoveTo(2900, 3000);
  pending.RunPendingTasks();
  EXPECT_FALSE(store.IsRowWritten(1050));
  EXPECT_EQ(store.AllocatedBytes(), 1 * ChunkBytes<KlineColumns>());
  writer.WriteRow(10, BarOfId(10));  // rows read again for a wider view are held again
  // Row 10 is not before 10, so its new hold stays until a release past it, which the round then
  // frees.
  writer.ReleaseRowsBefore(10);
  EXPECT_TRUE(store.IsRowWritten(10));
  writer.ReleaseRowsBefore(2900);
  pending.RunPendingTasks();
  EXPECT_FALSE(store.IsRowWritten(10));
}

// ---------------------------------------------------------------------------
// Store maps and pending tasks

TEST(ChartStoreMaps, FindOrAddGivesOneStorePerChartAndSharesThePendingTasks) {
  // One PendingTasks, shared by pointer, feeds both maps and every store they create.
  auto pending = std::make_shared<PendingTasks>();
  gxlib::TickStoreMap ticks{pending};
  gxlib::KlineStoreMap klines{pending};

  // A tick store is found by its name: the same name gives the same store, and another name gives
  // a new one.
  auto& tick_store = gxlib::FindOrAddTickStore(ticks, "SHFE.cu2501");
  EXPECT_EQ(&gxlib::FindOrAddTickStore(ticks, "SHFE.cu2501"), &tick_store);
  EXPECT_NE(&gxlib::FindOrAddTickStore(ticks, "SHFE.au2502"), &tick_store);
  EXPECT_EQ(ticks.GetStores().size(), 2u);
  EXPECT_EQ(&tick_store.Pending(), pending.get());

  auto& group = gxlib::FindOrAddKlineStoreGroup(klines, "SHFE.cu2501");
  EXPECT_EQ(&gxlib::FindOrAddKlineStoreGroup(klines, "SHFE.cu2501"), &group);
  // Within a group, stores are keyed by the period value; two values give two stores, and a
  // repeated value returns the first store.
  auto& minute = gxlib::FindOrAddKlineStore(group, 60'000'000'000);
  EXPECT_EQ(&gxlib::FindOrAddKlineStore(group, 60'000'000'000), &minute);
  EXPECT_NE(&gxlib::FindOrAddKlineStore(group, 86'400'000'000'000), &minute);
  EXPECT_EQ(group.GetStores().size(), 2u);
  EXPECT_EQ(&group.Pending(), pending.get());
  EXPECT_EQ(&minute.Pending(), pending.get());
  EXPECT_TRUE(minute.Segments().empty() && minute.WindowCount() == 0 && minute.PoolSize() == 0);

  // A map without a task queue is refused at construction with invalid_argument.
  EXPECT_THROW(gxlib::TickStoreMap{nullptr}, std::invalid_argument);
}

// Tasks run in append order; a task appended during the run runs in that same run, after those
// already queued.
TEST(PendingTasks, RunsInOrderIncludingTasksAppendedWhileRunning) {
  PendingTasks pending;
  std::vector<int> order;
  pending.Append([&] {
    order.push_back(1);
    pending.Append([&] { order.push_back(3); });
  });
  pending.Append([&] { order.push_back(2); });

  pending.RunPendingTasks();

  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(pending.Empty());
}

// An exception from a task propagates out of RunPendingTasks; the tasks behind it stay queued for
// the next run, and the failed task is not run again.
TEST(PendingTasks, ThrowingTaskLeavesTheLaterOnesForTheNextRun) {
  PendingTasks pending;
  int ran = 0;
  pending.Append([] { throw std::runtime_error("task failed"); });
  pending.Append([&] { ++ran; });

  EXPECT_THROW(pending.RunPendingTasks(), std::runtime_error);
  EXPECT_EQ(ran, 0);
  pending.RunPendingTasks();
  EXPECT_EQ(ran, 1);
}

}  // namespace
