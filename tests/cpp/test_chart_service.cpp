// Charts through a real engine: the history is in the store in the round its
// subscription finishes; bars equal the plain aggregation of their ticks,
// aligned at UTC+8 and on trading days; live ticks move the open bar and the
// info record once per round; the same rows in any engine and in live or
// backtest mode; recorded bars from files; refused requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../../engine/market/file_source.h"
#include "../../engine/market/product_catalogue.h"
#include "../../engine/market/synthetic_market.h"
#include "../../engine/market/trading_calendar.h"
#include "gxlib/api.h"
#include "gxlib/backtest.h"
#include "gxlib/time.h"
#include "market/chart_store_maps.h"
#include "frozen_clock.h"

namespace {

namespace market = gxlib::market;
namespace md = gxlib::md;
using gxlib::KlineColumns;
using gxlib::KlineRow;
using gxlib::TickColumns;

// Every instant and duration in these tests is an int64 count of nanoseconds, so one second is
// 10^9 of them and a day is 86,400 seconds.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSecond;
// The UTC+8 shift that bar starts are aligned to. For example, a bar starting at local midnight
// has a UTC timestamp of 16:00 on the previous day.
constexpr int64_t kLocalOffset = 8 * 3'600 * kSecond;

// Turns case text such as "2024-03-12 10:00:00.2" into epoch nanoseconds. Every instant the tests
// use comes through this one call, so the engines and the reference folds see the same values.
int64_t At(const std::string& text) { return gxlib::StringToEpochNano(text.c_str(), nullptr, 8, 0); }

// Found from this source file's own path (two directories up, then data/market), so it does not
// depend on the working directory the tests run from.
std::filesystem::path ExampleData() {
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" / "market";
}

using test_support::FrozenClock;

// With default options the engine runs live against whatever clock the test froze. Setting
// backtest_service or md_addresses in the options gives a backtest engine or a file-fed one.
std::shared_ptr<gxlib::LxApi> MakeEngine(const gxlib::LxApiOptions& options = {}) {
  return gxlib::LxApi::Create(options, nullptr);
}

// A duration of 0 asks for a tick chart: the tests pair such requests with StoredTicks and
// LastTickId. The width sets how many rows the history fills.
std::shared_ptr<md::SubscribeChartLatest> ChartRequest(const std::string& symbol, int64_t duration, int32_t width,
                                                       const std::string& chart_id = "lxkit2_sub_test") {
  auto command = std::make_shared<md::SubscribeChartLatest>(chart_id);
  command->symbols = {symbol};
  command->duration = duration;
  command->view_width = width;
  return command;
}

// Polls at most 100 rounds for the command to finish. The ASSERTs end only this helper, so the
// calling test goes on with the failure recorded.
void Subscribe(gxlib::LxApi& api, const std::shared_ptr<gxlib::UserCommand>& command) {
  api.SubmitCommand(command);
  for (int poll = 0; poll < 100 && !command->IsFinished(); ++poll) api.Poll(false);
  ASSERT_TRUE(command->IsFinished());
  ASSERT_EQ(command->error_code, 0) << command->error_text;
}

int32_t LastBarId(gxlib::LxApi& api, const std::string& symbol, int64_t duration) {
  // The info node is keyed by symbol and duration together, so a 1-minute and a 2-minute chart of
  // one symbol keep separate last ids.
  const auto node = api.GetNodeDb()->FindNode<md::KlineInfo>(md::KlineInfo::MakeKey(symbol, duration));
  // Returns -1 when there is no node or no current record yet. The StoredBars and StoredTicks
  // readers turn -1 into an empty vector.
  return node && node->current ? node->current->last_id : -1;
}

int32_t LastTickId(gxlib::LxApi& api, const std::string& symbol) {
  const auto node = api.GetNodeDb()->FindNode<md::TickInfo>(symbol);
  return node && node->current ? node->current->last_id : -1;
}

// Rows [0, last] of a chart, or the newest `count` of them, read where they
// lie; every id must equal its row.
std::vector<KlineRow> StoredBars(gxlib::LxApi& api, const std::string& symbol, int64_t duration, int32_t last,
                                 int32_t count = std::numeric_limits<int32_t>::max()) {
  // FindOrAdd creates the store when it is absent, so this lookup runs even for a chart never
  // subscribed. The `last < 0` check below is what keeps that case empty.
  auto& store = gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*api.GetKlineStore(), symbol), duration);
  std::vector<KlineRow> rows;
  if (last < 0) return rows;
  // Clamps the window to row 0. For example, last 49 with count 10 gives first 40, and the default
  // count (INT32_MAX) gives 0. Since last is at least 0 here, last - count + 1 cannot drop below
  // INT32_MIN.
  const int32_t first = std::max(0, last - count + 1);
  // The window is half-open, [first, last + 1), so `last + 1` is needed to include the last row
  // itself.
  const auto columns = store.ExtractWindow(first, last + 1, true);
  for (int32_t row = first; row <= last; ++row) {
    EXPECT_TRUE(store.IsRowWritten(row)) << "row " << row;
    const int32_t at = row - first;
    // The id column must equal the row index. This is how the tests prove ids run contiguously
    // from 0 with none skipped or repeated.
    EXPECT_EQ(std::get<KlineColumns::kId>(columns)[at], row);
    // Columns are gathered in KlineRow's field order: datetime, open, high, low, close, volume,
    // open_oi, close_oi. This is the same order as the literal bars in the recorded cases below.
    rows.push_back({std::get<KlineColumns::kDatetime>(columns)[at], std::get<KlineColumns::kOpen>(columns)[at],
                    std::get<KlineColumns::kHigh>(columns)[at], std::get<KlineColumns::kLow>(columns)[at],
                    std::get<KlineColumns::kClose>(columns)[at], std::get<KlineColumns::kVolume>(columns)[at],
                    std::get<KlineColumns::kOpenOi>(columns)[at], std::get<KlineColumns::kCloseOi>(columns)[at]});
  }
  return rows;
}

std::vector<KlineRow> StoredBars(gxlib::LxApi& api, const std::string& symbol, int64_t duration) {
  // Reads every row from 0 up to the last id the chart's info record reports.
  return StoredBars(api, symbol, duration, LastBarId(api, symbol, duration));
}

// Holds a few tick columns, the first bid level and the fifth ask level among them. Comparing
// these is enough to tell rows apart, and the defaulted == lets EXPECT_EQ compare whole vectors.
struct StoredTick {
  int64_t datetime = 0;
  double last_price = 0;
  int64_t volume = 0;
  double bid_price1 = 0;
  int32_t ask_volume5 = 0;
  friend bool operator==(const StoredTick&, const StoredTick&) = default;
};

