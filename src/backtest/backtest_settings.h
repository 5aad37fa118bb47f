#pragma once
// The backtest a strategy asks for: nothing but the engine's backtest clock,
// made from the start and end the strategy gives. The API object's
// constructor takes the clock out of it.
#include <cstdint>
#include <memory>
#include <string>

#include "gxlib/backtest.h"

namespace LxKit2 {

// A calendar time as a strategy gives it, read as local time of the host.
struct HostLocalTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

// Nanoseconds since the Unix epoch of `time` in the host's local time
// (daylight saving as the platform decides). A time whose nanosecond count
// does not fit 64 bits (before 1677 or after 2262) is refused with
// std::invalid_argument naming `argument_name`.
int64_t HostLocalTimeToEpochNano(const HostLocalTime& time, const std::string& argument_name);

// Nanoseconds since the Unix epoch of `time` read as a time `utc_offset_us`
// microseconds ahead of UTC (an aware datetime's own offset), whatever the
// host's time zone. Out of range as above.
int64_t ZonedTimeToEpochNano(const HostLocalTime& time, int64_t utc_offset_us, const std::string& argument_name);

class BackTest {
 public:
  BackTest(int64_t start_ns, int64_t end_ns);

  const std::shared_ptr<gxlib::md::BackTestService>& Service() const { return service_; }

 private:
  std::shared_ptr<gxlib::md::BackTestService> service_;
};

}  // namespace LxKit2
