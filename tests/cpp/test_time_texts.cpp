/*
 * Checks the engine's time texts and clocks. Epoch nanoseconds are formatted at UTC+8 with the
 * fraction cut to microseconds, and split into tm-style fields at a given hour offset. Texts are
 * parsed at a given offset, with the caller's default returned on failure, and formatted
 * microsecond values must parse back to the same instant. The engine clock follows the wall clock
 * unless mocked, and a clock source, while set, overrides the mock; timers ignore the mock. Tests
 * that change the clock reset it afterwards so later tests see the wall clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include "foundation/utilities.h"
#include "gxlib/time.h"

namespace {

// Nanoseconds per second; products such as 1'500'000'000 * kSecond stay within int64.
constexpr std::int64_t kSecond = 1'000'000'000;

struct TimeTextCase {
  const char* label;
  std::int64_t epoch_nano;
  std::string date_time;
  std::string date;
};

class TimeTextsTest : public testing::TestWithParam<TimeTextCase> {};

// Digits past the microsecond are dropped, never rounded, and negative instants floor to the
// earlier time: -1 ns is 07:59:59.999999999 local on 1970-01-01, shown as .999999.
TEST_P(TimeTextsTest, FormatsAtUtcPlusEightTruncatingToMicroseconds) {
  EXPECT_EQ(LxKit2::FormatEpochNanoDateTime(GetParam().epoch_nano), GetParam().date_time);
  EXPECT_EQ(LxKit2::FormatEpochNanoDate(GetParam().epoch_nano), GetParam().date);
}

// Year2017 is 1'500'000'000 s, 02:40 UTC, so 10:40 at UTC+8. PreviousLocalDay sits one nanosecond
// before local midnight and so falls in 1969. The int64 extremes format in 2262 and 1677 without
// overflow, the minimum's fraction .145224192 cut to .145224.
INSTANTIATE_TEST_SUITE_P(
    Instants, TimeTextsTest,
    testing::Values(
        TimeTextCase{"Epoch", 0, "1970-01-01 08:00:00.000000", "1970-01-01"},
        TimeTextCase{"Year2017", 1'500'000'000 * kSecond + 123'456'789, "2017-07-14 10:40:00.123456", "2017-07-14"},
        TimeTextCase{"NeverRoundsUp", 1'500'000'000 * kSecond + 999'999'999, "2017-07-14 10:40:00.999999",
                     "2017-07-14"},
        TimeTextCase{"OneNanoBeforeEpoch", -1, "1970-01-01 07:59:59.999999", "1970-01-01"},
        TimeTextCase{"PreviousLocalDay", -8 * 3600 * kSecond - 1, "1969-12-31 23:59:59.999999", "1969-12-31"},
        TimeTextCase{"Year1938", -1'000'000'000 * kSecond, "1938-04-25 06:13:20.000000", "1938-04-25"},
        TimeTextCase{"LeapDay", 1'709'222'399 * kSecond, "2024-02-29 23:59:59.000000", "2024-02-29"},
        TimeTextCase{"LargestInstant", std::numeric_limits<std::int64_t>::max(), "2262-04-12 07:47:16.854775",
                     "2262-04-12"},
        TimeTextCase{"SmallestInstant", std::numeric_limits<std::int64_t>::min(), "1677-09-21 08:12:43.145224",
                     "1677-09-21"}),
    [](const testing::TestParamInfo<TimeTextCase>& info) { return std::string(info.param.label); });

// tm_year counts from 1900, and tm_mon and tm_yday count from 0, so offset 0 and -1 ns give 69, 11
// (December) and 364 (December 31 of 1969), with a non-negative nanoseconds field of 999'999'999.
TEST(EpochNanoToLocalDateTime, GivesTmFieldsBeforeTheEpoch) {
  const gxlib::LocalDateTime local = gxlib::EpochNanoToLocalDateTime(-1, 0);
  EXPECT_EQ(local.tm_year, 69);
  EXPECT_EQ(local.tm_mon, 11);
  EXPECT_EQ(local.tm_mday, 31);
  EXPECT_EQ(local.tm_hour, 23);
  EXPECT_EQ(local.tm_min, 59);
  EXPECT_EQ(local.tm_sec, 59);
  EXPECT_EQ(local.tm_wday, 3);  // a Wednesday
  EXPECT_EQ(local.tm_yday, 364);
  EXPECT_EQ(local.nanoseconds, 999'999'999);
}

// -1'000'000'000 s at offset 8 is 1938-04-25 06:13:20; tm_yday 114 is the 90 days of January to
// March in a non-leap year plus 24.
TEST(EpochNanoToLocalDateTime, AppliesTheHourOffset) {
  const gxlib::LocalDateTime local = gxlib::EpochNanoToLocalDateTime(-1'000'000'000 * kSecond, 8);
  EXPECT_EQ(local.tm_year, 38);
  EXPECT_EQ(local.tm_mon, 3);
  EXPECT_EQ(local.tm_mday, 25);
  EXPECT_EQ(local.tm_hour, 6);
  EXPECT_EQ(local.tm_wday, 1);  // a Monday
  EXPECT_EQ(local.tm_yday, 114);
  EXPECT_EQ(local.nanoseconds, 0);
}

struct ParseCase {
  const char* label;
  const char* text;
  int hour_offset;
  std::int64_t epoch_nano;
};

class StringToEpochNanoTest : public testing::TestWithParam<ParseCase> {};

// The error is pre-filled so the test proves a success clears it; the default -7 must not come
// back.
TEST_P(StringToEpochNanoTest, ParsesAtTheGivenOffset) {
  std::string error = "stale";
  EXPECT_EQ(gxlib::StringToEpochNano(GetParam().text, &error, GetParam().hour_offset, -7), GetParam().epoch_nano);
  EXPECT_EQ(error, "");
}

// ".5" is half a second, and a tenth fractional digit is dropped. DateOnly is local midnight,
// 1'499'961'600 s, which is 38'400 s (10 h 40 min) before the 10:40 case. The spaced single-digit
// text at offset 7 reads 9:40 there, the same instant as 10:40 at offset 8.
INSTANTIATE_TEST_SUITE_P(
    Texts, StringToEpochNanoTest,
    testing::Values(
        ParseCase{"Nanoseconds", "2017-07-14 10:40:00.123456789", 8, 1'500'000'000 * kSecond + 123'456'789},
        ParseCase{"Seconds", "2017-07-14 10:40:00", 8, 1'500'000'000 * kSecond},
        ParseCase{"ShortFraction", "2017-07-14 10:40:00.5", 8, 1'500'000'000 * kSecond + 500'000'000},
        ParseCase{"FractionPastNanoseconds", "2017-07-14 10:40:00.1234567899", 8,
                  1'500'000'000 * kSecond + 123'456'789},
        ParseCase{"DateOnly", "2017-07-14", 8, 1'499'961'600 * kSecond},
        ParseCase{"SlashDate", "1970/01/01", 8, -8 * 3600 * kSecond},
        ParseCase{"FarSlashDate", "2099/12/31", 8, 4'102'329'600 * kSecond},
        ParseCase{"TSeparator", "2017-07-14T10:40:00", 8, 1'500'000'000 * kSecond},
        ParseCase{"SingleDigitFields", " 2017-7-14 9:40:0 ", 7, 1'500'000'000 * kSecond},
        ParseCase{"UtcBeforeEpoch", "1969-12-31 23:59:59.5", 0, -500'000'000},
        ParseCase{"OneNanoBeforeEpoch", "1970-01-01 07:59:59.999999999", 8, -1},
        ParseCase{"LargestInstant", "2262-04-12 07:47:16.854775807", 8, std::numeric_limits<std::int64_t>::max()}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.label); });

// Each bad text yields the caller's default and a non-empty reason, and a null error pointer still
// gives the default.
class StringToEpochNanoFailureTest : public testing::TestWithParam<const char*> {};

TEST_P(StringToEpochNanoFailureTest, GivesTheDefaultAndAReason) {
  std::string error;
  EXPECT_EQ(gxlib::StringToEpochNano(GetParam(), &error, 8, -7), -7);
  EXPECT_NE(error, "");
  EXPECT_EQ(gxlib::StringToEpochNano(GetParam(), nullptr, 8, 42), 42);
}

// The last two lie one nanosecond past the int64 maximum and a fraction of a second before the
// minimum, whose formatted time is 08:12:43.145224.
INSTANTIATE_TEST_SUITE_P(Texts, StringToEpochNanoFailureTest,
                         testing::Values(nullptr, "", "   ", "17-07-14", "2017-02-30", "2017-13-01", "2017-00-10",
                                         "2017-07-14 24:00:00", "2017-07-14 10:60:00", "2017-07-14 10:40:60",
                                         "2017-07-14x", "2017-07/14", "2017-07-14T", "2017-07-14 10:40",
                                         "2017-07-14 10:40:00.", "2017-07-14 10:40:00Z", "2262-04-12 07:47:16.854775808",
                                         "1677-09-21 08:12:43"));

// Every value is a whole number of microseconds, since the format keeps no more; the negative ones
// check that the floor to the earlier second survives the round trip.
TEST(StringToEpochNano, RoundTripsTheFormattedText) {
  for (const std::int64_t epoch_nano : {std::int64_t{0}, std::int64_t{-1'000}, 1'500'000'000 * kSecond + 123'456'000,
                                        -1'000'000'000 * kSecond + 999'999'000}) {
    const std::string text = LxKit2::FormatEpochNanoDateTime(epoch_nano);
    EXPECT_EQ(gxlib::StringToEpochNano(text.c_str(), nullptr, 8, -7), epoch_nano) << text;
  }
}

class EngineClockTest : public testing::Test {
 protected:
  // Clears both clock overrides so a failing test cannot leave later ones on a fake time.
  void TearDown() override {
    gxlib::SetClockSource({});
    gxlib::MockDateTime(0);
  }

  static std::int64_t WallClock() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

TEST_F(EngineClockTest, FollowsTheWallClockUnlessMocked) {
  const std::int64_t before = WallClock();
  const std::int64_t now = gxlib::NowAsEpochNano();
  // With no mock or source, the engine reading falls between two wall-clock readings.
  EXPECT_GE(now, before);
  EXPECT_LE(now, WallClock());
}

TEST_F(EngineClockTest, MockFreezesTheClockAndZeroReleasesIt) {
  gxlib::MockDateTime(1'500'000'000 * kSecond);
  EXPECT_EQ(gxlib::NowAsEpochNano(), 1'500'000'000 * kSecond);
  // Two milliseconds of real time do not move a mocked clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(gxlib::NowAsEpochNano(), 1'500'000'000 * kSecond);
  gxlib::MockDateTime(0);
  // 1'600'000'000 s is later than the mocked instant, so this shows the reading is back on the
  // wall clock.
  EXPECT_GT(gxlib::NowAsEpochNano(), 1'600'000'000 * kSecond);
}

TEST_F(EngineClockTest, ClockSourceTakesPrecedenceOverTheMockUntilRemoved) {
  gxlib::MockDateTime(1'500'000'000 * kSecond);
  std::int64_t backtest_time = 42;
  // The source is called on each reading, so changing backtest_time moves the clock; an empty
  // function removes it and the still-set mock shows through.
  gxlib::SetClockSource([&backtest_time] { return backtest_time; });
  EXPECT_EQ(gxlib::NowAsEpochNano(), 42);
  backtest_time = 43;
  EXPECT_EQ(gxlib::NowAsEpochNano(), 43);
  gxlib::SetClockSource({});
  EXPECT_EQ(gxlib::NowAsEpochNano(), 1'500'000'000 * kSecond);
}

// A fresh timer counts as expired. Reset(0) expires at once, Reset(20) has expired after a 40 ms
// sleep, and the int64 maximum delay does not wrap into the past.
TEST(EngineTimer, ExpiresAfterItsDelayOnly) {
  gxlib::Timer timer;
  EXPECT_TRUE(timer.IsExpired());
  timer.Reset(60'000);
  EXPECT_FALSE(timer.IsExpired());
  timer.Reset(0);
  EXPECT_TRUE(timer.IsExpired());
  timer.Reset(20);
  EXPECT_FALSE(timer.IsExpired());
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(timer.IsExpired());
  timer.Reset(std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(timer.IsExpired());
}

// Pushing the mocked clock to its maximum does not expire a timer, so timers run on real time; the
// mock is released by hand at the end, since this test has no fixture.
TEST(EngineTimer, IgnoresTheMockedClock) {
  gxlib::Timer timer;
  timer.Reset(60'000);
  gxlib::MockDateTime(std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(timer.IsExpired());
  gxlib::MockDateTime(0);
}

}  // namespace
