#pragma once
// The rows of one chart, kept column by column in segments of whole chunks,
// and the windows that read them in place.
//
// A window's rows always lie in one segment, so each of its columns is one
// gap-free array that numpy reads without a copy. When a window reaches rows
// held in another segment, the segments are merged into a new one; the old
// arrays go to a pool and stay readable until the round's pending task frees
// them and re-points every window at the merged arrays. Nothing here locks:
// the store is used only on the thread that polls the engine.
//
// Memory: a segment allocates whole chunks of kChunkRows rows, each costing
// kChunkRows * (row bytes) + kChunkBitmapBytes + sizeof(ChunkCounter); the
// bitmap and counters add 0.22 % to a K-line chunk (60-byte rows) and 0.07 %
// to a tick chunk (184-byte rows). A chart therefore holds its rows rounded up
// to whole chunks: within 10 % of the rows' bytes from ten chunks on, and at
// most kChunkRows - 1 spare rows below that. The rows it holds are those the
// engine holds (the widest view and the chunk being written) and those
// windows read; a window's segment may keep one chunk the window has left
// until the next merge. Two things come on top for a
// while: arrays replaced by a merge, until the end of the round, and the chunk
// before row 0 that a series made before its chart had rows pulls into the
// segment of the first rows, until its window crosses into the next chunk.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "market/chart_segment.h"
#include "market/pending_tasks.h"

namespace gxlib {

template <class Columns>
class SerialWindow;

template <class Columns>
class ChartColumnStore {
 public:
  using Segment = ChartSegment<Columns>;
  using Layout = typename Segment::Layout;
  using Pointers = typename Layout::Pointers;
  using Window = SerialWindow<Columns>;

  // Every store of one store map shares the map's pending tasks.
  explicit ChartColumnStore(PendingTasks& pending) : pending_(&pending) {}
  ChartColumnStore(const ChartColumnStore&) = delete;
  ChartColumnStore& operator=(const ChartColumnStore&) = delete;
  // Windows still registered are detached: their pointers turn null and they
  // no longer touch the store. A relocation task still queued does nothing.
  ~ChartColumnStore();

  // Pointers at row `a` of each column for rows [a, b), a <= b; all null
  // when the range is empty. Unless `no_ref`, every chunk of the range counts
  // one reference, which ReleaseWindow(a, b) drops again.
  Pointers ExtractWindow(std::int32_t a, std::int32_t b, bool no_ref);
  void ReleaseWindow(std::int32_t a, std::int32_t b);
  // The deferred task: frees the pool and re-points every registered window.
  void RelocateWindows();

  // Zeroed bitmap and counters; rows read as UnwrittenValue, or, when
  // `fill_rows` is false, hold nothing yet: the caller copies or fills
  // every chunk before the segment is read.
  Segment NewSegment(std::int32_t first_chunk, std::int32_t end_chunk, bool fill_rows = true) const;
  // Frees the segment's bitmap and counters and pools its arrays; the first
  // retirement after the pool was emptied queues the relocation task.
  void RetireSegment(Segment& segment);

  // Engine side: makes sure a segment covers the row's chunk, holds that
  // chunk so releases keep it, marks the row written, and returns pointers
  // at the row.
  Pointers PrepareRowForWriting(std::int32_t row);
  bool IsRowWritten(std::int32_t row) const;
  // Engine side: drops the holds of every chunk before `chunk`, so rows no
  // view of the chart reaches any more go once no window reads them; a
  // segment left without holds and references is retired at once.
  void ReleaseHoldsBefore(std::int32_t chunk);

  const std::vector<Segment>& Segments() const { return segments_; }
  std::size_t PoolSize() const { return pool_.size(); }
  std::size_t WindowCount() const { return windows_.size(); }
  PendingTasks& Pending() const { return *pending_; }
  // Bytes of the column arrays (segments and pool), bitmaps and counters.
  std::size_t AllocatedBytes() const;

 private:
  friend class SerialWindow<Columns>;

  struct RetiredArrays {
    typename Layout::Arrays columns;
    std::int32_t chunk_count = 0;
  };

  std::size_t SegmentCovering(ChunkRange range);
  std::size_t MergeForRange(ChunkRange range, std::optional<std::size_t> lowest,
                            std::optional<std::size_t> reaching);
  static ChunkRange TrimUnusedEnds(const Segment& segment, ChunkRange range);
  static void FillUnwrittenChunks(Segment& segment, ChunkRange chunks);
  static void CopyChunks(const Segment& from, Segment& to);
  const Segment* FindSegment(std::int32_t chunk) const;
  void QueueRelocation();
  void Unregister(Window* window);

