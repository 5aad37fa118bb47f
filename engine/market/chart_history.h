#pragma once
// The rows a new chart starts with: its last `width` rows as they stand at an
// instant, oldest first.
//
// Bars come from the ticks; with recorded data, from the recorded bars of the
// finest length that divides the chart's, as far as they reach (bars complete
// by the instant), and from the ticks after them. Reading is bounded: a
// bar chart's history never reads more than kHistoryTickBudget ticks, and a
// tick chart's holds at most kHistoryTickRows, so a very wide view starts
// later than asked (its older rows read as unwritten) rather than stalling
// the engine for many seconds. Whole-day bars read only the first and last
// tick of each trading date, but finding them costs a source about as much
// as reading kTradingDateReadCost ticks, and they are counted so.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chart_bars.h"
#include "file_source.h"
#include "market/chart_columns.h"
#include "tick_source.h"

namespace gxlib::market {

inline constexpr std::int64_t kHistoryTickBudget = 2'000'000;
inline constexpr std::int32_t kHistoryTickRows = 200'000;
inline constexpr std::int64_t kTradingDateReadCost = 4'000;

// The tick chart's row of a tick.
TickRow TickRowOf(const MarketTick& tick);

struct TickHistory {
  std::vector<TickRow> rows;
  std::optional<std::int64_t> last_index;  // of the newest tick read; nothing before the first tick
};

TickHistory ReadTickHistory(TickSource& ticks, const std::string& symbol, std::int64_t now, std::int32_t width);

// Recorded bars of one length, in time order.
struct RecordedBars {
  const std::vector<KlineBar>* bars = nullptr;
  BarGrid grid;
};

// The finest recorded bars of `symbol` whose length divides `duration`
// (kline/<SYMBOL>/<seconds>.csv); nothing when the directory holds none.
// Throws std::runtime_error for a file that cannot be read.
std::optional<RecordedBars> FindRecordedBars(FileMarketSource& source, const std::string& symbol,
                                             std::int64_t duration);

struct BarHistory {
  std::vector<KlineRow> rows;  // the newest one is the open bar
  std::optional<std::int64_t> last_index;  // of the newest tick at or before the instant
};

// `builder` ends holding the newest bar and the tick stream's state, ready
// for the ticks after `now`.
BarHistory ReadBarHistory(TickSource& ticks, const std::string& symbol, const RecordedBars* recorded,
                          std::int64_t now, std::int32_t width, BarBuilder& builder);

}  // namespace gxlib::market
