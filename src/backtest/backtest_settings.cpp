#include "backtest/backtest_settings.h"

#include <ctime>
#include <stdexcept>

namespace LxKit2 {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMicrosecond = 1'000;

std::string OutOfRangeText(const std::string& argument_name) {
  return "回测时间 " + argument_name + " 超出可表示的范围 (1677-09-22 至 2262-04-11), 请检查参数是否输入正确.";
}

std::tm CalendarFieldsOf(const HostLocalTime& time) {
  std::tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  return fields;
}

}  // namespace

int64_t HostLocalTimeToEpochNano(const HostLocalTime& time, const std::string& argument_name) {
  std::tm fields = CalendarFieldsOf(time);
  fields.tm_isdst = -1;
  fields.tm_wday = -1;  // set by a successful mktime only
  const std::time_t seconds = std::mktime(&fields);
  // mktime gives -1 both for failure and for the second before the epoch;
  // only a success fills in the day of the week.
  if (seconds == static_cast<std::time_t>(-1) && fields.tm_wday < 0) {
    throw std::invalid_argument(OutOfRangeText(argument_name));
  }
  int64_t nanos = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(seconds), kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, static_cast<int64_t>(time.microsecond) * kNanosPerMicrosecond, &nanos)) {
    throw std::invalid_argument(OutOfRangeText(argument_name));
  }
  return nanos;
}

int64_t ZonedTimeToEpochNano(const HostLocalTime& time, int64_t utc_offset_us, const std::string& argument_name) {
  std::tm fields = CalendarFieldsOf(time);
  // The fields as UTC, then the offset taken off: no host time zone involved.
  const std::time_t seconds = timegm(&fields);
  int64_t nanos = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(seconds), kNanosPerSecond, &nanos) ||
      __builtin_add_overflow(nanos, (static_cast<int64_t>(time.microsecond) - utc_offset_us) * kNanosPerMicrosecond,
                             &nanos)) {
    throw std::invalid_argument(OutOfRangeText(argument_name));
  }
  return nanos;
}

BackTest::BackTest(int64_t start_ns, int64_t end_ns) : service_(gxlib::md::BackTestService::Create(start_ns, end_ns)) {}

}  // namespace LxKit2
