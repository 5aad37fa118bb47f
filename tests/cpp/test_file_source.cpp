// Recorded market data: the example data set under tests/data/market read
// back, the refusal of malformed and missing files with their names and
// lines, and the market service running on files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../engine/market/file_source.h"
#include "../../engine/market/market_service.h"
#include "../../engine/market/trading_calendar.h"
#include "gxlib/history_store.h"
#include "gxlib/node_db.h"
#include "gxlib/time.h"
#include "market/chart_store_maps.h"

namespace {

namespace fs = std::filesystem;
namespace market = gxlib::market;
namespace md = gxlib::md;

// Turns a written time into the epoch-nanosecond integers the source reports, so every expected
// time in these tests can be written as text; the trailing arguments are passed as they stand.
int64_t At(const std::string& text) { return gxlib::StringToEpochNano(text.c_str(), nullptr, 8, 0); }

// Resolves from this source file's own path, two directories up and then into data/market, so the
// example set is found whatever the working directory, as long as __FILE__ holds a usable path.
fs::path ExampleData() { return fs::path(__FILE__).parent_path().parent_path() / "data" / "market"; }

// A scratch directory of market data files, removed afterwards.
class ScratchData {
 public:
  // The name joins the process id with a per-process counter, so parallel test processes and two
  // scratch directories in one test (data and elsewhere) never share a directory; tick/ is made at
  // once because most tests write there.
  ScratchData() {
    // Shared by every instance in the process; the pre-increment below makes the first suffix 1.
    static int count = 0;
    directory_ = fs::temp_directory_path() /
                 ("lxkit2_market_" + std::to_string(::getpid()) + "_" + std::to_string(++count));
    fs::create_directories(directory_ / "tick");
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~ScratchData() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  // Copying is deleted because each copy's destructor would remove the same directory.
  ScratchData(const ScratchData&) = delete;
  ScratchData& operator=(const ScratchData&) = delete;

  const fs::path& Directory() const { return directory_; }

  // Creates any missing parent directories, so nested paths such as kline/SHFE.cu2405/60.csv can
  // be written in one call; the returned full path is what the refusal tests expect at the head of
  // an error message.
  fs::path Write(const fs::path& relative, const std::string& content) const {
    const fs::path path = directory_ / relative;
    fs::create_directories(path.parent_path());
    // Binary mode writes "\r\n" and raw bytes unchanged, which the line-end and UTF-8 cases depend
    // on; the temporary stream is closed at the end of this statement, so the file is complete
    // before any source reads it.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

 private:
  fs::path directory_;
};

// A one-instrument list for the tests that need only SHFE.cu2405; its pre_settlement gives the
// made-up ticks an instrument value to carry.
constexpr const char* kOneFuture = R"([{"symbol": "SHFE.cu2405", "ins_class": "FUTURE", "price_tick": 10,
                                         "volume_multiple": 5, "pre_settlement": 70000}])";

// Every tick of a symbol, walked through a reader.
std::vector<market::MarketTick> AllTicks(market::FileMarketSource& source, const std::string& symbol) {
  // Filled by copying, so the result stays usable after the reader goes out of scope at the
  // return.
  std::vector<market::MarketTick> ticks;
  // ReaderOf throws std::invalid_argument for a symbol the source does not list, as the
  // ticks-and-bars test checks.
  const auto reader = source.ReaderOf(symbol);
  // Indexes run from 0 until TickAt returns null, which marks the end of the series; an empty file
  // gives an empty vector.
  for (int64_t index = 0; const market::MarketTick* tick = reader->TickAt(index); ++index) ticks.push_back(*tick);
  return ticks;
}

// Returns the whole what() text of any std::exception, so tests compare complete messages; when
// nothing throws it returns "no error", which then shows in the failed comparison. Other thrown
// types are not caught.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

// ---------------------------------------------------------------- the example set

TEST(FileSource, ReadsTheExampleInstruments) {
  market::FileMarketSource source(ExampleData());
  // The instant against which Describe decides expiry.
  const auto now = At("2024-03-12 10:00:00");
  const auto rb = source.Describe("SHFE.rb2405", now);
  ASSERT_TRUE(rb.has_value());
  EXPECT_EQ(rb->ExchangeID(), "SHFE");
  EXPECT_EQ(rb->InstrumentID(), "rb2405");
  EXPECT_EQ(rb->ProductID(), "rb");
  EXPECT_EQ(rb->instrument_name, "螺纹钢2405");
  EXPECT_EQ(rb->ProductClass(), md::ProductClass::Future);
  EXPECT_DOUBLE_EQ(rb->PriceTick(), 1.0);
  EXPECT_DOUBLE_EQ(rb->VolumeMultiple(), 10.0);
  EXPECT_DOUBLE_EQ(rb->pre_settlement, 3650.0);
  EXPECT_EQ(rb->Contract().expire_datetime, At("2024-05-15 15:00:00"));
  EXPECT_EQ(rb->TradingTime().night, (std::vector<std::vector<std::string>>{{"21:00:00", "23:00:00"}}));
  // The same contract is not expired at 10:00 on 12 March but is on 1 June, after its 15 May
  // expiry, so expired depends on the instant passed, not on the file alone.
  EXPECT_FALSE(rb->expired);
  EXPECT_TRUE(source.Describe("SHFE.rb2405", At("2024-06-01 10:00:00"))->expired);
  EXPECT_EQ(source.Describe("SSE.510050", now)->ProductClass(), md::ProductClass::Fund);
  // An unlisted symbol gives an empty optional here, where ReaderOf would throw.
  EXPECT_FALSE(source.Describe("SHFE.rb2410", now).has_value());

  // Selection by product class: only the fund of the example set should match.
  md::SubscribeObjectInfo funds("1");
  funds.product_classes = {static_cast<uint8_t>(md::ProductClass::Fund)};
  const auto selected = source.Select(market::InstrumentSelector(funds), now);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected.front().symbol, "SSE.510050");
}

