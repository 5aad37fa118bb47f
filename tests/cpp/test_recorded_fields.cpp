// The field readers of recorded rows give what the library readers give,
// to the bit, for the forms they read by hand and for those they pass on.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "../../engine/market/recorded_fields.h"
#include "gxlib/time.h"

namespace {

namespace market = gxlib::market;

class Numbers : public testing::TestWithParam<const char*> {};

TEST_P(Numbers, ReadAsTheLibraryReadsThem) {
  const std::string text = GetParam();
  double expected = 0;
  // std::from_chars is the reference: a text is a valid number only if it is non-empty, parses
  // without error, uses every character and gives a finite value, so "1e400" (out of range), "nan"
  // and "inf" (not finite), "12a" (stops early) and "+1" (no leading plus) are all invalid.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
  const bool valid =
      !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(expected);
  double value = 0;
  ASSERT_EQ(market::ParseNumber(text, value), valid);
  if (valid) {
    // memcmp compares the bits, so a reader that turned "-0" into +0 or rounded one unit off would
    // fail, though EXPECT_EQ on doubles treats -0 and +0 as equal.
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << value << " against " << expected;
  }

  // The one-pass reader of plain decimals takes some of them, and reads those alike.
  std::uint64_t mantissa = 0;
  // ParsePlainDecimal returns where it stopped and fills the parts it read; its result is checked
  // only when it used the whole text and the empty flag is clear, and then from_chars must accept
  // the text too, so the one-pass reader never takes a text the library refuses.
  int fraction_digits = 0;
  bool negative = false;
  bool empty = false;
  const char* after = market::ParsePlainDecimal(text.data(), text.data() + text.size(), mantissa, fraction_digits,
                                                negative, empty);
  if (after == text.data() + text.size() && !empty) {
    ASSERT_TRUE(valid);
    // The double rebuilt from the parts must match from_chars bit for bit, e.g. for
    // "0.30000000000000004".
    const double plain = market::DecimalValue(mantissa, fraction_digits, negative);
    EXPECT_EQ(std::memcmp(&plain, &expected, sizeof plain), 0) << plain << " against " << expected;
  }

  std::int64_t whole = 0;
  std::int64_t expected_whole = 0;
  // The integer reference is from_chars into int64_t, so "9223372036854775808" overflows and must
  // be refused while "-9223372036854775808" is taken, and any '.', exponent or trailing character
  // fails.
  const auto [whole_end, whole_error] = std::from_chars(text.data(), text.data() + text.size(), expected_whole);
  const bool whole_valid = !text.empty() && whole_error == std::errc() && whole_end == text.data() + text.size();
  ASSERT_EQ(market::ParseInteger(text, whole), whole_valid);
  if (whole_valid) {
    EXPECT_EQ(whole, expected_whole);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Numbers,
                         testing::Values("3653", "328770.00", "0.1", "0.30000000000000004", "-0", "-0.0", "-12.5",
                                         "007", "5.", ".5", "1e5", "2.5E-3", "123456789012345", "1234567890123456",
                                         "999999999999999999", "9223372036854775807", "9223372036854775808",
                                         "-9223372036854775808", "0.000000000000001234", "1.7976931348623157e308",
                                         "1e400", "nan", "inf", "-", "", "+1", "1,5", "12a", "3653.5.1", "0x10"));

class Instants : public testing::TestWithParam<const char*> {};

TEST_P(Instants, ReadAsTheTimeReaderReadsThem) {
  // StringToEpochNano returns this sentinel on failure, so an expected value equal to it marks a
  // text the time reader must refuse.
  constexpr std::int64_t kInvalid = std::numeric_limits<std::int64_t>::min();
  const std::int64_t expected = gxlib::StringToEpochNano(GetParam(), nullptr, 8, kInvalid);
  // One reader serves both rounds, so the second parse runs on the state the first one left and
  // must still give the same answer.
  market::InstantReader reader;
  // Twice, the second time with the date remembered from the first.
  for (int round = 0; round < 2; ++round) {
    std::int64_t value = 0;
    ASSERT_EQ(reader.Parse(GetParam(), value), expected != kInvalid) << GetParam();
    if (expected != kInvalid) {
      EXPECT_EQ(value, expected) << GetParam();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, Instants,
                         testing::Values("2024-03-12 09:00:00", "2024-03-12 09:00:00.5",
                                         "2024-03-12 21:59:59.123456789",
                                         "2024-03-12 09:00:00.1234567891", "2024-02-29 23:59:59", "2023-02-29 10:00:00",
                                         "2024-13-12 09:00:00", "2024-03-12 24:00:00", "2024-03-12 09:60:00",
                                         "2024-03-12 09:00:60", "2024-03-12 09:00:00.", "2024-03-12 9:00:00",
                                         "2024/03/12 09:00:00", "2024-3-12 09:00:00", "2024-03-12T09:00:00",
                                         "2024-03-12", "1969-12-31 23:59:59.5", "2300-01-01 00:00:00",
                                         "9999-12-31 23:59:59", "2024-03-12 09:00:00x", "2024-03-1a 09:00:00"));

// Spaces around each field are trimmed and empty fields kept; an empty line yields one empty
// field, and the second call on the same vector shows its old contents are replaced.
TEST(Fields, AreSplitAtCommasWithoutSurroundingSpaces) {
  std::vector<std::string_view> fields;
  market::SplitFields(" a, b ,,c  ", fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"a", "b", "", "c"}));
  market::SplitFields("", fields);
  EXPECT_EQ(fields, (std::vector<std::string_view>{""}));
}

}  // namespace
