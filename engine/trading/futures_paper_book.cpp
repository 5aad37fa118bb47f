/*
 * Persists a futures paper account to the SQLite store and restores it. Save writes, in one
 * transaction, the account head, unit books, positions with both sides, the FIFO lots of each side
 * and day, orders noted since the last save plus every live order, and the noted trades. Load
 * reads these back in the same column order, rebuilds live orders, and checks that the stored lots
 * add up to each side's volumes. Orders and trades are noted per user key between saves and
 * dropped only after a commit. Each statement's column order must match the order of the Binder
 * and Reader calls, because both count positions from the first.
 */
#include "futures_paper_book.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace gxlib::futures_counter {
namespace {

using sqlite::Statement;

// Binds parameters in turn, from the first.
class Binder {
 public:
  explicit Binder(Statement& statement) : statement_(statement) {}
  // Floats bind as double, integers, enums and bool as int64, and anything else as a string_view
  // (strings and C strings). The pre-increment makes the first bind parameter 1, as SQLite
  // parameters are 1-based.
  template <class Value>
  Binder& operator()(Value value) {
    if constexpr (std::is_floating_point_v<Value>) {
      statement_.Bind(++index_, static_cast<double>(value));
    } else if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>) {
      statement_.Bind(++index_, static_cast<int64_t>(value));
    } else {
      statement_.Bind(++index_, std::string_view(value));
    }
    return *this;
  }

 private:
  Statement& statement_;
  int index_ = 0;
};

// Reads columns in turn, from the first.
class Reader {
 public:
  // Columns are 0-based and each read advances by one. Skipping a column therefore takes a
  // discarded read, as ReadStored does for the account key.
  explicit Reader(const Statement& statement) : statement_(statement) {}
  int64_t Integer() { return statement_.Integer(column_++); }
  // Narrows with a plain cast; values outside the int32 range are not detected here.
  int32_t Int32() { return static_cast<int32_t>(statement_.Integer(column_++)); }
  double Double() { return statement_.Double(column_++); }
  std::string Text() { return statement_.Text(column_++); }
  template <class Enum>
  Enum As() {
    return static_cast<Enum>(statement_.Integer(column_++));
  }

 private:
  const Statement& statement_;
  int column_ = 0;
};

// A restored order rests: the first quote it meets after a restart is a
// later quote, not the one it arrived at.
const std::shared_ptr<const md::Instrument>& RestoredQuote() {
  // Created once and shared as last_quote by every restored order.
  static const auto quote = std::make_shared<const md::Instrument>();
  return quote;
}

// Statements on the orders' table name their columns in the order BindOrder
// binds them and Load reads them.
constexpr const char* kInsertOrder =
    "INSERT OR REPLACE INTO futures_orders (account_key, order_id, user_id, unit, exchange_id, instrument_id, "
    "volume_orign, volume_left, trade_volume_received, status, exchange_order_id, insert_date_time, last_msg, "
    "direction, offset, price_type, limit_price, volume_condition, time_condition, trade_price, live_sequence, "
    "market, all_or_nothing, immediate, opening, margin_per_lot, open_commission_per_lot, "
    "close_commission_per_lot, close_today_commission_per_lot, frozen_his, frozen_today) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
// Finished orders are stored with live_sequence 0 and sort first. Live orders follow in their
// sequence order, which is the order AddLiveOrder sees them in.
constexpr const char* kSelectOrders =
    "SELECT order_id, user_id, unit, exchange_id, instrument_id, volume_orign, volume_left, trade_volume_received, "
    "status, exchange_order_id, insert_date_time, last_msg, direction, offset, price_type, limit_price, "
    "volume_condition, time_condition, trade_price, live_sequence, market, all_or_nothing, immediate, opening, "
    "margin_per_lot, open_commission_per_lot, close_commission_per_lot, close_today_commission_per_lot, "
    "frozen_his, frozen_today FROM futures_orders WHERE account_key = ? ORDER BY live_sequence, insert_date_time";