TEST(FileSource, ReadsTheExampleTicksAndBars) {
  market::FileMarketSource source(ExampleData());
  const auto ticks = AllTicks(source, "SHFE.rb2405");
  // 300 ticks half a second apart cover 09:00:00 to 09:02:29.5, that is 150 seconds times 2.
  ASSERT_EQ(ticks.size(), 300u);
  EXPECT_EQ(market::FormatExchangeTime(ticks.front().datetime), "2024-03-12 09:00:00.000000");
  EXPECT_EQ(market::FormatExchangeTime(ticks.back().datetime), "2024-03-12 09:02:29.500000");
  // The book is filled from the recorded price, so the best bid equals the last price on this
  // first tick.
  EXPECT_DOUBLE_EQ(ticks.front().bid_price[0], ticks.front().last_price);
  EXPECT_GT(ticks.front().ask_volume[4], 0);
  for (const auto& tick : ticks) {
    EXPECT_EQ(tick.open, ticks.front().last_price) << "the open is the date's first price";
    EXPECT_LE(tick.lowest, tick.last_price);
    EXPECT_GE(tick.highest, tick.last_price);
    EXPECT_DOUBLE_EQ(tick.pre_settlement, 3650.0) << "carried from the instrument";
    EXPECT_DOUBLE_EQ(tick.upper_limit, 3905.0);
  }
  // With half-second ticks from 09:00:00, index 20 is 09:00:10.0, the last tick at or before
  // 09:00:10.2.
  EXPECT_EQ(source.IndexAtOrBefore("SHFE.rb2405", At("2024-03-12 09:00:10.2")), 20);
  // IndexAfter is strict: the tick at exactly 09:00:10 (index 20) is not after it, so the answer
  // is 21.
  EXPECT_EQ(source.IndexAfter("SHFE.rb2405", At("2024-03-12 09:00:10")), 21);
  // Before the first tick there is no index at or before, and after the last (09:02:29.5) there is
  // none after.
  EXPECT_FALSE(source.IndexAtOrBefore("SHFE.rb2405", At("2024-03-12 08:59:59")).has_value());
  EXPECT_FALSE(source.IndexAfter("SHFE.rb2405", At("2024-03-12 09:02:29.5")).has_value());
  EXPECT_EQ(source.NextTickTime("SSE.510050", At("2024-03-12 09:30:00")), At("2024-03-12 09:30:03"));

  // Bars of 60 seconds, returned by reference; the three minutes of recorded ticks give three
  // bars.
  const auto& bars = source.Klines("SHFE.rb2405", 60);
  ASSERT_EQ(bars.size(), 3u);
  EXPECT_EQ(bars[1].datetime, At("2024-03-12 09:01:00"));
  EXPECT_DOUBLE_EQ(bars[1].high, 3655.0);
  EXPECT_EQ(bars[2].close_oi, 1849990);
  EXPECT_THROW(source.ReaderOf("SHFE.rb2410"), std::invalid_argument);
}

// ---------------------------------------------------------------- trading dates

// Ticks of several trading dates (night sessions belong to the next date),
// with a blank line and Windows line ends among them. Past the ticks a
// source keeps from its first pass when there are many per session.
struct RecordedDates {
  // The header lists only the three columns every row fills.
  std::string text = "datetime,last_price,volume\n";
  std::vector<int64_t> times;
  std::vector<double> prices;
  std::vector<int> lines;  // of each tick in the file

  // 40 ticks per session by default; the many-ticks tests pass kManyPerSession.
  explicit RecordedDates(int per_session = 40) {
    int line = 1;
    // Six sessions; per the comment above, the two night sessions at 21:00 count toward the
    // following trading date.
    for (const char* start : {"2024-03-11 21:00:00", "2024-03-12 09:00:00", "2024-03-12 21:00:00",
                              "2024-03-13 09:00:00", "2024-03-14 09:00:00", "2024-03-15 09:00:00"}) {
      for (int tick = 0; tick < per_session; ++tick) {
        // Ticks are 500,000,000 ns (half a second) apart within a session.
        const int64_t time = At(start) + int64_t{tick} * 500'000'000;
        // Prices are multiples of 10 from 70000 to 70220 that vary with both the tick and the
        // running count; for example, the second tick overall has (1*7+1)%23 = 8, giving 70080.
        const double price = 70000 + 10 * ((tick * 7 + static_cast<int>(times.size())) % 23);
        // substr(0, 23) keeps the date, time and three fractional digits of the formatted time;
        // volume is tick+1 and restarts each session, and every ninth tick (0, 9, 18, ...) ends
        // with "\r\n" to mix line ends.
        text += gxlib::market::FormatExchangeTime(time).substr(0, 23) + "," + std::to_string(static_cast<int>(price)) +
                "," + std::to_string(tick + 1) + (tick % 9 == 0 ? "\r\n" : "\n");
        lines.push_back(++line);
        // A whitespace-only line after tick 20 of each session shifts all later line numbers by
        // one, which is why lines is kept: the error tests take true line numbers from it.
        if (tick == 20) text += "  \n", ++line;
        times.push_back(time);
        prices.push_back(price);
      }
    }
  }
};

// 6 sessions of 25,000 gives 150,000 ticks, enough to pass what the source keeps from its first
// pass.
constexpr int kManyPerSession = 25'000;

