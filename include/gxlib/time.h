#pragma once
// The engine clock and its calendar conversions. Time values everywhere are
// signed 64-bit nanoseconds since the Unix epoch; local time is a fixed hour
// offset from UTC (the engine always passes 8).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace gxlib {

// The fields of a C `tm` record plus the sub-second part.
struct LocalDateTime {
  int tm_year = 70;   // years since 1900
  int tm_mon = 0;     // 0 to 11
  int tm_mday = 1;    // 1 to 31
  int tm_hour = 0;    // 0 to 23
  int tm_min = 0;     // 0 to 59
  int tm_sec = 0;     // 0 to 59
  int tm_wday = 4;    // days since Sunday
  int tm_yday = 0;    // days since 1 January
  int nanoseconds = 0;  // 0 to 999,999,999
};

// Calendar fields of `epoch_nano` at UTC+`hour_offset`. Instants before 1970
// round towards the past, so -1 ns is the last nanosecond of the previous second.
LocalDateTime EpochNanoToLocalDateTime(std::int64_t epoch_nano, int hour_offset);

// Parses "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD HH:MM:SS.fffffffff"
// (any number of fraction digits, those past nanoseconds cut off) as a time at
// UTC+`hour_offset`. The date may also be separated by '/', date and time also
// by 'T'; month, day and time fields take one or two digits. Leading and
// trailing spaces are ignored. Any other text, an impossible date or time, or
// an instant outside the 64-bit range gives `default_value`. When `error` is
// not null it receives the reason of a failure (and is cleared on success);
// callers that only want the fallback pass null.
std::int64_t StringToEpochNano(const char* text, std::string* error, int hour_offset,
                               std::int64_t default_value);

// The engine clock. In order of precedence: the clock source (a running
// backtest's time), the instant frozen by MockDateTime, the wall clock.
std::int64_t NowAsEpochNano();

// Freezes the engine clock at `epoch_nano` for the whole process; 0 lets it run
// with the wall clock again.
void MockDateTime(std::int64_t epoch_nano);

// Hands the engine clock to another time keeper: the backtest service installs
// its current time here while it runs, and an empty function gives the clock
// back. The source runs on whichever thread asks for the time, with no lock of
// the clock held.
void SetClockSource(std::function<std::int64_t()> source);

// A deadline on the monotonic clock, immune to MockDateTime, backtests and
// changes of the system time. A timer that was never reset counts as expired.
class Timer {
 public:
  void Reset(std::int64_t milliseconds);
  bool IsExpired() const;

 private:
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace gxlib
