/*
 * Builds the rows a chart starts with, reading back from an instant. Tick charts copy the newest
 * ticks as rows. Bar charts first take whole recorded bars that end by that instant, then walk the
 * ticks back from the newest to find each bar's span. They feed those spans oldest first into the
 * BarBuilder, which the caller keeps for the live ticks. The shared builder state needs this
 * order: recorded bars, then priming, then the spans in time order.
 */
#include "chart_history.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <span>
#include <system_error>

#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// "<seconds>.csv" names a bar file; anything else in the folder is not one.
std::optional<std::int64_t> SecondsOfBarFile(const std::filesystem::path& path) {
  if (path.extension() != ".csv") return std::nullopt;
  const std::string stem = path.stem().string();
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), seconds);
  // The whole stem must be a positive integer: "300.csv" gives 300, while "300a.csv" or "0.csv"
  // give nothing.
  if (error != std::errc() || end != stem.data() + stem.size() || seconds <= 0) return std::nullopt;
  return seconds;
}

// The ticks [first, last] of one bar, found walking back from the newest.
struct TickSpan {
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Bars newest first, back from `newest` to (not before) `ticks_from`, at
// most `width` of them and within the tick budget.
std::vector<TickSpan> FindTickSpans(TickSource& ticks, const std::string& symbol, const BarGrid& grid,
                                    std::optional<std::int64_t> newest, std::optional<std::int64_t> ticks_from,
                                    std::int32_t width) {
  std::vector<TickSpan> spans;
  // Each bar's cost is subtracted from this budget as the walk goes back.
  std::int64_t budget = kHistoryTickBudget;
  for (auto index = newest; index && spans.size() < static_cast<std::size_t>(width);) {
    const auto time = ticks.TickTime(symbol, *index);
    if (!time || (ticks_from && *time < *ticks_from)) break;
    // The span starts at the first instant of the newest remaining tick's bar, but never before
    // where the recorded bars end.
    std::int64_t first_instant = grid.FirstInstantOf(grid.BarStartOf(*time));
    if (ticks_from) first_instant = std::max(first_instant, *ticks_from);
    const auto first = ticks.IndexAfter(symbol, first_instant - 1);
    // No tick lies between that instant and the current one, so the walk stops rather than step
    // back past the bar.
    if (!first || *first > *index) break;
    const std::int64_t cost =
        grid.WholeTradingDays() ? kTradingDateReadCost * grid.TradingDaysPerBar() : *index - *first + 1;
    // The newest bar is always taken, even when its cost alone exceeds the budget, so a chart with
    // ticks never starts empty.
    if (!spans.empty() && cost > budget) break;
    budget -= cost;
    spans.push_back({*first, *index});
    // The next bar is searched from the tick just before this span, so the spans never overlap.
    index = *first - 1;
  }
  return spans;
}

// Every tick of a bar shorter than a day; the first and last tick of each
// trading date for whole-day bars, whose extremes the ticks carry.
template <class Emit>
void FeedSpan(TickSource& ticks, const std::string& symbol, const TickSpan& span, BarBuilder& builder, Emit&& emit) {
  if (!builder.Grid().WholeTradingDays()) {
    for (std::int64_t index = span.first; index <= span.last; ++index) {
      if (const auto tick = ticks.TickAt(symbol, index)) emit(builder.AddTick(*tick));
    }
    return;
  }
  // Only two ticks per trading date are fed: the first tick, and the last tick of its date within
  // the span. The builder's running day extremes and volume make those two enough.
  for (std::int64_t index = span.first; index <= span.last;) {
    const auto tick = ticks.TickAt(symbol, index);
    if (!tick) break;
    emit(builder.AddTick(*tick));
    const auto date_last =
        ticks.IndexAtOrBefore(symbol, TradingDateEndInstant(TradingDateOf(tick->datetime)) - 1);
    // When no end of date is found, only the current tick is used, and the walk moves on by one.
    const std::int64_t last = date_last ? std::min(*date_last, span.last) : index;
    if (last > index) {
      if (const auto last_tick = ticks.TickAt(symbol, last)) emit(builder.AddTick(*last_tick));
    }
    // The index always moves forward by at least one, so the loop ends.
    index = std::max(last, index) + 1;
  }
}

// The complete recorded bars that cover the last `keys_wanted` bars of the
// chart's grid.
std::span<const KlineBar> RecordedTail(std::span<const KlineBar> complete, const BarGrid& grid,
                                       std::size_t keys_wanted) {
  auto begin = complete.end();
  std::size_t keys = 0;
  std::optional<std::int64_t> key;
  // Walks back from the newest bar, counting distinct chart bars. It stops before the bar whose
  // start would make one more than wanted. For example, with 60 s recorded bars, a 300 s grid and
  // 2 keys wanted, it returns up to ten recorded bars, covering the two newest 300 s bars.
  while (begin != complete.begin()) {
    const std::int64_t bar_start = grid.BarStartOf(std::prev(begin)->datetime);
    if (bar_start != key) {
      if (keys == keys_wanted) break;
      ++keys;
      key = bar_start;
    }
    --begin;
  }
  return {begin, complete.end()};
}

}  // namespace

