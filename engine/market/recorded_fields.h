#pragma once
// Field readers of recorded market-data rows, over the bytes of a line: a
// year of ticks is tens of millions of rows with some thirty fields each,
// so the common forms (plain decimals, "YYYY-MM-DD HH:MM:SS.f") are read by
// hand without allocating, and anything else falls back to the library
// readers, whose results they equal to the bit.
#include <cstdint>
#include <string_view>
#include <vector>

namespace gxlib::market {

// The fields of a comma-separated line, each without surrounding spaces,
// into `fields` (cleared first, its storage reused).
void SplitFields(std::string_view line, std::vector<std::string_view>& fields);

// A finite number in decimal notation (as std::from_chars reads it); false
// for anything else.
bool ParseNumber(std::string_view field, double& value);
// A plain decimal ("-"? digits ("." digits)?) of at most 15 digits at
// `at`, up to `end` or a comma: the position after it, or null when the
// text there is of another form (which ParseNumber may still read). An empty
// field (a comma or the end at once) reads as `empty`.
const char* ParsePlainDecimal(const char* at, const char* end, std::uint64_t& mantissa, int& fraction_digits,
                              bool& negative, bool& empty);
// mantissa / 10^fraction_digits, correctly rounded (fraction_digits <= 15).
double DecimalValue(std::uint64_t mantissa, int fraction_digits, bool negative);
// A whole number that fits 64 bits; false otherwise.
bool ParseInteger(std::string_view field, std::int64_t& value);

// Instants: epoch nanoseconds as digits, or a local time (UTC+8) text as
// StringToEpochNano reads it. Keeps the day of the last text read, since the
// rows of a file share their dates.
class InstantReader {
 public:
  bool Parse(std::string_view field, std::int64_t& epoch_nano);
  // Only "YYYY-MM-DD HH:MM:SS[.f]" of years 1900 to 2200; false for any
  // other text, valid or not.
  bool ParseCommonForm(std::string_view field, std::int64_t& epoch_nano);

 private:

  char date_text_[10] = {};
  std::int64_t date_nanos_ = 0;  // local midnight of date_text_, epoch ns
  bool has_date_ = false;
};

}  // namespace gxlib::market
