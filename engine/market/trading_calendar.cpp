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

// Writes `value` as exactly `width` decimal digits ending just before `end`;
// returns where they start.
char* WriteDigits(char* end, std::int64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

}  // namespace

std::string FormatExchangeTime(std::int64_t epoch_nano) { return std::string(ExchangeTimeText(epoch_nano)); }

std::string_view ExchangeTimeText(std::int64_t epoch_nano) {
  // Every quote carries this text: the date part is worked out once per
  // local day and the rest is written digit by digit, without printf. 64-bit
  // epoch nanoseconds span the years 1677 to 2262, always four digits.
  struct DateText {
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    char text[11] = {};  // "YYYY-MM-DD "
  };
  // Instruments tick at the same instants: the text of the last instant is
  // kept whole.
  struct InstantText {
    bool kept = false;
    std::int64_t instant = 0;
    char text[26] = {};
  };
  // One thread-local for both: each costs a look-up of its own.
  struct KeptTexts {
    DateText date_text;
    InstantText last;
  };
  thread_local KeptTexts kept;
  DateText& date_text = kept.date_text;
  InstantText& last = kept.last;
  if (last.kept && epoch_nano == last.instant) return std::string_view(last.text, sizeof last.text);
  const std::int64_t day = LocalDayOf(epoch_nano);
  const std::int64_t nanos = epoch_nano - LocalMidnight(day);
  const std::int64_t seconds = nanos / kNanosPerSecond;
  if (day != date_text.day) {
    const CivilDate date = CivilFromDays(day);
    date_text.day = day;
    char* end = date_text.text + sizeof date_text.text;
    *--end = ' ';
    end = WriteDigits(end, date.day, 2);
    *--end = '-';
    end = WriteDigits(end, date.month, 2);
    *--end = '-';
    WriteDigits(end, date.year, 4);
  }
  char text[26];  // "YYYY-MM-DD HH:MM:SS.ffffff"
  std::memcpy(text, date_text.text, sizeof date_text.text);
  char* end = text + sizeof text;
  end = WriteDigits(end, (nanos % kNanosPerSecond) / 1'000, 6);
  *--end = '.';
  end = WriteDigits(end, seconds % 60, 2);
  *--end = ':';
  end = WriteDigits(end, seconds / 60 % 60, 2);
  *--end = ':';
  WriteDigits(end, seconds / 3'600, 2);
  last.kept = true;
  last.instant = epoch_nano;
  std::memcpy(last.text, text, sizeof text);
  return std::string_view(last.text, sizeof last.text);
}

}  // namespace gxlib::market
