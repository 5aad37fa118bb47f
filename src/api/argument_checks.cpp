/*
 * Argument guards that throw std::invalid_argument before a value reaches the engine; the NUL
 * error text is built for each argument name.
 */
#include "api/argument_checks.h"

#include <stdexcept>

namespace LxKit2 {

std::string NulInTextText(const char* argument_name) {
  return std::string("参数 ") + argument_name + " 含有空字符 (NUL), 请检查参数是否输入正确.";
}

void RequireNoNul(std::string_view text, const char* argument_name) {
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument(NulInTextText(argument_name));
}

void RequireMockInstantInRange(int64_t epoch_nano) {
  // The range is half-open: kEarliestMockInstant itself passes, kLatestMockInstant fails.
  if (epoch_nano < kEarliestMockInstant || epoch_nano >= kLatestMockInstant) {
    throw std::invalid_argument(kMockInstantRangeText);
  }
}

}  // namespace LxKit2