// The newest `count` rows of a tick chart (all of them by default).
std::vector<StoredTick> StoredTicks(gxlib::LxApi& api, const std::string& symbol,
                                    int32_t count = std::numeric_limits<int32_t>::max()) {
  auto& store = gxlib::FindOrAddTickStore(*api.GetTickStore(), symbol);
  // The last row comes from the tick info record rather than from the store, just as with bars.
  const int32_t last = LastTickId(api, symbol);
  std::vector<StoredTick> rows;
  if (last < 0) return rows;
  const int32_t first = std::max(0, last - count + 1);
  const auto columns = store.ExtractWindow(first, last + 1, true);
  for (int32_t row = first; row <= last; ++row) {
    EXPECT_TRUE(store.IsRowWritten(row)) << "row " << row;
    const int32_t at = row - first;
    EXPECT_EQ(std::get<TickColumns::kId>(columns)[at], row);
    rows.push_back({std::get<TickColumns::kDatetime>(columns)[at], std::get<TickColumns::kLastPrice>(columns)[at],
                    std::get<TickColumns::kVolume>(columns)[at], std::get<TickColumns::kBidPrice1>(columns)[at],
                    std::get<TickColumns::kAskVolume5>(columns)[at]});
  }
  return rows;
}

void ExpectSameBars(const std::vector<KlineRow>& actual, const std::vector<KlineRow>& expected) {
  // Sizes are asserted first, so the loop never indexes past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("bar " + std::to_string(i));
    // Doubles are compared exactly: a chart must reproduce the reference fold value for value, not
    // merely approximately.
    EXPECT_EQ(actual[i].datetime, expected[i].datetime);
    EXPECT_EQ(actual[i].open, expected[i].open);
    EXPECT_EQ(actual[i].high, expected[i].high);
    EXPECT_EQ(actual[i].low, expected[i].low);
    EXPECT_EQ(actual[i].close, expected[i].close);
    EXPECT_EQ(actual[i].volume, expected[i].volume);
    EXPECT_EQ(actual[i].open_oi, expected[i].open_oi);
    EXPECT_EQ(actual[i].close_oi, expected[i].close_oi);
  }
}

// The bar start of an instant, written out plainly: local minutes, hours and
// trading dates.
int64_t PlainBarStart(int64_t instant, int64_t duration) {
  // A day bar starts at the local midnight of the tick's trading date rather than its calendar
  // date. According to the day-bar case below, this puts Friday's night session in Monday's bar.
  if (duration == kDay) return market::LocalMidnight(market::TradingDateOf(instant));
  // Shifts the instant to local time, floors it to a multiple of the duration, and shifts back.
  // For a 3-hour bar at local 01:40, the local value floors to local 00:00, which is UTC 16:00.
  // Flooring in UTC instead would give UTC 15:00, i.e. local 23:00.
  return (instant + kLocalOffset) / duration * duration - kLocalOffset;
}

// Every tick in [from, to] of `ticks` folded into bars one by one: the
// reference the charts must match.
std::vector<KlineRow> AggregateTicks(market::TickSource& ticks, const std::string& symbol, int64_t duration,
                                     int64_t from, int64_t to) {
  std::vector<KlineRow> bars;
  // Subtracting one nanosecond lets a tick that falls exactly on `from` open the range.
  const auto first = ticks.IndexAfter(symbol, from - 1);
  const auto last = ticks.IndexAtOrBefore(symbol, to);
  // If either end has no tick, the range holds none and the fold is empty.
  if (!first || !last) return bars;
  // The tick just before the range, if there is one, makes the first tick's volume and opening
  // interest relative to it, exactly as they are for every later tick.
  std::optional<market::MarketTick> previous = ticks.TickAt(symbol, *first - 1);
  for (int64_t index = *first; index <= *last; ++index) {
    const market::MarketTick tick = *ticks.TickAt(symbol, index);
    const bool same_date =
        previous && market::TradingDateOf(previous->datetime) == market::TradingDateOf(tick.datetime);
    // Tick volume is cumulative within a trading date, so a bar adds the difference. For example,
    // 1,200 then 1,250 on the same date adds 50. The first tick of a new date, or one with no
    // predecessor, adds its full count.
    const int64_t volume = same_date ? tick.volume - previous->volume : tick.volume;
    // Opening interest comes from the preceding tick. Without one, it falls back to
    // pre_open_interest when that is positive, and otherwise to the tick's own interest.
    const int64_t open_oi = previous ? previous->open_interest
                                     : (tick.pre_open_interest > 0 ? tick.pre_open_interest : tick.open_interest);
    // Day bars also take in the tick's session highest and lowest, so they cover extremes the
    // sampled prices missed. Shorter bars use only last_price.
    const double high = duration == kDay ? std::max(tick.last_price, tick.highest) : tick.last_price;
    const double low = duration == kDay ? std::min(tick.last_price, tick.lowest) : tick.last_price;
    const int64_t start = PlainBarStart(tick.datetime, duration);
    // Ticks arrive in time order, so a changed start always opens a new bar. A span with no ticks
    // makes no bar at all, leaving gaps in the grid.
    if (bars.empty() || bars.back().datetime != start) {
      bars.push_back({start, tick.last_price, high, low, tick.last_price, volume, static_cast<int32_t>(open_oi),
                      static_cast<int32_t>(tick.open_interest)});
    } else {
      KlineRow& bar = bars.back();
      bar.high = std::max(bar.high, high);
      bar.low = std::min(bar.low, low);
      bar.close = tick.last_price;
      bar.volume += volume;
      bar.close_oi = static_cast<int32_t>(tick.open_interest);
    }
    // The predecessor carries across bar boundaries, so volume differences run on without a break
    // from one bar into the next.
    previous = tick;
  }
  return bars;
}

std::vector<KlineRow> LastBars(std::vector<KlineRow> bars, std::size_t count) {
  // Keeps the newest `count` bars. For example, 30 bars with count 20 loses the first 10, and a
  // shorter vector is returned whole.
  if (bars.size() > count) bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(count));
  return bars;
}

// The synthetic market on its own, for reference ticks.
market::SyntheticMarket& ReferenceMarket() {
  // A function-local static built on first use and shared by every test. The engines build their
  // own markets, so the tests rely on this one producing the same ticks.
  static market::SyntheticMarket reference(market::BuiltinProductCatalogue());
  return reference;
}

// ---------------------------------------------------------------- history

struct HistoryCase {
  std::string name;
  std::string symbol;
  int64_t duration;  // ns
  std::string now;
  std::string first_bar;  // the start of the oldest bar the reference folds
  // The view width also fixes the expected last id, width - 1, since history fills rows 0 through
  // width - 1.
  int32_t width;
};

// gtest prints parameters through this overload, so failures and test lists show the case name.
void PrintTo(const HistoryCase& param, std::ostream* out) { *out << param.name; }

class ChartHistory : public testing::TestWithParam<HistoryCase> {};

