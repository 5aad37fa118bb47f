/*
 * Reads the fields of recorded rows. SplitFields cuts a line at commas and trims spaces.
 * ParseNumber and ParseInteger read a whole field, using a hand-written path for plain decimals
 * and short integers and std::from_chars for anything else. ParsePlainDecimal and DecimalValue
 * read one field in place, for a caller that walks the line itself. InstantReader turns time texts
 * into epoch nanoseconds: it reads the common local-time form by hand, caching the date's
 * midnight, and passes any other text to StringToEpochNano.
 */
#include "recorded_fields.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "gxlib/time.h"

namespace gxlib::market {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Recorded texts are local times eight hours ahead of UTC, so local midnight lies this far before
// UTC midnight of the same date.
constexpr std::int64_t kLocalOffsetNanos = 8 * 3'600 * kNanosPerSecond;  // UTC+8

// Characters below '0' wrap to large unsigned values after the subtraction, so one comparison
// checks both bounds.
bool IsDigit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits [from, from + count) of `text` as a number; false if one is not a digit.
bool ReadDigits(std::string_view text, std::size_t from, std::size_t count, int& value) {
  // The caller must keep [from, from + count) inside text; ParseCommonForm does so by checking the
  // field's length before any call.
  value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (!IsDigit(text[i])) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* at = line.data();
  const char* const end = at + line.size();
  // Each comma ends a field, so "a," yields "a" and an empty field, and an empty line yields one
  // empty field; only spaces are trimmed, not tabs.
  while (true) {
    // Fields are a few characters long: a plain scan beats a library call.
    const char* field_end = at;
    while (field_end < end && *field_end != ',') ++field_end;
    const char* first = at;
    while (first < field_end && *first == ' ') ++first;
    const char* last = field_end;
    while (last > first && last[-1] == ' ') --last;
    fields.emplace_back(first, static_cast<std::size_t>(last - first));
    if (field_end == end) return;
    at = field_end + 1;
  }
}

bool ParseNumber(std::string_view field, double& value) {
  // Plain decimals of at most 15 significant digits (every price and amount
  // a recording holds) are the mantissa divided by a power of ten: both are
  // exact doubles, so the one rounding of the division gives the correctly
  // rounded value, as the library reader does.
  std::size_t at = 0;
  const bool negative = !field.empty() && field[0] == '-';
  if (negative) ++at;
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  const std::size_t integer_start = at;
  while (at < field.size() && IsDigit(field[at])) mantissa = mantissa * 10 + (field[at++] - '0'), ++digits;
  const bool has_integer = at > integer_start;
  if (has_integer && at < field.size() && field[at] == '.') {
    ++at;
    while (at < field.size() && IsDigit(field[at])) {
      mantissa = mantissa * 10 + (field[at++] - '0');
      ++digits;
      ++fraction_digits;
    }
  }
  // Example: "12.50" gives mantissa 1250 with two fraction digits, so 1250 / 100 = 12.5. "5." (no
  // fraction digits), ".5" (no integer part), "1e5" (stops at 'e') and texts of more than 15
  // digits leave this path for from_chars.
  constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
  if (has_integer && at == field.size() && digits <= 15 && (fraction_digits > 0 || field.back() != '.') &&
      mantissa <= kExactMantissa) {
    const double whole = static_cast<double>(mantissa);
    const double magnitude = fraction_digits == 0 ? whole : whole / kExactPowersOfTen[fraction_digits];
    value = negative ? -magnitude : magnitude;
    return true;
  }
  // from_chars also reads "inf" and "nan", which the isfinite check refuses; a value out of range
  // sets error.
  if (field.empty()) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size() && std::isfinite(value);
}

const char* ParsePlainDecimal(const char* at, const char* end, std::uint64_t& mantissa, int& fraction_digits,
                              bool& negative, bool& empty) {
  constexpr int kMostDigits = 15;
  mantissa = 0;
  fraction_digits = 0;
  // The sign is checked before emptiness, so "-" alone is not empty but has no digits and gives
  // null.
  negative = at < end && *at == '-';
  empty = at == end || *at == ',';
  if (empty) return at;
  if (negative) ++at;
  int digits = 0;
  while (at < end && IsDigit(*at)) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at++ - '0'), ++digits;
  if (digits == 0) return nullptr;
  if (at < end && *at == '.') {
    ++at;
    while (at < end && IsDigit(*at)) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*at++ - '0');
      ++digits;
      ++fraction_digits;
    }
    if (fraction_digits == 0) return nullptr;
  }
  // The field must end at a comma or the end of the text, so a trailing space or an exponent gives
  // null and leaves the line to the general readers.
  if (digits > kMostDigits || (at < end && *at != ',')) return nullptr;
  return at;
}

