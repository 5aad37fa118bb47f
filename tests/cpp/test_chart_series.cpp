// Series over a real engine's charts: the window follows the chart record
// round by round, the change tests answer from the latest round (the K-line
// test reports only the fields of a forming bar whose values changed), and
// the subscription registry keeps its entries once each, in key order.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/subscribe_symbol.h"
#include "gxlib/api.h"
#include "gxlib/time.h"
#include "market/kline_serial.h"
#include "market/tick_serial.h"
#include "frozen_clock.h"

namespace {

namespace md = gxlib::md;
using gxlib::KlineColumns;
using gxlib::TickColumns;
using LxKit2::BarFields;
using LxKit2::KlineSerial;
using LxKit2::SubscribeEntry;
using LxKit2::SubscribeSymbol;
using LxKit2::TickSerial;

// Times are epoch nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
// The one symbol every chart and series here uses.
const std::string kSymbol = "SHFE.rb2405";

int64_t At(const std::string& text) { return gxlib::StringToEpochNano(text.c_str(), nullptr, 8, 0); }

using test_support::FrozenClock;

// ASSERT_* in this helper only returns from the helper, so callers go on after a failed
// subscription.
void Subscribe(gxlib::LxApi& api, const std::string& chart_id, int64_t duration, int32_t width) {
  auto command = std::make_shared<md::SubscribeChartLatest>(chart_id);
  command->symbols = {kSymbol};
  command->duration = duration;
  command->view_width = width;
  api.SubmitCommand(command);
  // Subscription finishes inside polls; 100 is an upper bound so a stuck command fails instead of
  // hanging.
  for (int poll = 0; poll < 100 && !command->IsFinished(); ++poll) api.Poll(false);
  ASSERT_TRUE(command->IsFinished());
  ASSERT_EQ(command->error_code, 0) << command->error_text;
}

struct SeriesEngine {
  // clock is declared before api, so the frozen time is in place before the engine is created.
  explicit SeriesEngine(int64_t start) : clock(start), api(gxlib::LxApi::Create({}, nullptr)) {}

  std::unique_ptr<KlineSerial> MakeKlines(int32_t length) {
    // The view sees only one-minute chart records of kSymbol.
    auto view = api->GetNodeDb()->CreateView<md::KlineInfo>([](const std::shared_ptr<const md::KlineInfo>& record) {
      return record->symbol == kSymbol && record->duration == kMinute;
    });
    return std::make_unique<KlineSerial>(api->GetKlineStore(), view, kSymbol, kMinute, length);
  }

  std::unique_ptr<TickSerial> MakeTicks(int32_t length) {
    auto view = api->GetNodeDb()->CreateView<md::TickInfo>(
        [](const std::shared_ptr<const md::TickInfo>& record) { return record->symbol == kSymbol; });
    return std::make_unique<TickSerial>(api->GetTickStore(), view, kSymbol, length);
  }