TEST_P(ChartHistory, BarsAreTheAggregationOfTheirTicks) {
  const HistoryCase& param = GetParam();
  const FrozenClock clock(At(param.now));
  auto api = MakeEngine();
  // A single Subscribe call suffices: the whole history must be stored by the time the command
  // finishes.
  Subscribe(*api, ChartRequest(param.symbol, param.duration, param.width));

  const auto expected =
      AggregateTicks(ReferenceMarket(), param.symbol, param.duration, At(param.first_bar), At(param.now));
  // If first_bar were too late, the reference would hold fewer bars than the view and the
  // comparison below would prove less.
  ASSERT_GE(expected.size(), static_cast<std::size_t>(param.width)) << "the case must cover the whole view";
  const auto stored = StoredBars(*api, param.symbol, param.duration);
  EXPECT_EQ(LastBarId(*api, param.symbol, param.duration), param.width - 1);
  ExpectSameBars(stored, LastBars(expected, static_cast<std::size_t>(param.width)));
}

// The cases span the morning break, the previous night session, midnight, a securities lunch
// break, and a weekend for day bars. The lambda makes each case's name the test's name.
INSTANTIATE_TEST_SUITE_P(
    SyntheticMarket, ChartHistory,
    testing::Values(
        HistoryCase{"OneMinuteOverTheMorningBreak", "SHFE.rb2405", 60 * kSecond, "2024-03-12 10:35:30.2",
                    "2024-03-12 10:00:00", 20},
        HistoryCase{"FiveMinutesFromTheNightSession", "SHFE.rb2405", 300 * kSecond, "2024-03-12 09:20:00",
                    "2024-03-11 21:00:00", 20},
        HistoryCase{"HoursAcrossMidnight", "SHFE.au2406", 3'600 * kSecond, "2024-03-12 01:40:00",
                    "2024-03-11 13:00:00", 5},
        HistoryCase{"SecuritiesOverLunch", "SSE.600000", 60 * kSecond, "2024-03-12 13:05:00",
                    "2024-03-12 11:00:00", 30},
        HistoryCase{"DayBarsWithFridayNightInMonday", "SHFE.rb2405", kDay, "2024-03-13 10:00:00",
                    "2024-03-08 16:00:00", 3}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return info.param.name; });

TEST(ChartServiceTest, TickHistoryIsTheLastTicksUpToTheClock) {
  const FrozenClock clock(At("2024-03-12 10:00:03.7"));
  auto api = MakeEngine();
  Subscribe(*api, ChartRequest("SHFE.rb2405", 0, 8));
  const auto stored = StoredTicks(*api, "SHFE.rb2405");
  ASSERT_EQ(stored.size(), 8U);
  market::TickSource& ticks = ReferenceMarket();
  // The newest tick at or before the frozen clock. The eight stored rows must be exactly it and
  // the seven before it, oldest first.
  const int64_t last = *ticks.IndexAtOrBefore("SHFE.rb2405", At("2024-03-12 10:00:03.7"));
  for (int64_t row = 0; row < 8; ++row) {
    // Row r is compared with reference index last - 7 + r: row 0 is the oldest, row 7 the newest.
    const auto tick = *ticks.TickAt("SHFE.rb2405", last - 7 + row);
    EXPECT_EQ(stored[row], (StoredTick{tick.datetime, tick.last_price, tick.volume, tick.bid_price[0],
                                       tick.ask_volume[4]}))
        << "row " << row;
  }
}

struct AlignmentCase {
  std::string name;
  int64_t duration;
};

void PrintTo(const AlignmentCase& param, std::ostream* out) { *out << param.name; }

class ChartAlignment : public testing::TestWithParam<AlignmentCase> {};

TEST_P(ChartAlignment, BarsStartOnTheirGridInLocalTime) {
  const FrozenClock clock(At("2024-03-13 10:00:00"));
  auto api = MakeEngine();
  Subscribe(*api, ChartRequest("SHFE.rb2405", GetParam().duration, 12));
  const auto bars = StoredBars(*api, "SHFE.rb2405", GetParam().duration);
  ASSERT_EQ(bars.size(), 12U);
  // For durations of a day or more, only the day grid is checked. Two-day bars therefore need
  // local-day boundaries and trading dates, not a two-day stride.
  const int64_t step = std::min(GetParam().duration, kDay);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const int64_t local = bars[i].datetime + kLocalOffset;
    // Bar starts must fall on multiples of the step in local time. With a 3-hour step, for
    // example, local 00:00, 03:00 and 06:00 pass, while a UTC-aligned 23:00 local would fail.
    EXPECT_EQ(local % step, 0) << "bar " << i;
    if (GetParam().duration >= kDay) {
      // Dividing local nanoseconds by kDay gives the local day number that IsTradingDate checks.
      EXPECT_TRUE(market::IsTradingDate(local / kDay)) << "bar " << i;
    }
    if (i > 0) {
      EXPECT_LT(bars[i - 1].datetime, bars[i].datetime);
    }
  }
  // The newest bar may be open, but it must never start after the clock.
  EXPECT_LE(bars.back().datetime, At("2024-03-13 10:00:00"));
}

