#pragma once
// The simulated futures service's accounts on disk (the paper-account
// store): everything the counter books for an account (cash, unit books,
// positions with their today/older split and each lot's prices, live orders with what they hold
// frozen, every order and trade record, the trading day not yet settled).
// The counter notes the order and trade records it writes and saves the
// account at the end of every command and step, one transaction each, before
// the round that reports them ends.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "futures_account.h"
#include "gxlib/node_db.h"
#include "paper_account_store.h"

namespace gxlib::futures_counter {

class FuturesPaperBook {
 public:
  explicit FuturesPaperBook(std::shared_ptr<paper::PaperAccountStore> store);

  // Takes the account's lock (std::runtime_error when another process holds
  // it); Release gives it back after a refused login.
  void Claim(const std::string& key);
  void Release(const std::string& key);

  // The order and trade records of an account as the store holds them.
  struct StoredRecords {
    std::vector<std::shared_ptr<future::Order>> orders;
    std::vector<std::shared_ptr<future::Trade>> trades;
  };

  // Reads the account of `account.Key()` into `account` (a fresh one) at its
  // login on the clock's trading day `clock`, and writes its order and trade
  // records into `db`, linked to their instruments; false when the store
  // holds no such account. A damaged account, or one that has reached a
  // later trading day than the clock's, is refused (std::runtime_error
  // naming the file) before any record is written.
  bool Load(FuturesAccount& account, MainNodeDb& db, const counter::TradingDay& clock);
  // The same refusal for a later login of an account this process has
  // loaded: the file holds the day it has reached (a settlement that could
  // not be committed was undone).
  void CheckClock(const std::string& key, const counter::TradingDay& clock);
  // Load without writing: the records are handed back instead.
  bool Read(FuturesAccount& account, const MainNodeDb& db, StoredRecords& records);

  // Records written since the account was last saved.
  void NoteOrder(const std::shared_ptr<const future::Order>& record);
  void NoteTrade(const std::shared_ptr<const future::Trade>& record);
  bool HasNotes() const { return !orders_.empty() || !trades_.empty(); }
  const std::vector<std::shared_ptr<const future::Order>>& NotedOrders(const std::string& key) const;
  const std::vector<std::shared_ptr<const future::Trade>>& NotedTrades(const std::string& key) const;
  // Drops the notes of an account whose unsaved changes were undone.
  void ForgetNotes(const std::string& key);

  // Commits the account as it stands with the records noted for it.
  void Save(const FuturesAccount& account);

 private:
  // Reads the lots of the positions Load has read; each kind of lot must add
  // up to the position's count of it (std::runtime_error naming the file).
  void LoadLots(FuturesAccount& account);
  bool ReadStored(FuturesAccount& account, const MainNodeDb& db, StoredRecords& records);

  std::shared_ptr<paper::PaperAccountStore> store_;
  std::map<std::string, std::vector<std::shared_ptr<const future::Order>>> orders_;  // by account key
  std::map<std::string, std::vector<std::shared_ptr<const future::Trade>>> trades_;  // by account key
};

}  // namespace gxlib::futures_counter