// Binds 30 values, after the account key that the caller binds. Without a live order, a default
// LiveOrder supplies the trailing columns. live_sequence 0 then marks the row as finished, and
// ReadStored stops reading it there.
void BindOrder(Binder& bind, const future::Order& record, const LiveOrder* live) {
  bind(record.order_id)(record.UserID())(record.unit_id)(record.ExchangeID())(record.InstrumentID());
  bind(record.volume_orign)(record.volume_left)(record.trade_volume_received)(record.status);
  bind(record.exchange_order_id)(record.insert_date_time)(record.last_msg);
  bind(record.direction)(record.offset)(record.price_type)(record.limit_price);
  bind(record.volume_condition)(record.time_condition)(record.trade_price);
  const LiveOrder none;
  const LiveOrder& order = live != nullptr ? *live : none;
  bind(live != nullptr ? static_cast<int64_t>(order.sequence) : 0);
  bind(order.terms.market)(order.terms.all_or_nothing)(order.terms.immediate)(order.opening);
  bind(order.margin_per_lot)(order.open_commission_per_lot)(order.close_commission_per_lot);
  bind(order.close_today_commission_per_lot)(order.frozen_his)(order.frozen_today);
}

// Binds 12 values per side. ReadSide must read them in the same order, and futures_positions must
// hold them in this order because its insert names no columns.
void BindSide(Binder& bind, const PositionSide& side) {
  bind(side.today)(side.his)(side.yd)(side.frozen_today)(side.frozen_his);
  bind(side.today_open_amount)(side.his_open_amount)(side.his_position_amount);
  bind(side.close_profit)(side.margin)(side.float_profit)(side.position_profit);
}

void ReadSide(Reader& read, PositionSide& side) {
  side.today = read.Int32();
  side.his = read.Int32();
  side.yd = read.Int32();
  side.frozen_today = read.Int32();
  side.frozen_his = read.Int32();
  side.today_open_amount = read.Double();
  side.his_open_amount = read.Double();
  side.his_position_amount = read.Double();
  side.close_profit = read.Double();
  side.margin = read.Double();
  side.float_profit = read.Double();
  side.position_profit = read.Double();
}

// The lot table's kinds of lots: a side's older lots, then today's.
struct LotKind {
  // side indexes sides_, and today is the 0 or 1 stored in the lot table. The member pointers
  // reach the queue and the count that LoadLots compares it with.
  std::size_t side;
  int64_t today;
  LotQueue PositionSide::*lots;
  int32_t PositionSide::*volume;
};
// Covers each side with its older and today's lots; Save writes the lots of each kind in this
// order.
constexpr LotKind kLotKinds[] = {
    {FuturesPosition::kLong, 0, &PositionSide::his_lots, &PositionSide::his},
    {FuturesPosition::kLong, 1, &PositionSide::today_lots, &PositionSide::today},
    {FuturesPosition::kShort, 0, &PositionSide::his_lots, &PositionSide::his},
    {FuturesPosition::kShort, 1, &PositionSide::today_lots, &PositionSide::today},
};

// Returns null for any side and day pair not in the table, which LoadLots reports as damaged data.
const LotKind* FindLotKind(int64_t side, int64_t today) {
  for (const LotKind& kind : kLotKinds) {
    if (static_cast<int64_t>(kind.side) == side && kind.today == today) return &kind;
  }
  return nullptr;
}

}  // namespace

FuturesPaperBook::FuturesPaperBook(std::shared_ptr<paper::PaperAccountStore> store) : store_(std::move(store)) {}

// Claim and Release pass the "futures" category along with the account key to the shared store.
void FuturesPaperBook::Claim(const std::string& key) { store_->Claim("futures", key); }

void FuturesPaperBook::Release(const std::string& key) { store_->Release("futures", key); }

// Every note is kept, repeats included; Save writes them in the order they were noted.
void FuturesPaperBook::NoteOrder(const std::shared_ptr<const future::Order>& record) {
  orders_[record->UserKey()].push_back(record);
}

