#pragma once
// Checks of argument values that the engine cannot take as they are. Each
// throws std::invalid_argument with a text naming the argument.
#include <cstdint>
#include <string>
#include <string_view>

namespace LxKit2 {

// A NUL inside a text would end it early wherever it meets a C string (an
// error text, a log record, a file name), so the call would act on, or
// report, another text than the one given.
void RequireNoNul(std::string_view text, const char* argument_name);
std::string NulInTextText(const char* argument_name);

// The fixed clock of `_mock_date_time`, in nanoseconds since the Unix epoch.
// Calendar arithmetic around an instant (its trading day, the next session,
// local time at UTC+8) must not leave 64 bits, so instants within a few
// months of the ends of the range are refused too.
inline constexpr int64_t kEarliestMockInstant = -9'151'516'800'000'000'000;  // 1680-01-01 00:00 UTC+8
inline constexpr int64_t kLatestMockInstant = 9'183'081'600'000'000'000;     // 2261-01-01 00:00 UTC+8
inline constexpr const char* kMockInstantRangeText =
    "_mock_date_time 超出可表示的范围 (1680-01-01 至 2261-01-01), 请检查参数是否输入正确.";
void RequireMockInstantInRange(int64_t epoch_nano);

}  // namespace LxKit2
