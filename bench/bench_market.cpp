// Market throughput: ticks per second that the engine applies through quotes
// and 1-minute charts of 20 subscribed instruments in a backtest (engine only,
// one core), and the memory each chart takes against the bytes of its rows.
//
// Two market sources:
// - recorded files, written here before the clock starts (ticks every 500 ms
//   over three trading dates, and 10,000 recorded 1-minute bars that give
//   each chart its history): the engine's own work per tick;
// - the synthetic market over the built-in catalogue: the same work plus
//   computing each tick.
//
// Goal: at least 1,000,000 ticks/s with each source, and every chart's memory
// within 10% of its rows' bytes. Exits 1 when a goal is missed, naming it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "../engine/market/product_catalogue.h"
#include "../engine/market/session_grid.h"
#include "../engine/market/synthetic_market.h"
#include "../engine/market/trading_calendar.h"
#include "gxlib/api.h"
#include "gxlib/backtest.h"
#include "gxlib/time.h"
#include "market/chart_store_maps.h"

namespace {

namespace fs = std::filesystem;
namespace market = gxlib::market;
namespace md = gxlib::md;

// Run divides the ticks counted from the source by the wall seconds of the backtest loop and
// compares the result with this; both sources share it.
constexpr double kTicksPerSecondGoal = 1'000'000;
// A chart passes when AllocatedBytes() / rows' bytes - 1 is at most this: rows taking 1,000,000
// bytes may be held in up to 1,100,000 allocated bytes.
constexpr double kMemoryOverheadGoal = 0.10;
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int kInstruments = 20;
constexpr int kRecordedBars = 10'000;

// Every wall-clock time in this file goes through this one conversion, so scenario windows, bar
// times and the history end agree with each other.
int64_t At(const char* text) { return gxlib::StringToEpochNano(text, nullptr, 8, 0); }

struct Scenario {
  const char* name;
  gxlib::LxApiOptions options;
  std::vector<std::string> symbols;
  int64_t start = 0;
  int64_t end = 0;
  // Passed to every chart subscription; the recorded source uses kRecordedBars so a chart can hold
  // its whole recorded history.
  int32_t view_width = 0;
  // Ticks of a symbol in (start, end], counted from the source itself.
  std::function<int64_t(const std::string&, int64_t, int64_t)> count_ticks;
  // Only the recorded source sets this; the overhead is still computed for both.
  bool check_memory = false;
};

struct Outcome {
  double seconds = 0;
  int64_t ticks = 0;
  double worst_memory_overhead = 0;  // allocated bytes / rows' bytes - 1, the worst chart
  bool ok = true;
};

// Polls without waiting until the command finishes; a failed setup command exits with status 2,
// which keeps it apart from a missed goal (status 1).
void RunToFinish(gxlib::LxApi& api, const std::shared_ptr<gxlib::UserCommand>& command) {
  api.SubmitCommand(command);
  while (!command->IsFinished()) api.Poll(false);
  if (command->error_code != 0) {
    std::fprintf(stderr, "command %d failed: %s\n", command->CommandNumber(), command->error_text.c_str());
    std::exit(2);
  }
}

// All subscriptions finish before the clock starts, so the timed loop holds only the backtest's
// ticks.
Outcome Run(Scenario& scenario) {
  // The service is created per run over the scenario window and stored in the options, so the
  // LxApi created next runs on it.
  scenario.options.backtest_service = md::BackTestService::Create(scenario.start, scenario.end);
  md::BackTestService& backtest = *scenario.options.backtest_service;
  auto api = gxlib::LxApi::Create(scenario.options, nullptr);

  // The instrument nodes looked up for the quote subscription are read only after this
  // subscription has finished.
  auto information = std::make_shared<md::SubscribeObjectInfo>("information");
  information->symbols = scenario.symbols;
  RunToFinish(*api, information);
  auto quotes = std::make_shared<md::SubscribeQuote>("quotes");
  for (const std::string& symbol : scenario.symbols) {
    quotes->instruments.insert(api->GetNodeDb()->FindNode<md::Instrument>(symbol));
  }
  RunToFinish(*api, quotes);
  // One chart command per symbol, each run to completion before the next.
  for (const std::string& symbol : scenario.symbols) {
    auto chart = std::make_shared<md::SubscribeChartLatest>("bench_" + symbol);
    chart->symbols = {symbol};
    chart->duration = kMinute;
    chart->view_width = scenario.view_width;
    RunToFinish(*api, chart);
  }

  Outcome outcome;
  const auto started = std::chrono::steady_clock::now();
  // Each pass moves the backtest clock on, then polls; only this loop is timed.
  while (backtest.GetStatus() != md::BackTestService::kStatusFinished) {
    backtest.UpdateDateTime();
    api->Poll(false);
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  for (const std::string& symbol : scenario.symbols) {
    // Ticks are counted from the source over the window, not from what the engine reports.
    outcome.ticks += scenario.count_ticks(symbol, scenario.start, scenario.end);
    const auto info = api->GetNodeDb()->FindNode<md::KlineInfo>(md::KlineInfo::MakeKey(symbol, kMinute));
    const auto& store =
        gxlib::FindOrAddKlineStore(gxlib::FindOrAddKlineStoreGroup(*api->GetKlineStore(), symbol), kMinute);
    // Ids start at 0, so last_id + 1 rows are held, each of kRowBytes.
    const double rows_bytes =
        static_cast<double>(info->current->last_id + 1) * gxlib::KlineColumnStore::Layout::kRowBytes;
    // For example, 1,050,000 allocated bytes against 1,000,000 bytes of rows gives 0.05, which is
    // 5%.
    const double overhead = static_cast<double>(store.AllocatedBytes()) / rows_bytes - 1.0;
    if (overhead > outcome.worst_memory_overhead) outcome.worst_memory_overhead = overhead;
  }
  const double rate = static_cast<double>(outcome.ticks) / outcome.seconds;
  std::printf("%-10s %9lld ticks in %6.3f s: %10.0f ticks/s (goal %.0f)\n", scenario.name,
              static_cast<long long>(outcome.ticks), outcome.seconds, rate, kTicksPerSecondGoal);
  if (rate < kTicksPerSecondGoal) {
    std::printf("MISSED: %s: %.0f ticks/s is below %.0f\n", scenario.name, rate, kTicksPerSecondGoal);
    outcome.ok = false;
  }
  if (scenario.check_memory) {
    std::printf("%-10s chart memory: worst %.2f%% over its rows' bytes (goal %.0f%%)\n", scenario.name,
                outcome.worst_memory_overhead * 100, kMemoryOverheadGoal * 100);
    if (outcome.worst_memory_overhead > kMemoryOverheadGoal) {
      std::printf("MISSED: %s: chart memory %.2f%% over its rows' bytes\n", scenario.name,
                  outcome.worst_memory_overhead * 100);
      outcome.ok = false;
    }
  }
  return outcome;
}

// ---------------------------------------------------------------- recorded files

// Deterministic noise for the generated data.
class Noise {
 public:
  // Adding 1 turns seed 0 into state 1 rather than 0, a state the xorshift steps below would never
  // leave.
  explicit Noise(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  double Next() {  // in [0, 1)
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // The top 53 bits divided by 2^53 give a double in [0, 1).
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }

 private:
  uint64_t state_;
};

// The grid places ticks in these sessions, and WriteInstruments writes the same sessions for the
// engine; the two must match.
const md::TradingTimeTable kBenchSessions{
    {{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}}, {{"21:00:00", "23:00:00"}}};

void WriteInstruments(const fs::path& directory, const std::vector<std::string>& symbols) {
  std::ofstream out(directory / "instruments.json");
  out << "[\n";
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    out << (i ? ",\n" : "") << R"({"symbol": ")" << symbols[i]
        << R"(", "ins_class": "FUTURE", "price_tick": 1, "volume_multiple": 10, "pre_open_interest": 100000,)"
        << R"( "trading_time": {"day": [["09:00:00", "10:15:00"], ["10:30:00", "11:30:00"], ["13:30:00", "15:00:00"]],)"
        << R"( "night": [["21:00:00", "23:00:00"]]}})";
  }
  out << "\n]\n";
}

