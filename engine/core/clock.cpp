/*
 * Supplies the engine's current time and converts between date text, broken-down local time and
 * nanoseconds since the epoch. NowAsEpochNano prefers an installed clock source, then a mocked
 * instant, then the system clock. SetClockSource publishes a source under a mutex and bumps a
 * generation counter; each thread keeps its own shared copy and refreshes it only when the
 * generation has moved. StringToEpochNano parses text into TimeFields, checks the calendar, then
 * converts with overflow checks. Timer keeps a monotonic deadline that saturates instead of
 * overflowing.
 */
#include "gxlib/time.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

namespace gxlib {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kSecondsPerHour = 3'600;

// Division rounding towards minus infinity, so that instants before the epoch
// fall into the earlier second and day rather than the later one.
constexpr std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  // With the positive divisors used here, a negative remainder means truncation rounded up: -1 /
  // 1'000'000'000 gives quotient 0 and remainder -1, so the result is -1.
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

// --- text parsing -----------------------------------------------------------

class TimeTextReader {
 public:
  explicit TimeTextReader(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }

  void SkipSpaces() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
  }

  // Greedy: stops after max_digits even if more digits follow, leaving them for the next read. For
  // "12345-" read as (4, 4), value is 1234 and the following separator read meets '5' and fails.
  bool ReadNumber(int min_digits, int max_digits, int& value) {
    int digits = 0;
    value = 0;
    while (digits < max_digits && !rest_.empty() && IsDigit(rest_.front())) {
      value = value * 10 + (rest_.front() - '0');
      rest_.remove_prefix(1);
      ++digits;
    }
    return digits >= min_digits;
  }

  // Consumes one character only when it is among the choices; `which` is left untouched on
  // failure.
  bool ReadOneOf(std::string_view choices, char& which) {
    if (rest_.empty() || choices.find(rest_.front()) == std::string_view::npos) return false;
    which = rest_.front();
    rest_.remove_prefix(1);
    return true;
  }

  bool Read(char expected) {
    char ignored = 0;
    return ReadOneOf(std::string_view(&expected, 1), ignored);
  }

  // Nanoseconds of a fraction of any length; digits beyond the ninth are cut off.
  bool ReadFraction(std::int64_t& nanos) {
    // Each digit weighs a tenth of the last. ".25" gives 2 × 100,000,000 + 5 × 10,000,000 =
    // 250,000,000. Once scale reaches 1, further digits are consumed but add nothing.
    nanos = 0;
    std::int64_t scale = kNanosPerSecond;
    int digits = 0;
    while (!rest_.empty() && IsDigit(rest_.front())) {
      if (scale > 1) {
        scale /= 10;
        nanos += (rest_.front() - '0') * scale;
      }
      rest_.remove_prefix(1);
      ++digits;
    }
    return digits > 0;
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view rest_;
};

struct TimeFields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
};

// The separator found after the year must recur after the month, so "-" and "/" cannot be mixed.
// The time part is optional; after the dot the fraction needs at least one digit.
bool ReadTimeFields(std::string_view text, TimeFields& fields) {
  TimeTextReader reader(text);
  reader.SkipSpaces();
  char date_separator = 0;
  if (!reader.ReadNumber(4, 4, fields.year) || !reader.ReadOneOf("-/", date_separator) ||
      !reader.ReadNumber(1, 2, fields.month) || !reader.Read(date_separator) ||
      !reader.ReadNumber(1, 2, fields.day)) {
    return false;
  }
  char time_separator = 0;
  if (reader.ReadOneOf(" T", time_separator)) {
    reader.SkipSpaces();
    // A date followed only by spaces is accepted, but a 'T' must be followed by a time.
    if (reader.AtEnd()) return time_separator == ' ';
    if (!reader.ReadNumber(1, 2, fields.hour) || !reader.Read(':') || !reader.ReadNumber(1, 2, fields.minute) ||
        !reader.Read(':') || !reader.ReadNumber(1, 2, fields.second)) {
      return false;
    }
    if (reader.Read('.') && !reader.ReadFraction(fields.nanos)) return false;
  }
  reader.SkipSpaces();
  return reader.AtEnd();
}

