/*
 * Maps an instant to its trading day by calendar arithmetic on a fixed UTC+8 offset. It shifts to
 * local seconds, steps past the day's 16:00 settlement and over weekends, then turns the day count
 * into YYYYMMDD and the settlement back into epoch nanoseconds.
 */
#include "counter_trading_day.h"

#include <cstdio>

namespace gxlib::counter {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// Rounds toward minus infinity, so instants before 1970 land on the right day: FloorDiv(-1, 86400)
// is -1, where plain division gives 0.
constexpr int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

// 0 for Sunday; day 0 (1970-01-01) was a Thursday.
int WeekdayOf(int64_t day_index) { return static_cast<int>(((day_index + 4) % 7 + 7) % 7); }

// Civil date of a day count (proleptic Gregorian), as YYYYMMDD.
int32_t DateOf(int64_t day_index) {
  // Years are counted from 1 March so the leap day falls at a year's end. mp 0-9 are March to
  // December and 10-11 are January and February, so the year gains one for months 1 and 2.
  const int64_t z = day_index + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return static_cast<int32_t>(year * 10000 + month * 100 + day);
}

}  // namespace

std::string TradingDay::Text() const {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", static_cast<int>(date));
  return text;
}

TradingDay TradingDayAt(int64_t epoch_nano) {
  const int64_t local_second = FloorDiv(epoch_nano, kNanosPerSecond) + kLocalHourOffset * 3600;
  int64_t day = FloorDiv(local_second, kSecondsPerDay);
  // Friday 22:00 local is past settlement, so the day moves to Saturday and the weekend loop
  // carries it on to Monday; Monday 10:00 stays Monday.
  if (local_second - day * kSecondsPerDay >= kSettlementSecondOfDay) ++day;
  while (WeekdayOf(day) == 0 || WeekdayOf(day) == 6) ++day;
  // Back to UTC: a day's 16:00 local is 08:00 UTC.
  const int64_t settlement_second = day * kSecondsPerDay + kSettlementSecondOfDay - kLocalHourOffset * 3600;
  return TradingDay{DateOf(day), settlement_second * kNanosPerSecond};
}

}  // namespace gxlib::counter
