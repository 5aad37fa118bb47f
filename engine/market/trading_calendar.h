#pragma once
// Calendar arithmetic of the exchanges in local time (UTC+8). Trading dates
// are Monday to Friday; each has a consecutive ordinal, so that per-day data
// can be numbered densely. A night session belongs to the next trading date:
// Friday evening trades for Monday.
#include <cstdint>
#include <string>
#include <string_view>

namespace gxlib::market {

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kNanosPerDay = 86'400 * kNanosPerSecond;
inline constexpr std::int64_t kLocalOffsetNanos = 8 * 3'600 * kNanosPerSecond;

struct CivilDate {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(const CivilDate& date);
CivilDate CivilFromDays(std::int64_t days);
int DaysInMonth(int year, int month);

// 1 is Monday, 7 is Sunday.
int WeekdayOfDays(std::int64_t days);
bool IsTradingDate(std::int64_t days);
std::int64_t NextTradingDate(std::int64_t days);      // first trading date after `days`
std::int64_t PreviousTradingDate(std::int64_t days);  // last trading date before `days`
std::int64_t TradingDateOnOrAfter(std::int64_t days);

// Ordinals number the trading dates consecutively; for a weekend day,
// ordinal-on-or-after gives the following Monday's.
std::int64_t TradingOrdinalOnOrAfter(std::int64_t days);
std::int64_t DaysOfTradingOrdinal(std::int64_t ordinal);

// Local calendar day of an instant, and the instant of a local midnight.
std::int64_t LocalDayOf(std::int64_t epoch_nano);
std::int64_t LocalMidnight(std::int64_t days);

// The trading date an instant belongs to: from 18:00 on the next one (its
// night session starts that evening); otherwise the day itself, or after a
// weekend the coming Monday.
std::int64_t TradingDateOf(std::int64_t epoch_nano);

// The local half day around an instant, midnight to 18:00 or 18:00 to
// midnight, as [first, end): TradingDateOf gives the same date for every
// instant in it, so whoever asks for each tick can ask once per half day.
struct HalfDay {
  std::int64_t first = 0;
  std::int64_t end = 0;

  bool Contains(std::int64_t epoch_nano) const { return epoch_nano >= first && epoch_nano < end; }
};
HalfDay HalfDayOf(std::int64_t epoch_nano);

// "YYYYMMDD", and "YYYY-MM-DD HH:MM:SS.ffffff" in local time.
std::string FormatCompactDate(std::int64_t days);
std::string FormatExchangeTime(std::int64_t epoch_nano);
// The same text in this thread's own buffer, valid until the thread's next
// call: a quote copies it into the storage its record already has.
std::string_view ExchangeTimeText(std::int64_t epoch_nano);

}  // namespace gxlib::market