// year_month_day::ok rejects month 0 or 13 and days beyond the month's length, leap years
// included. The time fields cannot be negative since only digits are read, and second 60 is
// rejected.
bool FieldsAreValid(const TimeFields& fields) {
  const std::chrono::year_month_day date{std::chrono::year{fields.year},
                                         std::chrono::month{static_cast<unsigned>(fields.month)},
                                         std::chrono::day{static_cast<unsigned>(fields.day)}};
  return date.ok() && fields.hour < 24 && fields.minute < 60 && fields.second < 60;
}

// The text is local time hour_offset hours ahead of UTC, so the offset is subtracted: 01:00 at
// offset 8 becomes 17:00 UTC on the previous day. The seconds sum cannot overflow for a four-digit
// year, but the nanosecond product spans only about 292 years either side of the epoch.
bool FieldsToEpochNano(const TimeFields& fields, int hour_offset, std::int64_t& epoch_nano) {
  const std::chrono::year_month_day date{std::chrono::year{fields.year},
                                         std::chrono::month{static_cast<unsigned>(fields.month)},
                                         std::chrono::day{static_cast<unsigned>(fields.day)}};
  const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const std::int64_t seconds = days * kSecondsPerDay + fields.hour * kSecondsPerHour + fields.minute * 60 +
                               fields.second - static_cast<std::int64_t>(hour_offset) * kSecondsPerHour;
  std::int64_t whole = 0;
  return !__builtin_mul_overflow(seconds, kNanosPerSecond, &whole) &&
         !__builtin_add_overflow(whole, fields.nanos, &epoch_nano);
}

// --- the engine clock -------------------------------------------------------

using ClockSource = std::function<std::int64_t()>;

// Zero means no mock, so MockDateTime(0) returns NowAsEpochNano to the system clock.
std::atomic<std::int64_t> g_mocked_epoch_nano{0};
// Lets every reader skip the generation check and the thread-local copy while no source is
// installed.
std::atomic<bool> g_has_clock_source{false};
std::mutex g_clock_source_mutex;
std::shared_ptr<const ClockSource> g_clock_source;
// Counts installs; a thread's copy of the source is good while it matches.
std::atomic<std::uint64_t> g_clock_source_generation{0};

// The source as this thread last took it, and the install it came from. The
// clock is read several times in every engine round: taking the mutex and a
// share of the source each time cost more than the reading itself. A thread
// that reads while another installs a new source may still call the old one
// once, as it could when it took its share just before the install.
struct ClockSourceCopy {
  std::uint64_t generation = 0;
  std::shared_ptr<const ClockSource> source;
};
thread_local ClockSourceCopy t_clock_source;

// The returned pointer stays valid while this thread's copy holds the source, that is until this
// thread next sees a new generation. The generation is reread under the mutex, so it matches the
// source copied with it.
const ClockSource* CurrentClockSource() {
  if (!g_has_clock_source.load(std::memory_order_acquire)) return nullptr;
  ClockSourceCopy& copy = t_clock_source;
  if (copy.generation != g_clock_source_generation.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_clock_source_mutex);
    copy.source = g_clock_source;
    copy.generation = g_clock_source_generation.load(std::memory_order_relaxed);
  }
  return copy.source.get();
}

}  // namespace

