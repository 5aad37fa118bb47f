// Trading periods of an instrument on the exchanges' calendar, and prices on
// the tick grid: what the simulated counters trade on and the backtest
// window is checked against.
#include <gtest/gtest.h>

#include <string>

#include "../../engine/trading/price_ticks.h"
#include "gxlib/time.h"
#include "gxlib/trading_hours.h"

namespace {

using gxlib::TradingHours;
using gxlib::md::TradingTimeTable;

// Parses a UTC+8 text into epoch nanoseconds; 0 on failure.
int64_t At(const char* local_time) { return gxlib::StringToEpochNano(local_time, nullptr, 8, 0); }

// A day product with a morning break and lunch, one with an evening session
// and one whose night runs past midnight.
const TradingTimeTable kDayOnly{{{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}}, {}};
// The evening product shares the day periods and adds 21:00 to 23:00.
const TradingTimeTable kEvening{kDayOnly.day, {{"21:00:00", "23:00:00"}}};
// Hours past 24 run into the next calendar day: 26:30 ends at 02:30.
const TradingTimeTable kPastMidnight{kDayOnly.day, {{"21:00:00", "26:30:00"}}};

struct OpenCase {
  const char* label;
  const TradingTimeTable* table;
  const char* instant;  // UTC+8; 2024-03-04 is a Monday
  bool open;
};

class TradingHoursOpenTest : public testing::TestWithParam<OpenCase> {};

TEST_P(TradingHoursOpenTest, IsOpenOnlyInsideAPeriodOfATradingDate) {
  EXPECT_EQ(TradingHours(*GetParam().table).IsOpen(At(GetParam().instant)), GetParam().open);
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, TradingHoursOpenTest,
    testing::Values(OpenCase{"BeforeTheOpen", &kDayOnly, "2024-03-04 08:59:59.999", false},
                    OpenCase{"AtTheOpen", &kDayOnly, "2024-03-04 09:00:00", true},
                    OpenCase{"InTheMorningBreak", &kDayOnly, "2024-03-04 10:20:00", false},
                    OpenCase{"AtLunch", &kDayOnly, "2024-03-04 12:00:00", false},
                    OpenCase{"LastInstantOfTheDay", &kDayOnly, "2024-03-04 14:59:59.999", true},
                    OpenCase{"AtTheClose", &kDayOnly, "2024-03-04 15:00:00", false},
                    OpenCase{"NightWithoutANightSession", &kDayOnly, "2024-03-04 21:30:00", false},
                    OpenCase{"EveningSession", &kEvening, "2024-03-04 21:30:00", true},
                    OpenCase{"AfterTheEveningSession", &kEvening, "2024-03-04 23:00:00", false},
                    OpenCase{"FridayEveningTradesForMonday", &kEvening, "2024-03-08 22:00:00", true},
                    OpenCase{"SaturdayMorning", &kDayOnly, "2024-03-09 10:00:00", false},
                    OpenCase{"SundayEvening", &kEvening, "2024-03-10 21:30:00", false},
                    OpenCase{"PastMidnightOnATuesday", &kPastMidnight, "2024-03-05 02:00:00", true},
                    OpenCase{"PastMidnightIntoSaturday", &kPastMidnight, "2024-03-09 01:00:00", true},
                    OpenCase{"AfterTheNightOnSaturday", &kPastMidnight, "2024-03-09 03:00:00", false}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

// An empty table is not known; then every instant counts as open and any span overlaps.
TEST(TradingHours, WithoutPublishedPeriodsCountsAsOpen) {
  const TradingHours hours{TradingTimeTable{}};
  EXPECT_FALSE(hours.Known());
  EXPECT_TRUE(hours.IsOpen(At("2024-03-09 03:00:00")));
  EXPECT_TRUE(hours.OverlapsSpan(At("2024-03-09 00:00:00"), At("2024-03-09 01:00:00")));
}

struct SpanCase {
  const char* label;
  const TradingTimeTable* table;
  const char* start;
  const char* end;
  bool overlaps;
};

class TradingHoursSpanTest : public testing::TestWithParam<SpanCase> {};

// A span ending exactly at a period's start overlaps, while one starting at a period's end does
// not, as Lunch and AfternoonAfterTheClose show; a start after the end overlaps nothing.
TEST_P(TradingHoursSpanTest, OverlapsWhenAPeriodMeetsTheSpan) {
  const SpanCase& c = GetParam();
  EXPECT_EQ(TradingHours(*c.table).OverlapsSpan(At(c.start), At(c.end)), c.overlaps);
}

// The weekend span overlaps only for the past-midnight table, through Friday night's run to 02:30
// on Saturday.
INSTANTIATE_TEST_SUITE_P(
    Windows, TradingHoursSpanTest,
    testing::Values(SpanCase{"Weekend", &kDayOnly, "2024-03-09 00:00:00", "2024-03-10 23:59:59", false},
                    SpanCase{"WeekendWithFridayNightPastMidnight", &kPastMidnight, "2024-03-09 00:00:00",
                             "2024-03-10 23:59:59", true},
                    SpanCase{"AfternoonAfterTheClose", &kEvening, "2024-03-04 15:00:00", "2024-03-04 20:59:59", false},
                    SpanCase{"Lunch", &kDayOnly, "2024-03-04 11:30:00", "2024-03-04 13:29:59", false},
                    SpanCase{"EndsAtTheOpen", &kDayOnly, "2024-03-04 08:00:00", "2024-03-04 09:00:00", true},
                    SpanCase{"StartAfterEnd", &kDayOnly, "2024-03-05 10:00:00", "2024-03-04 10:00:00", false},
                    SpanCase{"AYear", &kDayOnly, "2024-01-01 00:00:00", "2024-12-31 00:00:00", true}),
    [](const testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.label); });

struct TickCase {
  double price;
  double tick;
  bool whole;
};

class PriceTickTest : public testing::TestWithParam<TickCase> {};

TEST_P(PriceTickTest, AcceptsWholeMultiplesOfTheTickOnly) {
  EXPECT_EQ(gxlib::counter::IsWholeTicks(GetParam().price, GetParam().tick), GetParam().whole)
      << GetParam().price << " / " << GetParam().tick;
}

// Prices such as 3653.2 on a 0.2 tick or 450.62 on 0.02 pass although they are not exact in
// binary, while 10.005 on 0.01 fails; a tick of 0 or gxlib::kNoPrice accepts any price.
INSTANTIATE_TEST_SUITE_P(Prices, PriceTickTest,
                         testing::Values(TickCase{3653, 1, true}, TickCase{3653.5, 1, false},
                                         TickCase{3653.2, 0.2, true}, TickCase{3653.3, 0.2, false},
                                         TickCase{10.01, 0.01, true}, TickCase{10.005, 0.01, false},
                                         TickCase{0.0005, 0.0001, true}, TickCase{450.62, 0.02, true},
                                         TickCase{3653.3, 0.0, true}, TickCase{3653.3, gxlib::kNoPrice, true}));

}  // namespace
