/*
 * Keeps securities paper accounts in an SQLite store and rebuilds them from it. Save writes a
 * desk's header, funds figures, holdings, orders and trades in one transaction. Load and Read
 * rebuild a desk from the same tables and pass the stored orders and trades to the node store.
 * Restore discards a desk's unsaved step: it reads a fresh desk from disk and corrects the node
 * store to match. Figures are kept one row per named field, driven by the member tables below, so
 * writing and reading share one list. saved_days_ holds, per account key, the trading day last
 * saved or read.
 */
#include "securities_paper_book.h"

#include <set>
#include <utility>
#include <vector>

#include "securities_account_desk.h"

namespace gxlib::securities_counter {
namespace {

using sqlite::Statement;

// The amounts of the account's funds record kept on disk, by name.
struct AccountAmount {
  // The name is the key of the figure row on disk. A row whose name matches no entry is skipped on
  // reading, and the member then keeps its default.
  const char* name;
  double security::Account::*member;
};
constexpr AccountAmount kAccountAmounts[] = {
    {"available", &security::Account::available},
    {"available_his", &security::Account::available_his},
    {"buy_frozen_balance", &security::Account::buy_frozen_balance},
    {"buy_frozen_fee", &security::Account::buy_frozen_fee},
    {"buy_balance_today", &security::Account::buy_balance_today},
    {"buy_fee_today", &security::Account::buy_fee_today},
    {"sell_balance_today", &security::Account::sell_balance_today},
    {"sell_fee_today", &security::Account::sell_fee_today},
    {"deposit", &security::Account::deposit},
    {"withdraw", &security::Account::withdraw},
    {"drawable", &security::Account::drawable},
    {"market_value", &security::Account::market_value},
    {"asset", &security::Account::asset},
    {"asset_his", &security::Account::asset_his},
    {"dividend_balance_today", &security::Account::dividend_balance_today},
    {"cost", &security::Account::cost},
    {"hold_profit", &security::Account::hold_profit},
    {"float_profit_today", &security::Account::float_profit_today},
    {"real_profit_today", &security::Account::real_profit_today},
    {"profit_today", &security::Account::profit_today},
    {"profit_rate_today", &security::Account::profit_rate_today},
};

struct PositionAmount {
  const char* name;
  double security::Position::*member;
};
// Both Save and ReadStored walk this table, so a position amount added here is written and read
// back with no other change.
constexpr PositionAmount kPositionAmounts[] = {
    {"last_price", &security::Position::last_price},
    {"buy_balance_today", &security::Position::buy_balance_today},
    {"buy_fee_today", &security::Position::buy_fee_today},
    {"sell_balance_today", &security::Position::sell_balance_today},
    {"sell_fee_today", &security::Position::sell_fee_today},
    {"devidend_balance_today", &security::Position::devidend_balance_today},
    {"buy_balance_his", &security::Position::buy_balance_his},
    {"buy_fee_his", &security::Position::buy_fee_his},
    {"sell_balance_his", &security::Position::sell_balance_his},
    {"sell_fee_his", &security::Position::sell_fee_his},
    {"cost_his", &security::Position::cost_his},
    {"cost", &security::Position::cost},
    {"market_value_his", &security::Position::market_value_his},
    {"market_value", &security::Position::market_value},
    {"float_profit_today", &security::Position::float_profit_today},
    {"real_profit_today", &security::Position::real_profit_today},
    {"profit_today", &security::Position::profit_today},
    {"profit_rate_today", &security::Position::profit_rate_today},
    {"hold_profit", &security::Position::hold_profit},
    {"real_profit_total", &security::Position::real_profit_total},
    {"real_profit_total_his", &security::Position::real_profit_total_his},
    {"profit_total", &security::Position::profit_total},
    {"profit_rate_total", &security::Position::profit_rate_total},
};

struct PositionVolume {
  const char* name;
  int32_t security::Position::*member;
};
// Volumes share the figures table with the amounts: they are stored as doubles and cast back to
// int32_t on reading.
constexpr PositionVolume kPositionVolumes[] = {
    {"volume_his", &security::Position::volume_his},
    {"volume", &security::Position::volume},
    {"buy_volume_today", &security::Position::buy_volume_today},
    {"sell_volume_today", &security::Position::sell_volume_today},
    {"shared_volume_today", &security::Position::shared_volume_today},
    {"buy_volume_his", &security::Position::buy_volume_his},
    {"sell_volume_his", &security::Position::sell_volume_his},
};

// The frozen sell volume belongs to the ledger's Holding, not to Position, so it is stored as its
// own field under the holding's symbol.
constexpr const char* kFrozenSellVolume = "frozen_sell_volume";

// The column order here fixes the bind positions 1 to 19 used by BindOrder and the column indexes
// read back in ReadStored.
constexpr const char* kInsertOrder =
    "INSERT OR REPLACE INTO securities_orders (account_key, order_id, user_id, exchange_id, instrument_id, "
    "direction, volume_orign, price_type, limit_price, insert_date_time, status, volume_left, status_msg, alive, "
    "freeze_price, frozen_balance, frozen_fee, frozen_volume, arriving) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Orders that are no longer alive are bound with alive 0 and zero freeze figures; only alive
// orders carry their frozen amounts to disk.
void BindOrder(Statement& row, const std::string& key, const security::Order& record, bool alive,
               double freeze_price, double frozen_balance, double frozen_fee, int32_t frozen_volume, bool arriving) {
  row.Bind(1, key).Bind(2, record.order_id).Bind(3, record.UserID()).Bind(4, record.ExchangeID());
  row.Bind(5, record.InstrumentID()).Bind(6, int64_t{record.direction}).Bind(7, int64_t{record.volume_orign});
  row.Bind(8, int64_t{record.price_type}).Bind(9, record.limit_price).Bind(10, record.insert_date_time);
  row.Bind(11, int64_t{record.status}).Bind(12, int64_t{record.volume_left}).Bind(13, record.status_msg);
  row.Bind(14, int64_t{alive}).Bind(15, freeze_price).Bind(16, frozen_balance).Bind(17, frozen_fee);
  row.Bind(18, int64_t{frozen_volume}).Bind(19, int64_t{arriving});
  row.Run();
}

}  // namespace

SecuritiesPaperBook::SecuritiesPaperBook(std::shared_ptr<paper::PaperAccountStore> store)
    : store_(std::move(store)) {}

// Claim and Release act on the account key under the "securities" category of the shared store.
void SecuritiesPaperBook::Claim(const std::string& key) { store_->Claim("securities", key); }

void SecuritiesPaperBook::Release(const std::string& key) { store_->Release("securities", key); }

// Skips the save only when this key was saved or read for the same trading day and no order or
// trade has been noted since. A new day, or any noted record, forces a full Save.
void SecuritiesPaperBook::SaveIfChanged(SecuritiesAccountDesk& desk) {
  const auto saved = saved_days_.find(desk.key_);
  if (saved != saved_days_.end() && saved->second == desk.trading_day_.date && desk.noted_orders_.empty() &&
      desk.noted_trades_.empty()) {
    return;
  }
  Save(desk);
}

// The header row is replaced, and the figure and position rows of the account are deleted and
// written again in full. Orders and trades are only upserted: the noted dead orders, every alive
// order, and the noted trades.
void SecuritiesPaperBook::Save(SecuritiesAccountDesk& desk) {
  sqlite::Database& file = store_->Db();
  const std::string& key = desk.key_;
  const SecuritiesLedger& ledger = desk.ledger_;
  sqlite::Transaction transaction(file);
  Statement head(file,
                 "INSERT OR REPLACE INTO securities_accounts (account_key, user_id, trading_day, settlement_ns, "
                 "order_number, trade_number) VALUES (?,?,?,?,?,?)");
  head.Bind(1, key).Bind(2, desk.user_id_).Bind(3, int64_t{desk.trading_day_.date});
  head.Bind(4, desk.trading_day_.settlement_ns).Bind(5, desk.order_number_).Bind(6, desk.trade_number_);
  head.Run();
  // Deleting first makes a holding that has left the ledger disappear from disk as well.
  Statement(file, "DELETE FROM securities_figures WHERE account_key = ?").Bind(1, key).Run();
  Statement(file, "DELETE FROM securities_positions WHERE account_key = ?").Bind(1, key).Run();
  Statement figure(file, "INSERT INTO securities_figures (account_key, symbol, field, value) VALUES (?,?,?,?)");
  const auto write_figure = [&](std::string_view symbol, const char* field, double value) {
    figure.Bind(1, key).Bind(2, symbol).Bind(3, std::string_view(field)).Bind(4, value);
    figure.Run();
  };
  // Account figures use the empty symbol, which ReadStored takes to mean the account rather than a
  // holding.
  for (const AccountAmount& amount : kAccountAmounts) write_figure("", amount.name, ledger.account_.*amount.member);
  Statement position_row(file,
                         "INSERT INTO securities_positions (account_key, symbol, exchange_id, instrument_id, "
                         "create_date) VALUES (?,?,?,?,?)");
  for (const auto& [symbol, holding] : ledger.holdings_) {
    const security::Position& position = holding.position;
    position_row.Bind(1, key).Bind(2, symbol).Bind(3, position.ExchangeID()).Bind(4, position.InstrumentID());
    position_row.Bind(5, position.create_date);
    position_row.Run();
    for (const PositionAmount& amount : kPositionAmounts) write_figure(symbol, amount.name, position.*amount.member);
    for (const PositionVolume& volume : kPositionVolumes) {
      write_figure(symbol, volume.name, static_cast<double>(position.*volume.member));
    }
    write_figure(symbol, kFrozenSellVolume, static_cast<double>(holding.frozen_sell_volume));
  }

  Statement order_row(file, kInsertOrder);
  // Noted orders that are still alive are skipped here, because the loop below writes every alive
  // order with its current frozen amounts.
  for (const auto& record : desk.noted_orders_) {
    if (!desk.alive_orders_.contains(record->order_id)) {
      BindOrder(order_row, key, *record, false, 0.0, 0.0, 0.0, 0, false);
    }
  }
  // Alive orders change what they hold frozen with every fill.
  for (const auto& [order_id, order] : desk.alive_orders_) {
    BindOrder(order_row, key, order.record, true, order.freeze_price, order.frozen_balance, order.frozen_fee,
              order.frozen_volume, order.arriving);
  }
  Statement trade_row(file,
                      "INSERT OR REPLACE INTO securities_trades (account_key, trade_id, user_id, exchange_id, "
                      "instrument_id, order_id, exchange_trade_id, direction, volume, price, fee, trade_date_time) "
                      "VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
  for (const auto& trade : desk.noted_trades_) {
    trade_row.Bind(1, key).Bind(2, trade->trade_id).Bind(3, trade->UserID()).Bind(4, trade->ExchangeID());
    trade_row.Bind(5, trade->InstrumentID()).Bind(6, trade->order_id).Bind(7, trade->exchange_trade_id);
    trade_row.Bind(8, int64_t{trade->direction}).Bind(9, int64_t{trade->volume}).Bind(10, trade->price);
    trade_row.Bind(11, trade->fee).Bind(12, trade->trade_date_time);
    trade_row.Run();
  }
  transaction.Commit();
  // Only what was committed is forgotten.
  desk.noted_orders_.clear();
  desk.noted_trades_.clear();
  // Recording the day lets SaveIfChanged skip later calls until something is noted or the day
  // changes.
  saved_days_[key] = desk.trading_day_.date;
}

// Runs the store's login preparation for this key and clock without reading the account.
void SecuritiesPaperBook::CheckClock(const std::string& key, const counter::TradingDay& clock) {
  store_->PrepareLogin("securities_accounts", key, clock);
}

// Orders and trades reach the node store only after the whole read has succeeded. Returns false
// when the store holds no header for the key.
bool SecuritiesPaperBook::Load(SecuritiesAccountDesk& desk, MainNodeDb& db, const counter::TradingDay& clock) {
  store_->PrepareLogin("securities_accounts", desk.key_, clock);
  StoredRecords records;
  if (!Read(desk, records)) return false;
  for (auto& record : records.orders) db.ReplaceRecord(std::move(record));
  for (auto& trade : records.trades) db.ReplaceRecord(std::move(trade));
  return true;
}

// Marks the desk as noting records before reading. A damage error from SQLite becomes the store's
// Damaged error; any other SQLite error is rethrown unchanged.
bool SecuritiesPaperBook::Read(SecuritiesAccountDesk& desk, StoredRecords& records) {
  desk.notes_records_ = true;
  try {
    return ReadStored(desk, records);
  } catch (const sqlite::SqliteError& error) {
    if (!error.IsDamage()) throw;
    throw store_->Damaged(error.Reason());
  }
}

bool SecuritiesPaperBook::ReadStored(SecuritiesAccountDesk& desk, StoredRecords& records) {
  sqlite::Database& file = store_->Db();
  const std::string key = desk.key_;
  Statement head(file,
                 "SELECT user_id, trading_day, settlement_ns, order_number, trade_number FROM securities_accounts "
                 "WHERE account_key = ?");
  head.Bind(1, key);
  // No header row means no stored account: false is returned and the desk keeps its constructed
  // state.
  if (!head.Step()) return false;
  desk.user_id_ = head.Text(0);
  desk.trading_day_.date = static_cast<int32_t>(head.Integer(1));
  desk.trading_day_.settlement_ns = head.Integer(2);
  desk.order_number_ = head.Integer(3);
  desk.trade_number_ = head.Integer(4);

  SecuritiesLedger& ledger = desk.ledger_;
  ledger.account_.user_id = desk.user_id_;
  Statement positions(file,
                      "SELECT symbol, exchange_id, instrument_id, create_date FROM securities_positions "
                      "WHERE account_key = ?");
  positions.Bind(1, key);
  while (positions.Step()) {
    // Position rows are read before figures; operator[] creates each holding, and figures later
    // fill it in.
    SecuritiesLedger::Holding& holding = ledger.holdings_[positions.Text(0)];
    holding.position.user_key = key;
    holding.position.user_id = desk.user_id_;
    holding.position.exchange_id = positions.Text(1);
    holding.position.instrument_id = positions.Text(2);
    holding.position.create_date = positions.Text(3);
    holding.changed = true;
  }
  Statement figures(file, "SELECT symbol, field, value FROM securities_figures WHERE account_key = ?");
  figures.Bind(1, key);
  while (figures.Step()) {
    const std::string symbol = figures.Text(0);
    const std::string field = figures.Text(1);
    const double value = figures.Double(2);
    // The empty symbol marks an account figure; see Save.
    if (symbol.empty()) {
      for (const AccountAmount& amount : kAccountAmounts) {
        if (field == amount.name) ledger.account_.*amount.member = value;
      }
      continue;
    }
    const auto held = ledger.holdings_.find(symbol);
    // Figures of a symbol without a position row are ignored.
    if (held == ledger.holdings_.end()) continue;
    SecuritiesLedger::Holding& holding = held->second;
    for (const PositionAmount& amount : kPositionAmounts) {
      if (field == amount.name) holding.position.*amount.member = value;
    }
    for (const PositionVolume& volume : kPositionVolumes) {
      if (field == volume.name) holding.position.*volume.member = static_cast<int32_t>(value);
    }
    if (field == kFrozenSellVolume) holding.frozen_sell_volume = static_cast<int32_t>(value);
  }
  // Set so that the next Publish writes the funds record read from disk.
  ledger.account_changed_ = true;

  Statement orders(file,
                   "SELECT order_id, user_id, exchange_id, instrument_id, direction, volume_orign, price_type, "
                   "limit_price, insert_date_time, status, volume_left, status_msg, alive, freeze_price, "
                   "frozen_balance, frozen_fee, frozen_volume, arriving FROM securities_orders WHERE account_key = ?");
  orders.Bind(1, key);
  while (orders.Step()) {
    security::Order record;
    record.user_key = key;
    record.order_id = orders.Text(0);
    record.user_id = orders.Text(1);
    record.exchange_id = orders.Text(2);
    record.instrument_id = orders.Text(3);
    record.direction = static_cast<int32_t>(orders.Integer(4));
    record.volume_orign = static_cast<int32_t>(orders.Integer(5));
    record.price_type = static_cast<int32_t>(orders.Integer(6));
    record.limit_price = orders.Double(7);
    record.insert_date_time = orders.Integer(8);
    record.status = static_cast<int32_t>(orders.Integer(9));
    record.volume_left = static_cast<int32_t>(orders.Integer(10));
    record.status_msg = orders.Text(11);
    // Every stored order becomes a record for the node store, alive or not.
    records.orders.push_back(std::make_shared<const security::Order>(record));
    // Only orders stored as alive are rebuilt with their freeze price, frozen amounts and arriving
    // flag.
    if (orders.Integer(12) == 0) continue;
    SecuritiesAccountDesk::AliveOrder order;
    order.record = record;
    order.symbol = record.Symbol();
    order.freeze_price = orders.Double(13);
    order.frozen_balance = orders.Double(14);
    order.frozen_fee = orders.Double(15);
    order.frozen_volume = static_cast<int32_t>(orders.Integer(16));
    order.arriving = orders.Integer(17) != 0;
    desk.alive_orders_.emplace(record.order_id, std::move(order));
  }
  Statement trades(file,
                   "SELECT trade_id, user_id, exchange_id, instrument_id, order_id, exchange_trade_id, direction, "
                   "volume, price, fee, trade_date_time FROM securities_trades WHERE account_key = ?");
  trades.Bind(1, key);
  while (trades.Step()) {
    auto trade = std::make_shared<security::Trade>();
    trade->user_key = key;
    trade->trade_id = trades.Text(0);
    trade->user_id = trades.Text(1);
    trade->exchange_id = trades.Text(2);
    trade->instrument_id = trades.Text(3);
    trade->order_id = trades.Text(4);
    trade->exchange_trade_id = trades.Text(5);
    trade->direction = static_cast<int32_t>(trades.Integer(6));
    trade->volume = static_cast<int32_t>(trades.Integer(7));
    trade->price = trades.Double(8);
    trade->fee = trades.Double(9);
    trade->trade_date_time = trades.Integer(10);
    records.trades.push_back(std::move(trade));
  }
  // Reading counts as saving for SaveIfChanged: the disk now matches the desk for this day.
  saved_days_[key] = desk.trading_day_.date;
  return true;
}

// Collects every order id and position key the current desk may have placed in the node store,
// including keys of holdings a roll closed. It then reads a fresh desk from disk. If nothing can
// be read, all those records plus the funds and login records are deleted, and desk is left null.
// Otherwise stored orders replace their records, other orders are erased, positions no longer held
// are erased, and the fresh desk takes the current one's place.
void SecuritiesPaperBook::Restore(std::unique_ptr<SecuritiesAccountDesk>& desk, MainNodeDb& db, int64_t now) {
  const SecuritiesAccountDesk& current = *desk;
  const std::string key = current.key_;
  std::set<std::string> order_ids;
  for (const auto& record : current.noted_orders_) order_ids.insert(record->order_id);
  for (const auto& [order_id, order] : current.alive_orders_) order_ids.insert(order_id);
  std::set<std::string> position_keys;
  for (const auto& [symbol, holding] : current.ledger_.holdings_) {
    position_keys.insert(security::Position::MakeKey(key, symbol));
  }
  for (const std::string& closed : current.ledger_.closed_keys_) position_keys.insert(closed);

  // The fresh desk starts from the current key and user id; everything else comes from disk.
  auto fresh = std::make_unique<SecuritiesAccountDesk>(key, current.user_id_, now);
  StoredRecords stored;
  bool kept = false;
  try {
    kept = Read(*fresh, stored);
  } catch (const std::exception&) {
    kept = false;  // unreadable now: the account leaves, as if it had never logged in
  }
  const auto erase_order = [&](const std::string& order_id) {
    const std::string record_key = security::Order::MakeKey(key, order_id);
    if (db.FindNode<security::Order>(record_key)) db.DeleteRecord<security::Order>(record_key);
  };
  // Noted trades were never saved (Save clears the list), so they exist only in the node store and
  // go in either case.
  for (const auto& trade : current.noted_trades_) db.DeleteRecord<security::Trade>(security::Trade::GetKey(*trade));
  // A false return or a failed read both leave no stored account, so every record of the account
  // is removed.
  if (!kept) {
    for (const std::string& order_id : order_ids) erase_order(order_id);
    for (const std::string& record_key : position_keys) {
      if (db.FindNode<security::Position>(record_key)) db.DeleteRecord<security::Position>(record_key);
    }
    const std::string funds_key = security::Account::GetKey(current.ledger_.account_);
    if (db.FindNode<security::Account>(funds_key)) db.DeleteRecord<security::Account>(funds_key);
    if (db.FindNode<security::LoginContent>(key)) db.DeleteRecord<security::LoginContent>(key);
    saved_days_.erase(key);
    // Callers must expect desk to be null after this return.
    desk.reset();
    return;
  }
  std::map<std::string, std::shared_ptr<const security::Order>> stored_orders;
  for (auto& record : stored.orders) stored_orders.emplace(record->order_id, std::move(record));
  // An order id known only in memory was placed by the discarded step and is erased; one found on
  // disk gets its stored record back.
  for (const std::string& order_id : order_ids) {
    const auto record = stored_orders.find(order_id);
    if (record != stored_orders.end()) {
      db.ReplaceRecord(record->second);
    } else {
      erase_order(order_id);
    }
  }
  // Alive orders meet the next quote, not again the one they met. Holdings
  // are marked again at the latest quotes by the next step, as they were
  // shown (marks alone are not saved).
  for (auto& [order_id, order] : fresh->alive_orders_) {
    if (const auto was = current.alive_orders_.find(order_id); was != current.alive_orders_.end()) {
      order.last_quote = was->second.last_quote;
    } else if (const auto node = db.FindNode<md::Instrument>(order.symbol)) {
      order.last_quote = node->latest;  // ended by the undone step, after it had met every quote so far
    }
  }
  // Keys of holdings that exist on disk survive; the rest were created by the discarded step or
  // closed by it.
  for (const auto& [symbol, holding] : fresh->ledger_.holdings_) {
    position_keys.erase(security::Position::MakeKey(key, symbol));
  }
  for (const std::string& record_key : position_keys) {
    if (db.FindNode<security::Position>(record_key)) db.DeleteRecord<security::Position>(record_key);
  }
  // The fresh desk's login records are published before it replaces the current one.
  fresh->PublishLogin(db);
  desk = std::move(fresh);
}

}  // namespace gxlib::securities_counter