  PendingTasks* pending_;
  std::vector<Segment> segments_;  // ascending, never overlapping
  std::vector<RetiredArrays> pool_;
  std::vector<Window*> windows_;
  // No chunk before this one carries a hold.
  std::int32_t hold_floor_ = std::numeric_limits<std::int32_t>::min();
  // Queued tasks hold it weakly, so a task that outlives its store is inert.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

// A row range [Start, End) of a store and one pointer per stored column at
// row Start. The owner moves it with MoveTo; the store re-points it after a
// merge and then calls the relocation callback.
template <class Columns>
class SerialWindow {
 public:
  using Store = ChartColumnStore<Columns>;
  using Pointers = typename Store::Pointers;

  SerialWindow(Store& store, std::function<void()> on_relocated)
      : store_(&store), on_relocated_(std::move(on_relocated)) {
    store.windows_.push_back(this);
  }
  SerialWindow(const SerialWindow&) = delete;
  SerialWindow& operator=(const SerialWindow&) = delete;
  ~SerialWindow();

  // Extracts the new range before releasing the old one, so chunks that both
  // cover keep their references while the new range is put together.
  void MoveTo(std::int32_t start, std::int32_t end);

  std::int32_t Start() const { return start_; }
  std::int32_t End() const { return end_; }
  bool Attached() const { return store_ != nullptr; }
  const Pointers& ColumnPointers() const { return pointers_; }
  template <std::size_t Column>
  auto* ColumnData() const {
    return std::get<Column>(pointers_);
  }
  // The column's pointer by index, as numpy takes it.
  void* ColumnAddress(std::size_t column) const;

 private:
  friend Store;

  void Detach() {
    store_ = nullptr;
    start_ = end_ = 0;
    pointers_ = Pointers{};
  }

