#pragma once
// SubscribeSymbol: every market-data subscription the strategy asked for
// during the life of one API object (quotes, K-line series, tick series).
// It only records; the quote requests read it back so that each quote
// command names every quoted symbol, and the web GUI lists its entries.
// Entries are never taken away.
//
// Additions run on the Python thread, collections also on the web GUI's poll
// thread, so every operation takes the registry's lock.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace LxKit2 {

struct SubscribeEntry {
  static constexpr int32_t kQuote = 0;
  static constexpr int32_t kKline = 1;
  static constexpr int32_t kTick = 2;

  int32_t type = kQuote;
  std::string symbol;
  int64_t dur_nano = -1;  // -1 quote, 0 ticks, else the bar duration in ns

  friend bool operator==(const SubscribeEntry&, const SubscribeEntry&) = default;
};

class SubscribeSymbol {
 public:
  // Records a quote of `symbol` once; the quoted symbols afterwards.
  std::set<std::string> AddQuote(const std::string& symbol);
  // The distinct symbols of every quote subscription, byte-wise ascending.
  std::set<std::string> QuoteSymbols() const;
  void AddTick(const std::string& symbol);
  // Records each symbol at `dur_nano` once; the symbol of every K-line
  // entry in key order (a symbol kept at two durations comes twice).
  std::vector<std::string> AddKline(const std::vector<std::string>& symbols, int64_t dur_nano);
  // Quotes, then K-lines, then ticks, each in key order.
  std::vector<SubscribeEntry> CollectAll() const;
  // Every entry in the order it was first asked for. The page's list is
  // sent as patches that never take a member away: with this order a new
  // entry only ever adds an element at the end, whereas in key order it
  // would take the place of another, which kept the old entry's members.
  std::vector<SubscribeEntry> InOrderAdded() const;

 private:
  // Keys are decimal(dur_nano) followed by the symbol; std::string orders
  // them byte-wise.
  using EntryMap = std::map<std::string, SubscribeEntry>;

  std::set<std::string> QuoteSymbolsLocked() const;
  void Add(EntryMap& map, std::string key, const SubscribeEntry& entry);

  mutable std::mutex mutex_;
  EntryMap quotes_;
  EntryMap klines_;
  EntryMap ticks_;
  std::vector<SubscribeEntry> in_order_added_;
};

}  // namespace LxKit2
