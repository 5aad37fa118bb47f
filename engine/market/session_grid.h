#pragma once
// The tick grid of a product: its trading periods sampled at a fixed
// interval, every trading date alike. Ticks are numbered densely across
// dates (trading ordinal × ticks per day + slot of the day), so the index of
// a tick and its time convert both ways in constant time and consecutive
// ticks have consecutive indexes.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gxlib/records/md.h"

namespace gxlib::market {

class SessionGrid {
 public:
  // Period texts are "HH:MM:SS"; night periods count from the evening before
  // the trading date and may run past 24 ("25:00:00" is 01:00 the next day).
  // Throws std::invalid_argument for a malformed text, an empty or
  // overlapping period, or an interval that is not positive.
  SessionGrid(const md::TradingTimeTable& periods, std::int64_t interval_nanos);

  std::int32_t TicksPerDay() const { return ticks_per_day_; }
  std::int64_t Interval() const { return interval_; }

  std::int64_t OrdinalOfIndex(std::int64_t index) const;
  std::int32_t SlotOfIndex(std::int64_t index) const;
  std::int64_t FirstIndexOfOrdinal(std::int64_t ordinal) const { return ordinal * ticks_per_day_; }
  std::int64_t LastIndexOfOrdinal(std::int64_t ordinal) const { return FirstIndexOfOrdinal(ordinal + 1) - 1; }

  std::int64_t SlotTime(std::int64_t ordinal, std::int32_t slot) const;

  // The slots of one session of a trading date, [first_slot, end_slot), and
  // the instant that slot 0 would have on its clock: slot s of the session
  // ticks at origin + s × interval, the very instant SlotTime gives.
  struct SessionSpan {
    std::int32_t end_slot = 0;
    std::int64_t origin = 0;
  };
  // The spans of the sessions of the trading date `ordinal`, in slot order:
  // worked out once, they answer SlotTime for a whole date without calendar
  // arithmetic.
  std::vector<SessionSpan> SpansOf(std::int64_t ordinal) const;
  std::int64_t TimeOfIndex(std::int64_t index) const { return SlotTime(OrdinalOfIndex(index), SlotOfIndex(index)); }

  // The last tick at or before `epoch_nano`.
  std::int64_t IndexAtOrBefore(std::int64_t epoch_nano) const;

  // Parses "HH:MM:SS" into nanoseconds after midnight; nothing when malformed.
  static std::optional<std::int64_t> ParsePeriodText(std::string_view text);

 private:
  struct Session {
    bool night = false;          // counts from the previous trading date's midnight
    std::int64_t start = 0;      // ns after that midnight
    std::int32_t first_slot = 0;
    std::int32_t slot_count = 0;
  };

  std::int64_t SessionStart(std::int64_t ordinal, const Session& session) const;

  std::vector<Session> sessions_;  // night periods first, in time order
  std::int64_t interval_ = 0;
  std::int32_t ticks_per_day_ = 0;
};

}  // namespace gxlib::market