  Store* store_;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  Pointers pointers_{};
  std::function<void()> on_relocated_;
};

// ---------------------------------------------------------------------------
// ChartColumnStore

template <class Columns>
ChartColumnStore<Columns>::~ChartColumnStore() {
  for (Window* window : windows_) window->Detach();
}

template <class Columns>
auto ChartColumnStore<Columns>::ExtractWindow(std::int32_t a, std::int32_t b, bool no_ref) -> Pointers {
  if (a == b) return Pointers{};
  const ChunkRange range = ChunksOfRows(a, b);
  Segment& segment = segments_[SegmentCovering(range)];
  if (!no_ref) {
    for (std::int32_t chunk = range.first; chunk < range.end; ++chunk) {
      ++segment.Counter(chunk).refs;
      ++segment.refs;
    }
  }
  return segment.RowPointers(a);
}

template <class Columns>
void ChartColumnStore<Columns>::ReleaseWindow(std::int32_t a, std::int32_t b) {
  if (a == b) return;
  const ChunkRange range = ChunksOfRows(a, b);
  for (std::size_t index = segments_.size(); index-- > 0 && segments_[index].end_chunk > range.first;) {
    Segment& segment = segments_[index];
    const std::int32_t end = std::min(segment.end_chunk, range.end);
    for (std::int32_t chunk = std::max(range.first, segment.first_chunk); chunk < end; ++chunk) {
      --segment.Counter(chunk).refs;
      --segment.refs;
    }
    if (segment.refs == 0 && segment.holds == 0) {
      RetireSegment(segment);
      segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
}

template <class Columns>
void ChartColumnStore<Columns>::RelocateWindows() {
  pool_.clear();
  // By index: a callback may register or drop windows.
  for (std::size_t index = 0; index < windows_.size(); ++index) {
    Window* window = windows_[index];
    window->pointers_ = ExtractWindow(window->start_, window->end_, true);
    if (window->on_relocated_) window->on_relocated_();
  }
}

template <class Columns>
auto ChartColumnStore<Columns>::NewSegment(std::int32_t first_chunk, std::int32_t end_chunk, bool fill_rows) const
    -> Segment {
  const auto chunks = static_cast<std::size_t>(end_chunk - first_chunk);
  Segment segment;
  segment.first_chunk = first_chunk;
  segment.end_chunk = end_chunk;
  segment.row_bitmap = std::make_unique<std::uint8_t[]>(chunks * kChunkBitmapBytes);
  segment.counters = std::make_unique<ChunkCounter[]>(chunks);
  segment.columns = fill_rows ? Layout::MakeUnwrittenArrays(chunks * kChunkRows)
                              : Layout::MakeArraysForOverwrite(chunks * kChunkRows);
  return segment;
}

template <class Columns>
void ChartColumnStore<Columns>::RetireSegment(Segment& segment) {
  // Everything that can fail comes first, so a failure leaves the segment whole.
  pool_.reserve(pool_.size() + 1);
  if (pool_.empty()) QueueRelocation();
  pool_.push_back({std::move(segment.columns), segment.ChunkCount()});
  segment.row_bitmap.reset();
  segment.counters.reset();
}

template <class Columns>
void ChartColumnStore<Columns>::QueueRelocation() {
  pending_->Append([this, alive = std::weak_ptr<char>(alive_)] {
    if (!alive.expired()) RelocateWindows();
  });
}

template <class Columns>
auto ChartColumnStore<Columns>::PrepareRowForWriting(std::int32_t row) -> Pointers {
  const std::int32_t chunk = ChunkOfRow(row);
  ChunkRange range{chunk, chunk + 1};
  if (!segments_.empty() && segments_.back().end_chunk == chunk) {
    // The first row of a chunk after every segment. When the chunk before
    // holds the rows written last and a window reads them, that window's
    // next move reaches the new chunk: the new chunk's segment takes the
    // chunk before right away, and the move finds both in one segment
    // instead of merging a second time. (A window before row 0 only waits
    // for the first rows; it takes nothing along.)
    const ChunkCounter& before = segments_.back().Counter(chunk - 1);
    if (before.hold > 0 && before.refs > 0) range.first = chunk - 1;
  }
  Segment& segment = segments_[SegmentCovering(range)];
  ChunkCounter& counter = segment.Counter(chunk);
  if (counter.hold == 0) {
    counter.hold = 1;
    ++segment.holds;
    hold_floor_ = std::min(hold_floor_, chunk);
  }
  segment.MarkRow(row);
  return segment.RowPointers(row);
}

template <class Columns>
void ChartColumnStore<Columns>::ReleaseHoldsBefore(std::int32_t chunk) {
  if (chunk <= hold_floor_) return;
  for (std::size_t index = 0; index < segments_.size() && segments_[index].first_chunk < chunk;) {
    Segment& segment = segments_[index];
    const std::int32_t end = std::min(segment.end_chunk, chunk);
    for (std::int32_t held = std::max(segment.first_chunk, hold_floor_); held < end; ++held) {
      ChunkCounter& counter = segment.Counter(held);
      if (counter.hold == 0) continue;
      counter.hold = 0;
      --segment.holds;
    }
    if (segment.refs == 0 && segment.holds == 0) {
      RetireSegment(segment);
      segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(index));
      continue;
    }
    ++index;
  }
  hold_floor_ = chunk;
}

template <class Columns>
bool ChartColumnStore<Columns>::IsRowWritten(std::int32_t row) const {
  const Segment* segment = FindSegment(ChunkOfRow(row));
  return segment != nullptr && segment->IsRowMarked(row);
}

template <class Columns>
std::size_t ChartColumnStore<Columns>::AllocatedBytes() const {
  constexpr std::size_t kChunkBytes = std::size_t{kChunkRows} * Layout::kRowBytes;
  constexpr std::size_t kChunkUpkeep = kChunkBitmapBytes + sizeof(ChunkCounter);
  std::size_t bytes = 0;
  for (const Segment& segment : segments_) {
    bytes += static_cast<std::size_t>(segment.ChunkCount()) * (kChunkBytes + kChunkUpkeep);
  }
  for (const RetiredArrays& retired : pool_) bytes += static_cast<std::size_t>(retired.chunk_count) * kChunkBytes;
  return bytes;
}

template <class Columns>
auto ChartColumnStore<Columns>::FindSegment(std::int32_t chunk) const -> const Segment* {
  auto after = std::upper_bound(segments_.begin(), segments_.end(), chunk,
                                [](std::int32_t value, const Segment& segment) { return value < segment.end_chunk; });
  if (after == segments_.end() || after->first_chunk > chunk) return nullptr;
  return &*after;
}

template <class Columns>
void ChartColumnStore<Columns>::Unregister(Window* window) {
  auto entry = std::find(windows_.begin(), windows_.end(), window);
  if (entry == windows_.end()) return;
  *entry = windows_.back();
  windows_.pop_back();
}

// The lowest segment reaching into the range (L) and the lowest one reaching
// its end (S) decide: one segment covering everything needs no work.
template <class Columns>
std::size_t ChartColumnStore<Columns>::SegmentCovering(ChunkRange range) {
  std::optional<std::size_t> lowest;
  std::optional<std::size_t> reaching;
  for (std::size_t index = segments_.size(); index-- > 0 && segments_[index].end_chunk > range.first;) {
    lowest = index;
    if (segments_[index].end_chunk >= range.end) reaching = index;
  }
  if (lowest && lowest == reaching && segments_[*lowest].first_chunk <= range.first) return *lowest;
  return MergeForRange(range, lowest, reaching);
}

// Builds one segment for the range. Runs of referenced chunks next to the
// range come along, so another window that reads them stays within one
// segment; what is left of the two outer segments stays a segment of its own
// when it still carries references or holds.
template <class Columns>
std::size_t ChartColumnStore<Columns>::MergeForRange(ChunkRange range, std::optional<std::size_t> lowest,
                                                     std::optional<std::size_t> reaching) {
  ChunkRange merged = range;
  ChunkRange low_rest;
  ChunkRange high_rest;
  const bool low_side = lowest && segments_[*lowest].first_chunk <= range.first;
  if (low_side) {
    const Segment& low = segments_[*lowest];
    while (merged.first > low.first_chunk && low.Counter(merged.first - 1).refs > 0) --merged.first;
    low_rest = TrimUnusedEnds(low, {low.first_chunk, merged.first});
  }
  const bool high_side = reaching && segments_[*reaching].first_chunk < range.end;
  if (high_side) {
    const Segment& high = segments_[*reaching];
    while (merged.end < high.end_chunk && high.Counter(merged.end).refs > 0) ++merged.end;
    high_rest = TrimUnusedEnds(high, {merged.end, high.end_chunk});
  }

  // Every allocation happens before the first old segment is retired, so a
  // failure leaves the store as it was. The rows the old segments hand over
  // are copied below, and only the chunks none of them covers are filled;
  // the two rests lie wholly in their old segments.
  Segment merged_segment = NewSegment(merged.first, merged.end, false);
  std::optional<Segment> low_segment;
  std::optional<Segment> high_segment;
  if (!low_rest.Empty()) low_segment = NewSegment(low_rest.first, low_rest.end, false);
  if (!high_rest.Empty()) high_segment = NewSegment(high_rest.first, high_rest.end, false);
  segments_.reserve(segments_.size() + 1);
  if (!lowest) {
    FillUnwrittenChunks(merged_segment, merged);
    segments_.push_back(std::move(merged_segment));
    return segments_.size() - 1;
  }
  const std::size_t visit_end = reaching ? *reaching + 1 : segments_.size();
  pool_.reserve(pool_.size() + (visit_end - *lowest));
  std::int32_t filled_to = merged.first;
  for (std::size_t index = *lowest; index < visit_end; ++index) {
    if (reaching && index == *reaching && !high_side) break;  // as the copy loop below
    const Segment& old = segments_[index];
    const std::int32_t copied_from = std::max(old.first_chunk, merged.first);
    if (copied_from > filled_to) FillUnwrittenChunks(merged_segment, {filled_to, copied_from});
    filled_to = std::max(filled_to, std::min(old.end_chunk, merged.end));
  }
  if (filled_to < merged.end) FillUnwrittenChunks(merged_segment, {filled_to, merged.end});

  // Only the outer two segments can stay in their slots, so the vacated
  // slots form one run.
  std::optional<std::size_t> vacated_first;
  std::size_t vacated_end = 0;
  for (std::size_t index = *lowest; index < visit_end; ++index) {
    Segment& old = segments_[index];
    const bool is_reaching = reaching && index == *reaching;
    if (is_reaching && !high_side) break;
    CopyChunks(old, merged_segment);
    if (index == *lowest && low_segment) {
      CopyChunks(old, *low_segment);
      RetireSegment(old);
      old = std::move(*low_segment);
      continue;
    }
    if (is_reaching && high_segment) {
      CopyChunks(old, *high_segment);
      RetireSegment(old);
      old = std::move(*high_segment);
      break;
    }
    RetireSegment(old);
    if (!vacated_first) vacated_first = index;
    vacated_end = index + 1;
  }

  if (!vacated_first) {
    const std::size_t before = reaching ? *reaching : segments_.size();
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(before), std::move(merged_segment));
    return before;
  }
  segments_[*vacated_first] = std::move(merged_segment);
  segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(*vacated_first + 1),
                  segments_.begin() + static_cast<std::ptrdiff_t>(vacated_end));
  return *vacated_first;
}

template <class Columns>
void ChartColumnStore<Columns>::FillUnwrittenChunks(Segment& segment, ChunkRange chunks) {
  const auto first_row = static_cast<std::size_t>(chunks.first - segment.first_chunk) * kChunkRows;
  Layout::FillUnwritten(segment.columns, first_row, static_cast<std::size_t>(chunks.Count()) * kChunkRows);
}

template <class Columns>
ChunkRange ChartColumnStore<Columns>::TrimUnusedEnds(const Segment& segment, ChunkRange range) {
  while (!range.Empty() && segment.Counter(range.end - 1).Unused()) --range.end;
  while (!range.Empty() && segment.Counter(range.first).Unused()) ++range.first;
  return range;
}

// Rows, bitmap bytes and counters of the chunks both segments cover.
template <class Columns>
void ChartColumnStore<Columns>::CopyChunks(const Segment& from, Segment& to) {
  const ChunkRange shared{std::max(from.first_chunk, to.first_chunk), std::min(from.end_chunk, to.end_chunk)};
  if (shared.Empty()) return;
  const auto rows = static_cast<std::size_t>(shared.Count()) * kChunkRows;
  const std::int64_t from_offset = std::int64_t{shared.first - from.first_chunk} * kChunkRows;
  const std::int64_t to_offset = std::int64_t{shared.first - to.first_chunk} * kChunkRows;
  ForEachColumnIndex<Layout::kCount>([&](auto column) {
    std::copy_n(std::get<column>(from.columns).get() + from_offset, rows,
                std::get<column>(to.columns).get() + to_offset);
  });
  std::memcpy(to.row_bitmap.get() + to_offset / 8, from.row_bitmap.get() + from_offset / 8, rows / 8);
  for (std::int32_t chunk = shared.first; chunk < shared.end; ++chunk) {
    const ChunkCounter& counter = from.Counter(chunk);
    to.Counter(chunk) = counter;
    to.refs += counter.refs;
    to.holds += counter.hold;
  }
}

// ---------------------------------------------------------------------------
// SerialWindow

template <class Columns>
SerialWindow<Columns>::~SerialWindow() {
  if (store_ == nullptr) return;
  try {
    store_->ReleaseWindow(start_, end_);
  } catch (const std::bad_alloc&) {
    // The release could not queue its relocation task: the rows stay
    // referenced and are freed with the store, which is the safe outcome.
  }
  store_->Unregister(this);
}

template <class Columns>
void SerialWindow<Columns>::MoveTo(std::int32_t start, std::int32_t end) {
  if (store_ == nullptr) throw std::logic_error("the chart store of this window no longer exists");
  if (start_ < end_ && start < end && ChunksOfRows(start, end) == ChunksOfRows(start_, end_)) {
    // A window moving along its own chunks (most moves: a row at a time)
    // keeps its references, and its pointers stay in the arrays that hold
    // those chunks, the segment's or, until the relocation task re-points
    // the window, a merge's pooled ones.
    const std::int64_t rows = std::int64_t{start} - start_;
    pointers_ = std::apply([rows](auto*... pointer) { return Pointers{(pointer + rows)...}; }, pointers_);
    start_ = start;
    end_ = end;
    return;
  }
  pointers_ = store_->ExtractWindow(start, end, false);
  const std::int32_t old_start = std::exchange(start_, start);
  const std::int32_t old_end = std::exchange(end_, end);
  store_->ReleaseWindow(old_start, old_end);
}

template <class Columns>
void* SerialWindow<Columns>::ColumnAddress(std::size_t column) const {
  const auto all = std::apply(
      [](auto*... pointer) { return std::array<void*, Store::Layout::kCount>{static_cast<void*>(pointer)...}; },
      pointers_);
  return all.at(column);
}

}  // namespace gxlib
