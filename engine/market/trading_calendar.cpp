#include "trading_calendar.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace gxlib::market {
namespace {

constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

// 1970-01-05 was a Monday: shifted by 3, day 0 of every week is a Monday.
constexpr std::int64_t kMondayShift = 3;
constexpr std::int64_t kEveningStart = 18 * 3'600 * kNanosPerSecond;

}  // namespace

// Howard Hinnant's civil-calendar algorithms.
std::int64_t DaysFromCivil(const CivilDate& date) {
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + 719'468;
  const std::int64_t era = FloorDiv(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

int DaysInMonth(int year, int month) {
  const int next_year = month == 12 ? year + 1 : year;
  const int next_month = month == 12 ? 1 : month + 1;
  return static_cast<int>(DaysFromCivil({next_year, next_month, 1}) - DaysFromCivil({year, month, 1}));
}

int WeekdayOfDays(std::int64_t days) {
  const std::int64_t shifted = days + kMondayShift;
  return static_cast<int>(shifted - FloorDiv(shifted, 7) * 7) + 1;
}

bool IsTradingDate(std::int64_t days) { return WeekdayOfDays(days) <= 5; }

std::int64_t NextTradingDate(std::int64_t days) { return TradingDateOnOrAfter(days + 1); }

std::int64_t PreviousTradingDate(std::int64_t days) {
  std::int64_t previous = days - 1;
  while (!IsTradingDate(previous)) --previous;
  return previous;
}

std::int64_t TradingDateOnOrAfter(std::int64_t days) {
  while (!IsTradingDate(days)) ++days;
  return days;
}

std::int64_t TradingOrdinalOnOrAfter(std::int64_t days) {
  const std::int64_t shifted = days + kMondayShift;
  const std::int64_t week = FloorDiv(shifted, 7);
  const std::int64_t weekday = shifted - week * 7;  // 0 is Monday
  return weekday >= 5 ? (week + 1) * 5 : week * 5 + weekday;
}

std::int64_t DaysOfTradingOrdinal(std::int64_t ordinal) {
  const std::int64_t week = FloorDiv(ordinal, 5);
  return week * 7 + (ordinal - week * 5) - kMondayShift;
}

std::int64_t LocalDayOf(std::int64_t epoch_nano) { return FloorDiv(epoch_nano + kLocalOffsetNanos, kNanosPerDay); }

std::int64_t LocalMidnight(std::int64_t days) { return days * kNanosPerDay - kLocalOffsetNanos; }

std::int64_t TradingDateOf(std::int64_t epoch_nano) {
  // Asked for every tick, mostly within the same half day as the last time.
  struct LastHalfDay {
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    bool evening = false;
    std::int64_t trading_date = 0;
  };
  thread_local LastHalfDay last;
  const std::int64_t day = LocalDayOf(epoch_nano);
  const bool evening = epoch_nano - LocalMidnight(day) >= kEveningStart;
  if (day != last.day || evening != last.evening) {
    last = {day, evening, evening ? NextTradingDate(day) : TradingDateOnOrAfter(day)};
  }
  return last.trading_date;
}

HalfDay HalfDayOf(std::int64_t epoch_nano) {
  const std::int64_t midnight = LocalMidnight(LocalDayOf(epoch_nano));
  const bool evening = epoch_nano - midnight >= kEveningStart;
  return evening ? HalfDay{midnight + kEveningStart, midnight + kNanosPerDay}
                 : HalfDay{midnight, midnight + kEveningStart};
}

std::string FormatCompactDate(std::int64_t days) {
  const CivilDate date = CivilFromDays(days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d", date.year, date.month, date.day);
  return text;
}

namespace {

// "00" to "99": two digits of a text are written with one look-up.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes `value` (0 to 99) as two digits at `at`.
void WritePair(char* at, std::int64_t value) { std::memcpy(at, kDigitPairs + 2 * value, 2); }

// Writes `value` as exactly `width` decimal digits ending just before `end`;
// returns where they start.
char* WriteDigits(char* end, std::int64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

constexpr std::int64_t kNanosPerMinute = 60 * kNanosPerSecond;

// The text of the last instant formatted on this thread. Quotes come minute
// after minute (a bar step applies its four prices inside one minute), so
// "YYYY-MM-DD HH:MM:" is written when the local minute changes, and only the
// seconds and microseconds for every other instant.
struct KeptExchangeTime {
  std::int64_t instant = 0;
  std::int64_t minute = std::numeric_limits<std::int64_t>::min();  // local minutes since the epoch
  std::int64_t day = std::numeric_limits<std::int64_t>::min();     // whose date the text holds
  char text[26] = {};                                              // "YYYY-MM-DD HH:MM:SS.ffffff"
};

std::string_view FormatInto(KeptExchangeTime& kept, std::int64_t epoch_nano) {
  const std::string_view text(kept.text, sizeof kept.text);
  if (epoch_nano == kept.instant && kept.minute != std::numeric_limits<std::int64_t>::min()) return text;
  // 64-bit epoch nanoseconds span the years 1677 to 2262: always four digits.
  const std::int64_t minute = FloorDiv(epoch_nano + kLocalOffsetNanos, kNanosPerMinute);
  if (minute != kept.minute) {
    const std::int64_t day = FloorDiv(minute, 24 * 60);
    if (day != kept.day) {
      const CivilDate date = CivilFromDays(day);
      WriteDigits(kept.text + 4, date.year, 4);
      kept.text[4] = '-';
      WritePair(kept.text + 5, date.month);
      kept.text[7] = '-';
      WritePair(kept.text + 8, date.day);
      kept.text[10] = ' ';
      kept.day = day;
    }
    const std::int64_t minute_of_day = minute - day * 24 * 60;
    WritePair(kept.text + 11, minute_of_day / 60);
    kept.text[13] = ':';
    WritePair(kept.text + 14, minute_of_day % 60);
    kept.text[16] = ':';
    kept.text[19] = '.';
    kept.minute = minute;
  }
  const std::int64_t nanos = epoch_nano + kLocalOffsetNanos - minute * kNanosPerMinute;
  const std::int64_t micros = nanos % kNanosPerSecond / 1'000;
  WritePair(kept.text + 17, nanos / kNanosPerSecond);
  WritePair(kept.text + 20, micros / 10'000);
  WritePair(kept.text + 22, micros / 100 % 100);
  WritePair(kept.text + 24, micros % 100);
  kept.instant = epoch_nano;
  return text;
}

}  // namespace

std::string FormatExchangeTime(std::int64_t epoch_nano) { return std::string(ExchangeTimeText(epoch_nano)); }

std::string_view ExchangeTimeText(std::int64_t epoch_nano) {
  // Every quote carries this text. The thread-local is looked up once here
  // and handed on: used directly, each use may look it up again.
  thread_local KeptExchangeTime kept;
  return FormatInto(kept, epoch_nano);
}

}  // namespace gxlib::market
