// Replace-and-round throughput of the record store: records replaced per
// second through one table watched by three views (one with a per-round
// callback), and heap allocations per replace. Then the cost of a round in
// which only a handful of records change, as in a bar-stepped backtest: one
// quote written four times, a chart row, a position and the funds, among a
// table of hundreds of quiet keys. Last, the cost of one replace of a key
// that a writer replaces over and over (a subscribed quote), watched by the
// view of that key alone.
//
// Goal: at least 1,000,000 replaces per second on one core, and no allocation
// beyond the change-log entry for a key that already exists.
// The counting operator new below pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "foundation/node_db.h"

namespace {

std::atomic<long long> allocation_count{0};

struct Tick {
  std::string symbol;
  double last_price = 0;
  long long volume = 0;
  static std::string GetKey(const Tick& tick) { return tick.symbol; }
};
using BenchDb = gxlib::NodeDb<gxlib::RecordTypeList<Tick>>;

}  // namespace

void* operator new(std::size_t size) {
  ++allocation_count;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

// Nanoseconds per round of a store where few of many keys change per round.
double FewChangesRoundNanoseconds() {
  constexpr int kQuietKeys = 20;
  constexpr int kRounds = 1000000;
  BenchDb db;
  auto all = db.CreateView<Tick>();
  auto quotes = db.CreateView<Tick>([](const auto& tick) { return tick->symbol[0] == 'q'; });
  long long callback_calls = 0;
  quotes->SetCallback("bench", [&](const auto&, bool) { ++callback_calls; });
  for (int i = 0; i < kQuietKeys; ++i) {
    db.ReplaceRecord<Tick>(std::make_shared<const Tick>(Tick{"z" + std::to_string(i), 0, 0}));
  }
  // Two versions of each changing key, written in turn, as a writer that
  // recycles its records would hand them over.
  const std::vector<std::string> changing = {"quote", "kline", "position", "funds"};
  std::vector<std::shared_ptr<const Tick>> versions;
  for (const auto& key : changing) {
    for (int v = 0; v < 2; ++v) {
      versions.push_back(std::make_shared<const Tick>(Tick{key, 1.0 + v, v}));
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    const int v = round % 2;
    for (int step = 0; step < 4; ++step) {
      db.ReplaceRecordWithKey<Tick>(versions[static_cast<std::size_t>(v)], changing[0]);
    }
    for (std::size_t k = 1; k < changing.size(); ++k) {
      db.ReplaceRecordWithKey<Tick>(versions[2 * k + static_cast<std::size_t>(v)], changing[k]);
    }
    db.CommitRound();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  (void)callback_calls;
  return seconds * 1e9 / kRounds;
}

// Nanoseconds per replace of one key, written again and again in a table of
// quiet keys and watched by a view of that key, as a quote is by its
// subscriber; a round ends after every four replaces (a bar's open, high,
// low and close).
double OneKeyReplaceNanoseconds() {
  constexpr int kQuietKeys = 50;
  constexpr int kReplaces = 4000000;
  BenchDb db;
  const std::string key = "SHFE.rb2405";
  auto quote = db.CreateView<Tick>([&key](const auto& tick) { return tick->symbol == key; });
  for (int i = 0; i < kQuietKeys; ++i) {
    db.ReplaceRecord<Tick>(std::make_shared<const Tick>(Tick{"SHFE.zz" + std::to_string(2400 + i), 0, 0}));
  }
  std::vector<std::shared_ptr<const Tick>> versions;
  for (int v = 0; v < 4; ++v) {
    versions.push_back(std::make_shared<const Tick>(Tick{key, 3500.0 + v, v}));
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReplaces; ++i) {
    db.ReplaceRecordWithKey<Tick>(versions[static_cast<std::size_t>(i % 4)], key);
    if (i % 4 == 3) {
      db.CommitRound();
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds * 1e9 / kReplaces;
}

int main() {
  constexpr int kSymbols = 200;
  constexpr int kReplacesPerRound = 100;
  constexpr int kRounds = 20000;

  BenchDb db;
  auto all = db.CreateView<Tick>();
  auto even = db.CreateView<Tick>([](const auto& tick) { return tick->volume % 2 == 0; });
  auto keyed = db.CreateView<Tick>(nullptr, [](const auto& tick) { return tick->symbol; });
  long long callback_calls = 0;
  all->SetCallback("bench", [&](const auto&, bool) { ++callback_calls; });

  // Records are made up front: building a record is the writer's cost, not the store's.
  std::vector<std::shared_ptr<const Tick>> records;
  records.reserve(kSymbols * 4);
  for (int i = 0; i < kSymbols * 4; ++i) {
    records.push_back(std::make_shared<const Tick>(
        Tick{"SHFE.rb" + std::to_string(2400 + i % kSymbols), 3500.0 + i, static_cast<long long>(i)}));
  }
  for (int i = 0; i < kSymbols; ++i) {
    db.ReplaceRecord<Tick>(records[i]);
  }
  // Warm the recycled set nodes and the round scratch space.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < kReplacesPerRound; ++i) {
      db.ReplaceRecord<Tick>(records[(round * kReplacesPerRound + i) % records.size()]);
    }
    db.CommitRound();
  }

  const long long allocations_before = allocation_count.load();
  const auto start = std::chrono::steady_clock::now();
  std::size_t next = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kReplacesPerRound; ++i) {
      db.ReplaceRecord<Tick>(records[next]);
      next = next + 1 == records.size() ? 0 : next + 1;
    }
    db.CommitRound();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long allocations = allocation_count.load() - allocations_before;
  const double replaces = static_cast<double>(kRounds) * kReplacesPerRound;

  const double per_second = replaces / seconds;
  const double allocations_per_replace = static_cast<double>(allocations) / replaces;
  std::printf("record store: %.0f replaces/s, %.3f allocations per replace, %lld round callbacks\n", per_second,
              allocations_per_replace, callback_calls);
  const bool fast_enough = per_second >= 1e6;
  const bool lean_enough = allocations_per_replace <= 1.0 + 1e-9;
  std::printf("goal 1e6 replaces/s: %s; goal <= 1 allocation per replace: %s\n", fast_enough ? "met" : "MISSED",
              lean_enough ? "met" : "MISSED");
  std::printf("few changes per round (7 replaces of 4 keys among 24): %.0f ns per round\n",
              FewChangesRoundNanoseconds());
  std::printf("one key replaced over and over, watched by its own view: %.1f ns per replace\n",
              OneKeyReplaceNanoseconds());
  (void)even;
  (void)keyed;
  return fast_enough && lean_enough ? 0 : 1;
}