TEST(FileSourceDates, EveryTickReadsAsWrittenWhateverTheOrderOfReads) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  const RecordedDates recorded(kManyPerSession);
  data.Write("tick/SHFE.cu2405.csv", recorded.text);
  market::FileMarketSource source(data.Directory());
  const auto ticks = AllTicks(source, "SHFE.cu2405");
  ASSERT_EQ(ticks.size(), recorded.times.size());
  double open = 0;
  for (size_t index = 0; index < ticks.size(); ++index) {
    // TradingDateOf puts a night session on the next date, so the open set by the 21:00 ticks of
    // 11 March carries through the 09:00 ticks of 12 March.
    const bool date_starts =
        index == 0 || market::TradingDateOf(recorded.times[index]) != market::TradingDateOf(recorded.times[index - 1]);
    if (date_starts) open = recorded.prices[index];
    EXPECT_EQ(ticks[index].datetime, recorded.times[index]);
    EXPECT_EQ(ticks[index].last_price, recorded.prices[index]);
    EXPECT_EQ(ticks[index].open, open) << "the open restarts with each trading date, at " << index;
  }
  // Look-ups against a plain search over the times.
  std::vector<int64_t> instants{At("2024-03-01 00:00:00"), At("2024-03-20 00:00:00")};
  for (const int64_t time : recorded.times) instants.insert(instants.end(), {time - 1, time, time + 1});
  for (const int64_t instant : instants) {
    // upper_bound gives the first time strictly later than the instant; the index before it is the
    // at-or-before answer and it is itself the after answer. For an instant equal to times[5]
    // these are 5 and 6.
    const auto after = std::upper_bound(recorded.times.begin(), recorded.times.end(), instant);
    const auto at_or_before = source.IndexAtOrBefore("SHFE.cu2405", instant);
    if (after == recorded.times.begin()) {
      EXPECT_FALSE(at_or_before.has_value());
    } else {
      EXPECT_EQ(at_or_before, after - recorded.times.begin() - 1) << instant;
    }
    const auto next = source.IndexAfter("SHFE.cu2405", instant);
    if (after == recorded.times.end()) {
      EXPECT_FALSE(next.has_value());
    } else {
      EXPECT_EQ(next, after - recorded.times.begin()) << instant;
    }
  }
  // Readers at different dates keep their ticks while others read elsewhere.
  const auto early = source.ReaderOf("SHFE.cu2405");
  const auto late = source.ReaderOf("SHFE.cu2405");
  // Held while the loop below reads far-off dates, and checked only after it.
  const market::MarketTick* early_tick = early->TickAt(10);
  // Steps down from the end by 997 to index 50, crossing dates in reverse order, through both the
  // late reader and the source.
  for (int64_t index = static_cast<int64_t>(ticks.size()) - 1; index >= 50; index -= 997) {
    ASSERT_EQ(late->TickAt(index)->datetime, recorded.times[static_cast<size_t>(index)]);
    ASSERT_EQ(source.TickAt("SHFE.cu2405", index - 3)->datetime, recorded.times[static_cast<size_t>(index - 3)]);
  }
  EXPECT_EQ(early_tick->datetime, recorded.times[10]);
  // One past the last index has no time.
  EXPECT_EQ(early->TickTime(static_cast<int64_t>(ticks.size())), std::nullopt);
}

// The parameter is the number of ticks per session.
class BarScansOfRecordedTicks : public testing::TestWithParam<int> {};

TEST_P(BarScansOfRecordedTicks, PickTheFirstExtremesAndTheLastTickBeforeTheEnd) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  const RecordedDates recorded(GetParam());
  data.Write("tick/SHFE.cu2405.csv", recorded.text);
  market::FileMarketSource source(data.Directory());
  const auto reader = source.ReaderOf("SHFE.cu2405");
  const auto count = static_cast<int64_t>(recorded.times.size());
  int scans = 0;
  // About 97 starting points spread over the series: with 240 ticks the step is 3 (80 starts, 320
  // scans), with 150,000 it is 1547 (97 starts).
  for (int64_t first = 0; first < count; first += 1 + count / 97) {
    // Within a date, into the next session and date, and past the series' end.
    for (const int64_t length : {int64_t{3'000'000'000}, int64_t{3'600'000'000'000}, int64_t{86'400'000'000'000},
                                 int64_t{30} * 86'400'000'000'000}) {
      const int64_t end = recorded.times[static_cast<size_t>(first)] + length;
      // All three members start at first, so the order of BarTicks' fields does not matter in this
      // brace list.
      market::TickReader::BarTicks expected{first, first, first};
      // Only ticks strictly before end count; strict > and < keep the earliest index of a repeated
      // extreme, which the bar scan must match.
      for (int64_t index = first + 1; index < count && recorded.times[static_cast<size_t>(index)] < end; ++index) {
        const double price = recorded.prices[static_cast<size_t>(index)];
        if (price > recorded.prices[static_cast<size_t>(expected.highest)]) expected.highest = index;
        if (price < recorded.prices[static_cast<size_t>(expected.lowest)]) expected.lowest = index;
        expected.last = index;
      }
      const auto bar = reader->ScanBar(first, end);
      ASSERT_TRUE(bar.has_value());
      EXPECT_EQ(bar->highest, expected.highest) << first << " " << length;
      EXPECT_EQ(bar->lowest, expected.lowest) << first << " " << length;
      EXPECT_EQ(bar->last, expected.last) << first << " " << length;
      ++scans;
    }
  }
  EXPECT_GT(scans, 300);
  // Starting one past the last index, no tick opens a bar, so the scan is empty.
  EXPECT_FALSE(reader->ScanBar(count, recorded.times.back() + 1).has_value()) << "no tick to open a bar";
}

// A short recording is held whole; a long one has its later dates made again.
INSTANTIATE_TEST_SUITE_P(Lengths, BarScansOfRecordedTicks, testing::Values(40, kManyPerSession));

