// The synthetic market: the same symbol and instant give the same tick in
// any instance and any order of questions; ticks fall only inside trading
// periods on the product's grid; prices, volumes and the book keep the
// relations a real quote has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../engine/market/bar_stepper.h"
#include "../../engine/market/product_catalogue.h"
#include "../../engine/market/session_grid.h"
#include "../../engine/market/synthetic_market.h"
#include "../../engine/market/trading_calendar.h"
#include "gxlib/time.h"

namespace {

namespace market = gxlib::market;
namespace md = gxlib::md;

// Turns a time text into epoch nanoseconds, the unit every instant in these tests uses.
int64_t At(const std::string& text) { return gxlib::StringToEpochNano(text.c_str(), nullptr, 8, 0); }
// The result has six fractional digits, e.g. "2024-03-08 21:00:00.000000", the form the grid cases
// compare against.
std::string TimeText(int64_t instant) { return market::FormatExchangeTime(instant); }

// Two NaNs count as equal. Fields such as close and settlement stay NaN until a date's last tick,
// and a plain == would fail on them.
bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Compares book levels one by one with Same, so levels that are NaN on both sides match.
template <std::size_t N>
bool SameLevels(const std::array<double, N>& a, const std::array<double, N>& b) {
  for (std::size_t i = 0; i < N; ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}

void ExpectSameTick(const market::MarketTick& a, const market::MarketTick& b, const std::string& where) {
  EXPECT_EQ(a.datetime, b.datetime) << where;
  // Pointers to members let one loop check all the listed double fields. The integer fields and
  // volume arrays follow with EXPECT_EQ.
  for (auto member : {&market::MarketTick::last_price, &market::MarketTick::highest, &market::MarketTick::lowest,
                      &market::MarketTick::open, &market::MarketTick::close, &market::MarketTick::settlement,
                      &market::MarketTick::average, &market::MarketTick::amount, &market::MarketTick::upper_limit,
                      &market::MarketTick::lower_limit, &market::MarketTick::pre_close,
                      &market::MarketTick::pre_settlement}) {
    EXPECT_TRUE(Same(a.*member, b.*member)) << where << ": " << a.*member << " vs " << b.*member;
  }
  EXPECT_EQ(a.volume, b.volume) << where;
  EXPECT_EQ(a.open_interest, b.open_interest) << where;
  EXPECT_EQ(a.pre_open_interest, b.pre_open_interest) << where;
  EXPECT_TRUE(SameLevels(a.bid_price, b.bid_price)) << where;
  EXPECT_TRUE(SameLevels(a.ask_price, b.ask_price)) << where;
  EXPECT_EQ(a.bid_volume, b.bid_volume) << where;
  EXPECT_EQ(a.ask_volume, b.ask_volume) << where;
}

class SyntheticMarketTest : public testing::Test {
 protected:
  // Every test runs with the clock mocked to now. That fixes the trading date the listing helpers
  // use.
  void SetUp() override { gxlib::MockDateTime(now); }
  void TearDown() override { gxlib::MockDateTime(0); }

  // Throws when the market has no tick at or before the time, so callers can use the tick without
  // checking.
  market::MarketTick TickAtOrBefore(market::SyntheticMarket& market, const std::string& symbol,
                                    const std::string& time) {
    const auto tick = market.LatestTickAtOrBefore(symbol, At(time));
    if (!tick) throw std::logic_error("no tick of " + symbol + " before " + time);
    return *tick;
  }

  // A live option of the 50ETF, taken from the listing.
  std::string FundOption(market::SyntheticMarket& market) {
    return market.Universe().OptionsOn("SSE.510050", market::TradingDateOf(now), false).front().symbol;
  }

  const int64_t now = At("2024-03-11 10:00:00");
  // Each fixture owns a market over the built-in catalogue. Tests that need an independent
  // reference build a second one.
  market::SyntheticMarket market{market::BuiltinProductCatalogue()};
};

// ---------------------------------------------------------------- determinism

TEST_F(SyntheticMarketTest, SameSymbolAndInstantGiveTheSameTickInAnyInstanceAndOrder) {
  std::vector<std::string> symbols = {"SHFE.rb2405", "LX.m@SHFE.rb", "LX.i@SHFE.rb", "CZCE.SR405",
                                      "SHFE.au2406", "SSE.600519", "SSE.510050", "CFFEX.IF2404"};
  // The option's symbol depends on the listing for today's trading date, so it is appended at run
  // time.
  symbols.push_back(FundOption(market));
  // The instants fall inside and outside sessions: Friday night, early Saturday and the
  // half-second before 15:00. Looking back across gaps is exercised too.
  const std::vector<std::string> instants = {"2024-03-08 21:30:00.5", "2024-03-09 01:00:00", "2024-03-11 09:31:07",
                                             "2024-03-11 13:45:00", "2024-03-11 14:59:59.5", "2024-03-12 10:00:00"};
  std::vector<market::MarketTick> forward;
  for (const auto& symbol : symbols) {
    for (const auto& instant : instants) forward.push_back(TickAtOrBefore(market, symbol, instant));
  }
  // A second instance asked in exactly reverse order must give identical ticks, so no answer may
  // depend on what was asked before.
  market::SyntheticMarket other(market::BuiltinProductCatalogue());
  // Counts down from the end of forward to match the reversed double loop; the last forward tick
  // meets the first reverse question.
  std::size_t position = forward.size();
  for (auto symbol = symbols.rbegin(); symbol != symbols.rend(); ++symbol) {
    for (auto instant = instants.rbegin(); instant != instants.rend(); ++instant) {
      ExpectSameTick(forward[--position], TickAtOrBefore(other, *symbol, *instant), *symbol + " at " + *instant);
    }
  }
  // Keeps the check from passing trivially: two contracts of the same product at the same instant
  // must differ.
  EXPECT_NE(TickAtOrBefore(market, "SHFE.rb2405", "2024-03-11 13:45:00").last_price,
            TickAtOrBefore(market, "SHFE.rb2410", "2024-03-11 13:45:00").last_price)
      << "contracts of one product sit at their own offsets";
}

TEST_F(SyntheticMarketTest, ContinuousContractRepeatsTheMainContractsTicks) {
  for (const char* time : {"2024-03-11 10:00:00", "2024-04-22 10:00:00"}) {
    // The main contract is expected to be rb2405 on the March date and rb2410 on the April one,
    // which pins the roll between them.
    const auto main_symbol = std::string(time).substr(0, 7) == "2024-03" ? "SHFE.rb2405" : "SHFE.rb2410";
    ExpectSameTick(TickAtOrBefore(market, "LX.m@SHFE.rb", time), TickAtOrBefore(market, main_symbol, time), time);
  }
}

// ---------------------------------------------------------------- bar scans

// A bar step reads a bar's extremes off the day's path; it must pick the
// ticks a look at every tick's time and price picks, also for bars across a
// break, across the night into the next trading date and up to an expiry.
struct BarScanCase {
  // Also serves as the generated test's name.
  const char* name;
  const char* symbol;
  const char* from;     // the bar's first tick is the first one after this
  int64_t seconds;      // the bar ends this long after its first tick
};

// Lets gtest show a case by its name in failure messages instead of its raw bytes.
void PrintTo(const BarScanCase& param, std::ostream* out) { *out << param.name; }

class BarScan : public SyntheticMarketTest, public testing::WithParamInterface<BarScanCase> {};

TEST_P(BarScan, PicksTheTicksThatEveryTickShows) {
  const BarScanCase& param = GetParam();
  // The reader is the concrete one the market hands out for this symbol.
  auto reader = market.ReaderOf(param.symbol);
  const auto first = market.IndexAfter(param.symbol, At(param.from));
  ASSERT_TRUE(first);
  // For example, 60 seconds puts end 60'000'000'000 ns after the first tick's time.
  const int64_t end = *reader->TickTime(*first) + param.seconds * 1'000'000'000;
  const auto scanned = reader->ScanBar(*first, end);
  // A qualified call bypasses virtual dispatch, so this runs the base TickReader::ScanBar as the
  // reference that looks at every tick.
  const auto looked = reader->TickReader::ScanBar(*first, end);
  ASSERT_TRUE(scanned && looked);
  EXPECT_EQ(scanned->highest, looked->highest);
  EXPECT_EQ(scanned->lowest, looked->lowest);
  EXPECT_EQ(scanned->last, looked->last);
  // last is an index, so being greater than first proves the bar spans more than its opening tick.
  EXPECT_GT(looked->last, *first) << "the bar holds more than its first tick";
}

INSTANTIATE_TEST_SUITE_P(
    Bars, BarScan,
    testing::Values(BarScanCase{"OneMinute", "SHFE.rb2405", "2024-03-11 09:30:00", 60},
                    BarScanCase{"AcrossTheMorningBreak", "SHFE.rb2405", "2024-03-11 10:10:00", 1800},
                    BarScanCase{"FromTheDayIntoTheNight", "SHFE.rb2405", "2024-03-11 14:50:00", 7 * 3600},
                    BarScanCase{"ContinuousContract", "LX.m@SHFE.rb", "2024-03-11 13:40:00", 600},
                    BarScanCase{"Securities", "SSE.600000", "2024-03-11 11:20:00", 3 * 3600},
                    BarScanCase{"UpToTheExpiry", "SHFE.rb2403", "2024-03-15 14:40:00", 12 * 3600}),
    [](const testing::TestParamInfo<BarScanCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- bar steps

// A bar step's reader builds only the ticks it applies, stepping its running
// state from one to the next: they must be, to the bit, the ticks a market
// asked for each tick alone gives (which replays the date from its nearest
// checkpoint). Bars of a minute cross checkpoints, bars of seven hours run
// from the day session into the next trading date's night.
struct BarStepCase {
  const char* name;
  const char* symbol;  // empty: the option in the middle of `option_of`'s listing
  const char* option_of;
  const char* from;    // the first bar opens with the first tick after this
  int64_t seconds;     // bar length
  // The loop runs while the opened-bar count is at most this, so it stops after the bars + 1-th
  // opening.
  int bars;
};

void PrintTo(const BarStepCase& param, std::ostream* out) { *out << param.name; }

class SteppedBars : public SyntheticMarketTest, public testing::WithParamInterface<BarStepCase> {};

TEST_P(SteppedBars, ApplyTheTicksThatEachTickAskedForAloneShows) {
  const BarStepCase& param = GetParam();
  std::string symbol = param.symbol;
  if (symbol.empty()) {
    const auto options = market.Universe().OptionsOn(param.option_of, market::TradingDateOf(now), false);
    // The middle of the listing, e.g. index 4 of nine options.
    symbol = options.at(options.size() / 2).symbol;
  }
  // The reference market is asked for each tick alone and shares no state with the reader under
  // test.
  market::SyntheticMarket alone(market::BuiltinProductCatalogue());
  auto reader = market.ReaderOf(symbol);
  market::BarStepper stepper;
  // Durations are in nanoseconds, e.g. 60 seconds becomes 60'000'000'000.
  stepper.SetDuration(param.seconds * 1'000'000'000);
  auto next = market.IndexAfter(symbol, At(param.from));
  ASSERT_TRUE(next);
  int64_t index = *next;
  int bars = 0;
  int64_t applied = 0;
  while (bars <= param.bars) {
    const auto time = reader->TickTime(index);
    const market::MarketTick* tick = reader->TickAt(index);
    // A null tick means the series has ended, as happens in the expiry case.
    if (!tick) break;
    const std::string where = symbol + " tick " + std::to_string(index) + " at " + TimeText(tick->datetime);
    // The reader's TickTime must agree with the datetime of the tick it builds.
    EXPECT_EQ(time, tick->datetime) << where;
    const auto expected = alone.TickAt(symbol, index);
    ASSERT_TRUE(expected) << where;
    ExpectSameTick(*tick, *expected, where);
    ++applied;
    // The stepper picks the next index the reader must build; ticks in between are never built.
    index = stepper.NextIndex(*reader, index);
    if (stepper.NextOpensBar()) ++bars;
  }
  EXPECT_GT(bars, 0);
  // More than two applied ticks per bar on average: besides each bar's opening, its extremes and
  // close are applied.
  EXPECT_GT(applied, 2 * bars) << "the bars' extremes and closes are applied too";
}

INSTANTIATE_TEST_SUITE_P(
    Bars, SteppedBars,
    testing::Values(BarStepCase{"OneMinuteIntoTheNight", "SHFE.rb2405", "", "2024-03-08 13:00:00", 60, 700},
                    BarStepCase{"SevenHours", "SHFE.rb2405", "", "2024-03-04 09:00:00", 7 * 3600, 40},
                    BarStepCase{"ContinuousContract", "LX.m@SHFE.rb", "", "2024-03-11 13:40:00", 600, 120},
                    BarStepCase{"Option", "", "SHFE.cu2405", "2024-03-11 09:00:00", 60, 400},
                    BarStepCase{"Securities", "SSE.600000", "", "2024-03-11 11:00:00", 300, 100},
                    BarStepCase{"UpToTheExpiry", "SHFE.rb2403", "", "2024-03-15 13:00:00", 60, 1000}),
    [](const testing::TestParamInfo<BarStepCase>& info) { return info.param.name; });

// Series read side by side, date after date, each have dates drawn ahead on
// workers, more than run at a time: every tick is still its own series'.
TEST_F(SyntheticMarketTest, SeriesReadSideBySideOverDatesGiveTheirOwnTicks) {
  const std::vector<std::string> symbols = {"SHFE.rb2405", "SHFE.cu2405", "DCE.m2405", "CZCE.SR405",
                                            "SHFE.au2406"};
  market::SyntheticMarket alone(market::BuiltinProductCatalogue());
  std::vector<std::unique_ptr<market::TickReader>> readers;
  std::vector<int64_t> next;
  for (const auto& symbol : symbols) {
    readers.push_back(market.ReaderOf(symbol));
    // Every reader starts at its symbol's first tick after Monday 2024-03-04 08:00.
    next.push_back(*market.IndexAfter(symbol, At("2024-03-04 08:00:00")));
  }
  const int64_t end = At("2024-03-12 16:00:00");
  // Round robin: each pass advances every reader still before end, and the loop ends once a pass
  // finds none left.
  for (bool more = true; more;) {
    more = false;
    for (std::size_t which = 0; which < symbols.size(); ++which) {
      const market::MarketTick* tick = readers[which]->TickAt(next[which]);
      // A null tick before end would mean the reader lost its series.
      ASSERT_NE(tick, nullptr) << symbols[which];
      // Readers that reached end are skipped while the others keep going.
      if (tick->datetime >= end) continue;
      more = true;
      const auto expected = alone.TickAt(symbols[which], next[which]);
      ASSERT_TRUE(expected) << symbols[which];
      ExpectSameTick(*tick, *expected, symbols[which] + " at " + TimeText(tick->datetime));
      next[which] += 4'999;  // a dozen ticks a date
    }
  }
}

// ---------------------------------------------------------------- the tick grid

struct NextTickCase {
  const char* symbol;
  const char* after;
  const char* next;    // first tick after `after`
  const char* latest;  // last tick at or before `after`
};

class TickGrid : public SyntheticMarketTest, public testing::WithParamInterface<NextTickCase> {};

TEST_P(TickGrid, TicksOnlyInsideTradingPeriods) {
  const auto& param = GetParam();
  // For example, rb after 10:14:59.5 gives 10:30:00, the first tick after the morning break.
  const auto next = market.NextTickTime(param.symbol, At(param.after));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(TimeText(*next), param.next);
  // The index found is turned back into a time to compare it as text.
  const auto latest = market.IndexAtOrBefore(param.symbol, At(param.after));
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(TimeText(*market.TickTime(param.symbol, *latest)), param.latest);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TickGrid,
    testing::Values(
        NextTickCase{"SHFE.rb2405", "2024-03-08 15:00:00", "2024-03-08 21:00:00.000000", "2024-03-08 14:59:59.500000"},
        NextTickCase{"SHFE.rb2405", "2024-03-08 23:00:00", "2024-03-11 09:00:00.000000", "2024-03-08 22:59:59.500000"},
        NextTickCase{"SHFE.rb2405", "2024-03-09 12:00:00", "2024-03-11 09:00:00.000000", "2024-03-08 22:59:59.500000"},
        NextTickCase{"SHFE.rb2405", "2024-03-11 10:14:59.5", "2024-03-11 10:30:00.000000",
                     "2024-03-11 10:14:59.500000"},
        NextTickCase{"SHFE.rb2405", "2024-03-11 10:00:00.2", "2024-03-11 10:00:00.500000",
                     "2024-03-11 10:00:00.000000"},
        NextTickCase{"SHFE.cu2404", "2024-03-12 00:59:59.5", "2024-03-12 09:00:00.000000",
                     "2024-03-12 00:59:59.500000"},
        NextTickCase{"SHFE.au2406", "2024-03-12 02:00:00", "2024-03-12 02:00:00.500000",
                     "2024-03-12 02:00:00.000000"},
        NextTickCase{"SSE.600519", "2024-03-11 09:30:00", "2024-03-11 09:30:03.000000", "2024-03-11 09:30:00.000000"},
        NextTickCase{"SSE.600519", "2024-03-11 12:00:00", "2024-03-11 13:00:00.000000", "2024-03-11 11:29:57.000000"},
        NextTickCase{"SSE.600519", "2024-03-11 15:00:00", "2024-03-12 09:30:00.000000", "2024-03-11 14:59:57.000000"},
        NextTickCase{"CFFEX.T2406", "2024-03-11 15:14:59.5", "2024-03-12 09:30:00.000000",
                     "2024-03-11 15:14:59.500000"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Seconds of the local day, with night periods past midnight wrapped.
bool InsideAPeriod(const md::TradingTimeTable& table, int64_t instant) {
  // The instant's offset from its own local midnight.
  const int64_t local = instant - market::LocalMidnight(market::LocalDayOf(instant));
  const auto inside = [&](const std::vector<std::vector<std::string>>& periods) {
    for (const auto& period : periods) {
      // Taking start modulo a day gives a period written past 24:00 its time of day. end keeps its
      // full value so the wrap can be detected.
      const int64_t start = *market::SessionGrid::ParsePeriodText(period[0]) % market::kNanosPerDay;
      const int64_t end = *market::SessionGrid::ParsePeriodText(period[1]);
      // An end within the day gives a plain half-open interval. Otherwise the period crosses
      // midnight: with an end one hour past a day, 00:30 qualifies because it is before end minus
      // a day.
      if (end <= market::kNanosPerDay ? (local >= start && local < end)
                                      : (local >= start || local < end - market::kNanosPerDay)) {
        return true;
      }
    }
    return false;
  };
  // Day and night periods are checked the same way.
  return inside(table.day) || inside(table.night);
}

struct WalkCase {
  const char* symbol;
  const char* product;
};

class TickWalk : public SyntheticMarketTest, public testing::WithParamInterface<WalkCase> {};

TEST_P(TickWalk, EveryTickOfThreeDaysLiesInAPeriodAtTheProductsInterval) {
  const std::string symbol = GetParam().symbol;
  const auto* product = market::BuiltinProductCatalogue().FindProduct(GetParam().product);
  ASSERT_NE(product, nullptr);
  const int64_t end = At("2024-03-13 16:00:00");
  // Starting after Friday's 16:00 makes the first tick Friday night's, the start of Monday's
  // trading date.
  auto index = market.IndexAfter(symbol, At("2024-03-08 16:00:00"));
  ASSERT_TRUE(index.has_value());
  int64_t previous = 0;
  int within_session = 0;
  int count = 0;
  // TickTime returns empty past the series' end, which stops the walk; ++*index advances the value
  // inside the optional.
  for (auto time = market.TickTime(symbol, *index); time && *time <= end; time = market.TickTime(symbol, ++*index)) {
    ASSERT_TRUE(InsideAPeriod(product->trading_time, *time)) << symbol << " ticks at " << TimeText(*time);
    ASSERT_GT(*time, previous);
    // Only gaps of exactly tick_interval count. Gaps across breaks and nights do not.
    if (*time - previous == product->tick_interval) ++within_session;
    previous = *time;
    ++count;
  }
  const auto& grid = market.GridOf(symbol);
  // Three trading dates, Monday to Wednesday, must hold exactly three days' worth of grid ticks.
  EXPECT_EQ(count, 3 * grid.TicksPerDay()) << "Monday to Wednesday";
  // Integer division, e.g. 1000 ticks require more than 990 gaps at the interval.
  EXPECT_GT(within_session, count * 99 / 100) << "ticks come at the product's interval";
}

INSTANTIATE_TEST_SUITE_P(Products, TickWalk,
                         testing::Values(WalkCase{"SHFE.rb2405", "SHFE.rb"}, WalkCase{"SHFE.cu2404", "SHFE.cu"},
                                         WalkCase{"SHFE.au2406", "SHFE.au"}, WalkCase{"CFFEX.T2406", "CFFEX.T"},
                                         WalkCase{"SSE.600519", "SSE.600519"}, WalkCase{"DCE.jd2405", "DCE.jd"}),
                         [](const auto& info) {
                           // gtest names allow only letters, digits and underscores, so
                           // "SHFE.rb2405" becomes "SHFE_rb2405".
                           std::string name = info.param.symbol;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(SyntheticMarketTest, SeriesEndsWithTheContractsExpiry) {
  const std::string symbol = "SHFE.rb2403";
  // No tick exists after the expiry's 15:00 close.
  EXPECT_FALSE(market.IndexAfter(symbol, At("2024-03-15 15:00:00")).has_value());
  // Asking months later still returns the contract's final tick.
  EXPECT_EQ(TimeText(TickAtOrBefore(market, symbol, "2024-06-01 10:00:00").datetime), "2024-03-15 14:59:59.500000");
  // A contract the catalogue does not list raises std::invalid_argument rather than returning
  // empty.
  EXPECT_THROW(market.IndexAfter("SHFE.rb2499", now), std::invalid_argument);
}

// ---------------------------------------------------------------- one trading date

class TradingDate : public SyntheticMarketTest, public testing::WithParamInterface<const char*> {};

TEST_P(TradingDate, QuotesKeepTheRelationsOfARealMarket) {
  const std::string symbol = GetParam();
  const auto& grid = market.GridOf(symbol);
  const int64_t first = *market.IndexAfter(symbol, At("2024-03-11 18:00:00"));  // Tuesday's first tick
  // A trading date's indices are contiguous, so its last tick is TicksPerDay - 1 past its first.
  const int64_t last = first + grid.TicksPerDay() - 1;
  std::vector<int64_t> sample;
  // The 97-tick stride samples the whole date. The last index is appended so the close checks see
  // the final tick.
  for (int64_t index = first; index <= last; index += 97) sample.push_back(index);
  sample.push_back(last);

  const market::MarketTick opening = *market.TickAt(symbol, first);
  market::MarketTick before = opening;
  for (int64_t index : sample) {
    const market::MarketTick tick = *market.TickAt(symbol, index);
    const std::string where = symbol + " at " + TimeText(tick.datetime);
    // open is the date's first last_price. highest and lowest are running extremes, and volume and
    // amount accumulate, so each sample compares against the previous one.
    EXPECT_EQ(tick.open, opening.last_price) << where;
    EXPECT_LE(tick.lowest, tick.last_price) << where;
    EXPECT_GE(tick.highest, tick.last_price) << where;
    EXPECT_GE(tick.highest, before.highest) << where;
    EXPECT_LE(tick.lowest, before.lowest) << where;
    EXPECT_GE(tick.volume, before.volume) << where;
    EXPECT_GE(tick.amount, before.amount) << where;
    if (tick.volume > 0) {
      // A 1e-9 tolerance allows for rounding in the average price.
      EXPECT_GE(tick.average, tick.lowest - 1e-9) << where;
      EXPECT_LE(tick.average, tick.highest + 1e-9) << where;
    }
    // Limits are NaN when the instrument has none, and are checked only when present.
    if (!std::isnan(tick.upper_limit)) {
      EXPECT_LE(tick.highest, tick.upper_limit) << where;
      EXPECT_GE(tick.lowest, tick.lower_limit) << where;
    }
    // The spread is positive, and the last price sits on one side of the top of the book.
    EXPECT_LT(tick.bid_price[0], tick.ask_price[0]) << where;
    EXPECT_TRUE(tick.bid_price[0] == tick.last_price || tick.ask_price[0] == tick.last_price) << where;
    // Each deeper level must be strictly worse than the one above. NaN levels are skipped, and bid
    // volume is required from level 0 through the second-deepest level.
    for (std::size_t level = 1; level < md::Instrument::kBookDepth; ++level) {
      if (!std::isnan(tick.bid_price[level])) {
        EXPECT_LT(tick.bid_price[level], tick.bid_price[level - 1]) << where;
      }
      if (!std::isnan(tick.ask_price[level])) {
        EXPECT_GT(tick.ask_price[level], tick.ask_price[level - 1]) << where;
      }
      EXPECT_GT(tick.bid_volume[level - 1], 0) << where;
    }
    // close and settlement are NaN on every sampled tick except the date's last.
    EXPECT_EQ(std::isnan(tick.close), index != last) << "the close comes with the date's last tick, " << where;
    EXPECT_EQ(std::isnan(tick.settlement), index != last) << where;
    before = tick;
  }
  EXPECT_EQ(before.close, before.last_price);
  // The next date's first tick must carry the previous close, settlement and open interest.
  const market::MarketTick next_day = *market.TickAt(symbol, last + 1);
  EXPECT_EQ(next_day.pre_close, before.close);
  EXPECT_EQ(next_day.pre_settlement, before.settlement);
  EXPECT_EQ(next_day.pre_open_interest, before.open_interest);
  EXPECT_LT(next_day.volume, before.volume) << "volume starts again with the date";
}

INSTANTIATE_TEST_SUITE_P(Instruments, TradingDate,
                         testing::Values("SHFE.rb2405", "LX.i@SHFE.rb", "CZCE.SR405", "SSE.510050", "SZSE.300750"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(SyntheticMarketTest, OptionPricesOrderByStrikeAtEachInstant) {
  const auto options = market.Universe().OptionsOn("SSE.510050", market::TradingDateOf(now), false);
  // Only options whose instrument_id has the same four characters at offset 7 as the first listed
  // one are compared.
  const std::string month = options.front().instrument_id.substr(7, 4);
  // The starting values let the first call and the first put pass.
  double previous_call = 1e9;
  double previous_put = 0.0;
  double previous_strike = 0.0;
  int checked = 0;
  for (const auto& option : options) {
    // Adjusted options are skipped.
    if (option.adjusted || option.instrument_id.substr(7, 4) != month) continue;
    const auto tick = TickAtOrBefore(market, option.symbol, "2024-03-11 10:00:00");
    EXPECT_GT(tick.last_price, 0.0) << option.symbol;
    // The listing must already be in strike order for the price checks to mean anything.
    EXPECT_GE(option.strike, previous_strike);
    // As strike rises, call prices may not rise and put prices may not fall.
    if (option.option_class == md::OptionClass::Call) {
      EXPECT_LE(tick.last_price, previous_call) << option.symbol;
      previous_call = tick.last_price;
    } else {
      EXPECT_GE(tick.last_price, previous_put) << option.symbol;
      previous_put = tick.last_price;
    }
    previous_strike = option.strike;
    ++checked;
  }
  // More than ten options must have been compared, so the check cannot pass on an almost empty
  // listing.
  EXPECT_GT(checked, 10);
}

}  // namespace