INSTANTIATE_TEST_SUITE_P(Durations, ChartAlignment,
                         testing::Values(AlignmentCase{"Seconds", 15 * kSecond},
                                         AlignmentCase{"Minutes", 60 * kSecond},
                                         AlignmentCase{"Hours", 3'600 * kSecond},
                                         // Apart from UTC: 3 h does not divide the 8 h offset.
                                         AlignmentCase{"ThreeHours", 10'800 * kSecond},
                                         AlignmentCase{"Days", kDay}, AlignmentCase{"TwoDays", 2 * kDay}),
                         [](const testing::TestParamInfo<AlignmentCase>& info) { return info.param.name; });

TEST(ChartServiceTest, HistoryAndInfoRecordArriveInTheRoundTheCommandFinishes) {
  const FrozenClock clock(At("2024-03-12 10:00:00.2"));
  auto api = MakeEngine();
  auto command = ChartRequest("SHFE.rb2405", 60 * kSecond, 50);
  // Starts at -2 so that a callback that never ran stays distinguishable from the -1 that
  // LastBarId returns when no record exists.
  int32_t last_id_seen = -2;
  std::size_t rows_seen = 0;
  api->SubmitCommandWithCallback(command, [&](const gxlib::LxApi::CommandPtr&) {
    last_id_seen = LastBarId(*api, "SHFE.rb2405", 60 * kSecond);  // the snapshot of the round just ended
    rows_seen = StoredBars(*api, "SHFE.rb2405", 60 * kSecond, last_id_seen).size();
  });
  // At most ten polls. The callback only fires inside a poll, so the values it saw are those of
  // the finishing round.
  for (int poll = 0; poll < 10 && !command->IsFinished(); ++poll) api->Poll(false);
  ASSERT_EQ(command->error_code, 0) << command->error_text;
  EXPECT_EQ(last_id_seen, 49);
  EXPECT_EQ(rows_seen, 50U);
  const auto content = api->GetNodeDb()->FindNode<md::ChartContent>("lxkit2_sub_test");
  ASSERT_TRUE(content && content->current);
  // A 50-wide view over 50 rows covers ids 0 through 49.
  EXPECT_EQ(content->current->left_id, 0);
  EXPECT_EQ(content->current->right_id, 49);
  EXPECT_EQ(content->current->view_width, 50);
}

TEST(ChartServiceTest, ASecondSubscriptionFindsTheChartAsItIs) {
  const FrozenClock clock(At("2024-03-12 10:00:00.2"));
  auto api = MakeEngine();
  Subscribe(*api, ChartRequest("SHFE.rb2405", 60 * kSecond, 10, "first"));
  const auto before = StoredBars(*api, "SHFE.rb2405", 60 * kSecond);
  auto second = ChartRequest("SHFE.rb2405", 60 * kSecond, 30, "second");
  // A single poll without the Subscribe helper: a chart that already exists has no history left to
  // load.
  api->SubmitCommand(second);
  api->Poll(false);
  ASSERT_TRUE(second->IsFinished()) << "finished in its first poll";
  EXPECT_EQ(second->error_code, 0) << second->error_text;
  ExpectSameBars(StoredBars(*api, "SHFE.rb2405", 60 * kSecond), before);
  // One store per duration in the symbol's group: the second request shares the first chart's
  // store rather than adding another.
  EXPECT_EQ(api->GetKlineStore()->GetGroups().at("SHFE.rb2405").GetStores().size(), 1U);
  const auto content = api->GetNodeDb()->FindNode<md::ChartContent>("second");
  ASSERT_TRUE(content && content->current);
  // The view is 30 wide, yet it covers only the existing ids 0 to 9, because the second
  // subscription does not extend the chart's history.
  EXPECT_EQ(content->current->left_id, 0);
  EXPECT_EQ(content->current->right_id, 9);
}

// ---------------------------------------------------------------- live

TEST(ChartServiceTest, TicksMoveTheOpenBarAndTheInfoRecordOncePerRound) {
  const std::string symbol = "SHFE.rb2405";
  const int64_t start = At("2024-03-12 10:00:00.2");
  FrozenClock clock(start);
  auto api = MakeEngine();
  Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 10, "bars"));
  Subscribe(*api, ChartRequest(symbol, 0, 10, "ticks"));
  // One more round after both subscriptions, so the ticks the live counts below measure start from
  // a settled state.
  api->Poll(false);
  ASSERT_EQ(LastBarId(*api, symbol, 60 * kSecond), 9);
  ASSERT_EQ(LastTickId(*api, symbol), 9);

  int kline_info_replaces = 0;
  // The callback counts replacements of any KlineInfo record, so only the one 1-minute chart's
  // record can move it here.
  auto view = api->GetNodeDb()->CreateView<md::KlineInfo>();
  view->SetImmediateCallback("count", [&](const auto&) { ++kline_info_replaces; });

  // Ten ticks in one round: the open bar takes them all, the record moves once.
  gxlib::MockDateTime(start + 5 * kSecond);
  api->Poll(false);
  EXPECT_EQ(kline_info_replaces, 1);
  EXPECT_EQ(LastTickId(*api, symbol), 19);
  EXPECT_EQ(LastBarId(*api, symbol, 60 * kSecond), 9) << "still the same minute";
  // Ten minute bars ending at 10:00 start at 09:51, so folding from there covers the whole view.
  const auto expected = AggregateTicks(ReferenceMarket(), symbol, 60 * kSecond, At("2024-03-12 09:51:00"),
                                       start + 5 * kSecond);
  ExpectSameBars(StoredBars(*api, symbol, 60 * kSecond), LastBars(expected, 10));

  // Into the next minute: a new bar with the next id.
  kline_info_replaces = 0;
  // Sixty seconds on crosses into the 10:01 minute, which opens bar id 10. The view slides to ids
  // 1 through 10 and keeps its width of 10.
  gxlib::MockDateTime(start + 60 * kSecond);
  api->Poll(false);
  EXPECT_EQ(kline_info_replaces, 1);
  EXPECT_EQ(LastBarId(*api, symbol, 60 * kSecond), 10);
  const auto later =
      AggregateTicks(ReferenceMarket(), symbol, 60 * kSecond, At("2024-03-12 09:51:00"), start + 60 * kSecond);
  ExpectSameBars(StoredBars(*api, symbol, 60 * kSecond), LastBars(later, 11));
  const auto content = api->GetNodeDb()->FindNode<md::ChartContent>("bars");
  EXPECT_EQ(content->current->left_id, 1);
  EXPECT_EQ(content->current->right_id, 10);

  // A round without ticks writes nothing.
  kline_info_replaces = 0;
  // The clock has not moved, so no tick is due and no record should be replaced.
  api->Poll(false);
  EXPECT_EQ(kline_info_replaces, 0);
}

// The market may still owe ticks that the history already holds: a quote
// stepped from an earlier instant, and a clock that moved before the poll.
TEST(ChartServiceTest, TicksTheHistoryHoldsAreNotCountedTwice) {
  const std::string symbol = "SHFE.rb2405";
  const int64_t start = At("2024-03-12 10:00:00.2");
  FrozenClock clock(start);
  auto api = MakeEngine();
  // The object info and quote subscriptions make the market step this symbol from 10:00:00.2 on,
  // before any chart exists.
  auto quote = std::make_shared<md::SubscribeObjectInfo>("info");
  quote->symbols = {symbol};
  Subscribe(*api, quote);
  auto quotes = std::make_shared<md::SubscribeQuote>("quote");
  quotes->instruments.insert(api->GetNodeDb()->FindNode<md::Instrument>(symbol));
  Subscribe(*api, quotes);

  // The clock moves five seconds before the charts are submitted. Their history then already holds
  // ticks the market has yet to deliver.
  gxlib::MockDateTime(start + 5 * kSecond);
  auto ticks = ChartRequest(symbol, 0, 30, "ticks");
  auto bars = ChartRequest(symbol, 60 * kSecond, 3, "bars");
  api->SubmitCommand(ticks);
  api->SubmitCommand(bars);
  api->Poll(false);
  ASSERT_TRUE(ticks->Succeeded() && bars->Succeeded());

  const auto stored = StoredTicks(*api, symbol);
  ASSERT_EQ(stored.size(), 30U);
  for (std::size_t row = 1; row < stored.size(); ++row) {
    // Consecutive rows half a second apart: no tick is missing and none is repeated at the seam
    // between history and live ticks.
    EXPECT_EQ(stored[row].datetime - stored[row - 1].datetime, kSecond / 2) << "row " << row;
  }
  const auto expected =
      AggregateTicks(ReferenceMarket(), symbol, 60 * kSecond, At("2024-03-12 09:58:00"), start + 5 * kSecond);
  ExpectSameBars(StoredBars(*api, symbol, 60 * kSecond), expected);
}