TEST(FileSourceDates, ABadLineOfALaterDateFailsTheFirstRead) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  RecordedDates recorded;
  // Index 200 is the first tick of the sixth session, 15 March 09:00, a date well after the first
  // read.
  const std::string good = std::to_string(static_cast<int>(recorded.prices[200]));
  const std::string time = market::FormatExchangeTime(recorded.times[200]).substr(0, 23);
  // Searching for the price between commas, starting at that row's time, makes the replacement hit
  // that row's price column and not an equal number elsewhere.
  const size_t at = recorded.text.find("," + good + ",", recorded.text.find(time));
  recorded.text.replace(at + 1, good.size(), "70x00");
  const fs::path path = data.Write("tick/SHFE.cu2405.csv", recorded.text);
  market::FileMarketSource source(data.Directory());
  // The look-up asks only for the first tick, yet the bad row on the last date fails it, so the
  // whole file is checked on the first read; the line number comes from lines, which counts the
  // blank lines.
  EXPECT_EQ(ErrorOf([&] { source.IndexAtOrBefore("SHFE.cu2405", recorded.times[0]); }),
            path.string() + ":" + std::to_string(recorded.lines[200]) +
                ": 列 'last_price': '70x00' 不是数字");
}

TEST(FileSourceDates, AFileChangedAfterItWasCheckedFailsNamingIt) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  const RecordedDates recorded(kManyPerSession);
  const fs::path path = data.Write("tick/SHFE.cu2405.csv", recorded.text);
  market::FileMarketSource source(data.Directory());
  // A first read succeeds while the file is whole.
  EXPECT_EQ(source.TickAt("SHFE.cu2405", 5)->datetime, recorded.times[5]);
  // Cutting the file in half after that read changes it under the source.
  data.Write("tick/SHFE.cu2405.csv", recorded.text.substr(0, recorded.text.size() / 2));
  // Index 130,000 lies in the removed half, so reaching it means reading the file again, and the
  // error names the changed file.
  EXPECT_EQ(ErrorOf([&] { source.TickAt("SHFE.cu2405", 130'000); }),
            path.string() + ": 文件在读取期间被改动");
}

TEST(FileSourceDates, BarsAloneMakeTicksDateByDate) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  // Only a one-minute bar file, no tick file, so ticks must be made up from the bars.
  data.Write("kline/SHFE.cu2405/60.csv",
             "datetime,open,high,low,close,volume,close_oi\n"
             "2024-03-12 14:59:00,70000,70050,69990,70010,5,100\n"
             "2024-03-12 21:00:00,70010,70030,70000,70020,7,101\n"
             "2024-03-12 21:01:00,70020,70040,69980,70000,3,102\n");
  market::FileMarketSource source(data.Directory());
  const auto ticks = AllTicks(source, "SHFE.cu2405");
  // Five ticks a bar: the open twice (the volume traded on the first), high, low, close.
  ASSERT_EQ(ticks.size(), 15u);
  const std::vector<double> prices{70000, 70000, 70050, 69990, 70010, 70010, 70010, 70030,
                                   70000, 70020, 70020, 70020, 70040, 69980, 70000};
  // The first bar's 5 lasts its five ticks; the 21:00 bar starts the next trading date, so the
  // running volume restarts at 7, then the next bar adds 3 to make 10.
  const std::vector<int64_t> volumes{5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10};
  for (size_t index = 0; index < ticks.size(); ++index) {
    EXPECT_EQ(ticks[index].last_price, prices[index]);
    EXPECT_EQ(ticks[index].volume, volumes[index]) << "the running volume restarts with the night session's date";
    // The open is 70000 for the 14:59 date and 70010 from the night session on.
    EXPECT_EQ(ticks[index].open, index < 5 ? 70000 : 70010);
    EXPECT_EQ(ticks[index].opens_made_up_bar, index % 5 == 0) << index;
  }
  // Made-up ticks are a fifth of a minute (12 s) apart, so the second tick of the 21:00 bar is at
  // 21:00:12.
  EXPECT_EQ(ticks[6].datetime, At("2024-03-12 21:00:12"));
  // 21:00:20 falls between index 6 (21:00:12) and index 7 (21:00:24).
  EXPECT_EQ(source.IndexAfter("SHFE.cu2405", At("2024-03-12 21:00:20")), 7);
}

TEST(FileSourceDates, BarsAloneGiveTheSameTicksInAnyOrderOfReads) {
  // Three days of day and night sessions: each trading date's running open,
  // extremes and volume, read forwards by a reader and backwards through
  // the source (a date's first and last tick come from the opening pass,
  // the others from the date made again).
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  // close_oi is written as the bar's index, which the check on open_interest relies on.
  std::string text = "datetime,open,high,low,close,volume,close_oi\n";
  std::vector<std::array<double, 4>> bar_prices;
  std::vector<int64_t> bar_starts;
  std::vector<int64_t> bar_volumes;
  // Each day has a 50-minute 09:00 session and a 30-minute 21:00 session: 80 bars a day, 240 bars
  // and 1200 made-up ticks in all.
  for (const char* day : {"2024-03-11", "2024-03-12", "2024-03-13"}) {
    for (const auto& [hour, minutes] : {std::pair{9, 50}, std::pair{21, 30}}) {
      for (int minute = 0; minute < minutes; ++minute) {
        const auto n = static_cast<double>(bar_prices.size());
        const double open = 70000 + std::fmod(n * 37, 101);
        const double close = 70000 + std::fmod(n * 53, 97);
        // high is at least the larger of open and close and low at most the smaller. For bar 8:
        // open 70094, close 70036, high 70094+1 = 70095, low 70036-3 = 70033.
        const std::array<double, 4> prices{open, std::max(open, close) + std::fmod(n, 7),
                                           std::min(open, close) - std::fmod(n, 5), close};
        // Volumes cycle from 1 to 9 by bar index.
        const int64_t volume = 1 + static_cast<int64_t>(bar_prices.size()) % 9;
        char line[128];
        std::snprintf(line, sizeof line, "%s %02d:%02d:00,%.0f,%.0f,%.0f,%.0f,%lld,%zu\n", day, hour, minute,
                      prices[0], prices[1], prices[2], prices[3], static_cast<long long>(volume), bar_prices.size());
        text += line;
        // line + 11 skips the date and space, taking the eight-character "HH:MM:SS" of the row
        // just written.
        bar_starts.push_back(At(std::string(day) + " " + std::string(line + 11, 8)));
        bar_prices.push_back(prices);
        bar_volumes.push_back(volume);
      }
    }
  }
  data.Write("kline/SHFE.cu2405/60.csv", text);
  std::vector<market::MarketTick> expected;
  for (size_t bar = 0; bar < bar_prices.size(); ++bar) {
    for (size_t step = 0; step < 5; ++step) {
      // The open twice, then high, low and close, a fifth of the bar apart.
      market::MarketTick tick;
      tick.datetime = bar_starts[bar] + static_cast<int64_t>(step) * 12'000'000'000;
      // Steps 0 and 1 both take the open, then steps 2, 3 and 4 take high, low and close.
      tick.last_price = bar_prices[bar][step == 0 ? 0 : step - 1];
      tick.opens_made_up_bar = step == 0;
      // A trading date starts on the first tick or whenever TradingDateOf changes; the running
      // open, extremes and volume then restart from this tick.
      const bool date_starts =
          expected.empty() || market::TradingDateOf(tick.datetime) != market::TradingDateOf(expected.back().datetime);
      const market::MarketTick* previous = date_starts ? nullptr : &expected.back();
      tick.open = previous ? previous->open : tick.last_price;
      tick.highest = previous ? std::max(previous->highest, tick.last_price) : tick.last_price;
      tick.lowest = previous ? std::min(previous->lowest, tick.last_price) : tick.last_price;
      // The bar's volume is added once, on its first tick, and the other four carry the running
      // total.
      tick.volume = (previous ? previous->volume : 0) + (step == 0 ? bar_volumes[bar] : 0);
      tick.open_interest = static_cast<int64_t>(bar);
      expected.push_back(tick);
    }
  }
  market::FileMarketSource source(data.Directory());
  const auto forwards = AllTicks(source, "SHFE.cu2405");
  ASSERT_EQ(forwards.size(), expected.size());
  // Walked from the last index to the first through the source, the reverse of the reader's
  // forward pass, so both orders are compared with the same expectation.
  for (int64_t index = static_cast<int64_t>(expected.size()) - 1; index >= 0; --index) {
    const market::MarketTick& want = expected[static_cast<size_t>(index)];
    const auto backwards = source.TickAt("SHFE.cu2405", index);
    ASSERT_TRUE(backwards.has_value());
    for (const market::MarketTick* got : {&forwards[static_cast<size_t>(index)], &*backwards}) {
      EXPECT_EQ(got->datetime, want.datetime) << index;
      EXPECT_EQ(got->last_price, want.last_price) << index;
      EXPECT_EQ(got->open, want.open) << index;
      EXPECT_EQ(got->highest, want.highest) << index;
      EXPECT_EQ(got->lowest, want.lowest) << index;
      EXPECT_EQ(got->volume, want.volume) << index;
      EXPECT_EQ(got->open_interest, want.open_interest) << index;
      EXPECT_EQ(got->opens_made_up_bar, want.opens_made_up_bar) << index;
      EXPECT_EQ(got->bid_price[0], want.last_price) << index;
      // index / 5 is the bar, and 1 + bar % 9 is its volume, so the made-up book's first ask
      // volume equals the bar's volume.
      EXPECT_EQ(got->ask_volume[0], std::max<int64_t>(1, static_cast<int64_t>(index / 5) % 9 + 1)) << index;
    }
  }
  // Bar scans from the bars against a plain scan of the ticks: within a
  // bar, over several, into the next session and past the end.
  const auto reader = source.ReaderOf("SHFE.cu2405");
  const auto count = static_cast<int64_t>(expected.size());
  // Every seventh tick as a start, with lengths within a bar, over five bars and over a day.
  for (int64_t first = 0; first < count; first += 7) {
    for (const int64_t length : {int64_t{20'000'000'000}, int64_t{300'000'000'000}, int64_t{86'400'000'000'000}}) {
      const int64_t end = expected[static_cast<size_t>(first)].datetime + length;
      market::TickReader::BarTicks want{first, first, first};
      for (int64_t index = first + 1; index < count && expected[static_cast<size_t>(index)].datetime < end; ++index) {
        const double price = expected[static_cast<size_t>(index)].last_price;
        if (price > expected[static_cast<size_t>(want.highest)].last_price) want.highest = index;
        if (price < expected[static_cast<size_t>(want.lowest)].last_price) want.lowest = index;
        want.last = index;
      }
      const auto bar = reader->ScanBar(first, end);
      ASSERT_TRUE(bar.has_value());
      EXPECT_EQ(bar->highest, want.highest) << first << " " << length;
      EXPECT_EQ(bar->lowest, want.lowest) << first << " " << length;
      EXPECT_EQ(bar->last, want.last) << first << " " << length;
    }
  }
  EXPECT_FALSE(reader->ScanBar(count, expected.back().datetime + 1).has_value()) << "no tick to open a bar";
  // Past the last made-up tick there is no time, as with recorded ticks.
  EXPECT_EQ(reader->TickTime(count), std::nullopt);
}

// ---------------------------------------------------------------- addresses

struct AddressCase {
  // The address as written, whether it names files, and the directory expected when it does.
  const char* address;
  bool files;
  const char* directory;
};

class Addresses : public testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, NameFilesByUrlOrPath) {
  // Both members are static, so the address is judged without building a source.
  EXPECT_EQ(market::FileMarketSource::IsFileAddress(GetParam().address), GetParam().files);
  if (GetParam().files) {
    EXPECT_EQ(market::FileMarketSource::DirectoryOfAddress(GetParam().address), fs::path(GetParam().directory));
  }
}

