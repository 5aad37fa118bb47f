// The per-account queries: cached live views over the engine's records, and
// plain look-ups by record key. A view is made on the first query of its key
// and kept for the account's life, so a map handed out stays current.
#include <string>

#include "accounts/account_base.h"
#include "gxlib/store_views.h"

namespace LxKit2 {
namespace {

using gxlib::future::Account;
using gxlib::future::Order;
using gxlib::future::Position;
using gxlib::future::Trade;

// Returns the view cached under cache_key and builds it from the filter and key function only on
// first use; later calls ignore the ones passed in, so a cache key must always come with the same
// filter. The returned reference points into the std::map, whose elements stay put when other keys
// are inserted later.
template <class Record, class Filter, class KeyFunction>
const gxlib::NodeDbViewPtr<Record>& CachedView(std::map<std::string, gxlib::NodeDbViewPtr<Record>>& cache,
                                               const std::string& cache_key, gxlib::LxApi& engine,
                                               Filter filter, KeyFunction key_function) {
  auto found = cache.find(cache_key);
  if (found == cache.end()) {
    found = cache.emplace(cache_key, gxlib::CreateStoreView<Record>(engine, std::move(filter), std::move(key_function)))
                .first;
  }
  return found->second;
}

// Key abc and unit 2 give abc|2; unit 0 gives abc|0, the all-units view of orders and trades.
std::string UnitCacheKey(const std::string& key, int32_t unit) { return key + "|" + std::to_string(unit); }

// Orders and trades of every unit when no unit was resolved.
bool InUnitOrAll(int32_t unit, int32_t record_unit) { return unit == 0 || unit == record_unit; }

}  // namespace

LxBaseAccount::NodePtr<Account> LxBaseAccount::GetAccount(int32_t trading_unit) {
  // Throws std::invalid_argument before any view or record is touched.
  const int32_t unit = ResolveTradingUnit(trading_unit);
  // Only the CNY funds record is looked for; its store key also serves as the view's cache key.
  const std::string record_key = Account::MakeKey(key_, unit, "CNY");
  const auto& view = CachedView(
      account_views_, record_key, *RequireEngine(),
      [key = key_, unit](const std::shared_ptr<const Account>& record) {
        // The filter admits every currency of this account and unit, so the view can hold records
        // besides the CNY one.
        return record->user_key.str() == key && record->unit_id == unit;
      },
      nullptr);
  // Searched by the store key record_key, since no key function was given to the view.
  if (const auto found = view->KeyMap().find(record_key); found != view->KeyMap().end()) return found->second;
  // No funds record of the unit yet (the view may hold other currencies'):
  // an empty one, which the engine's own replaces later.
  auto record = std::make_shared<Account>();
  record->user_key = key_;
  record->user_id = key_;
  record->currency = "CNY";
  record->unit_id = unit;
  // ReplaceIntoStore takes the store mutex while writing, as the web GUI thread reads the store
  // under it.
  return ReplaceIntoStore<Account>(std::move(record));
}

const LxBaseAccount::KeyMap<Order>& LxBaseAccount::GetOrders(int32_t trading_unit) {
  const int32_t unit = ResolveTradingUnit(trading_unit);
  // With unit 0 one view gathers this account's orders of every unit, keyed by order id.
  return CachedView(
             order_views_, UnitCacheKey(key_, unit), *RequireEngine(),
             [key = key_, unit](const std::shared_ptr<const Order>& record) {
               return record->user_key.str() == key && InUnitOrAll(unit, record->unit_id);
             },
             [](const std::shared_ptr<const Order>& record) { return record->order_id; })
      ->KeyMap();
}

const LxBaseAccount::KeyMap<Trade>& LxBaseAccount::GetTrades(int32_t trading_unit) {
  const int32_t unit = ResolveTradingUnit(trading_unit);
  // Same scheme as orders, keyed by the exchange's trade id.
  return CachedView(
             trade_views_, UnitCacheKey(key_, unit), *RequireEngine(),
             [key = key_, unit](const std::shared_ptr<const Trade>& record) {
               return record->user_key.str() == key && InUnitOrAll(unit, record->unit_id);
             },
             [](const std::shared_ptr<const Trade>& record) { return record->exchange_trade_id; })
      ->KeyMap();
}

const LxBaseAccount::KeyMap<Position>& LxBaseAccount::GetPositions(int32_t trading_unit) {
  const int32_t unit = ResolveTradingUnit(trading_unit);
  // Unlike orders and trades, unit 0 here admits only records whose unit_id is 0, not every unit.
  return CachedView(
             position_views_, UnitCacheKey(key_, unit), *RequireEngine(),
             [key = key_, unit](const std::shared_ptr<const Position>& record) {
               return record->unit_id == unit && record->user_key.str() == key;
             },
             [](const std::shared_ptr<const Position>& record) { return record->Symbol(); })
      ->KeyMap();
}

LxBaseAccount::NodePtr<Position> LxBaseAccount::GetPosition(const std::string& symbol, int32_t trading_unit) {
  const int32_t unit = ResolveTradingUnit(trading_unit);
  // The store key of the single position is its cache key, so each symbol of a unit gets its own
  // view in position_views_.
  const std::string record_key = Position::MakeKey(key_, unit, symbol);
  const auto& view = CachedView(
      position_views_, record_key, *RequireEngine(),
      [key = key_, unit, symbol](const std::shared_ptr<const Position>& record) {
        return record->unit_id == unit && record->user_key.str() == key && record->Symbol() == symbol;
      },
      nullptr);
  if (const auto found = view->KeyMap().find(record_key); found != view->KeyMap().end()) return found->second;
  // No record yet: an empty position for the symbol is written, so callers never receive null.
  return ReplaceIntoStore<Position>(std::make_shared<Position>(MakeEmptyPosition(symbol, unit)));
}

Position LxBaseAccount::MakeEmptyPosition(const std::string& symbol, int32_t trading_unit) const {
  Position position;
  position.user_key = key_;
  position.user_id = key_;
  position.unit_id = trading_unit;
  // The symbol is split into exchange and instrument ids as SplitSymbol defines them.
  const gxlib::SymbolParts parts = gxlib::SplitSymbol(symbol);
  position.exchange_id = parts.exchange_id;
  position.instrument_id = parts.instrument_id;
  // When the store holds the instrument's market record, the position links to it and its key;
  // otherwise both stay empty.
  if (auto instrument = RequireStore().FindNode<gxlib::md::Instrument>(symbol)) {
    position.instrument_key = instrument->key;
    position.instrument = std::move(instrument);
  }
  return position;
}

LxBaseAccount::NodePtr<Trade> LxBaseAccount::GetTrade(const std::string& trade_id) const {
  // A direct store look-up with no view and no write: null when the record is absent.
  return RequireStore().FindNode<Trade>(Trade::MakeKey(key_, trade_id));
}

LxBaseAccount::NodePtr<gxlib::security::Account> LxBaseAccount::GetSecurityAccount() const {
  // Only this account's CNY securities funds record.
  return RequireStore().FindNode<gxlib::security::Account>(gxlib::security::Account::MakeKey(key_, "CNY"));
}

LxBaseAccount::NodePtr<gxlib::security::Order> LxBaseAccount::GetSecurityOrder(const std::string& order_id) const {
  return RequireStore().FindNode<gxlib::security::Order>(gxlib::security::Order::MakeKey(key_, order_id));
}

LxBaseAccount::NodePtr<gxlib::security::Position> LxBaseAccount::GetSecurityPosition(
    const std::string& symbol) const {
  return RequireStore().FindNode<gxlib::security::Position>(gxlib::security::Position::MakeKey(key_, symbol));
}

LxBaseAccount::NodePtr<gxlib::security::Trade> LxBaseAccount::GetSecurityTrade(
    const std::string& key_or_trade_id) const {
  // The engine keys a trade by its account and its id, while a strategy
  // holds the id it read from the trade: both must find it.
  const gxlib::MainNodeDb& store = RequireStore();
  // First tried as a full record key, which can name any account's trade; only when that misses is
  // it read as a trade id of this account.
  if (auto node = store.FindNode<gxlib::security::Trade>(key_or_trade_id)) return node;
  return store.FindNode<gxlib::security::Trade>(gxlib::security::Trade::MakeKey(key_, key_or_trade_id));
}

const LxBaseAccount::KeyMap<gxlib::security::Position>& LxBaseAccount::GetSecurityPositions() const {
  // The first replica's own table, holding every account's records, not a view filtered to this
  // account.
  return RequireStore().FirstReplica().Table<gxlib::security::Position>();
}

const LxBaseAccount::KeyMap<gxlib::security::Order>& LxBaseAccount::GetSecurityOrders() const {
  return RequireStore().FirstReplica().Table<gxlib::security::Order>();
}

const LxBaseAccount::KeyMap<gxlib::security::Trade>& LxBaseAccount::GetSecurityTrades() const {
  return RequireStore().FirstReplica().Table<gxlib::security::Trade>();
}

}  // namespace LxKit2
