#pragma once
// Rows of a chart are addressed by their row id and grouped into chunks of
// 1024 rows; a segment is a run of consecutive chunks whose rows share one
// array per stored column, so that any row range inside a segment is one
// gap-free array per column that numpy can read in place.
//
// The chunk size is part of the layout that the engine and the module share:
// it fixes which rows a reference or a hold keeps alive, and it is the unit in
// which a chart's memory grows (see ChartColumnStore::AllocatedBytes).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace gxlib {

inline constexpr int kChunkRowShift = 10;
inline constexpr std::int32_t kChunkRows = std::int32_t{1} << kChunkRowShift;
inline constexpr std::int32_t kChunkBitmapBytes = kChunkRows / 8;

// Arithmetic shift: rows -1024 to -1 form chunk -1, so a window that reaches
// before the first row is stored like any other.
constexpr std::int32_t ChunkOfRow(std::int32_t row) { return row >> kChunkRowShift; }

struct ChunkRange {
  std::int32_t first = 0;
  std::int32_t end = 0;  // exclusive

  constexpr bool Empty() const { return first >= end; }
  constexpr std::int32_t Count() const { return Empty() ? 0 : end - first; }
  friend constexpr bool operator==(const ChunkRange&, const ChunkRange&) = default;
};

// The chunks that rows [a, b) touch; a < b.
constexpr ChunkRange ChunksOfRows(std::int32_t a, std::int32_t b) { return {ChunkOfRow(a), ChunkOfRow(b - 1) + 1}; }

struct ChunkCounter {
  std::int32_t hold = 0;  // placed by the engine for chunks it keeps
  std::int32_t refs = 0;  // window extractions not yet released

  bool Unused() const { return hold == 0 && refs == 0; }
};

// What a row that no data has reached reads as: NaN where a number is
// floating, so a missing price never passes for a real one, and 0 elsewhere.
template <class T>
constexpr T UnwrittenValue() {
  if constexpr (std::is_floating_point_v<T>) {
    return std::numeric_limits<T>::quiet_NaN();
  } else {
    return T{};
  }
}

template <std::size_t Count, class Function>
constexpr void ForEachColumnIndex(Function&& function) {
  [&]<std::size_t... Index>(std::index_sequence<Index...>) {
    (function(std::integral_constant<std::size_t, Index>{}), ...);
  }(std::make_index_sequence<Count>{});
}

// Storage types derived from a column list's tuple of value types.
template <class Types>
struct ColumnLayout;

// Column arrays are shared: numpy arrays that Python derives from a window
// keep the array they point into alive after the store has let go of it.
template <class... T>
struct ColumnLayout<std::tuple<T...>> {
  using Pointers = std::tuple<T*...>;
  using Arrays = std::tuple<std::shared_ptr<T[]>...>;
  static constexpr std::size_t kCount = sizeof...(T);
  static constexpr std::size_t kRowBytes = (sizeof(T) + ...);

  static Arrays MakeUnwrittenArrays(std::size_t rows) {
    Arrays arrays = MakeArraysForOverwrite(rows);
    FillUnwritten(arrays, 0, rows);
    return arrays;
  }

  // Arrays whose rows the caller writes, every one, before anyone reads them.
  static Arrays MakeArraysForOverwrite(std::size_t rows) {
    Arrays arrays;
    ForEachColumnIndex<kCount>([&](auto column) {
      using Value = std::tuple_element_t<column, std::tuple<T...>>;
      std::get<column>(arrays) = std::shared_ptr<Value[]>(std::make_unique_for_overwrite<Value[]>(rows));
    });
    return arrays;
  }

  // Rows [first, first + rows) read as unwritten.
  static void FillUnwritten(Arrays& arrays, std::size_t first, std::size_t rows) {
    ForEachColumnIndex<kCount>([&](auto column) {
      using Value = std::tuple_element_t<column, std::tuple<T...>>;
      std::fill_n(std::get<column>(arrays).get() + first, rows, UnwrittenValue<Value>());
    });
  }
};

template <class Columns>
struct ChartSegment {
  using Layout = ColumnLayout<typename Columns::Types>;

  std::int32_t first_chunk = 0;
  std::int32_t end_chunk = 0;  // exclusive
  std::int32_t refs = 0;       // sum of the chunks' refs
  std::int32_t holds = 0;      // sum of the chunks' holds
  std::unique_ptr<std::uint8_t[]> row_bitmap;  // kChunkBitmapBytes per chunk, bit set = row written
  std::unique_ptr<ChunkCounter[]> counters;    // one per chunk
  typename Layout::Arrays columns;             // kChunkRows values per chunk per column

  std::int32_t ChunkCount() const { return end_chunk - first_chunk; }
  ChunkRange Chunks() const { return {first_chunk, end_chunk}; }
  bool Covers(ChunkRange range) const { return first_chunk <= range.first && range.end <= end_chunk; }

  ChunkCounter& Counter(std::int32_t chunk) { return counters[chunk - first_chunk]; }
  const ChunkCounter& Counter(std::int32_t chunk) const { return counters[chunk - first_chunk]; }

  // 64-bit, because the end of the last chunk lies past the int32 rows.
  std::int64_t RowOffset(std::int32_t row) const {
    return std::int64_t{row} - std::int64_t{first_chunk} * kChunkRows;
  }

  typename Layout::Pointers RowPointers(std::int32_t row) const {
    const std::int64_t offset = RowOffset(row);
    return std::apply([offset](const auto&... array) { return typename Layout::Pointers{array.get() + offset...}; },
                      columns);
  }

  // The owner of a column's array, by column index, for holders that do
  // not know the column's type.
  std::shared_ptr<const void> ColumnOwner(std::size_t column) const {
    std::shared_ptr<const void> owner;
    ForEachColumnIndex<Layout::kCount>([&](auto index) {
      if (index == column) owner = std::get<index>(columns);
    });
    return owner;
  }

  bool IsRowMarked(std::int32_t row) const {
    const std::int64_t offset = RowOffset(row);
    return (row_bitmap[offset >> 3] >> (offset & 7)) & 1U;
  }
  void MarkRow(std::int32_t row) {
    const std::int64_t offset = RowOffset(row);
    row_bitmap[offset >> 3] |= static_cast<std::uint8_t>(1U << (offset & 7));
  }
};

}  // namespace gxlib
