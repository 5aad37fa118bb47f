/*
 * Tests the quote-object helpers with hand-built records. It checks book reads past the book's
 * depth, extraction of the trading-time table, whole rest days to expiry, the fallbacks used when
 * a node holds no record, and the split of option symbols into three strike levels.
 * RecordWithPeriods fills only the contract's trading periods, so each test sets just the fields
 * it reads.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "api/contract_queries.h"
#include "market/quote_object.h"

namespace LxKit2 {
namespace {

constexpr int64_t kNanosPerDay = 86400LL * 1000000000LL;
// A fixed instant in nanoseconds keeps the rest-day results independent of the clock.
constexpr int64_t kNow = 1700000000LL * 1000000000LL;

// Each inner vector is one period's texts.
QuoteRecordPtr RecordWithPeriods(std::vector<std::vector<std::string>> day, std::vector<std::vector<std::string>> night) {
  auto contract = std::make_shared<gxlib::md::InstrumentContract>();
  contract->trading_time.day = std::move(day);
  contract->trading_time.night = std::move(night);
  auto record = std::make_shared<gxlib::md::Instrument>();
  record->contract = contract;
  return record;
}

// Indexes at or past the array's size read NaN for a price and 0 for a volume, not an error.
TEST(QuoteObjectBook, ShallowBookReadsNaNAndZeroPastItsDepth) {
  const std::array<double, 3> prices{1.0, 2.0, 3.0};
  const std::array<int32_t, 3> volumes{4, 5, 6};
  EXPECT_EQ(BookPrice(prices, 2), 3.0);
  EXPECT_TRUE(std::isnan(BookPrice(prices, 3)));
  EXPECT_TRUE(std::isnan(BookPrice(prices, 4)));
  EXPECT_EQ(BookVolume(volumes, 0), 4);
  EXPECT_EQ(BookVolume(volumes, 4), 0);
}

TEST(QuoteObjectTradingTime, ShowsFirstTwoTextsOfEveryPeriod) {
  QuoteNode node;
  // A third text in a period is dropped, and a past-midnight text such as "25:00:00" is kept as
  // written.
  node.current = RecordWithPeriods({{"09:00:00", "10:15:00", "extra"}}, {{"21:00:00", "25:00:00"}});
  const auto periods = QuoteTradingTime(node);
  ASSERT_TRUE(periods.has_value());
  EXPECT_EQ(periods->day, (std::vector<std::pair<std::string, std::string>>{{"09:00:00", "10:15:00"}}));
  EXPECT_EQ(periods->night, (std::vector<std::pair<std::string, std::string>>{{"21:00:00", "25:00:00"}}));
}

TEST(QuoteObjectTradingTime, MalformedOrAbsentTableIsEmpty) {
  QuoteNode node;
  EXPECT_FALSE(QuoteTradingTime(node).has_value());
  // A single night period with one text makes the whole table absent, not just that period.
  node.current = RecordWithPeriods({{"09:00:00", "10:15:00"}}, {{"21:00:00"}});
  EXPECT_FALSE(QuoteTradingTime(node).has_value());
  // A day list that holds one empty period is absent as well.
  node.current = RecordWithPeriods({{}}, {});
  EXPECT_FALSE(QuoteTradingTime(node).has_value());
}

struct RestDaysCase {
  double days_ahead;
  int32_t expected;
};

class QuoteObjectRestDays : public testing::TestWithParam<RestDaysCase> {};

// The table pins the results: 10.5 days ahead gives 11, -0.5 and -1.5 both give 0, and -2.5 gives
// -1.
TEST_P(QuoteObjectRestDays, TruncatesTowardZero) {
  const auto expire = kNow + static_cast<int64_t>(GetParam().days_ahead * static_cast<double>(kNanosPerDay));
  EXPECT_EQ(ExpireRestDays(expire, kNow), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, QuoteObjectRestDays,
                         testing::Values(RestDaysCase{10.5, 11}, RestDaysCase{-0.5, 0}, RestDaysCase{-1.5, 0},
                                         RestDaysCase{-2.5, -1}));

TEST(QuoteObjectDefaults, AbsentVersionsGiveDefaults) {
  QuoteNode node;
  EXPECT_EQ(QuoteExpireDatetime(node), 0.0);
  EXPECT_TRUE(std::isnan(QuoteLastExerciseDatetime(node)));
  EXPECT_EQ(QuoteOptionClass(node), "CALL");
  EXPECT_EQ(QuoteExerciseType(node), "A");
  // The zero time is written eight hours past the epoch.
  EXPECT_EQ(QuoteRoundDatetimeText(node, true), "1970-01-01 08:00:00.000000");
  EXPECT_EQ(QuoteLinkedUnderlyingSymbol(node, false), "");
  EXPECT_EQ(QuoteUnderlyingSymbol(node), "");
  EXPECT_EQ(QuoteRepr(node), "{}");
}

TEST(QuoteObjectDefaults, LinkedUnderlyingWithoutRecordIsEmpty) {
  auto contract = std::make_shared<gxlib::md::InstrumentContract>();
  contract->underlying = std::make_shared<QuoteNode>();
  contract->underlying_symbol = gxlib::NString("SHFE.cu2405");
  auto record = std::make_shared<gxlib::md::Instrument>();
  record->contract = contract;
  QuoteNode node;
  // The underlying node has no record, so only the contract's own symbol text is readable.
  node.latest = node.current = record;
  EXPECT_EQ(QuoteUnderlyingSymbol(node), "SHFE.cu2405");
  EXPECT_EQ(QuoteLinkedUnderlyingSymbol(node, false), "");
}

struct SplitCase {
  double price;
  std::string option_class;
  OptionLevels expected;
};

class OptionLevelSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(OptionLevelSplit, SplitsAroundTheNearestStrike) {
  // Symbol order differs from strike order; "b" and "c" share a strike.
  const std::vector<LevelCandidate> candidates{{"a", 3.0}, {"b", 2.0}, {"c", 2.0}, {"d", 1.0}};
  // In the expected lists, "b" stays at its strike and "c" joins the group above, ahead of "a".
  EXPECT_EQ(SplitOptionLevels(candidates, GetParam().price, GetParam().option_class), GetParam().expected);
}

// Matching on the option class is case sensitive, so "call" gives the same lists as "PUT".
INSTANTIATE_TEST_SUITE_P(
    Table, OptionLevelSplit,
    testing::Values(SplitCase{2.0, "CALL", {{{"d"}, {"b"}, {"c", "a"}}}},
                    SplitCase{2.0, "PUT", {{{"c", "a"}, {"b"}, {"d"}}}},
                    SplitCase{2.5, "CALL", {{{"d"}, {"b"}, {"c", "a"}}}},
                    SplitCase{2.5, "call", {{{"c", "a"}, {"b"}, {"d"}}}},
                    SplitCase{1e9, "CALL", {{{}, {"d"}, {"b", "c", "a"}}}}));

TEST(OptionLevelSplitEmpty, NoCandidateGivesThreeEmptyLists) {
  EXPECT_EQ(SplitOptionLevels({}, 1.0, "CALL"), OptionLevels{});
}

}  // namespace
}  // namespace LxKit2