TEST(ChartServiceTest, BacktestRoundsKeepIdsContiguousAndTheRecordCurrent) {
  const std::string symbol = "SHFE.rb2405";
  gxlib::LxApiOptions options;
  options.backtest_service = md::BackTestService::Create(At("2024-03-12 09:00:00"), At("2024-03-12 09:05:00"));
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 10, "bars"));
  Subscribe(*api, ChartRequest(symbol, 0, 10, "ticks"));
  int rounds = 0;
  // Each round, UpdateDateTime advances the backtest clock and the following Poll applies what
  // falls due, until the service reports that it has finished.
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
    ++rounds;
    const auto& store =
        gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*api->GetKlineStore(), symbol), 60 * kSecond);
    const int32_t last = LastBarId(*api, symbol, 60 * kSecond);
    // After every round the newest id is written and the next is not, so no row is ever written
    // ahead of the info record.
    ASSERT_TRUE(store.IsRowWritten(last)) << "round " << rounds;
    ASSERT_FALSE(store.IsRowWritten(last + 1)) << "round " << rounds;
  }
  // Five minutes of half-second ticks make 600 rows after the 10 of history.
  EXPECT_EQ(LastTickId(*api, symbol), 9 + 600) << "a tick row for every half second";
  // Five minutes make five new minute bars after the ten of history.
  EXPECT_EQ(LastBarId(*api, symbol, 60 * kSecond), 9 + 5) << "a bar for every minute";
  const auto expected =
      AggregateTicks(ReferenceMarket(), symbol, 60 * kSecond, At("2024-03-11 22:51:00"), At("2024-03-12 09:05:00"));
  ExpectSameBars(StoredBars(*api, symbol, 60 * kSecond), LastBars(expected, 15));
}

// The chart's records are written over once no one holds them: one a reader
// kept must still read what it read, however many rounds follow.
TEST(ChartServiceTest, RecordsAReaderHoldsAreNeverWrittenOver) {
  const std::string symbol = "SHFE.rb2405";
  gxlib::LxApiOptions options;
  options.backtest_service = md::BackTestService::Create(At("2024-03-12 09:00:00"), At("2024-03-12 09:01:00"));
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest(symbol, 0, 10, "ticks"));
  // Each entry keeps shared pointers to one round's records, together with the last id as read at
  // that moment.
  struct Held {
    std::shared_ptr<const md::TickInfo> info;
    std::shared_ptr<const md::ChartContent> content;
    int32_t last_id;
  };
  std::vector<Held> held;
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
    if (held.size() % 3 == 2) held.push_back({nullptr, nullptr, -1});  // rounds whose records go free
    const auto info = api->GetNodeDb()->FindNode<md::TickInfo>(symbol);
    const auto content = api->GetNodeDb()->FindNode<md::ChartContent>("ticks");
    ASSERT_TRUE(info && info->current && content && content->current);
    // In every round, the view's right edge equals the tick info's last id.
    ASSERT_EQ(content->current->right_id, info->current->last_id);
    if (held.size() % 3 != 2) held.push_back({info->current, content->current, info->current->last_id});
  }
  ASSERT_GT(held.size(), 100U);
  // One minute of half-second ticks adds 120 rows to the 10 of history.
  EXPECT_EQ(LastTickId(*api, symbol), 9 + 120);
  for (const Held& record : held) {
    if (!record.info) continue;
    // Every held record must still show the values of its own round, however many rounds came
    // after it.
    EXPECT_EQ(record.info->last_id, record.last_id);
    EXPECT_EQ(record.info->symbol, symbol);
    EXPECT_EQ(record.content->right_id, record.last_id);
    // A 10-wide view ends at the last id and starts nine rows before it.
    EXPECT_EQ(record.content->left_id, record.last_id - 9);
    EXPECT_EQ(record.content->chart_id, "ticks");
    EXPECT_EQ(record.content->symbols, std::vector<std::string>{symbol});
  }
}

TEST(ChartServiceTest, SameRowsInAnyEngineLiveOrBacktest) {
  const std::string symbol = "DCE.m2405";
  const int64_t instant = At("2024-03-12 14:00:00.2");
  // Each call freezes its own clock and builds its own engine, so the two runs share nothing but
  // the instant.
  const auto live_rows = [&] {
    const FrozenClock clock(instant);
    auto api = MakeEngine();
    Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 20));
    Subscribe(*api, ChartRequest(symbol, 0, 5));
    return std::make_pair(StoredBars(*api, symbol, 60 * kSecond), StoredTicks(*api, symbol));
  };
  const auto first = live_rows();
  const auto second = live_rows();
  ExpectSameBars(second.first, first.first);
  EXPECT_EQ(second.second, first.second);

  gxlib::LxApiOptions options;
  // A 10-minute backtest ending at the live instant. Its last 20 bars and 5 ticks must equal what
  // a live engine builds as history.
  options.backtest_service = md::BackTestService::Create(instant - 600 * kSecond, instant);
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 20));
  Subscribe(*api, ChartRequest(symbol, 0, 5));
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
  }
  ExpectSameBars(LastBars(StoredBars(*api, symbol, 60 * kSecond), 20), first.first);
  EXPECT_EQ(StoredTicks(*api, symbol, 5), first.second);
}

// A backtest of several days keeps the rows of the charts' views only; a
// wider view subscribed at the end gets the rows a new chart would have.
TEST(ChartServiceTest, LongBacktestKeepsItsViewsAndAWiderViewGetsItsRowsBack) {
  const std::string symbol = "SHFE.rb2405";
  const int64_t end = At("2024-03-15 15:00:00");
  gxlib::LxApiOptions options;
  options.backtest_service = md::BackTestService::Create(At("2024-03-11 09:00:00"), end);
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 5, "bars"));
  Subscribe(*api, ChartRequest(symbol, 0, 5, "ticks"));
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
  }
  // The newest bar must sit well past the first chunk of rows, so a 1,500-wide view reaches rows
  // the long run no longer keeps.
  ASSERT_GT(LastBarId(*api, symbol, 60 * kSecond), gxlib::kChunkRows + 100) << "the wide view reaches released rows";
  auto& tick_store = gxlib::FindOrAddTickStore(*api->GetTickStore(), symbol);
  auto& bar_store =
      gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*api->GetKlineStore(), symbol), 60 * kSecond);
  // Only the 5-row views are kept while the backtest runs, so each store holds at most two chunks
  // of rows rather than every row it wrote.
  EXPECT_LE(tick_store.AllocatedBytes(), 2 * gxlib::kChunkRows * sizeof(gxlib::TickRow)) << "of some 300,000 ticks";
  EXPECT_LE(bar_store.AllocatedBytes(), 2 * gxlib::kChunkRows * sizeof(KlineRow));

  // The wide views subscribed after the backtest must rebuild the released rows, matching those of
  // a fresh live engine at the same end instant.
  Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 1500, "wide bars"));
  Subscribe(*api, ChartRequest(symbol, 0, 1500, "wide ticks"));
  const auto backtest_bars = StoredBars(*api, symbol, 60 * kSecond, LastBarId(*api, symbol, 60 * kSecond), 1500);
  const auto backtest_ticks = StoredTicks(*api, symbol, 1500);

  const FrozenClock clock(end);
  auto fresh = MakeEngine();
  Subscribe(*fresh, ChartRequest(symbol, 60 * kSecond, 1500));
  Subscribe(*fresh, ChartRequest(symbol, 0, 1500));
  ExpectSameBars(backtest_bars, StoredBars(*fresh, symbol, 60 * kSecond));
  EXPECT_EQ(backtest_ticks, StoredTicks(*fresh, symbol));
}