void FuturesPaperBook::NoteTrade(const std::shared_ptr<const future::Trade>& record) {
  trades_[record->UserKey()].push_back(record);
}

// An unknown key gets a static empty vector, so the returned reference is always valid. A
// reference into the map, though, is invalidated once Save or ForgetNotes erases that key.
const std::vector<std::shared_ptr<const future::Order>>& FuturesPaperBook::NotedOrders(const std::string& key) const {
  static const std::vector<std::shared_ptr<const future::Order>> none;
  const auto found = orders_.find(key);
  return found == orders_.end() ? none : found->second;
}

const std::vector<std::shared_ptr<const future::Trade>>& FuturesPaperBook::NotedTrades(const std::string& key) const {
  static const std::vector<std::shared_ptr<const future::Trade>> none;
  const auto found = trades_.find(key);
  return found == trades_.end() ? none : found->second;
}

// Drops unsaved notes without writing them.
void FuturesPaperBook::ForgetNotes(const std::string& key) {
  orders_.erase(key);
  trades_.erase(key);
}

// Units, positions and lots are deleted and rewritten in full, so anything removed from the
// account disappears from the file. Orders and trades are only upserted. Any throw before Commit
// leaves the transaction uncommitted and the notes kept.
void FuturesPaperBook::Save(const FuturesAccount& account) {
  sqlite::Database& db = store_->Db();
  const std::string& key = account.Key();
  sqlite::Transaction transaction(db);
  {
    Statement statement(db,
                        "INSERT OR REPLACE INTO futures_accounts (account_key, user_id, trading_day, settlement_ns, "
                        "pre_balance, deposit, withdraw, has_traded, order_count, trade_count, notice_count, "
                        "transfer_count, session_id) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    Binder bind(statement);
    bind(key)(account.user_id.str())(account.trading_day_.date)(account.trading_day_.settlement_ns);
    bind(account.pre_balance_)(account.deposit_)(account.withdraw_)(account.has_traded_);
    // order_count_ is cast to int64 here, and ReadStored casts it back to uint64.
    bind(static_cast<int64_t>(account.order_count_))(account.trade_count_)(account.notice_count_);
    bind(account.transfer_count_)(account.session_id);
    statement.Run();
  }
  Statement(db, "DELETE FROM futures_units WHERE account_key = ?").Bind(1, key).Run();
  Statement(db, "DELETE FROM futures_positions WHERE account_key = ?").Bind(1, key).Run();
  Statement(db, "DELETE FROM futures_position_lots WHERE account_key = ?").Bind(1, key).Run();
  Statement unit_row(db,
                     "INSERT INTO futures_units (account_key, unit, pre_balance, close_profit, commission) "
                     "VALUES (?,?,?,?,?)");
  Statement position_row(
      db,
      "INSERT INTO futures_positions VALUES (?,?,?,?,?, ?,?,?,?,?,?,?,?,?,?,?,?, ?,?,?,?,?,?,?,?,?,?,?,?)");
  Statement lot_row(db,
                    "INSERT INTO futures_position_lots (account_key, unit, exchange_id, instrument_id, side, today, "
                    "sequence, volume, open_price, position_price) VALUES (?,?,?,?,?,?,?,?,?,?)");
  for (const auto& [unit, book] : account.books_) {
    Binder bind_unit(unit_row);
    bind_unit(key)(unit)(book.pre_balance)(book.close_profit)(book.commission);
    unit_row.Run();
    for (const auto& [symbol, position] : book.positions) {
      Binder bind(position_row);
      bind(key)(unit)(position.ExchangeID())(position.InstrumentID())(position.last_price_);
      BindSide(bind, position.sides_[FuturesPosition::kLong]);
      BindSide(bind, position.sides_[FuturesPosition::kShort]);
      position_row.Run();
      for (const LotKind& kind : kLotKinds) {
        // The sequence restarts at 0 for each kind, so LoadLots' ORDER BY sequence restores each
        // queue front to back.
        int64_t sequence = 0;
        for (const Lot& lot : position.sides_[kind.side].*kind.lots) {
          Binder bind_lot(lot_row);
          bind_lot(key)(unit)(position.ExchangeID())(position.InstrumentID())(static_cast<int64_t>(kind.side));
          bind_lot(kind.today)(sequence++)(lot.volume)(lot.open_price)(lot.position_price);
          lot_row.Run();
        }
      }
    }
  }
  Statement order_row(db, kInsertOrder);
  const auto write_order = [&](const future::Order& record) {
    const LiveOrder* live = nullptr;
    // A nonzero id in taken_ids_ names the live order now holding this order id. Its current
    // record and terms replace the noted record; at() throws if that sequence is not among the
    // live orders.
    if (const uint64_t* taken = account.taken_ids_.Find(record.order_id); taken != nullptr && *taken != 0) {
      live = &account.live_orders_.at(*taken);
    }
    Binder bind(order_row);
    bind(key);
    BindOrder(bind, live != nullptr ? *live->record : record, live);
    order_row.Run();
  };
  const auto noted_orders = orders_.find(key);
  if (noted_orders != orders_.end()) {
    // Noted orders go first and live orders after them, so a live order's current state is the
    // last row written for it.
    for (const auto& record : noted_orders->second) write_order(*record);
  }
  // Live orders change with their fills even between writes of their records.
  for (const auto& [sequence, order] : account.live_orders_) write_order(*order.record);
  const auto noted_trades = trades_.find(key);
  if (noted_trades != trades_.end()) {
    Statement trade_row(db,
                        "INSERT OR REPLACE INTO futures_trades (account_key, exchange_trade_id, user_id, unit, "
                        "exchange_id, instrument_id, order_id, exchange_order_id, seqno, direction, offset, volume, "
                        "price, trade_date_time, commission) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    for (const auto& trade : noted_trades->second) {
      Binder bind(trade_row);
      bind(key)(trade->exchange_trade_id)(trade->UserID())(trade->unit_id)(trade->ExchangeID());
      bind(trade->InstrumentID())(trade->order_id)(trade->exchange_order_id)(trade->seqno)(trade->direction);
      bind(trade->offset)(trade->volume)(trade->price)(trade->trade_date_time)(trade->commission);
      trade_row.Run();
    }
  }
  transaction.Commit();
  // Only what was committed is forgotten: after a failure the next save writes it again.
  if (noted_orders != orders_.end()) orders_.erase(noted_orders);
  if (noted_trades != trades_.end()) trades_.erase(noted_trades);
}

// Lots are read in stored sequence within each kind, and Add merges equal neighbours. Each row
// must belong to a position already loaded from futures_positions, and afterwards each queue must
// hold exactly the stored his or today count.
void FuturesPaperBook::LoadLots(FuturesAccount& account) {
  const std::string& key = account.Key();
  Statement lots(store_->Db(),
                 "SELECT unit, exchange_id, instrument_id, side, today, volume, open_price, position_price "
                 "FROM futures_position_lots WHERE account_key = ? "
                 "ORDER BY unit, exchange_id, instrument_id, side, today, sequence");
  lots.Bind(1, key);
  const auto damaged = [&](const std::string& symbol) {
    return std::runtime_error("模拟账户数据文件 " + store_->Path().string() + " 中账户 " + key + " 的 " + symbol +
                              " 持仓明细与持仓手数不符, " + store_->WhatChanged() + "; 请移走或修复该文件后重试");
  };
  while (lots.Step()) {
    Reader row(lots);
    const int32_t unit = row.Int32();
    const std::string exchange_id = row.Text();
    const std::string instrument_id = row.Text();
    const int64_t side = row.Integer();
    const int64_t today = row.Integer();
    const int64_t volume = row.Integer();
    const double open_price = row.Double();
    const double position_price = row.Double();
    const std::string symbol = JoinSymbol(exchange_id, instrument_id);
    FuturesPosition* position = account.FindPosition(unit, symbol);
    const LotKind* kind = FindLotKind(side, today);
    // The volume is range-checked as int64 before it is narrowed to int32.
    if (position == nullptr || kind == nullptr || volume <= 0 || volume > std::numeric_limits<int32_t>::max()) {
      throw damaged(symbol);
    }
    (position->sides_[kind->side].*kind->lots).Add(static_cast<int32_t>(volume), open_price, position_price);
  }
  for (const auto& [unit, book] : account.books_) {
    for (const auto& [symbol, position] : book.positions) {
      for (const LotKind& kind : kLotKinds) {
        const PositionSide& side = position.sides_[kind.side];
        // Also catches a side with a nonzero count and no lot rows at all.
        if ((side.*kind.lots).Volume() != side.*kind.volume) throw damaged(symbol);
      }
    }
  }
}

// Prepares the login without reading any account data.
void FuturesPaperBook::CheckClock(const std::string& key, const counter::TradingDay& clock) {
  store_->PrepareLogin("futures_accounts", key, clock);
}

// Read fills the account and collects the records. Only if it succeeds are they put into db,
// replacing what db holds. Returns false when the store has no row for this account, leaving db
// untouched.
bool FuturesPaperBook::Load(FuturesAccount& account, MainNodeDb& db, const counter::TradingDay& clock) {
  store_->PrepareLogin("futures_accounts", account.Key(), clock);
  StoredRecords records;
  if (!Read(account, db, records)) return false;
  for (auto& record : records.orders) db.ReplaceRecord<future::Order>(std::move(record));
  for (auto& trade : records.trades) db.ReplaceRecord<future::Trade>(std::move(trade));
  return true;
}

bool FuturesPaperBook::Read(FuturesAccount& account, const MainNodeDb& db, StoredRecords& records) {
  try {
    return ReadStored(account, db, records);
  } catch (const sqlite::SqliteError& error) {
    // Only damage-class SQLite errors become the store's damaged-file error; every other error
    // propagates unchanged.
    if (!error.IsDamage()) throw;
    throw store_->Damaged(error.Reason());
  }
}

bool FuturesPaperBook::ReadStored(FuturesAccount& account, const MainNodeDb& db, StoredRecords& records) {
  sqlite::Database& file = store_->Db();
  const std::string& key = account.Key();
  Statement head(file,
                 "SELECT user_id, trading_day, settlement_ns, pre_balance, deposit, withdraw, has_traded, "
                 "order_count, trade_count, notice_count, transfer_count, session_id FROM futures_accounts "
                 "WHERE account_key = ?");
  head.Bind(1, key);
  // No head row means nothing stored for this key; the account is not touched.
  if (!head.Step()) return false;
  Reader read(head);
  account.user_id = read.Text();
  account.trading_day_.date = read.Int32();
  account.trading_day_.settlement_ns = read.Integer();
  account.pre_balance_ = read.Double();
  account.deposit_ = read.Double();
  account.withdraw_ = read.Double();
  // Held in locals and assigned at the end, so the stored values win over anything the loading
  // calls below leave in these fields.
  const bool has_traded = read.Integer() != 0;
  const auto order_count = static_cast<uint64_t>(read.Integer());
  account.trade_count_ = read.Integer();
  account.notice_count_ = read.Integer();
  account.transfer_count_ = read.Integer();
  account.session_id = read.Int32();

  Statement units(file, "SELECT unit, pre_balance, close_profit, commission FROM futures_units WHERE account_key = ?");
  units.Bind(1, key);
  while (units.Step()) {
    Reader row(units);
    UnitBook& book = account.BookOf(row.Int32());
    book.pre_balance = row.Double();
    book.close_profit = row.Double();
    book.commission = row.Double();
  }
  // SELECT * reads columns in table order, which matches the column-less insert in Save.
  Statement positions(file, "SELECT * FROM futures_positions WHERE account_key = ?");
  positions.Bind(1, key);
  while (positions.Step()) {
    Reader row(positions);
    row.Text();  // the account key
    const int32_t unit = row.Int32();
    const std::string exchange_id = row.Text();
    const std::string instrument_id = row.Text();
    FuturesPosition& position = account.PositionFor(unit, exchange_id, instrument_id);
    position.last_price_ = row.Double();
    ReadSide(row, position.sides_[FuturesPosition::kLong]);
    ReadSide(row, position.sides_[FuturesPosition::kShort]);
  }
  // Runs after positions are read, because each lot row must find its position.
  LoadLots(account);

  Statement orders(file, kSelectOrders);
  orders.Bind(1, key);
  while (orders.Step()) {
    Reader row(orders);
    auto record = std::make_shared<future::Order>();
    record->user_key = account.UserKey();
    record->order_id = row.Text();
    record->user_id = row.Text();
    record->investor_id = record->user_id;
    record->unit_id = row.Int32();
    record->exchange_id = row.Text();
    record->instrument_id = row.Text();
    // Looked up by symbol in db.
    record->instrument = db.FindNode<md::Instrument>(record->Symbol());
    record->volume_orign = row.Int32();
    record->volume_left = row.Int32();
    record->trade_volume_received = row.Int32();
    record->status = row.As<future::OrderStatus>();
    record->exchange_order_id = row.Text();
    record->insert_date_time = row.Integer();
    record->last_msg = row.Text();
    record->direction = row.As<future::Direction>();
    record->offset = row.As<future::Offset>();
    record->price_type = row.As<future::PriceType>();
    record->limit_price = row.Double();
    record->volume_condition = row.As<future::VolumeCondition>();
    record->time_condition = row.As<future::TimeCondition>();
    record->trade_price = row.Double();
    records.orders.push_back(record);
    // live_sequence 0 marks a finished order. Its id is taken with sequence 0, so it cannot be
    // reused, and its remaining live columns are left unread.
    if (row.Integer() == 0) {
      account.taken_ids_.Take(record->order_id, std::nullopt, 0);
      continue;
    }
    LiveOrder order;
    order.symbol = record->Symbol();
    order.terms.direction = record->direction;
    order.terms.limit_price = record->limit_price;
    order.terms.market = row.Integer() != 0;
    order.terms.all_or_nothing = row.Integer() != 0;
    order.terms.immediate = row.Integer() != 0;
    order.opening = row.Integer() != 0;
    order.margin_per_lot = row.Double();
    order.open_commission_per_lot = row.Double();
    order.close_commission_per_lot = row.Double();
    order.close_today_commission_per_lot = row.Double();
    order.frozen_his = row.Int32();
    order.frozen_today = row.Int32();
    order.last_quote = RestoredQuote();
    order.record = std::move(record);
    // The row came from the file, so its record is already written.
    order.record_written = true;
    account.AddLiveOrder(std::move(order));
  }

  Statement trades(file,
                   "SELECT exchange_trade_id, user_id, unit, exchange_id, instrument_id, order_id, exchange_order_id, "
                   "seqno, direction, offset, volume, price, trade_date_time, commission FROM futures_trades "
                   "WHERE account_key = ? ORDER BY seqno");
  trades.Bind(1, key);
  while (trades.Step()) {
    Reader row(trades);
    auto trade = std::make_shared<future::Trade>();
    trade->user_key = account.UserKey();
    trade->exchange_trade_id = row.Text();
    trade->user_id = row.Text();
    trade->investor_id = trade->user_id;
    trade->unit_id = row.Int32();
    trade->exchange_id = row.Text();
    trade->instrument_id = row.Text();
    trade->instrument = db.FindNode<md::Instrument>(trade->Symbol());
    trade->order_id = row.Text();
    trade->exchange_order_id = row.Text();
    trade->seqno = row.Int32();
    trade->direction = row.As<future::Direction>();
    trade->offset = row.As<future::Offset>();
    trade->confirmed = true;
    trade->volume = row.Int32();
    trade->price = row.Double();
    trade->trade_date_time = row.Integer();
    trade->commission = row.Double();
    records.trades.push_back(std::move(trade));
  }
  account.has_traded_ = has_traded;
  account.order_count_ = order_count;
  return true;
}

}  // namespace gxlib::futures_counter