LocalDateTime EpochNanoToLocalDateTime(std::int64_t epoch_nano, int hour_offset) {
  // Example with epoch_nano -1 and offset 0: epoch_seconds -1, local_days -1, second_of_day
  // 86,399, giving 23:59:59 and 999,999,999 ns on the day before the epoch.
  const std::int64_t epoch_seconds = FloorDiv(epoch_nano, kNanosPerSecond);
  const std::int64_t local_seconds = epoch_seconds + static_cast<std::int64_t>(hour_offset) * kSecondsPerHour;
  const std::int64_t local_days = FloorDiv(local_seconds, kSecondsPerDay);
  const std::int64_t second_of_day = local_seconds - local_days * kSecondsPerDay;

  const std::chrono::sys_days day_point{std::chrono::days{local_days}};
  const std::chrono::year_month_day date{day_point};
  const std::chrono::sys_days first_of_year{date.year() / std::chrono::January / 1};

  LocalDateTime local;
  // Fields follow struct tm conventions: years since 1900, month from 0, weekday from 0 for Sunday
  // via c_encoding, yday from 0 for the first of January.
  local.tm_year = static_cast<int>(date.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  local.tm_hour = static_cast<int>(second_of_day / kSecondsPerHour);
  local.tm_min = static_cast<int>(second_of_day % kSecondsPerHour / 60);
  local.tm_sec = static_cast<int>(second_of_day % 60);
  local.tm_wday = static_cast<int>(std::chrono::weekday{day_point}.c_encoding());
  local.tm_yday = static_cast<int>((day_point - first_of_year).count());
  // Always in [0, 1,000,000,000) because epoch_seconds was floored.
  local.nanoseconds = static_cast<int>(epoch_nano - epoch_seconds * kNanosPerSecond);
  return local;
}

std::int64_t StringToEpochNano(const char* text, std::string* error, int hour_offset,
                               std::int64_t default_value) {
  // Every failure returns default_value and, when an error string was given, fills it with the
  // reason.
  const auto fail = [&](std::string reason) {
    if (error != nullptr) *error = std::move(reason);
    return default_value;
  };
  if (text == nullptr) return fail("time text is null");
  TimeFields fields;
  if (!ReadTimeFields(text, fields)) {
    return fail(std::string("time text is not YYYY-MM-DD[ HH:MM:SS[.fraction]]: ") + text);
  }
  if (!FieldsAreValid(fields)) return fail(std::string("no such date or time: ") + text);
  std::int64_t epoch_nano = 0;
  if (!FieldsToEpochNano(fields, hour_offset, epoch_nano)) {
    return fail(std::string("time out of the 64-bit nanosecond range: ") + text);
  }
  // Cleared so a reused error string carries no earlier failure.
  if (error != nullptr) error->clear();
  return epoch_nano;
}

std::int64_t NowAsEpochNano() {
  if (const ClockSource* source = CurrentClockSource(); source != nullptr && *source) return (*source)();
  if (const std::int64_t mocked = g_mocked_epoch_nano.load(std::memory_order_acquire); mocked != 0) {
    return mocked;
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stored alone; an installed clock source still takes precedence over the mocked value.
void MockDateTime(std::int64_t epoch_nano) { g_mocked_epoch_nano.store(epoch_nano, std::memory_order_release); }

// An empty function uninstalls the source: installed stays null and the flag becomes false. The
// shared copy is built before taking the mutex to keep the locked section short.
void SetClockSource(std::function<std::int64_t()> source) {
  std::shared_ptr<const ClockSource> installed;
  if (source) installed = std::make_shared<const ClockSource>(std::move(source));
  std::lock_guard lock(g_clock_source_mutex);
  g_clock_source = std::move(installed);
  // Starts at one: a thread's copy starts at zero, so it takes the first source.
  g_clock_source_generation.fetch_add(1, std::memory_order_release);
  // Published after the generation, so a reader that sees the flag true also sees the new
  // generation on its next load.
  g_has_clock_source.store(g_clock_source != nullptr, std::memory_order_release);
}

void Timer::Reset(std::int64_t milliseconds) {
  using std::chrono::steady_clock;
  const steady_clock::time_point now = steady_clock::now();
  // Saturate instead of overflowing: a very long wait simply never expires.
  const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::time_point::max() - now);
  // A zero or negative wait yields a timer that is already expired.
  if (milliseconds <= 0) {
    deadline_ = now;
  } else if (milliseconds >= longest.count()) {
    deadline_ = steady_clock::time_point::max();
  } else {
    deadline_ = now + std::chrono::milliseconds(milliseconds);
  }
}

// Uses the steady clock, so neither a clock source nor MockDateTime affects it.
bool Timer::IsExpired() const { return std::chrono::steady_clock::now() >= deadline_; }

}  // namespace gxlib