double DecimalValue(std::uint64_t mantissa, int fraction_digits, bool negative) {
  const double whole = static_cast<double>(mantissa);
  // fraction_digits indexes the table of exact powers, so it must be 22 or less; ParsePlainDecimal
  // never yields more than 15.
  const double magnitude = fraction_digits == 0 ? whole : whole / kExactPowersOfTen[fraction_digits];
  return negative ? -magnitude : magnitude;
}

bool ParseInteger(std::string_view field, std::int64_t& value) {
  std::size_t at = !field.empty() && field[0] == '-' ? 1 : 0;
  const std::size_t digits = field.size() - at;
  // Eighteen digits always fit an int64, so the loop needs no overflow check; longer texts go to
  // from_chars, which reports values out of range.
  if (digits >= 1 && digits <= 18) {
    std::int64_t magnitude = 0;
    for (; at < field.size() && IsDigit(field[at]); ++at) magnitude = magnitude * 10 + (field[at] - '0');
    if (at == field.size()) {
      value = field[0] == '-' ? -magnitude : magnitude;
      return true;
    }
    return false;
  }
  if (field.empty()) return false;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc() && end == field.data() + field.size();
}

bool InstantReader::Parse(std::string_view field, std::int64_t& epoch_nano) {
  if (ParseCommonForm(field, epoch_nano)) return true;
  std::string error;
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  // The result is compared with kInvalid, the value passed in for a text that cannot be read, to
  // tell a failure from a real instant.
  epoch_nano = StringToEpochNano(std::string(field).c_str(), &error, 8, kInvalid);
  return epoch_nano != kInvalid;
}

// "YYYY-MM-DD HH:MM:SS" with an optional fraction of one or more digits
// (those past the ninth cut off), years 1900 to 2200; false for any other
// text, which the general reader then takes.
bool InstantReader::ParseCommonForm(std::string_view field, std::int64_t& epoch_nano) {
  constexpr std::size_t kDateLength = 10;
  constexpr std::size_t kSecondsLength = 19;
  if (field.size() < kSecondsLength || field[kDateLength] != ' ') return false;
  // Rows of one file share dates, so the date is parsed and converted only when its ten characters
  // differ from the last one read; date_text_ is overwritten only after the new date has passed
  // every check.
  if (!has_date_ || std::memcmp(field.data(), date_text_, kDateLength) != 0) {
    int year = 0, month = 0, day = 0;
    if (field[4] != '-' || field[7] != '-' || !ReadDigits(field, 0, 4, year) || !ReadDigits(field, 5, 2, month) ||
        !ReadDigits(field, 8, 2, day) || year < 1900 || year > 2200) {
      return false;
    }
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok()) return false;
    const std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
    // Example: "1970-01-01" gives days 0 and date_nanos_ of minus eight hours, so "1970-01-01
    // 08:00:00" reads as epoch 0.
    date_nanos_ = days * 86'400 * kNanosPerSecond - kLocalOffsetNanos;
    std::memcpy(date_text_, field.data(), kDateLength);
    has_date_ = true;
  }
  int hour = 0, minute = 0, second = 0;
  if (field[13] != ':' || field[16] != ':' || !ReadDigits(field, 11, 2, hour) || !ReadDigits(field, 14, 2, minute) ||
      !ReadDigits(field, 17, 2, second) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::int64_t nanos = 0;
  if (field.size() > kSecondsLength) {
    if (field[kSecondsLength] != '.' || field.size() == kSecondsLength + 1) return false;
    std::int64_t scale = kNanosPerSecond;
    // Each digit divides scale by ten, so ".5" adds 5 × 10^8 ns; after nine digits scale is 1, and
    // later digits are checked but add nothing.
    for (std::size_t i = kSecondsLength + 1; i < field.size(); ++i) {
      if (!IsDigit(field[i])) return false;
      if (scale > 1) {
        scale /= 10;
        nanos += (field[i] - '0') * scale;
      }
    }
  }
  epoch_nano = date_nanos_ + ((hour * 60 + minute) * 60 + second) * kNanosPerSecond + nanos;
  return true;
}

}  // namespace gxlib::market
