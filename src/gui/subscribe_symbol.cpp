/*
 * Records subscriptions in three keyed maps, one per kind, and every operation runs under the
 * registry's lock. Add inserts an entry only when its key is new, and only then appends it to
 * in_order_added_. The maps and the ordered list therefore hold the same entries, and a repeated
 * request changes nothing.
 */
#include "gui/subscribe_symbol.h"

namespace LxKit2 {
namespace {

// The duration comes first with no separator, so keys sort by the duration's decimal text. For
// example, key 300000000000A sorts before 60000000000A, and a quote of A has key -1A.
std::string EntryKey(int64_t dur_nano, const std::string& symbol) { return std::to_string(dur_nano) + symbol; }

int32_t TypeOfDuration(int64_t dur_nano) {
  if (dur_nano == -1) return SubscribeEntry::kQuote;
  if (dur_nano == 0) return SubscribeEntry::kTick;
  return SubscribeEntry::kKline;
}

}  // namespace

std::set<std::string> SubscribeSymbol::AddQuote(const std::string& symbol) {
  std::lock_guard lock(mutex_);
  Add(quotes_, EntryKey(-1, symbol), SubscribeEntry{SubscribeEntry::kQuote, symbol, -1});
  return QuoteSymbolsLocked();
}

void SubscribeSymbol::Add(EntryMap& map, std::string key, const SubscribeEntry& entry) {
  if (map.try_emplace(std::move(key), entry).second) in_order_added_.push_back(entry);
}

std::set<std::string> SubscribeSymbol::QuoteSymbols() const {
  std::lock_guard lock(mutex_);
  return QuoteSymbolsLocked();
}

std::set<std::string> SubscribeSymbol::QuoteSymbolsLocked() const {
  std::set<std::string> symbols;
  for (const auto& [key, entry] : quotes_) symbols.insert(entry.symbol);
  return symbols;
}

void SubscribeSymbol::AddTick(const std::string& symbol) {
  std::lock_guard lock(mutex_);
  Add(ticks_, EntryKey(0, symbol), SubscribeEntry{SubscribeEntry::kTick, symbol, 0});
}

std::vector<std::string> SubscribeSymbol::AddKline(const std::vector<std::string>& symbols, int64_t dur_nano) {
  std::lock_guard lock(mutex_);
  for (const std::string& symbol : symbols) {
    // The stored type comes from TypeOfDuration, so a K-line request with duration 0 or -1 is
    // typed as a tick or a quote, yet it is still kept in klines_.
    Add(klines_, EntryKey(dur_nano, symbol), SubscribeEntry{TypeOfDuration(dur_nano), symbol, dur_nano});
  }
  std::vector<std::string> all;
  all.reserve(klines_.size());
  for (const auto& [key, entry] : klines_) all.push_back(entry.symbol);
  return all;
}

std::vector<SubscribeEntry> SubscribeSymbol::CollectAll() const {
  std::lock_guard lock(mutex_);
  std::vector<SubscribeEntry> entries;
  entries.reserve(quotes_.size() + klines_.size() + ticks_.size());
  for (const EntryMap* map : {&quotes_, &klines_, &ticks_}) {
    for (const auto& [key, entry] : *map) entries.push_back(entry);
  }
  return entries;
}

std::vector<SubscribeEntry> SubscribeSymbol::InOrderAdded() const {
  std::lock_guard lock(mutex_);
  return in_order_added_;
}

}  // namespace LxKit2