// ---------------------------------------------------------------- bar steps

struct BarStepCase {
  std::string name;
  std::vector<int64_t> durations;  // of the K-line charts, ns
  bool tick_chart;
  // The tick-chart case sets this to 0; it is only divided by when no tick chart is open, so it is
  // never used as a divisor.
  int64_t step;  // the bar length the market steps by
};

void PrintTo(const BarStepCase& param, std::ostream* out) { *out << param.name; }

struct SteppedRun {
  std::vector<std::vector<KlineRow>> bars;  // per duration, the newest 200
  int rounds = 0;
  // Counts ids from before the loop to its end, so the history bars loaded at subscription are
  // excluded.
  int32_t finest_bars = 0;  // bars of the first duration the backtest made
};

SteppedRun RunBacktest(const BarStepCase& param, bool bar_steps) {
  const std::string symbol = "SHFE.rb2405";
  gxlib::LxApiOptions options;
  options.backtest_service = md::BackTestService::Create(At("2024-03-12 09:00:00"), At("2024-03-12 11:30:00"));
  // With bar steps enabled, a round can apply many ticks at once. Without them, each round applies
  // the next tick.
  options.backtest_service->SetBarSteps(bar_steps);
  auto api = MakeEngine(options);
  for (const int64_t duration : param.durations) {
    Subscribe(*api, ChartRequest(symbol, duration, 200, "bars " + std::to_string(duration)));
  }
  if (param.tick_chart) Subscribe(*api, ChartRequest(symbol, 0, 10, "ticks"));
  SteppedRun run;
  // The finest chart's last id right after subscribing, from which finest_bars is measured.
  const int32_t first_bar = LastBarId(*api, symbol, param.durations.front());
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
    ++run.rounds;
  }
  for (const int64_t duration : param.durations) {
    run.bars.push_back(StoredBars(*api, symbol, duration, LastBarId(*api, symbol, duration), 200));
  }
  run.finest_bars = LastBarId(*api, symbol, param.durations.front()) - first_bar;
  return run;
}

class BarSteps : public testing::TestWithParam<BarStepCase> {};

TEST_P(BarSteps, KlinesAreThoseOfEveryTickInOneRoundPerStep) {
  const BarStepCase& param = GetParam();
  const SteppedRun every_tick = RunBacktest(param, false);
  const SteppedRun stepped = RunBacktest(param, true);
  for (std::size_t chart = 0; chart < param.durations.size(); ++chart) {
    SCOPED_TRACE("duration " + std::to_string(param.durations[chart] / kSecond) + " s");
    ExpectSameBars(stepped.bars[chart], every_tick.bars[chart]);
  }
  ASSERT_GT(stepped.finest_bars, 20);
  if (param.tick_chart) {
    // An open tick chart needs every tick, so stepping must not save any rounds.
    EXPECT_EQ(stepped.rounds, every_tick.rounds) << "a tick chart reads every tick";
  } else {
    // Steps are the finest bars made times the steps per bar. Two-minute bars stepped by one
    // minute make two steps each, and 5-minute bars stepped by 5 minutes make one.
    const int64_t steps = stepped.finest_bars * (param.durations.front() / param.step);
    // One round per step, and those of the first bar begun and of the end.
    EXPECT_LE(stepped.rounds, steps + 3) << "one round per step";
    // A minute holds about 120 half-second ticks, so stepping must cut the round count by more
    // than a factor of 20.
    EXPECT_GT(every_tick.rounds, 20 * stepped.rounds);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Backtest, BarSteps,
    testing::Values(BarStepCase{"OneMinute", {60 * kSecond}, false, 60 * kSecond},
                    BarStepCase{"TwoAndThreeMinutesStepByOne", {120 * kSecond, 180 * kSecond}, false, 60 * kSecond},
                    BarStepCase{"MinutesAndDays", {300 * kSecond, 900 * kSecond, kDay}, false, 300 * kSecond},
                    BarStepCase{"WithATickChart", {60 * kSecond}, true, 0}),
    [](const testing::TestParamInfo<BarStepCase>& info) { return info.param.name; });

// A bar step applies several ticks in one round: the K-line's record moves
// once in every round that applied ticks, the last one too, which ends inside
// a bar when the backtest's end falls there.
TEST(ChartServiceTest, BarStepRoundsMoveTheInfoRecordOnce) {
  const std::string symbol = "SHFE.rb2405";
  const int64_t duration = 60 * kSecond;
  gxlib::LxApiOptions options;
  // Ending at 09:05:50 puts the last round inside the 09:05 bar.
  options.backtest_service = md::BackTestService::Create(At("2024-03-12 09:00:00"), At("2024-03-12 09:05:50"));
  options.backtest_service->SetBarSteps(true);
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest(symbol, duration, 10, "bars"));
  int info_replaces = 0;
  int quote_replaces = 0;
  auto infos = api->GetNodeDb()->CreateView<md::KlineInfo>();
  // Instrument replacements stand in for ticks applied. The record check below expects exactly one
  // KlineInfo replacement in each round that had any.
  infos->SetImmediateCallback("count", [&](const auto&) { ++info_replaces; });
  auto quotes = api->GetNodeDb()->CreateView<md::Instrument>();
  quotes->SetImmediateCallback("count", [&](const auto&) { ++quote_replaces; });
  const auto& store =
      gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*api->GetKlineStore(), symbol), duration);
  int rounds = 0;
  int ticks_in_last_round = 0;
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    info_replaces = quote_replaces = 0;
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
    ++rounds;
    EXPECT_EQ(info_replaces, quote_replaces > 0 ? 1 : 0) << "round " << rounds;
    const int32_t last = LastBarId(*api, symbol, duration);
    ASSERT_TRUE(store.IsRowWritten(last)) << "round " << rounds;
    ASSERT_FALSE(store.IsRowWritten(last + 1)) << "round " << rounds;
    ticks_in_last_round = quote_replaces;
    // The bar a round closed and the one it leaves open, as the ticks up to
    // the clock make them, though the round wrote each row once: the open
    // bar ends on the quote's tick, and a round ending on a bar's first tick
    // (every one but a last ending inside a bar) leaves every tick's bars.
    const auto newest = StoredBars(*api, symbol, duration, last, 2);
    // The quote's latest tick must be the one the open bar closes on, in price and in open
    // interest.
    const auto quote = api->GetNodeDb()->FindNode<md::Instrument>(symbol)->latest;
    EXPECT_EQ(newest.back().close, quote->last_price) << "round " << rounds;
    EXPECT_EQ(newest.back().close_oi, quote->open_interest) << "round " << rounds;
    // Only rounds that are still running are compared with the reference fold, which runs up to
    // the backtest's current clock.
    if (options.backtest_service->GetStatus() == md::BackTestService::kStatusRunning) {
      const int64_t now = options.backtest_service->GetCurrentDateTime();
      const auto so_far = AggregateTicks(ReferenceMarket(), symbol, duration, At("2024-03-11 22:55:00"), now);
      ExpectSameBars(newest, LastBars(so_far, 2));
    }
  }
  EXPECT_GT(ticks_in_last_round, 0) << "the end falls after a tick of the last bar";
  // The fold stops one nanosecond before 09:05, so it ends with the last closed bar. The partial
  // 09:05 bar is left out of the final comparison.
  const auto expected =
      AggregateTicks(ReferenceMarket(), symbol, duration, At("2024-03-11 22:55:00"), At("2024-03-12 09:05:00") - 1);
  // Nine bars ending one before the last id: every closed bar in the view, leaving out the open
  // one.
  ExpectSameBars(StoredBars(*api, symbol, duration, LastBarId(*api, symbol, duration) - 1, 9),
                 LastBars(expected, 9));
}

