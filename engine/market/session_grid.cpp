/*
 * Builds a product's tick grid from its trading periods and converts between tick indexes, trading
 * dates and instants. The constructor parses each period, shifts night periods back a day, checks
 * their order and that none is empty, and gives each session a run of consecutive slots. An
 * instant is a session's start after the local midnight of its reference date, plus whole
 * intervals; IndexAtOrBefore inverts this.
 */
#include "session_grid.h"

#include <stdexcept>
#include <string>

#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// Rounds toward negative infinity, so indexes before ordinal 0 map to negative ordinals:
// FloorDiv(-1, 10) has quotient 0 and remainder -1, giving -1. The divisor must be positive.
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

// Texts past 48:00:00 are refused. Its negative starts previous_end and lies below every shifted
// start, so the first period always passes the overlap check.
constexpr std::int64_t kLatestPeriodTime = 48 * 3'600 * kNanosPerSecond;

}  // namespace

std::optional<std::int64_t> SessionGrid::ParsePeriodText(std::string_view text) {
  // Hours are bounded only by kLatestPeriodTime, so "25:00:00" gives 90000 seconds in nanoseconds.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  int fields[3] = {};
  for (int i = 0; i < 3; ++i) {
    const char high = text[i * 3];
    const char low = text[i * 3 + 1];
    if (high < '0' || high > '9' || low < '0' || low > '9') return std::nullopt;
    fields[i] = (high - '0') * 10 + (low - '0');
  }
  if (fields[1] > 59 || fields[2] > 59) return std::nullopt;
  const std::int64_t value = ((fields[0] * 60LL + fields[1]) * 60 + fields[2]) * kNanosPerSecond;
  if (value > kLatestPeriodTime) return std::nullopt;
  return value;
}

SessionGrid::SessionGrid(const md::TradingTimeTable& periods, std::int64_t interval_nanos) : interval_(interval_nanos) {
  if (interval_nanos <= 0) throw std::invalid_argument("tick interval must be positive");
  // Night periods count from the evening before: shift them back one day so
  // that all periods of a trading date compare on one axis.
  std::int64_t previous_end = -kLatestPeriodTime;
  // Periods must come in axis order, night list first, and one may start exactly where the one
  // before ended. Night 21:00:00-23:00:00 lies at -3 h to -1 h.
  const auto add = [&](const std::vector<std::string>& period, bool night) {
    if (period.size() < 2) throw std::invalid_argument("a trading period needs a start and an end");
    const auto start = ParsePeriodText(period[0]);
    const auto end = ParsePeriodText(period[1]);
    if (!start) throw std::invalid_argument("trading period time '" + period[0] + "' is not HH:MM:SS");
    if (!end) throw std::invalid_argument("trading period time '" + period[1] + "' is not HH:MM:SS");
    const std::int64_t axis_start = *start - (night ? kNanosPerDay : 0);
    const std::int64_t axis_end = *end - (night ? kNanosPerDay : 0);
    if (axis_end <= axis_start) {
      throw std::invalid_argument("trading period " + period[0] + "-" + period[1] + " is empty");
    }
    if (axis_start < previous_end) {
      throw std::invalid_argument("trading period " + period[0] + "-" + period[1] + " overlaps the one before");
    }
    previous_end = axis_end;
    // Rounds up, so a partial last interval still gets a slot: 60 s at a 7 s interval gives 9.
    const std::int64_t slots = (axis_end - axis_start + interval_nanos - 1) / interval_nanos;
    sessions_.push_back(Session{night, *start, ticks_per_day_, static_cast<std::int32_t>(slots)});
    ticks_per_day_ += static_cast<std::int32_t>(slots);
  };
  for (const auto& period : periods.night) add(period, true);
  for (const auto& period : periods.day) add(period, false);
  if (ticks_per_day_ == 0) throw std::invalid_argument("a product needs at least one trading period");
}

std::int64_t SessionGrid::OrdinalOfIndex(std::int64_t index) const { return FloorDiv(index, ticks_per_day_); }

std::int32_t SessionGrid::SlotOfIndex(std::int64_t index) const {
  return static_cast<std::int32_t>(index - OrdinalOfIndex(index) * ticks_per_day_);
}

std::int64_t SessionGrid::SessionStart(std::int64_t ordinal, const Session& session) const {
  // A night session counts from the midnight of the previous trading ordinal's date, which need
  // not be the calendar day before.
  const std::int64_t reference = session.night ? DaysOfTradingOrdinal(ordinal - 1) : DaysOfTradingOrdinal(ordinal);
  return LocalMidnight(reference) + session.start;
}

std::int64_t SessionGrid::SlotTime(std::int64_t ordinal, std::int32_t slot) const {
  // The owner is the last session whose first slot is at or below `slot`.
  const Session* owner = &sessions_.front();
  for (const Session& session : sessions_) {
    if (slot < session.first_slot) break;
    owner = &session;
  }
  return SessionStart(ordinal, *owner) + (slot - owner->first_slot) * interval_;
}

std::vector<SessionGrid::SessionSpan> SessionGrid::SpansOf(std::int64_t ordinal) const {
  std::vector<SessionSpan> spans;
  spans.reserve(sessions_.size());
  for (const Session& session : sessions_) {
    spans.push_back(SessionSpan{session.first_slot + session.slot_count,
                                SessionStart(ordinal, session) - session.first_slot * interval_});
  }
  return spans;
}

std::int64_t SessionGrid::IndexAtOrBefore(std::int64_t epoch_nano) const {
  // The trading date after the instant's own is the latest whose first
  // session can have begun; step back until one has.
  std::int64_t ordinal = TradingOrdinalOnOrAfter(TradingDateOf(epoch_nano)) + 1;
  while (SessionStart(ordinal, sessions_.front()) > epoch_nano) --ordinal;
  std::int64_t index = FirstIndexOfOrdinal(ordinal);
  for (const Session& session : sessions_) {
    const std::int64_t start = SessionStart(ordinal, session);
    if (epoch_nano < start) return index - 1;  // between sessions: the previous one's last tick
    // An instant inside a session returns its own slot. One past the session's slots moves index
    // to the next session's first, so a gap or the end of the date yields the last tick before it.
    const std::int64_t slot = (epoch_nano - start) / interval_;
    if (slot < session.slot_count) return FirstIndexOfOrdinal(ordinal) + session.first_slot + slot;
    index = FirstIndexOfOrdinal(ordinal) + session.first_slot + session.slot_count;
  }
  return index - 1;
}

}  // namespace gxlib::market
