/*
 * Works out which trading phase holds at an instant, and for how long, from an instrument's day
 * and night period texts. SpansOfTradingDate turns one trading date's periods into time-ordered
 * spans and puts a five-minute auction before the earliest one. Night periods are anchored at the
 * previous trading date's midnight and day periods at the date's own. TradingPhaseAt joins the
 * spans of three consecutive trading dates and scans them in order. An instant inside a span takes
 * that span's status; one in a gap is no trading, bounded by the end before it and the start after
 * it.
 */
#include "trading_phase.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "session_grid.h"
#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// Length of the call auction that comes before each trading date's first period.
constexpr std::int64_t kAuctionNanos = 5 * 60 * kNanosPerSecond;

struct Span {
  std::int64_t start = 0;
  std::int64_t end = 0;
  const char* status = kPhaseContinuous;
};

// A malformed text throws rather than being skipped, so one bad period fails the whole lookup.
void AddPeriods(const std::vector<std::vector<std::string>>& periods, std::int64_t midnight, std::vector<Span>& spans) {
  for (const auto& period : periods) {
    if (period.size() != 2) throw std::invalid_argument("a trading period needs a start and an end");
    const auto start = SessionGrid::ParsePeriodText(period[0]);
    const auto end = SessionGrid::ParsePeriodText(period[1]);
    if (!start || !end || *end <= *start) throw std::invalid_argument("bad trading period " + period[0] + "-" + period[1]);
    spans.push_back({midnight + *start, midnight + *end, kPhaseContinuous});
  }
}

// The auction and the periods of one trading date, in time order.
std::vector<Span> SpansOfTradingDate(const md::TradingTimeTable& periods, std::int64_t trading_date) {
  std::vector<Span> spans;
  AddPeriods(periods.night, LocalMidnight(PreviousTradingDate(trading_date)), spans);
  AddPeriods(periods.day, LocalMidnight(trading_date), spans);
  // Sorting by start puts the date's earliest period at the front, so the auction span is inserted
  // just before it.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  if (!spans.empty()) {
    const std::int64_t open = spans.front().start;
    spans.insert(spans.begin(), Span{open - kAuctionNanos, open, kPhaseAuctionOrdering});
  }
  return spans;
}

}  // namespace

TradingPhase TradingPhaseAt(const md::TradingTimeTable& periods, std::int64_t epoch_nano) {
  constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
  if (periods.day.empty() && periods.night.empty()) return {kPhaseNoTrading, std::numeric_limits<std::int64_t>::min(), kForever};
  // The date an instant belongs to may still be finishing the previous
  // date's night (the date changes at 18:00), so look one date back and
  // one ahead as well.
  const std::int64_t date = TradingDateOf(epoch_nano);
  std::vector<Span> spans = SpansOfTradingDate(periods, PreviousTradingDate(date));
  for (const std::int64_t next : {date, NextTradingDate(date)}) {
    const auto more = SpansOfTradingDate(periods, next);
    spans.insert(spans.end(), more.begin(), more.end());
  }
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  for (const Span& span : spans) {
    // Example: with a night period 21:00-23:00 and a day period 09:00-15:00, an instant at 08:00
    // has passed 23:00 but not 09:00, so the result is no trading from 23:00 until 09:00.
    if (epoch_nano < span.start) return {kPhaseNoTrading, from, span.start};
    if (epoch_nano < span.end) return {span.status, span.start, span.end};
    from = std::max(from, span.end);
  }
  return {kPhaseNoTrading, from, kForever};
}

}  // namespace gxlib::market