// A file URL drops its scheme, absolute and relative paths are taken as they stand, and a ws URL
// or an empty string does not name files.
INSTANTIATE_TEST_SUITE_P(Forms, Addresses,
                         testing::Values(AddressCase{"file:///data/market", true, "/data/market"},
                                         AddressCase{"/data/market", true, "/data/market"},
                                         AddressCase{"data/market", true, "data/market"},
                                         AddressCase{"ws://127.0.0.1:7777", false, ""},
                                         AddressCase{"", false, ""}));

// ---------------------------------------------------------------- refusals

TEST(FileSource, MissingFilesAreNamed) {
  ScratchData data;
  // The constructor reads instruments.json at once, so a missing one fails construction.
  EXPECT_EQ(ErrorOf([&] { market::FileMarketSource source(data.Directory()); }),
            "行情数据文件不存在: " + (data.Directory() / "instruments.json").string());
  data.Write("instruments.json", kOneFuture);
  market::FileMarketSource source(data.Directory());
  // The tick file is opened only on the first look-up, so a source without one is built and fails
  // later, naming the file.
  EXPECT_EQ(ErrorOf([&] { source.IndexAfter("SHFE.cu2405", 0); }),
            "行情数据文件不存在: " + (data.Directory() / "tick" / "SHFE.cu2405.csv").string());
  // Bars are sought at kline/<symbol>/<period>.csv.
  EXPECT_EQ(ErrorOf([&] { source.Klines("SHFE.cu2405", 60); }),
            "行情数据文件不存在: " + (data.Directory() / "kline" / "SHFE.cu2405" / "60.csv").string());
}