// A tick chart opened while the market stands inside a bar (its next tick a
// later pick of that bar) makes it apply every tick from the clock on: each
// round after the subscription applies the reference market's next tick,
// none skipped, none applied twice.
TEST(ChartServiceTest, ATickChartOpenedInsideABarStepMakesEveryLaterTickReachTheQuote) {
  const std::string symbol = "SHFE.rb2405";
  gxlib::LxApiOptions options;
  options.backtest_service = md::BackTestService::Create(At("2024-03-12 09:00:00"), At("2024-03-12 09:06:00"));
  options.backtest_service->SetBarSteps(true);
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest(symbol, 60 * kSecond, 10, "bars"));
  // Three stepped rounds leave the market standing on a bar's open before the tick chart arrives.
  for (int round = 0; round < 3; ++round) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
  }
  const auto quote_time = [&] { return api->GetNodeDb()->FindNode<md::Instrument>(symbol)->latest->datetime; };
  const int64_t opened_at = quote_time();
  // The quote's time sits at the same offset within the minute as 09:00, so the last round ended
  // on a bar's open.
  ASSERT_EQ(opened_at % (60 * kSecond), At("2024-03-12 09:00:00") % (60 * kSecond)) << "a round ends on a bar's open";
  Subscribe(*api, ChartRequest(symbol, 0, 5, "ticks"));

  market::TickSource& reference = ReferenceMarket();
  // From here each running round must advance the quote and the tick chart by exactly one
  // reference tick.
  int64_t index = *reference.IndexAtOrBefore(symbol, opened_at);
  int rounds = 0;
  while (options.backtest_service->GetStatus() == md::BackTestService::kStatusRunning && rounds < 200) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
    // The round that finishes the backtest is not counted, since there may be no next tick to
    // compare with it.
    if (options.backtest_service->GetStatus() != md::BackTestService::kStatusRunning) break;
    ++index;
    ++rounds;
    const auto expected = *reference.TickAt(symbol, index);
    ASSERT_EQ(quote_time(), expected.datetime) << "round " << rounds;
    ASSERT_EQ(api->GetNodeDb()->FindNode<md::Instrument>(symbol)->latest->last_price, expected.last_price)
        << "round " << rounds;
    ASSERT_EQ(StoredTicks(*api, symbol, 1).back().datetime, expected.datetime) << "round " << rounds;
  }
  // The six-minute run holds enough half-second ticks that all 200 checks should run before it
  // finishes.
  EXPECT_EQ(rounds, 200) << "the backtest ran out before the ticks were checked";
}

// ---------------------------------------------------------------- files

struct RecordedCase {
  std::string name;
  int64_t duration;
  std::vector<KlineRow> recorded;  // the bars expected from kline/SHFE.rb2405/60.csv
  std::string ticks_from;          // ticks from here on make the remaining bars
};

void PrintTo(const RecordedCase& param, std::ostream* out) { *out << param.name; }

class RecordedHistory : public testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedHistory, HistoryTakesRecordedBarsThenTicks) {
  const RecordedCase& param = GetParam();
  // At 09:02:10 the two recorded minutes are done, and the 09:02 bar is still forming from ticks.
  const int64_t now = At("2024-03-12 09:02:10");
  const FrozenClock clock(now);
  gxlib::LxApiOptions options;
  // The engine reads instruments, bars and ticks from this directory instead of its built-in
  // market.
  options.md_addresses = {{"file://" + ExampleData().string(), {}}};
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest("SHFE.rb2405", param.duration, 10));

  // The reference ticks come from the same files the engine reads.
  market::FileMarketSource files(ExampleData());
  // Recorded bars come first; the fold of the ticks from ticks_from on adds the bars after them.
  std::vector<KlineRow> expected = param.recorded;
  for (const KlineRow& bar : AggregateTicks(files, "SHFE.rb2405", param.duration, At(param.ticks_from), now)) {
    expected.push_back(bar);
  }
  ExpectSameBars(StoredBars(*api, "SHFE.rb2405", param.duration), expected);
}

// For two-minute bars, the recorded minutes merge: open 3652 and open_oi 1850000 come from the
// first, close 3651 and close_oi 1850003 from the second, high max(3656, 3655), low min(3649,
// 3650), and volume 2150 + 1980 = 4130. The 90-second bars have no recorded part and fold every
// tick from 09:00.
INSTANTIATE_TEST_SUITE_P(
    ExampleData, RecordedHistory,
    testing::Values(
        RecordedCase{"OneMinute",
                     60 * kSecond,
                     {{At("2024-03-12 09:00:00"), 3652, 3656, 3649, 3654, 2150, 1850000, 1850012},
                      {At("2024-03-12 09:01:00"), 3654, 3655, 3650, 3651, 1980, 1850012, 1850003}},
                     "2024-03-12 09:02:00"},
        RecordedCase{"TwoMinutesMergeRecordedBars",
                     120 * kSecond,
                     {{At("2024-03-12 09:00:00"), 3652, 3656, 3649, 3651, 4130, 1850000, 1850003}},
                     "2024-03-12 09:02:00"},
        RecordedCase{"NinetySecondsFromTicksAlone", 90 * kSecond, {}, "2024-03-12 09:00:00"}),
    [](const testing::TestParamInfo<RecordedCase>& info) { return info.param.name; });

