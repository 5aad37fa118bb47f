/*
 * Turns a simulated futures account's books into records of the node store (its login, the funds
 * of each unit, its positions and its notices), each replacing the record under its key, and
 * erases all records of one unit. Funds and position writes take their record from a small pool
 * the account keeps (written_funds, WrittenRecords). They refill every figure on each write, and
 * refill the texts only when the pool runs the callback. Repeated writes in one session therefore
 * write over records instead of making new ones.
 */
#include "futures_records.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace gxlib::futures_counter {
namespace {

// Gathers the keys first and deletes them afterwards, so no record is deleted while the first
// replica's table is still being walked. Nodes whose latest version is empty are skipped.
template <class Record>
void EraseOfUnit(MainNodeDb& db, std::string_view account_key, int32_t unit) {
  std::vector<std::string> keys;
  for (const auto& [key, node] : db.FirstReplica().Table<Record>()) {
    if (node->latest && node->latest->user_key == account_key && node->latest->unit_id == unit) {
      keys.emplace_back(key);
    }
  }
  for (const std::string& key : keys) db.DeleteRecord<Record>(key);
}

// The texts of an account's records change only at a login, which counts
// the session up: records written over between logins keep them.
std::uint64_t TextsVersion(const FuturesAccount& account) { return static_cast<std::uint32_t>(account.session_id); }

// These fields stay fixed within a session. investor_id is given the user id as well.
void FillFundsTexts(future::Account& record, const FuturesAccount& account) {
  record.user_key = account.UserKey();
  record.user_id = account.user_id;
  record.investor_id = account.user_id;
  record.currency = kFundsCurrency;
}

void FillFundsFigures(future::Account& record, const FuturesAccount& account, int32_t unit) {
  record.unit_id = unit;
  account.Figures(unit).Fill(record);
}

// Fills both halves of a record built from nothing (FundsRecord). WriteFunds fills the two halves
// separately so that it can write over pooled records.
void FillFunds(future::Account& record, const FuturesAccount& account, int32_t unit) {
  FillFundsTexts(record, account);
  FillFundsFigures(record, account, unit);
}

}  // namespace

// Always builds a new record with logged_in and data_ready set, replacing the account's login
// record.
void WriteLogin(MainNodeDb& db, const FuturesAccount& account) {
  auto record = std::make_shared<future::LoginContent>();
  record->user_key = account.UserKey();
  record->user_id = account.user_id;
  record->broker_id = account.broker_id;
  record->trading_day = account.TradingDay().Text();
  record->logged_in = true;
  record->data_ready = true;
  db.ReplaceRecord<future::LoginContent>(std::move(record));
}

// Builds a stand-alone record that is neither pooled nor given the book's funds_rounding that
// WriteFunds passes.
future::Account FundsRecord(const FuturesAccount& account, int32_t unit) {
  future::Account record;
  FillFunds(record, account, unit);
  return record;
}

void WriteFunds(MainNodeDb& db, const FuturesAccount& account) {
  // Writes one record per book. The texts callback runs only for a record the pool makes new, or
  // after a login has changed TextsVersion, so unit_id and the figures must be refilled on every
  // write.
  for (const auto& [unit, book] : account.Books()) {
    std::shared_ptr<future::Account> record =
        book.written_funds.Free(TextsVersion(account), [&](future::Account& fresh) { FillFundsTexts(fresh, account); });
    record->unit_id = unit;
    account.Figures(unit).Fill(*record, book.funds_rounding);
    db.ReplaceRecordWithKey<future::Account>(std::shared_ptr<const future::Account>(std::move(record)),
                                             book.funds_key);
  }
}

namespace {

void FillPositionTexts(future::Position& record, const FuturesAccount& account, const FuturesPosition& position) {
  record.user_key = account.UserKey();
  record.user_id = account.user_id;
  record.investor_id = account.user_id;
  position.FillTexts(record);
}

// Writes every field of the position's record but its texts (a record written
// over keeps only those, see WritePosition).
void FillPositionFigures(future::Position& record, MainNodeDb& db, const FuturesPosition& position) {
  position.FillFigures(record);
  md::InstrumentNodePtr& instrument = position.InstrumentLink();
  // The cached instrument link is a reference. When it is empty, or its node no longer has a
  // latest record, it is looked up again by symbol, and the lookup is kept for the next write.
  if (!instrument || !instrument->latest) instrument = db.FindNode<md::Instrument>(position.Symbol());
  if (instrument) {
    record.instrument_key = instrument->key;
    record.instrument = instrument;
  } else {
    // Cleared explicitly because a record being written over may still carry the instrument of an
    // earlier write.
    record.instrument_key.clear();
    record.instrument.reset();
  }
}

}  // namespace

// Uses the same pool pattern as WriteFunds, stored under the position's own record key.
void WritePosition(MainNodeDb& db, const FuturesAccount& account, const FuturesPosition& position) {
  std::shared_ptr<future::Position> record = position.WrittenRecords().Free(
      TextsVersion(account), [&](future::Position& fresh) { FillPositionTexts(fresh, account, position); });
  FillPositionFigures(*record, db, position);
  db.ReplaceRecordWithKey<future::Position>(std::shared_ptr<const future::Position>(std::move(record)),
                                            position.RecordKey());
}

// Erases the unit's orders, trades and positions, then its funds, matched on the account key and
// unit id of each record's latest version.
void EraseUnitRecords(MainNodeDb& db, const std::string& account_key, int32_t unit) {
  EraseOfUnit<future::Order>(db, account_key, unit);
  EraseOfUnit<future::Trade>(db, account_key, unit);
  EraseOfUnit<future::Position>(db, account_key, unit);
  EraseOfUnit<future::Account>(db, account_key, unit);
}

// The account is non-const because each notice draws the next number from it.
void WriteNotice(MainNodeDb& db, FuturesAccount& account, uint8_t level, std::string content, int64_t now) {
  auto record = std::make_shared<future::Notice>();
  record->user_key = account.UserKey();
  record->notice_id = account.NextNoticeNumber();
  record->level = level;
  record->content = std::move(content);
  record->datetime = now;
  db.ReplaceRecord<future::Notice>(std::move(record));
}

}  // namespace gxlib::futures_counter