struct BadTicksCase {
  std::string name;
  std::string content;
  std::string error;  // after "<path>:"
};

class BadTickFiles : public testing::TestWithParam<BadTicksCase> {};

TEST_P(BadTickFiles, AreRefusedNamingFileAndLine) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  const fs::path path = data.Write("tick/SHFE.cu2405.csv", GetParam().content);
  market::FileMarketSource source(data.Directory());
  // The refusals surface on the first look-up, not when the source is built.
  EXPECT_EQ(ErrorOf([&] { source.IndexAfter("SHFE.cu2405", 0); }), path.string() + ":" + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadTickFiles,
    testing::Values(
        BadTicksCase{"NotAnInteger",
                     "datetime,last_price,volume\n2024-03-12 09:00:00,70000,1\n2024-03-12 09:00:00.5,70010,abc\n",
                     "3: 列 'volume': 'abc' 不是整数"},
        BadTicksCase{"NotANumber", "datetime,last_price\n\n2024-03-12 09:00:00,7o000\n",
                     "3: 列 'last_price': '7o000' 不是数字"},
        BadTicksCase{"FieldCount", "datetime,last_price,volume\n2024-03-12 09:00:00,70000\n",
                     "2: 应有 3 个字段, 实有 2 个"},
        BadTicksCase{"TimeGoesBack",
                     "datetime,last_price\n2024-03-12 09:00:01,70000\n2024-03-12 09:00:00,70010\n",
                     "3: 时间不晚于上一行"},
        BadTicksCase{"BadTime", "datetime,last_price\n2024-13-12 09:00:00,70000\n",
                     "2: 列 'datetime': '2024-13-12 09:00:00' 不是时间"},
        BadTicksCase{"UnknownColumn", "datetime,last_price,colour\n", "1: 未知的列 'colour'"},
        BadTicksCase{"MissingPrice", "datetime,volume\n2024-03-12 09:00:00,1\n", "1: 列 'last_price' 缺失"},
        BadTicksCase{"EmptyPrice", "datetime,last_price\r\n2024-03-12 09:00:00,\r\n",
                     "2: 列 'last_price' 为空"},
        BadTicksCase{"BookVolume", "datetime,last_price,bid_volume1\n2024-03-12 09:00:00,70000,-4\n",
                     "2: 列 'bid_volume1' 超出范围"},
        BadTicksCase{"Latin1Byte", "datetime,last_price\n2024-03-12 09:00:00,70000\n2024-03-12 09:00:01,7\xe9" "0\n",
                     "3: 不是有效的 UTF-8 编码"},
        BadTicksCase{"Surrogate", "datetime,last_price\n\xed\xa0\x80\n", "2: 不是有效的 UTF-8 编码"},
        BadTicksCase{"Overlong", "datetime,last_price\xc0\xaf\n", "1: 不是有效的 UTF-8 编码"},
        BadTicksCase{"CutSequence", "datetime,last_price\n2024-03-12 09:00:00,70000\xe4\xb8", "2: 不是有效的 UTF-8 编码"}),
    [](const auto& info) { return info.param.name; });

// Rows in other forms than plain decimals and "YYYY-MM-DD HH:MM:SS" read as
// the same tick.
class OtherRowForms : public testing::TestWithParam<const char*> {};