  FrozenClock clock;
  std::shared_ptr<gxlib::LxApi> api;
};

BarFields LastBar(const KlineSerial& series) {
  const auto& window = series.GetWindow();
  // DataLength() - 1 is the newest row held in the window.
  const int32_t row = series.DataLength() - 1;
  return {window.ColumnData<KlineColumns::kOpen>()[row],   window.ColumnData<KlineColumns::kHigh>()[row],
          window.ColumnData<KlineColumns::kLow>()[row],    window.ColumnData<KlineColumns::kClose>()[row],
          window.ColumnData<KlineColumns::kVolume>()[row], window.ColumnData<KlineColumns::kOpenOi>()[row],
          window.ColumnData<KlineColumns::kCloseOi>()[row]};
}

int32_t LastId(const KlineSerial& series) {
  return series.GetWindow().ColumnData<KlineColumns::kId>()[series.DataLength() - 1];
}

TEST(ChartSeries, WindowFollowsTheChartFromBeforeItsFirstRow) {
  SeriesEngine engine(At("2024-03-12 10:00:00.2"));
  auto klines = engine.MakeKlines(5);
  // Before any chart record, a window of length 5 sits just before row 0: rows -5 to -1.
  EXPECT_EQ(klines->GetWindow().Start(), -5);
  EXPECT_EQ(klines->GetWindow().End(), 0);
  EXPECT_FALSE(klines->IsChanging(std::nullopt)) << "no chart record yet";
  EXPECT_FALSE(klines->IsChanging(0, "close"));

  Subscribe(*engine.api, "bars", kMinute, 5);
  const int32_t last = engine.api->GetNodeDb()->FindNode<md::KlineInfo>(md::KlineInfo::MakeKey(kSymbol, kMinute))
                           ->current->last_id;
  // After subscribing, the window ends just past the newest bar, so with last = 100 it holds ids
  // 96 to 100.
  EXPECT_EQ(klines->GetWindow().End(), last + 1);
  EXPECT_EQ(LastId(*klines), last);
  EXPECT_EQ(klines->GetWindow().ColumnData<KlineColumns::kId>()[0], last - 4);

  // One minute later the next poll forms a new bar.
  gxlib::MockDateTime(At("2024-03-12 10:01:00.2"));
  engine.api->Poll(false);
  EXPECT_EQ(LastId(*klines), last + 1) << "a new minute moves every column one row on";
}

TEST(ChartSeries, KlineTestReportsOnlyTheFieldsThatChanged) {
  const int64_t start = At("2024-03-12 10:00:00.2");
  SeriesEngine engine(start);
  auto klines = engine.MakeKlines(5);
  // A second, longer series over the same chart must give the same answers as the short one.
  auto longer = engine.MakeKlines(50);
  Subscribe(*engine.api, "bars", kMinute, 50);
  engine.api->Poll(false);  // a round without change
  EXPECT_FALSE(klines->IsChanging(std::nullopt));
  const int32_t bar = LastId(*klines);
  const BarFields before = LastBar(*klines);

  // Ticks inside the same minute: the forming bar changes.
  gxlib::MockDateTime(start + 20 * kSecond);
  engine.api->Poll(false);
  ASSERT_EQ(LastId(*klines), bar) << "still the same bar";
  const BarFields after = LastBar(*klines);
  // The volume must differ, so the forming bar really changed in this round.
  ASSERT_NE(before.volume, after.volume);
  struct Case {
    const char* key;
    bool changed;
  };
  // Expected flags come from the observed values, so the test does not depend on which prices
  // moved; datetime, id and symbol never change within one bar.
  const Case cases[] = {
      {"open", before.open != after.open},          {"high", before.high != after.high},
      {"low", before.low != after.low},             {"close", before.close != after.close},
      {"volume", true},                             {"open_oi", before.open_oi != after.open_oi},
      {"close_oi", before.close_oi != after.close_oi}, {"datetime", false},
      {"id", false},                                {"symbol", false},
  };
  EXPECT_FALSE(klines->IsChanging(bar, "open")) << "a bar's open never moves once it formed";
  for (const KlineSerial* series : {klines.get(), longer.get()}) {
    for (const Case& c : cases) {
      EXPECT_EQ(series->IsChanging(bar, c.key), c.changed) << c.key;
      // std::nullopt asks about the newest bar, here the same as bar.
      EXPECT_EQ(series->IsChanging(std::nullopt, c.key), c.changed) << c.key;
    }
    EXPECT_TRUE(series->IsChanging(bar));
    EXPECT_TRUE(series->IsChanging(std::nullopt));
    const std::vector<std::string> unchanged_keys = {"datetime", "open", "id"};
    const std::vector<std::string> some_changed = {"datetime", "volume"};
    EXPECT_FALSE(series->IsChanging(bar, unchanged_keys));
    EXPECT_TRUE(series->IsChanging(bar, some_changed));
    // An empty key list asks about no field, so it reports no change.
    EXPECT_FALSE(series->IsChanging(bar, std::vector<std::string>{}));
    EXPECT_FALSE(series->IsChanging(bar - 1)) << "a bar before the previous round's newest";
    EXPECT_FALSE(series->IsChanging(bar + 1)) << "a bar that does not exist yet";
  }

  // A round without ticks: nothing changed, whatever is asked.
  engine.api->Poll(false);
  EXPECT_FALSE(klines->IsChanging(std::nullopt));
  EXPECT_FALSE(klines->IsChanging(bar, "volume"));

  // The next minute: a new bar.
  gxlib::MockDateTime(start + 60 * kSecond);
  // The clock crosses into the next minute, which starts bar + 1.
  engine.api->Poll(false);
  ASSERT_EQ(LastId(*klines), bar + 1);
  EXPECT_TRUE(klines->IsChanging(std::nullopt));
  EXPECT_TRUE(klines->IsChanging(bar + 1));
  EXPECT_TRUE(klines->IsChanging(bar + 1, "datetime")) << "a new bar is new in every field";
  EXPECT_FALSE(klines->IsChanging(bar - 1));
  EXPECT_FALSE(klines->IsChanging(bar + 2));
}

TEST(ChartSeries, TickTestAnswersForTheTicksOfTheLatestRound) {
  const int64_t start = At("2024-03-12 10:00:00.2");
  SeriesEngine engine(start);
  auto ticks = engine.MakeTicks(20);
  EXPECT_FALSE(ticks->IsChanging(std::nullopt));
  Subscribe(*engine.api, "ticks", 0, 20);
  // Index 19 is the newest tick in a window of 20.
  const auto last_tick = [&] { return ticks->GetWindow().ColumnData<TickColumns::kId>()[19]; };
  const int32_t first = last_tick();
  // The subscription's round: the chart record is new.
  EXPECT_TRUE(ticks->IsChanging(std::nullopt));
  // In the subscription's round the newest tick counts as arrived, and the one after it does not
  // exist yet.
  EXPECT_TRUE(ticks->IsChanging(first));
  EXPECT_FALSE(ticks->IsChanging(first + 1));

  gxlib::MockDateTime(start + 2 * kSecond);
  engine.api->Poll(false);
  const int32_t now = last_tick();
  // At least two ticks arrived in these two seconds.
  ASSERT_GT(now, first + 1);
  struct Case {
    int32_t id;
    bool arrived;
  };
  // first belongs to an earlier round; every id from first + 1 to now arrived in this round, and
  // now + 1 does not exist.
  for (const Case c : {Case{first, false}, Case{first + 1, true}, Case{now, true}, Case{now + 1, false}}) {
    EXPECT_EQ(ticks->IsChanging(c.id), c.arrived) << c.id;
  }
  EXPECT_TRUE(ticks->IsChanging(std::nullopt));
  engine.api->Poll(false);
  // A poll with no new ticks answers false for every question.
  EXPECT_FALSE(ticks->IsChanging(std::nullopt));
  EXPECT_FALSE(ticks->IsChanging(now)) << "a tick of an earlier round";
}

TEST(ChartSeries, DestroyingASeriesReleasesItsRowsAndItsCallback) {
  SeriesEngine engine(At("2024-03-12 10:00:00.2"));
  // The same store the series reads from, so its window count can be watched.
  auto& store = gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*engine.api->GetKlineStore(), kSymbol),
                                           kMinute);
  auto klines = engine.MakeKlines(5);
  // Kept so the view's callbacks can be inspected after the series is gone.
  auto view = klines->GetView();
  // The series holds one window on the store.
  EXPECT_EQ(store.WindowCount(), 1U);
  klines.reset();
  // Destroying the series removes its window.
  EXPECT_EQ(store.WindowCount(), 0U);
  Subscribe(*engine.api, "bars", kMinute, 5);  // the disabled callback must not run
  // The subscription runs a round, yet the view has no round callback left.
  EXPECT_TRUE(view->impl->round_callbacks.empty());
}