TickRow TickRowOf(const MarketTick& tick) {
  TickRow row;
  row.datetime = tick.datetime;
  row.last_price = tick.last_price;
  row.average = tick.average;
  row.highest = tick.highest;
  row.lowest = tick.lowest;
  row.volume = tick.volume;
  row.open_interest = OpenInterestColumn(tick.open_interest);
  row.amount = tick.amount;
  row.bid_price = tick.bid_price;
  row.ask_price = tick.ask_price;
  row.bid_volume = tick.bid_volume;
  row.ask_volume = tick.ask_volume;
  return row;
}

TickHistory ReadTickHistory(TickSource& ticks, const std::string& symbol, std::int64_t now, std::int32_t width) {
  TickHistory history;
  history.last_index = ticks.IndexAtOrBefore(symbol, now);
  if (!history.last_index || width <= 0) return history;
  // The row count is capped by kHistoryTickRows, however wide the view.
  const auto count = static_cast<std::size_t>(std::min(width, kHistoryTickRows));
  history.rows.reserve(count);
  for (std::int64_t index = *history.last_index; history.rows.size() < count; --index) {
    const auto tick = ticks.TickAt(symbol, index);
    if (!tick) break;
    history.rows.push_back(TickRowOf(*tick));
  }
  // Rows were gathered newest first, so they are reversed into row-id order.
  std::reverse(history.rows.begin(), history.rows.end());
  return history;
}

std::optional<RecordedBars> FindRecordedBars(FileMarketSource& source, const std::string& symbol,
                                             std::int64_t duration) {
  const std::filesystem::path folder = source.Directory() / "kline" / symbol;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  const std::int64_t wanted = duration / kNanosPerSecond;
  std::optional<std::int64_t> finest;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto seconds = SecondsOfBarFile(entry.path());
    // The chosen length divides the chart's. For a 900 s chart with 60, 300 and 3600 s files, 60
    // and 300 qualify, and 60 wins as the finest.
    if (seconds && wanted % *seconds == 0 && (!finest || *seconds < *finest)) finest = seconds;
  }
  if (!finest) return std::nullopt;
  return RecordedBars{&source.Klines(symbol, *finest), BarGrid(*finest * kNanosPerSecond)};
}

BarHistory ReadBarHistory(TickSource& ticks, const std::string& symbol, const RecordedBars* recorded,
                          std::int64_t now, std::int32_t width, BarBuilder& builder) {
  BarHistory history;
  history.last_index = ticks.IndexAtOrBefore(symbol, now);
  if (width <= 0) return history;
  const BarGrid& grid = builder.Grid();
  const auto emit = [&](BarBuilder::Step step) {
    if (step == BarBuilder::Step::kOpened) history.rows.push_back(builder.Bar());
    if (step == BarBuilder::Step::kUpdated) history.rows.back() = builder.Bar();
  };

  // Recorded bars count as far as they are over by `now`; ticks take over
  // where the last of them ends.
  std::span<const KlineBar> complete;
  std::optional<std::int64_t> ticks_from;
  if (recorded != nullptr) {
    const std::vector<KlineBar>& bars = *recorded->bars;
    const auto end_of = [&](const KlineBar& bar) {
      return recorded->grid.EndInstantOf(recorded->grid.BarStartOf(bar.datetime));
    };
    // The bars' ends rise with their time, so a binary search splits off the prefix that is over
    // by `now`.
    const auto end = std::partition_point(bars.begin(), bars.end(),
                                          [&](const KlineBar& bar) { return end_of(bar) <= now; });
    complete = {bars.begin(), end};
    // Ticks before this instant are already counted by the recorded bars.
    if (!complete.empty()) ticks_from = end_of(complete.back());
  }

  const std::vector<TickSpan> spans = FindTickSpans(ticks, symbol, grid, history.last_index, ticks_from, width);
  // One bar more than the ticks leave: the oldest tick bar may continue the
  // newest recorded one.
  const std::size_t keys_wanted = static_cast<std::size_t>(width) - spans.size() + 1;
  for (const KlineBar& bar : RecordedTail(complete, grid, keys_wanted)) emit(builder.AddRecordedBar(bar));

  if (!spans.empty()) {
    // The tick before the oldest span is the volume and open-interest base for the first
    // tick-built bar.
    if (const auto before = ticks.TickAt(symbol, spans.back().first - 1)) builder.Prime(*before);
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) FeedSpan(ticks, symbol, *span, builder, emit);
  } else if (history.last_index) {
    // The ticks after `now` count their volume from the newest one.
    if (const auto newest = ticks.TickAt(symbol, *history.last_index)) builder.Prime(*newest);
  }
  // The extra recorded bar can leave one row more than width, so the oldest rows are dropped.
  if (history.rows.size() > static_cast<std::size_t>(width)) {
    history.rows.erase(history.rows.begin(),
                       history.rows.end() - static_cast<std::ptrdiff_t>(width));
  }
  return history;
}

}  // namespace gxlib::market