TEST_P(OtherRowForms, ReadAsTheCommonForm) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  // bid_volume1 is included so the leading zero of "03" is tried in an integer column.
  data.Write("tick/SHFE.cu2405.csv", std::string("datetime,last_price,volume,bid_volume1\n") + GetParam() + "\n");
  market::FileMarketSource source(data.Directory());
  const auto tick = source.TickAt("SHFE.cu2405", 0);
  ASSERT_TRUE(tick.has_value());
  EXPECT_EQ(tick->datetime, At("2024-03-12 09:00:00.5"));
  EXPECT_EQ(tick->last_price, 70000.5);
  EXPECT_EQ(tick->volume, 7);
  EXPECT_EQ(tick->bid_volume[0], 3);
}

// Spaces around fields, extra fractional digits, an integer time, a price with an exponent, and
// slashes in the date all give the same tick.
INSTANTIATE_TEST_SUITE_P(Lines, OtherRowForms,
                         testing::Values("2024-03-12 09:00:00.5,70000.5,7,3",
                                         " 2024-03-12 09:00:00.500 , 70000.50 ,7, 3",
                                         "1710205200500000000,7.00005e4,7,3", "2024/03/12 09:00:00.5,70000.5,7,03"));

struct BadInstrumentsCase {
  std::string name;
  std::string content;
  std::string error;  // after "<path>: "
};

class BadInstrumentFiles : public testing::TestWithParam<BadInstrumentsCase> {};

TEST_P(BadInstrumentFiles, AreRefusedNamingTheInstrument) {
  ScratchData data;
  const fs::path path = data.Write("instruments.json", GetParam().content);
  // Messages that begin with a line number join the path with ":" alone, as tick errors do; the
  // others follow ": ". For BrokenJsonLine the result is "<path>:3: ...".
  const std::string separator = std::isdigit(static_cast<unsigned char>(GetParam().error[0])) ? ":" : ": ";
  // Instruments are checked in the constructor, so building the source is enough to fail.
  EXPECT_EQ(ErrorOf([&] { market::FileMarketSource source(data.Directory()); }),
            path.string() + separator + GetParam().error);
}

// The symbol becomes a file name under tick/, so one not of the form exchange.code is refused;
// nesting depth is limited; and a symbol listed twice is refused even when both entries are valid.
INSTANTIATE_TEST_SUITE_P(
    Members, BadInstrumentFiles,
    testing::Values(
        BadInstrumentsCase{"NotAList", R"({"symbol": "SHFE.cu2405"})", "文件内容应为合约列表"},
        BadInstrumentsCase{"TickAsText",
                           R"([{"symbol": "SHFE.cu2405", "ins_class": "FUTURE", "price_tick": "10",
                               "volume_multiple": 5}])",
                           "合约 0 (SHFE.cu2405): 成员 'price_tick' 应为数字"},
        BadInstrumentsCase{"UnknownClass",
                           R"([{"symbol": "SHFE.cu2405", "ins_class": "METAL", "price_tick": 10,
                               "volume_multiple": 5}])",
                           "合约 0 (SHFE.cu2405): 成员 'ins_class' 的值 'METAL' 无法识别"},
        BadInstrumentsCase{"PathInSymbol",
                           R"([{"symbol": "SHFE/../../x", "ins_class": "FUTURE", "price_tick": 10,
                               "volume_multiple": 5}])",
                           "合约 0: 合约代码 'SHFE/../../x' 应为 交易所代码.合约代码 的形式"},
        BadInstrumentsCase{"BadPeriod",
                           R"([{"symbol": "SHFE.cu2405", "ins_class": "FUTURE", "price_tick": 10,
                               "volume_multiple": 5, "trading_time": {"day": [["9:00", "15:00:00"]]}}])",
                           "合约 0 (SHFE.cu2405): trading_time: 'day' 的时间段应为两个 \"HH:MM:SS\" 文本"},
        BadInstrumentsCase{"BrokenJsonLine", "[\n  {\"symbol\": \"SHFE.cu2405\",\n   \"ins_class\" \"FUTURE\"}\n]",
                           "3: JSON 无效, 偏移 45: Missing a colon after a name of object member."},
        BadInstrumentsCase{"NestedAMillionDeep", std::string(1'000'000, '[') + std::string(1'000'000, ']'),
                           "JSON 无效: nested deeper than 256 levels"},
        BadInstrumentsCase{"Twice", std::string("[") + R"({"symbol": "A.b", "ins_class": "STOCK", "price_tick": 1,
                               "volume_multiple": 1}, {"symbol": "A.b", "ins_class": "STOCK", "price_tick": 1,
                               "volume_multiple": 1}])",
                           "合约 A.b 重复列出"}),
    [](const auto& info) { return info.param.name; });

TEST(FileSource, LinksAreFollowedOnlyInsideTheDataDirectory) {
  ScratchData data;
  ScratchData elsewhere;
  const std::string ticks = "datetime,last_price\n2024-03-12 09:00:00,70000\n";
  data.Write("instruments.json", std::string(R"([{"symbol": "SHFE.cu2405", "ins_class": "FUTURE", "price_tick": 10,
      "volume_multiple": 5}, {"symbol": "SHFE.cu2406", "ins_class": "FUTURE", "price_tick": 10,
      "volume_multiple": 5}])"));
  // A link to a file inside the data directory is followed and read.
  fs::create_symlink(data.Write("recorded/cu2405.csv", ticks), data.Directory() / "tick" / "SHFE.cu2405.csv");
  // A link to a file in another scratch directory is refused on first use, naming both the link
  // and the data directory.
  fs::create_symlink(elsewhere.Write("cu2406.csv", ticks), data.Directory() / "tick" / "SHFE.cu2406.csv");
  market::FileMarketSource source(data.Directory());
  EXPECT_EQ(AllTicks(source, "SHFE.cu2405").size(), 1u);
  EXPECT_EQ(ErrorOf([&] { source.IndexAfter("SHFE.cu2406", 0); }),
            "行情数据文件 " + (data.Directory() / "tick" / "SHFE.cu2406.csv").string() + " 指向数据目录 " +
                data.Directory().string() + " 之外");
}