// Ticks every 500 ms in the sessions of the trading dates [first, last];
// returns how many.
int64_t WriteTicks(const fs::path& path, uint64_t seed, int64_t first_ordinal, int64_t last_ordinal) {
  // Slots 500 ms apart across the sessions; TicksPerDay() slots are written per trading date.
  const market::SessionGrid grid(kBenchSessions, kSecond / 2);
  Noise noise(seed);
  std::ofstream out(path);
  out << "datetime,last_price,volume,amount,open_interest,bid_price1,bid_volume1,ask_price1,ask_volume1\n";
  // The price walks by one point per tick from a start in [3000, 3100).
  double price = 3000 + 100 * noise.Next();
  int64_t open_interest = 100000;
  for (int64_t ordinal = first_ordinal; ordinal <= last_ordinal; ++ordinal) {
    // Volume and amount are cumulative within a trading date and start again on each one.
    int64_t volume = 0;
    double amount = 0;
    for (int32_t slot = 0; slot < grid.TicksPerDay(); ++slot) {
      price += noise.Next() < 0.5 ? -1 : 1;
      const int64_t traded = 1 + static_cast<int64_t>(noise.Next() * 20);
      volume += traded;
      amount += price * 10 * static_cast<double>(traded);
      open_interest += noise.Next() < 0.5 ? -2 : 2;
      out << grid.SlotTime(ordinal, slot) << ',' << price << ',' << volume << ',' << amount << ',' << open_interest
          << ',' << price << ',' << 1 + static_cast<int>(noise.Next() * 50) << ',' << price + 1 << ','
          << 1 + static_cast<int>(noise.Next() * 50) << '\n';
    }
  }
  // The count is computed, not tallied: three dates give 3 × TicksPerDay() rows.
  return (last_ordinal - first_ordinal + 1) * grid.TicksPerDay();
}

