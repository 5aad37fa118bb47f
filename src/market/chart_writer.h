#pragma once
// How the engine puts rows into a chart's store: every row at the row number
// equal to its id, with all stored columns, in the segment that covers it, so
// every window over that row sees it where it lies. The chunks written carry
// the engine's hold, so the chart keeps its rows when no window reads them.
//
// The engine keeps only the rows its views reach: ReleaseRowsBefore drops the
// hold of every chunk wholly before a row, and the chart's memory stays that
// of its widest view (plus the chunk being written) however long it runs.
//
// One writer per chart; it remembers the newest id, which the engine copies
// into the chart's KlineInfo or TickInfo record.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "market/chart_column_store.h"

namespace gxlib {

template <class Columns>
class ChartWriter {
 public:
  using Row = typename Columns::Row;
  using Store = ChartColumnStore<Columns>;

  explicit ChartWriter(Store& store) : store_(&store) {}

  // -1 before the first row.
  std::int32_t LastId() const { return last_id_; }

  // The row gets the id after the newest one (0 for the first row); returns
  // that id.
  std::int32_t AppendRow(const Row& row) {
    if (last_id_ == std::numeric_limits<std::int32_t>::max()) {
      throw std::overflow_error("the chart has no row id left");
    }
    return WriteRow(last_id_ + 1, row);
  }

  // Rewrites the newest row, the bar still open; returns its id.
  std::int32_t UpdateLastRow(const Row& row) {
    if (last_id_ < 0) throw std::logic_error("the chart has no row to update yet");
    return WriteRow(last_id_, row);
  }

  // Rows before `row` are no longer kept for the engine's sake; windows that
  // read them keep them until they move on.
  void ReleaseRowsBefore(std::int32_t row) { store_->ReleaseHoldsBefore(ChunkOfRow(row)); }

  bool IsRowWritten(std::int32_t id) const { return store_->IsRowWritten(id); }

  // Writes the row at `id`, also below the newest one (history that arrives
  // late); returns the newest id.
  std::int32_t WriteRow(std::int32_t id, const Row& row) {
    if (id < 0) throw std::out_of_range("chart row ids start at 0");
    const auto target = store_->PrepareRowForWriting(id);
    const auto values = Columns::StoreValues(row, id);
    ForEachColumnIndex<std::tuple_size_v<decltype(values)>>(
        [&](auto column) { *std::get<column>(target) = std::get<column>(values); });
    last_id_ = std::max(last_id_, id);
    return last_id_;
  }

 private:
  Store* store_;
  std::int32_t last_id_ = -1;
};

}  // namespace gxlib