TEST(FileSource, InstrumentsLinkedFromOutsideAreRefused) {
  ScratchData data;
  ScratchData elsewhere;
  // The instruments file itself linked from outside fails construction; only the fragment of the
  // message is checked.
  fs::create_symlink(elsewhere.Write("instruments.json", kOneFuture), data.Directory() / "instruments.json");
  EXPECT_NE(ErrorOf([&] { market::FileMarketSource source(data.Directory()); }).find("指向数据目录"),
            std::string::npos);
}

// ---------------------------------------------------------------- the service on files

class FileMarketService : public testing::Test {
 protected:
  // Each test starts with gxlib's mocked time set to context.now, and TearDown passes 0 after it;
  // tests that move context.now later do not call MockDateTime again.
  void SetUp() override { gxlib::MockDateTime(context.now); }
  void TearDown() override { gxlib::MockDateTime(0); }

  // One md address carrying the three listed names; the address decides which source
  // MakeMarketService builds or whether it refuses.
  gxlib::LxApiOptions Options(const std::string& address) {
    gxlib::LxApiOptions options;
    options.md_addresses.push_back(md::MdAddress{address, {"md", "ins", "stock"}});
    return options;
  }

  gxlib::MainNodeDb db;
  gxlib::KlineStoreMap klines;
  gxlib::TickStoreMap ticks;
  gxlib::HistoryStore history;
  // Declared after the stores it names, so they are constructed first; now at 09:00:10.2 puts the
  // first quote on tick 20, stamped 09:00:10.0.
  gxlib::EngineContext context{.node_db = db,
                               .kline_store = klines,
                               .tick_store = ticks,
                               .history_store = history,
                               .now = At("2024-03-12 09:00:10.2"),
                               .submit = {}};
};

TEST_F(FileMarketService, ServesInstrumentsAndQuotesFromFiles) {
  // A file URL over the example set, so the service reads recorded data.
  const auto service = market::MakeMarketService(Options("file://" + ExampleData().string()));
  auto info = std::make_shared<md::SubscribeObjectInfo>("1");
  // Subscribing to instrument information fills the node database from instruments.json.
  ASSERT_TRUE(service->Accept(info, context));
  EXPECT_EQ(info->error_code, 0);
  ASSERT_NE(db.FindNode<md::Instrument>("SSE.510050"), nullptr);
  const auto node = db.FindNode<md::Instrument>("SHFE.rb2405");
  ASSERT_NE(node, nullptr);

  auto quote = std::make_shared<md::SubscribeQuote>("2");
  quote->instruments.insert(node);
  // The quote subscription applies the latest tick at or before context.now, compared below with
  // the source's tick 20.
  ASSERT_TRUE(service->Accept(quote, context));
  EXPECT_EQ(quote->error_code, 0) << quote->error_text;
  market::FileMarketSource files(ExampleData());
  EXPECT_EQ(node->latest->ExchangeTimeStr(), "2024-03-12 09:00:10.000000");
  EXPECT_EQ(node->latest->last_price, files.TickAt("SHFE.rb2405", 20)->last_price);

  context.now = At("2024-03-12 12:00:00");
  // Advancing to noon and applying due events replays every remaining tick, ending on the last
  // recorded one.
  service->ApplyDue(context);
  EXPECT_EQ(node->latest->ExchangeTimeStr(), "2024-03-12 09:02:29.500000") << "every recorded tick was applied";
  EXPECT_EQ(node->latest->volume, AllTicks(files, "SHFE.rb2405").back().volume);
  // With the recording finished, there is no next event time.
  EXPECT_FALSE(service->NextEventTime(context).has_value()) << "the recording has ended";
  EXPECT_EQ(db.FindNode<md::Session>("md_session")->latest->status, md::Session::kStatusUp);
}

TEST_F(FileMarketService, MissingTickFileFailsTheQuoteNamingIt) {
  ScratchData data;
  data.Write("instruments.json", kOneFuture);
  const auto service = market::MakeMarketService(Options(data.Directory().string()));
  auto info = std::make_shared<md::SubscribeObjectInfo>("1");
  // Return values are ignored here; the refusal shows on the quote's error fields.
  service->Accept(info, context);
  auto quote = std::make_shared<md::SubscribeQuote>("2");
  quote->instruments.insert(db.FindNode<md::Instrument>("SHFE.cu2405"));
  service->Accept(quote, context);
  // A missing tick file fails only this quote, with kErrorMarketData and a message naming the
  // file, rather than throwing.
  EXPECT_EQ(quote->error_code, market::MarketService::kErrorMarketData);
  EXPECT_EQ(quote->error_text,
            "行情数据文件不存在: " + (data.Directory() / "tick" / "SHFE.cu2405.csv").string());
}

TEST_F(FileMarketService, AddressesOfOtherSchemesAreRefused) {
  // Both schemes are refused by MakeMarketService itself; the first address carries a user part
  // that the error text must not repeat.
  for (const char* address : {"ws://user:secret@127.0.0.1:7777/md", "https://example.org/md"}) {
    const std::string error = ErrorOf([&] { market::MakeMarketService(Options(address)); });
    EXPECT_NE(error.find("are not supported"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "an address may carry a password";
  }
}

TEST_F(FileMarketService, MissingDirectoryFailsTheService) {
  // The directory is taken from the file URL, and the service fails at creation, naming the
  // instruments.json it looked for.
  EXPECT_EQ(ErrorOf([&] { market::MakeMarketService(Options("file:///no/such/market")); }),
            "行情数据文件不存在: /no/such/market/instruments.json");
}

}  // namespace