// One-minute bars, one a minute, the newest ending at `end`.
void WriteBars(const fs::path& path, uint64_t seed, int64_t end) {
  Noise noise(seed);
  std::ofstream out(path);
  out << "datetime,open,high,low,close,volume,open_oi,close_oi\n";
  double close = 3000 + 100 * noise.Next();
  int64_t open_interest = 100000;
  // Counting down puts the oldest bar 10,000 minutes before `end` and the newest at end - 1
  // minute, written as epoch nanoseconds.
  for (int bar = kRecordedBars; bar > 0; --bar) {
    const double open = close;
    // The close moves by -4 to +4 points a bar.
    close = open + static_cast<int>(noise.Next() * 9) - 4;
    const int64_t close_oi = open_interest + static_cast<int64_t>(noise.Next() * 41) - 20;
    out << end - bar * kMinute << ',' << open << ',' << std::max(open, close) + 2 << ',' << std::min(open, close) - 2
        << ',' << close << ',' << 100 + static_cast<int>(noise.Next() * 900) << ',' << open_interest << ','
        << close_oi << '\n';
    // The next bar opens on this bar's closing open interest.
    open_interest = close_oi;
  }
}

class RecordedData {
 public:
  // The process id in the name keeps runs at the same time apart.
  RecordedData() : directory_(fs::temp_directory_path() / ("lxkit2_bench_market_" + std::to_string(::getpid()))) {
    fs::create_directories(directory_ / "tick");
  }
  ~RecordedData() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(directory_, ignored);
  }
  // A copy would remove the same directory a second time.
  RecordedData(const RecordedData&) = delete;
  RecordedData& operator=(const RecordedData&) = delete;

  const fs::path& Directory() const { return directory_; }

 private:
  fs::path directory_;
};

}  // namespace

