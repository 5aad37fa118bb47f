#include "gxlib/trading_hours.h"

#include "session_grid.h"
#include "trading_calendar.h"

namespace gxlib {

using market::LocalMidnight;

TradingHours::TradingHours(const md::TradingTimeTable& table) {
  const auto add = [this](const std::vector<std::string>& period, bool night) {
    if (period.size() < 2) return;
    const auto start = market::SessionGrid::ParsePeriodText(period[0]);
    const auto end = market::SessionGrid::ParsePeriodText(period[1]);
    if (!start || !end || *end <= *start) return;
    periods_.push_back(Period{night, *start, *end});
  };
  for (const auto& period : table.night) add(period, true);
  for (const auto& period : table.day) add(period, false);
}

void TradingHours::SpansOf(std::int64_t days, std::vector<Span>& spans) const {
  spans.clear();
  const std::int64_t midnight = LocalMidnight(days);
  const std::int64_t evening_midnight = LocalMidnight(market::PreviousTradingDate(days));
  for (const Period& period : periods_) {
    const std::int64_t origin = period.night ? evening_midnight : midnight;
    spans.push_back(Span{origin + period.start, origin + period.end});
  }
}

bool TradingHours::IsOpen(std::int64_t epoch_nano) const {
  if (!Known()) return true;
  // The instant's own trading date holds every period that can contain it
  // (night periods start after 18:00, day periods end before); its
  // neighbours are asked too, for tables that do not keep to that. Asked
  // for every order a counter meets a quote with: nothing is allocated.
  const std::int64_t date = market::TradingDateOf(epoch_nano);
  for (const std::int64_t days : {date, market::PreviousTradingDate(date), market::NextTradingDate(date)}) {
    const std::int64_t midnight = LocalMidnight(days);
    const std::int64_t evening_midnight = LocalMidnight(market::PreviousTradingDate(days));
    for (const Period& period : periods_) {
      const std::int64_t origin = period.night ? evening_midnight : midnight;
      if (epoch_nano >= origin + period.start && epoch_nano < origin + period.end) return true;
    }
  }
  return false;
}

std::optional<std::int64_t> TradingHours::NextOpen(std::int64_t epoch_nano) const {
  if (!Known()) return std::nullopt;
  // A trading date's periods all start after those of the date before it
  // (its night periods on the evening before it, after the day's close), so
  // the first date with a start ahead holds the next open.
  std::vector<Span> spans;
  std::int64_t days = market::PreviousTradingDate(market::TradingDateOf(epoch_nano));
  for (int dates = 0; dates < 4; ++dates, days = market::NextTradingDate(days)) {
    SpansOf(days, spans);
    std::optional<std::int64_t> next;
    for (const Span& span : spans) {
      if (span.start > epoch_nano && (!next || span.start < *next)) next = span.start;
    }
    if (next) return next;
  }
  return std::nullopt;
}

bool TradingHours::OverlapsSpan(std::int64_t start, std::int64_t end) const {
  if (start > end) return false;
  if (!Known()) return true;
  // The walk stops at the first period that meets the span, or at the first
  // trading date whose periods all start after its end: a few dates at most,
  // however long the span is.
  std::vector<Span> spans;
  for (std::int64_t days = market::PreviousTradingDate(market::TradingDateOf(start));;
       days = market::NextTradingDate(days)) {
    SpansOf(days, spans);
    bool all_after_end = true;
    for (const Span& span : spans) {
      if (span.start <= end && span.end > start) return true;
      if (span.start <= end) all_after_end = false;
    }
    if (all_after_end) return false;
  }
}

}  // namespace gxlib
