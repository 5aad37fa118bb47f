#include "chart_feeds.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/recycling_allocator.h"

namespace gxlib::market {

void ChartFeed::AddView(const std::string& chart_id, std::int32_t view_width, MainNodeDb& db) {
  View& view = views_[chart_id];
  view.width = view_width;
  kept_width_ = std::max(kept_width_, view_width);
  ReleaseUnviewedRows();
  WriteView(chart_id, view, db);
}

namespace {

// Writes the newest rows of a history read again at the chart's rows, where
// they are no longer kept; the history's newest row is the chart's newest.
template <class Writer, class Row>
void WriteMissingRows(Writer& writer, const std::vector<Row>& rows) {
  const auto count = static_cast<std::int32_t>(rows.size());
  const std::int32_t first_id = writer.LastId() - count + 1;
  for (std::int32_t offset = 0; offset < count; ++offset) {
    const std::int32_t id = first_id + offset;
    if (id >= 0 && !writer.IsRowWritten(id)) writer.WriteRow(id, rows[static_cast<std::size_t>(offset)]);
  }
}

}  // namespace

void ChartFeed::WriteViews(MainNodeDb& db) {
  const std::int32_t last_id = LastId();
  if (last_id == views_last_id_) return;
  views_last_id_ = last_id;
  for (auto& [chart_id, view] : views_) WriteView(chart_id, view, db);
}

void ChartFeed::WriteView(const std::string& chart_id, View& view, MainNodeDb& db) {
  // Written every round the chart moves: a record of the last few written
  // over (its chart id, symbol and duration are written once, when it is
  // made), and the chart id is the key.
  std::shared_ptr<md::ChartContent> content = view.records.Free([&](md::ChartContent& made) {
    made.chart_id = chart_id;
    made.symbols.assign(1, symbol_);
    made.duration = duration_;
  });
  content->view_width = view.width;
  const std::int32_t last_id = LastId();
  content->right_id = last_id >= 0 ? last_id : -1;
  content->left_id = last_id >= 0 ? std::max(0, last_id - view.width + 1) : -1;
  db.ReplaceRecordWithKey(std::shared_ptr<const md::ChartContent>(std::move(content)), chart_id);
}

// ---------------------------------------------------------------- ticks

TickChartFeed::TickChartFeed(std::string symbol, TickColumnStore& store, const TickHistory& history)
    : ChartFeed(std::move(symbol), 0), writer_(store) {
  for (const TickRow& row : history.rows) writer_.AppendRow(row);
  if (history.last_index) newest_tick_ = *history.last_index;
}

bool TickChartFeed::ApplyTick(std::int64_t index, const MarketTick& tick) {
  if (!TakeTick(index)) return false;
  writer_.AppendRow(TickRowOf(tick));
  ReleaseUnviewedRows();
  return true;
}

void TickChartFeed::RestoreRows(TickSource& ticks, const RecordedBars* /*recorded*/, std::int64_t now,
                                std::int32_t width) {
  const TickHistory history = ReadTickHistory(ticks, Symbol(), now, width);
  if (history.last_index == newest_tick_) WriteMissingRows(writer_, history.rows);
}

void TickChartFeed::WriteInfo(MainNodeDb& db) {
  // Written at every tick: a record of the last few written over (its
  // symbol written once, when it is made), and the symbol is the key.
  std::shared_ptr<md::TickInfo> info = info_records_.Free([&](md::TickInfo& made) { made.symbol = Symbol(); });
  info->last_id = LastId();
  db.ReplaceRecordWithKey(std::shared_ptr<const md::TickInfo>(std::move(info)), Symbol());
}

// ---------------------------------------------------------------- bars

KlineChartFeed::KlineChartFeed(std::string symbol, KlineColumnStore& store, const BarBuilder& builder,
                               const BarHistory& history)
    : ChartFeed(std::move(symbol), builder.Grid().Duration()),
      writer_(store),
      builder_(builder),
      info_key_(md::KlineInfo::MakeKey(Symbol(), Duration())) {
  for (const KlineRow& row : history.rows) writer_.AppendRow(row);
  if (history.last_index) newest_tick_ = *history.last_index;
}

bool KlineChartFeed::ApplyTick(std::int64_t index, const MarketTick& tick) {
  if (!TakeTick(index)) return false;
  // The bar a new one closes keeps its last state: the builder forgets it.
  KlineRow closing;
  if (open_bar_unwritten_) closing = builder_.Bar();
  switch (builder_.AddTick(tick)) {
    case BarBuilder::Step::kOpened:
      if (open_bar_unwritten_) writer_.UpdateLastRow(closing);
      open_bar_unwritten_ = false;
      writer_.AppendRow(builder_.Bar());
      ReleaseUnviewedRows();
      return true;
    case BarBuilder::Step::kUpdated:
      open_bar_unwritten_ = true;  // the history or an earlier tick wrote the row
      return true;
    case BarBuilder::Step::kIgnored:
      break;
  }
  return false;
}

void KlineChartFeed::WriteRows() {
  if (!open_bar_unwritten_) return;
  open_bar_unwritten_ = false;
  writer_.UpdateLastRow(builder_.Bar());
}

void KlineChartFeed::RestoreRows(TickSource& ticks, const RecordedBars* recorded, std::int64_t now,
                                 std::int32_t width) {
  WriteRows();
  BarBuilder builder{builder_.Grid()};
  const BarHistory history = ReadBarHistory(ticks, Symbol(), recorded, now, width, builder);
  if (history.last_index == newest_tick_) WriteMissingRows(writer_, history.rows);
}

void KlineChartFeed::WriteInfo(MainNodeDb& db) {
  // Written every round the chart moves: a record of the last few written
  // over (its symbol and duration written once, when it is made), and the
  // key is the one built when the feed opened.
  std::shared_ptr<md::KlineInfo> info = info_records_.Free([&](md::KlineInfo& made) {
    made.symbol = Symbol();
    made.duration = Duration();
  });
  info->last_id = LastId();
  db.ReplaceRecordWithKey(std::shared_ptr<const md::KlineInfo>(std::move(info)), info_key_);
}

}  // namespace gxlib::market