int main(int argc, char** argv) {
  // An argument names the one source to run ("recorded" or "synthetic").
  const std::string only = argc > 1 ? argv[1] : "";
  bool ok = true;

  // With no argument both sources run.
  if (only.empty() || only == "recorded") {
    RecordedData data;
    std::vector<std::string> symbols;
    // "101".substr(1) is "01", so the symbols are SHFE.bench01 to SHFE.bench20.
    for (int i = 1; i <= kInstruments; ++i) symbols.push_back("SHFE.bench" + std::to_string(100 + i).substr(1));
    WriteInstruments(data.Directory(), symbols);
    // Trading dates Monday 2024-03-11 to Wednesday 2024-03-13, Friday's night first.
    const int64_t first_ordinal = market::TradingOrdinalOnOrAfter(market::LocalDayOf(At("2024-03-11 12:00:00")));
    // Recorded bars end at Friday 15:00, before the backtest starts at Friday 20:00, so all of
    // them are history.
    const int64_t history_end = At("2024-03-08 15:00:00");
    // Every tick lies inside the backtest.
    int64_t ticks_per_symbol = 0;
    // Every symbol spans the same three dates, so the last count stands for all; seeds differ per
    // symbol so their data differ.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      ticks_per_symbol =
          WriteTicks(data.Directory() / "tick" / (symbols[i] + ".csv"), i + 1, first_ordinal, first_ordinal + 2);
      fs::create_directories(data.Directory() / "kline" / symbols[i]);
      WriteBars(data.Directory() / "kline" / symbols[i] / "60.csv", i + 1, history_end);
    }
    // The window, Friday 20:00 to Wednesday 15:00, takes in Friday's night session as well as the
    // day sessions up to Wednesday's close.
    Scenario recorded{"recorded",
                      {},
                      symbols,
                      At("2024-03-08 20:00:00"),
                      At("2024-03-13 15:00:00"),
                      kRecordedBars,
                      [&](const std::string&, int64_t, int64_t) { return ticks_per_symbol; },
                      true};
    // The engine reads the written directory as a file market source.
    recorded.options.md_addresses = {{"file://" + data.Directory().string(), {}}};
    // Run is called first, so this source still runs after an earlier one missed its goal.
    ok = Run(recorded).ok && ok;
  }

  if (only.empty() || only == "synthetic") {
    // A second synthetic market over the same catalogue, used only to count the ticks the engine's
    // own market would produce in the window.
    market::SyntheticMarket reference(market::BuiltinProductCatalogue());
    Scenario synthetic{"synthetic",
                       {},
                       {"SHFE.rb2405", "SHFE.cu2405", "SHFE.au2406", "SHFE.ag2406", "SHFE.al2405",
                        "SHFE.zn2405", "SHFE.hc2405", "SHFE.ru2405", "INE.sc2405", "DCE.m2405",
                        "DCE.y2405", "DCE.i2405", "DCE.c2405", "DCE.p2405", "CZCE.SR405",
                        "CZCE.MA405", "CZCE.TA405", "CZCE.CF405", "CZCE.FG405", "SHFE.rb2410"},
                       At("2024-03-11 16:00:00"),
                       At("2024-03-12 15:00:00"),
                       200,
                       [&](const std::string& symbol, int64_t from, int64_t to) {
                         // Ticks in (from, to] are the difference of the tick indices at or before
                         // each end.
                         return *reference.IndexAtOrBefore(symbol, to) - *reference.IndexAtOrBefore(symbol, from);
                       },
                       false};
    ok = Run(synthetic).ok && ok;
  }
  // A missed goal gives 1; a failed setup command has already exited with 2.
  return ok ? 0 : 1;
}
