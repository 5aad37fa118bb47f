#pragma once
// One chart of one symbol as the chart service keeps it: the writer of its
// store, how a tick becomes rows, and the subscriptions that view it.
//
// A feed starts with its history written (row ids from 0, oldest first) and
// remembers the index of the newest tick it holds, so a tick the history
// already counted is not counted again when the market steps over it. The
// records are written on request: the service batches them per round.
//
// The chart keeps only the rows its widest view reaches (plus the chunk being
// written), so its memory does not grow with the length of a backtest. A view
// wider than any before gets the older rows it reaches read again from the
// source.
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "../core/engine_service.h"
#include "chart_bars.h"
#include "chart_history.h"
#include "rewritable_records.h"
#include "market/chart_store_maps.h"
#include "market/chart_writer.h"
#include "tick_source.h"

namespace gxlib::market {

class ChartFeed {
 public:
  ChartFeed(std::string symbol, std::int64_t duration) : symbol_(std::move(symbol)), duration_(duration) {}
  virtual ~ChartFeed() = default;
  ChartFeed(const ChartFeed&) = delete;
  ChartFeed& operator=(const ChartFeed&) = delete;

  const std::string& Symbol() const { return symbol_; }
  std::int64_t Duration() const { return duration_; }  // ns; 0 for ticks

  // -1 before the first row.
  virtual std::int32_t LastId() const = 0;
  // Takes a tick of the symbol; true when it changed the chart's rows.
  // Ticks the chart holds already are passed over. A new row is written at
  // once; a change of the newest row may wait for WriteRows.
  virtual bool ApplyTick(std::int64_t index, const MarketTick& tick) = 0;
  // Writes the changes of the newest row that wait. The service calls it at
  // the end of the market's step, before the records: a strategy sees the
  // rows only then, and under bar steps a round applies several ticks to
  // the open bar.
  virtual void WriteRows() {}
  // Replaces the chart's KlineInfo or TickInfo record.
  virtual void WriteInfo(MainNodeDb& db) = 0;

  // A subscription that views the chart: its ChartContent record is written
  // at once and follows the chart's newest row from then on.
  void AddView(const std::string& chart_id, std::int32_t view_width, MainNodeDb& db);
  // Rewrites the ChartContent records when the newest row moved since.
  void WriteViews(MainNodeDb& db);
  // The widest view so far; 0 before the first.
  std::int32_t KeptWidth() const { return kept_width_; }
  // Rewrites the rows of the newest `width` that are no longer kept, from
  // the source as it stands at `now`, when its newest tick is the chart's.
  virtual void RestoreRows(TickSource& ticks, const RecordedBars* recorded, std::int64_t now,
                           std::int32_t width) = 0;

  // Set while the chart waits for its records at the end of the round.
  bool awaiting_records = false;

 protected:
  static constexpr std::int64_t kNoTick = std::numeric_limits<std::int64_t>::min();

  // Whether a tick is newer than every tick the chart holds; takes it if so.
  bool TakeTick(std::int64_t index) {
    if (index <= newest_tick_) return false;
    newest_tick_ = index;
    return true;
  }
  std::int64_t newest_tick_ = kNoTick;

  // Lets go of the rows before the widest view; after every new row.
  virtual void ReleaseRowsBefore(std::int32_t row) = 0;
  void ReleaseUnviewedRows() {
    if (kept_width_ > 0) ReleaseRowsBefore(LastId() - kept_width_ + 1);
  }

 private:
  // A subscription's width and the ChartContent records it was given.
  struct View {
    std::int32_t width = 0;
    RewritableRecords<md::ChartContent> records;
  };
  void WriteView(const std::string& chart_id, View& view, MainNodeDb& db);

  std::string symbol_;
  std::int64_t duration_;
  std::map<std::string, View> views_;  // by chart id
  std::int32_t views_last_id_ = -1;
  std::int32_t kept_width_ = 0;
};

class TickChartFeed final : public ChartFeed {
 public:
  TickChartFeed(std::string symbol, TickColumnStore& store, const TickHistory& history);

  std::int32_t LastId() const override { return writer_.LastId(); }
  bool ApplyTick(std::int64_t index, const MarketTick& tick) override;
  void WriteInfo(MainNodeDb& db) override;
  void RestoreRows(TickSource& ticks, const RecordedBars* recorded, std::int64_t now, std::int32_t width) override;

 private:
  void ReleaseRowsBefore(std::int32_t row) override { writer_.ReleaseRowsBefore(row); }

  ChartWriter<TickColumns> writer_;
  RewritableRecords<md::TickInfo> info_records_;
};

class KlineChartFeed final : public ChartFeed {
 public:
  // `builder` holds the state the history ended with.
  KlineChartFeed(std::string symbol, KlineColumnStore& store, const BarBuilder& builder, const BarHistory& history);

  std::int32_t LastId() const override { return writer_.LastId(); }
  bool ApplyTick(std::int64_t index, const MarketTick& tick) override;
  void WriteRows() override;
  void WriteInfo(MainNodeDb& db) override;
  void RestoreRows(TickSource& ticks, const RecordedBars* recorded, std::int64_t now, std::int32_t width) override;

 private:
  void ReleaseRowsBefore(std::int32_t row) override { writer_.ReleaseRowsBefore(row); }

  ChartWriter<KlineColumns> writer_;
  BarBuilder builder_;
  // The builder's open bar changed since its row was last written.
  bool open_bar_unwritten_ = false;
  std::string info_key_;  // of the chart's KlineInfo record
  RewritableRecords<md::KlineInfo> info_records_;
};

}  // namespace gxlib::market
