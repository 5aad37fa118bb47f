// Trading phases from trading periods: the call auction before a trading
// date's first period, continuous trading inside periods, nothing otherwise.
#include <gtest/gtest.h>

#include <string>

#include "../../engine/market/trading_phase.h"
#include "gxlib/time.h"

namespace {

namespace market = gxlib::market;

// Parses a UTC+8 text into epoch nanoseconds; 0 on failure.
int64_t At(const char* text) { return gxlib::StringToEpochNano(text, nullptr, 8, 0); }

// A product with a night session, and one with day periods only.
const gxlib::md::TradingTimeTable kWithNight{
    {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}}, {{"21:00:00", "23:00:00"}}};
const gxlib::md::TradingTimeTable kDayOnly{{{"09:30:00", "11:30:00"}, {"13:00:00", "15:00:00"}}, {}};
// A night running past midnight, ending at 02:30 the next calendar day.
const gxlib::md::TradingTimeTable kPastMidnight{{{"09:00:00", "15:00:00"}}, {{"21:00:00", "26:30:00"}}};

struct PhaseCase {
  const char* name;
  const gxlib::md::TradingTimeTable* periods;
  const char* instant;  // 2024-03-04 is a Monday
  const char* status;
  const char* valid_until;
};

class TradingPhases : public testing::TestWithParam<PhaseCase> {};

// Each case checks the phase, the instant it lasts until, and that the phase began no later than
// the instant asked about.
TEST_P(TradingPhases, FollowThePeriods) {
  const PhaseCase& row = GetParam();
  const market::TradingPhase phase = market::TradingPhaseAt(*row.periods, At(row.instant));
  EXPECT_STREQ(phase.status, row.status);
  EXPECT_EQ(phase.valid_until, At(row.valid_until));
  EXPECT_LE(phase.valid_from, At(row.instant));
}

// The auction opens five minutes before a trading date's first period: 20:55 for a date that opens
// at night, 09:25 for a day-only date. After a night, the day that follows has no auction. The
// weekend waits until Monday 09:00, since Monday's date opened on Friday night.
INSTANTIATE_TEST_SUITE_P(
    Table, TradingPhases,
    testing::Values(
        PhaseCase{"NightAuction", &kWithNight, "2024-03-04 20:57:00", "AUCTIONORDERING", "2024-03-04 21:00:00"},
        PhaseCase{"NightSession", &kWithNight, "2024-03-04 21:00:00", "CONTINOUS", "2024-03-04 23:00:00"},
        PhaseCase{"AfterNight", &kWithNight, "2024-03-04 23:30:00", "NOTRADING", "2024-03-05 09:00:00"},
        // A date that opened at night has no second auction before its day.
        PhaseCase{"BeforeDayAfterNight", &kWithNight, "2024-03-05 08:57:00", "NOTRADING", "2024-03-05 09:00:00"},
        PhaseCase{"MorningBreak", &kWithNight, "2024-03-05 10:20:00", "NOTRADING", "2024-03-05 10:30:00"},
        PhaseCase{"Afternoon", &kWithNight, "2024-03-05 14:59:59", "CONTINOUS", "2024-03-05 15:00:00"},
        PhaseCase{"AfterClose", &kWithNight, "2024-03-05 15:00:00", "NOTRADING", "2024-03-05 20:55:00"},
        PhaseCase{"FridayNightForMonday", &kWithNight, "2024-03-08 20:56:00", "AUCTIONORDERING", "2024-03-08 21:00:00"},
        PhaseCase{"Weekend", &kWithNight, "2024-03-09 12:00:00", "NOTRADING", "2024-03-11 09:00:00"},
        PhaseCase{"DayOnlyAuction", &kDayOnly, "2024-03-04 09:25:00", "AUCTIONORDERING", "2024-03-04 09:30:00"},
        PhaseCase{"DayOnlyEvening", &kDayOnly, "2024-03-04 20:57:00", "NOTRADING", "2024-03-05 09:25:00"},
        PhaseCase{"DayOnlyLunch", &kDayOnly, "2024-03-04 12:00:00", "NOTRADING", "2024-03-04 13:00:00"},
        PhaseCase{"PastMidnight", &kPastMidnight, "2024-03-05 01:00:00", "CONTINOUS", "2024-03-05 02:30:00"},
        PhaseCase{"SaturdayEarly", &kPastMidnight, "2024-03-09 02:00:00", "CONTINOUS", "2024-03-09 02:30:00"}),
    [](const testing::TestParamInfo<PhaseCase>& info) { return std::string(info.param.name); });

// With no periods the phase is NOTRADING and lasts past 2100.
TEST(TradingPhase, NoPeriodsMeansNoTradingForEver) {
  const market::TradingPhase phase = market::TradingPhaseAt({}, At("2024-03-04 10:00:00"));
  EXPECT_STREQ(phase.status, "NOTRADING");
  EXPECT_GT(phase.valid_until, At("2100-01-01"));
}

// A period text that does not parse throws invalid_argument.
TEST(TradingPhase, MalformedPeriodIsRefused) {
  const gxlib::md::TradingTimeTable broken{{{"09:00", "xx"}}, {}};
  EXPECT_THROW(market::TradingPhaseAt(broken, At("2024-03-04 10:00:00")), std::invalid_argument);
}

}  // namespace
