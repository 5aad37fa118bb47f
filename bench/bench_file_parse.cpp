// Reading recorded market data: rows per second of a tick file (a liquid
// future's trading dates, 27,000 ticks each with a five-level book) and of a
// one-minute bar file, from the files on disk to every row read through the
// file source, and the peak resident size of the process afterwards.
//
// Usage: bench_file_parse [trading dates, default 20]
// Goal: at least 1,000,000 tick rows/s end to end (the first look-up, which
// checks the whole file, and a walk over every tick), the rate the engine
// applies ticks at (bench_market), so that reading never holds a backtest
// back. Exits 1 when the goal is missed.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../engine/market/file_source.h"
#include "../engine/market/trading_calendar.h"
#include "gxlib/time.h"

namespace {

namespace fs = std::filesystem;
namespace market = gxlib::market;

constexpr double kTickRowsPerSecondGoal = 1'000'000;
constexpr int kTicksPerDate = 27'000;
constexpr int kBars = 100'000;
constexpr const char* kSymbol = "SHFE.rb2405";

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Weekdays from 2023-01-02 on, ticks every 500 ms from 09:00 on.
void WriteTicks(const fs::path& path, int dates) {
  std::ofstream out(path, std::ios::binary);
  out << "datetime,last_price,highest,lowest,volume,amount,open_interest";
  for (int level = 1; level <= 5; ++level) {
    out << ",bid_price" << level << ",bid_volume" << level << ",ask_price" << level << ",ask_volume" << level;
  }
  out << "\n";
  std::int64_t day = gxlib::StringToEpochNano("2023-01-02 09:00:00", nullptr, 8, 0);
  constexpr std::int64_t kDay = 86'400'000'000'000;
  char line[512];
  for (int written = 0; written < dates; day += kDay) {
    const std::int64_t weekday = (day / kDay + 4) % 7;  // 1970-01-01 was a Thursday
    if (weekday == 0 || weekday == 6) continue;
    ++written;
    const std::string date = market::FormatExchangeTime(day).substr(0, 10);
    double price = 3650;
    double high = price;
    double low = price;
    std::int64_t volume = 0;
    for (int tick = 0; tick < kTicksPerDate; ++tick) {
      price += (tick * 7919 % 5) - 2;
      high = price > high ? price : high;
      low = price < low ? price : low;
      volume += 1 + tick % 13;
      const int seconds = tick / 2;
      int length = std::snprintf(line, sizeof line, "%s %02d:%02d:%02d.%d,%.0f,%.0f,%.0f,%lld,%.2f,%lld", date.c_str(),
                                 9 + seconds / 3600, seconds / 60 % 60, seconds % 60, tick % 2 * 5, price, high, low,
                                 static_cast<long long>(volume), static_cast<double>(volume) * price * 10.0,
                                 static_cast<long long>(1'850'000 + tick % 977));
      for (int level = 0; level < 5; ++level) {
        length += std::snprintf(line + length, sizeof line - length, ",%.0f,%d,%.0f,%d", price - 1 - level,
                                10 + (tick + level) % 300, price + 1 + level, 12 + (tick * 3 + level) % 280);
      }
      out.write(line, length);
      out.put('\n');
    }
  }
}

void WriteBars(const fs::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "datetime,open,high,low,close,volume,open_oi,close_oi\n";
  std::int64_t start = gxlib::StringToEpochNano("2020-01-02 09:00:00", nullptr, 8, 0);
  double close = 3650;
  for (int bar = 0; bar < kBars; ++bar, start += 60'000'000'000) {
    const double open = close;
    close += (bar * 7919 % 7) - 3;
    out << market::FormatExchangeTime(start).substr(0, 19) << ',' << open << ',' << std::max(open, close) + 2 << ','
        << std::min(open, close) - 1 << ',' << close << ',' << 100 + bar % 400 << ',' << 1'850'000 + bar % 50 << ','
        << 1'850'000 + bar % 60 << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int dates = argc > 1 ? std::atoi(argv[1]) : 20;
  const fs::path directory = fs::temp_directory_path() / ("lxkit2_bench_files_" + std::to_string(::getpid()));
  fs::create_directories(directory / "tick");
  fs::create_directories(directory / "kline" / kSymbol);
  std::ofstream(directory / "instruments.json")
      << R"([{"symbol": "SHFE.rb2405", "ins_class": "FUTURE", "price_tick": 1, "volume_multiple": 10}])";
  WriteTicks(directory / "tick" / (std::string(kSymbol) + ".csv"), dates);
  WriteBars(directory / "kline" / kSymbol / "60.csv");
  const auto file_bytes = fs::file_size(directory / "tick" / (std::string(kSymbol) + ".csv"));

  market::FileMarketSource source(directory);
  auto started = std::chrono::steady_clock::now();
  const auto first = source.IndexAfter(kSymbol, 0);
  const double index_seconds = Seconds(started);
  auto reader = source.ReaderOf(kSymbol);
  std::int64_t rows = 0;
  double sum = 0;
  for (std::int64_t index = first.value_or(0);; ++index) {
    const market::MarketTick* tick = reader->TickAt(index);
    if (!tick) break;
    sum += tick->ask_price[4];
    ++rows;
  }
  const double tick_seconds = Seconds(started);

  started = std::chrono::steady_clock::now();
  const auto bars = source.Klines(kSymbol, 60).size();
  const double bar_seconds = Seconds(started);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  fs::remove_all(directory);

  const double tick_rate = static_cast<double>(rows) / tick_seconds;
  std::printf("ticks: %lld rows (%.0f MiB of text) in %.3f s (first look-up %.3f s): %.0f rows/s (goal %.0f)\n",
              static_cast<long long>(rows), static_cast<double>(file_bytes) / (1 << 20), tick_seconds, index_seconds,
              tick_rate, kTickRowsPerSecondGoal);
  std::printf("bars:  %zu rows in %.3f s: %.0f rows/s\n", bars, bar_seconds, static_cast<double>(bars) / bar_seconds);
  std::printf("peak resident size %.0f MiB (checksum %.0f)\n", static_cast<double>(usage.ru_maxrss) / 1024, sum);
  if (tick_rate < kTickRowsPerSecondGoal) {
    std::printf("MISSED: tick rows per second\n");
    return 1;
  }
  return 0;
}