// A directory with bars and no ticks: every chart the bar length divides is
// the recorded bars again, in a backtest with or without bar steps.
class BarsWithoutTicks : public testing::TestWithParam<bool> {};

TEST_P(BarsWithoutTicks, BacktestRebuildsTheRecordedBars) {
  // One directory per parameter, emptied first so that files from an earlier run cannot feed the
  // engine.
  const std::filesystem::path directory =
      std::filesystem::path(testing::TempDir()) / ("bars-only-" + std::to_string(GetParam()));
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory / "kline" / "SHFE.rb2405");
  std::filesystem::copy_file(ExampleData() / "instruments.json", directory / "instruments.json");
  // Only the instruments and the one-minute bar file are copied, so the engine has no ticks to
  // read.
  std::filesystem::copy_file(ExampleData() / "kline" / "SHFE.rb2405" / "60.csv",
                             directory / "kline" / "SHFE.rb2405" / "60.csv");
  gxlib::LxApiOptions options;
  options.md_addresses = {{"file://" + directory.string(), {}}};
  options.backtest_service = md::BackTestService::Create(At("2024-03-12 08:00:00"), At("2024-03-12 10:00:00"));
  options.backtest_service->SetBarSteps(GetParam());
  auto api = MakeEngine(options);
  Subscribe(*api, ChartRequest("SHFE.rb2405", 60 * kSecond, 10, "minutes"));
  Subscribe(*api, ChartRequest("SHFE.rb2405", 120 * kSecond, 10, "two minutes"));
  while (options.backtest_service->GetStatus() != md::BackTestService::kStatusFinished) {
    options.backtest_service->UpdateDateTime();
    api->Poll(false);
  }
  const std::vector<KlineRow> recorded{{At("2024-03-12 09:00:00"), 3652, 3656, 3649, 3654, 2150, 1850000, 1850012},
                                       {At("2024-03-12 09:01:00"), 3654, 3655, 3650, 3651, 1980, 1850012, 1850003},
                                       {At("2024-03-12 09:02:00"), 3651, 3653, 3647, 3648, 2230, 1850003, 1849990}};
  auto minutes = StoredBars(*api, "SHFE.rb2405", 60 * kSecond);
  ASSERT_EQ(minutes.size(), recorded.size());
  minutes.front().open_oi = recorded.front().open_oi;  // no tick comes before the first bar
  ExpectSameBars(minutes, recorded);
  const auto two_minutes = StoredBars(*api, "SHFE.rb2405", 120 * kSecond);
  // The three recorded minutes give a two-minute bar at 09:00 from the first two, and one at 09:02
  // from the third alone.
  ASSERT_EQ(two_minutes.size(), 2U);
  EXPECT_EQ(two_minutes[0].high, 3656);
  EXPECT_EQ(two_minutes[0].low, 3649);
  EXPECT_EQ(two_minutes[0].close, 3651);
  EXPECT_EQ(two_minutes[0].volume, 2150 + 1980);
  const auto quote = api->GetNodeDb()->FindNode<md::Instrument>("SHFE.rb2405");
  ASSERT_TRUE(quote && quote->current);
  // The quote follows the last recorded bar: its last and ask prices equal that bar's close, 3648,
  // and its first bid volume equals the bar's volume, 2230.
  EXPECT_EQ(quote->current->last_price, 3648);
  EXPECT_EQ(quote->current->ask_price[0], 3648);
  EXPECT_EQ(quote->current->bid_volume[0], 2230);
}

INSTANTIATE_TEST_SUITE_P(ExampleData, BarsWithoutTicks, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("BarSteps") : std::string("EveryTick");
                         });

// ---------------------------------------------------------------- refusals

struct RefusalCase {
  std::string name;
  // Spoils one field of an otherwise valid request before it is submitted.
  std::function<void(md::SubscribeChartLatest&)> change;
  int32_t error_code;
  std::string error_text;
};

void PrintTo(const RefusalCase& param, std::ostream* out) { *out << param.name; }

class ChartRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ChartRefusals, FinishWithTheirError) {
  const FrozenClock clock(At("2024-03-12 10:00:00"));
  auto api = MakeEngine();
  auto command = ChartRequest("SHFE.rb2405", 60 * kSecond, 10);
  GetParam().change(*command);
  api->SubmitCommand(command);
  // A refused request must finish within its first poll.
  api->Poll(false);
  ASSERT_TRUE(command->IsFinished());
  EXPECT_EQ(command->error_code, GetParam().error_code);
  EXPECT_EQ(command->error_text, GetParam().error_text);
  // A refused request must leave no store group behind, not even an empty one.
  EXPECT_TRUE(api->GetKlineStore()->GetGroups().empty()) << "nothing was kept";
}

// An unknown instrument finishes with code 1, and a malformed request with code 3. The rejected
// durations are negative, fractional (half a second), and above a day without being whole days
// (90,000 seconds is about 1.04 days).
INSTANTIATE_TEST_SUITE_P(
    Requests, ChartRefusals,
    testing::Values(
        RefusalCase{"UnknownInstrument", [](auto& c) { c.symbols = {"SHFE.xx2405"}; }, 1,
                    "合约 'SHFE.xx2405' 不存在"},
        RefusalCase{"TwoInstruments", [](auto& c) { c.symbols.push_back("SHFE.cu2405"); }, 3,
                    "a chart subscription names one instrument, not 2"},
        RefusalCase{"NoInstrument", [](auto& c) { c.symbols.clear(); }, 3,
                    "a chart subscription names one instrument, not 0"},
        RefusalCase{"NoChartId", [](auto& c) { c.key.clear(); }, 3, "a chart subscription needs a chart id"},
        RefusalCase{"NegativeDuration", [](auto& c) { c.duration = -60 * kSecond; }, 3,
                    "bar duration -60000000000 ns is not supported: whole seconds up to 86400, or whole days"},
        RefusalCase{"PartOfASecond", [](auto& c) { c.duration = kSecond / 2; }, 3,
                    "bar duration 500000000 ns is not supported: whole seconds up to 86400, or whole days"},
        RefusalCase{"MoreThanADayButNotWholeDays", [](auto& c) { c.duration = 90'000 * kSecond; }, 3,
                    "bar duration 90000000000000 ns is not supported: whole seconds up to 86400, or whole days"},
        RefusalCase{"EmptyView", [](auto& c) { c.view_width = 0; }, 3, "view width 0 is not positive"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