TEST(ChartStoreOwnership, AColumnArrayOutlivesTheStoreThatDroppedIt) {
  auto map = std::make_unique<gxlib::KlineStoreMap>();
  auto& store = gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*map, kSymbol), kMinute);
  std::shared_ptr<const void> owner;
  {
    // The window makes the store keep rows 0 to 10, so row 3 can be written.
    gxlib::KlineWindow window(store, nullptr);
    window.MoveTo(0, 10);
    std::get<KlineColumns::kClose>(store.PrepareRowForWriting(3))[0] = 4321.0;
    // Takes shared ownership of the close column, as an array built over it would.
    owner = store.Segments().front().ColumnOwner(KlineColumns::kClose);
  }
  // Destroying the map destroys the store and its segment.
  map.reset();
  // What a numpy array derived from the column holds is now the only owner.
  EXPECT_EQ(owner.use_count(), 1);
  EXPECT_EQ(static_cast<const double*>(owner.get())[3], 4321.0);
}

// ---------------------------------------------------------------- registry

TEST(SubscribeSymbolTest, EntriesAreKeptOnceInKeyOrder) {
  SubscribeSymbol registry;
  // An empty registry has no entries and no quote symbols.
  EXPECT_TRUE(registry.CollectAll().empty());
  EXPECT_TRUE(registry.QuoteSymbols().empty());
  // Each entry is added twice, so duplicates must be dropped.
  for (int repeat = 0; repeat < 2; ++repeat) {
    registry.AddTick("SHFE.rb2405");
    registry.AddKline({"SHFE.rb2405"}, 60 * kSecond);
    registry.AddKline({"SHFE.rb2405"}, 300 * kSecond);
    registry.AddQuote("SHFE.rb2405");
  }
  // Four distinct entries, each once; the quote carries duration -1, the tick 0, and the
  // 300-second kline sorts before the 60-second one in key order.
  const std::vector<SubscribeEntry> expected = {
      {SubscribeEntry::kQuote, "SHFE.rb2405", -1},
      {SubscribeEntry::kKline, "SHFE.rb2405", 300 * kSecond},
      {SubscribeEntry::kKline, "SHFE.rb2405", 60 * kSecond},
      {SubscribeEntry::kTick, "SHFE.rb2405", 0},
  };
  EXPECT_EQ(registry.CollectAll(), expected);
}

