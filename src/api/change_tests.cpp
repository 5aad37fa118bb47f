/*
 * Change-test lookups read the API object's maps of quote views, accounts and series directly. A
 * process-wide counter tells callers when a series they found by key may no longer be the one the
 * tables give.
 */
#include "api/change_tests.h"

#include <atomic>

#include "market/kline_serial.h"
#include "market/tick_serial.h"

namespace LxKit2 {
namespace {

// An API object may go away on another thread than the one that tests.
std::atomic<std::uint64_t> series_tables_version{0};

}  // namespace

// The acquire load pairs with the increment below, so a caller that sees the new number also sees
// the table changes made before it.
std::uint64_t SeriesTablesVersion() { return series_tables_version.load(std::memory_order_acquire); }

void SeriesTablesChanged() { series_tables_version.fetch_add(1, std::memory_order_acq_rel); }

bool QuoteViewChanged(const LxPythonApi& api, const std::string& symbol) {
  const auto found = api.quote_views.find(symbol);
  // A missing entry, a null view and an empty LastChanged all give false.
  return found != api.quote_views.end() && found->second && !found->second->LastChanged().empty();
}

LxBaseAccount* FindAccountByKey(const LxPythonApi& api, const std::string& user_key) {
  const auto found = api.accounts.find(user_key);
  return found == api.accounts.end() ? nullptr : found->second.get();
}

int32_t UnitForChangeTest(const LxBaseAccount& account, int32_t record_unit) {
  // For example, an account whose default unit is 0 tests unit 0, whatever unit the record
  // carries.
  return account.GetTradingUnit().unit != 0 ? record_unit : 0;
}

const TickSerial* LongestTickSerial(const LxPythonApi& api, const std::string& symbol) {
  const auto by_symbol = api.tick_series.find(symbol);
  if (by_symbol == api.tick_series.end()) return nullptr;
  // Longest first; an entry whose construction failed holds nothing.
  for (auto it = by_symbol->second.rbegin(); it != by_symbol->second.rend(); ++it) {
    if (it->second) return it->second.get();
  }
  return nullptr;
}

const KlineSerial* LongestKlineSerial(const LxPythonApi& api, const std::string& symbol, int64_t duration_ns) {
  const auto by_symbol = api.kline_series.find(symbol);
  if (by_symbol == api.kline_series.end()) return nullptr;
  const auto by_duration = by_symbol->second.find(duration_ns);
  if (by_duration == by_symbol->second.end()) return nullptr;
  // Same reverse walk as for ticks, within the one duration; a series of another duration is never
  // used in its place.
  for (auto it = by_duration->second.rbegin(); it != by_duration->second.rend(); ++it) {
    if (it->second) return it->second.get();
  }
  return nullptr;
}

}  // namespace LxKit2