TEST(SubscribeSymbolTest, InOrderAddedListsEachEntryOnceAsFirstAskedFor) {
  SubscribeSymbol registry;
  EXPECT_TRUE(registry.InOrderAdded().empty());
  for (int repeat = 0; repeat < 2; ++repeat) {
    registry.AddTick("SHFE.rb2405");
    // Both symbols of one call keep the order they were given in.
    registry.AddKline({"SHFE.rb2405", "DCE.m2405"}, 60 * kSecond);
    registry.AddQuote("SHFE.rb2405");
  }
  // The first addition of each entry fixes its place; repeats leave the list unchanged.
  const std::vector<SubscribeEntry> expected = {
      {SubscribeEntry::kTick, "SHFE.rb2405", 0},
      {SubscribeEntry::kKline, "SHFE.rb2405", 60 * kSecond},
      {SubscribeEntry::kKline, "DCE.m2405", 60 * kSecond},
      {SubscribeEntry::kQuote, "SHFE.rb2405", -1},
  };
  EXPECT_EQ(registry.InOrderAdded(), expected);
}

TEST(SubscribeSymbolTest, QuoteSymbolsAreByteOrderedWhateverTheOrderOfAddition) {
  SubscribeSymbol registry;
  // AddQuote returns the quote symbols after the addition.
  EXPECT_EQ(registry.AddQuote("SHFE.rb2405"), (std::set<std::string>{"SHFE.rb2405"}));
  registry.AddQuote("DCE.m2405");
  // "DCE" sorts before "SHFE" in byte order, so DCE comes first although it was added second.
  EXPECT_EQ(registry.QuoteSymbols(), (std::set<std::string>{"DCE.m2405", "SHFE.rb2405"}));
}

TEST(SubscribeSymbolTest, KlineAdditionsReturnEverySymbolInKeyOrder) {
  SubscribeSymbol registry;
  registry.AddKline({"SHFE.rb2405"}, 60 * kSecond);
  // Returns the symbol of every kline entry in key order, old and new together: SHFE at 60 s plus
  // DCE and SHFE at 300 s gives DCE, SHFE, SHFE.
  EXPECT_EQ(registry.AddKline({"DCE.m2405", "SHFE.rb2405"}, 300 * kSecond),
            (std::vector<std::string>{"DCE.m2405", "SHFE.rb2405", "SHFE.rb2405"}));
  // The type follows the duration, whatever map the entry goes to.
  registry.AddKline({"X"}, 0);
  registry.AddKline({"Y"}, -1);
  const auto entries = registry.CollectAll();
  const auto type_of = [&](const std::string& symbol) {
    for (const auto& entry : entries) {
      if (entry.symbol == symbol) return entry.type;
    }
    // -99 matches no entry type, so a symbol missing from the registry fails both checks below.
    return -99;
  };
  // A duration of 0 is stored as a tick entry, and -1 as a quote entry.
  EXPECT_EQ(type_of("X"), SubscribeEntry::kTick);
  EXPECT_EQ(type_of("Y"), SubscribeEntry::kQuote);
}

}  // namespace
