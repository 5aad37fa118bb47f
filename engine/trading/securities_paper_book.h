#pragma once
// The simulated securities service's accounts on disk (the paper-account
// store): the ledger (cash, today's and earlier figures, holdings with what
// resting sells promised), the alive orders with what they froze, every
// order and trade record, the order and trade numbering and the trading day
// not yet rolled. The counter saves an account at the end of every command
// and step that changed it, one transaction each, before the round that
// reports it ends.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gxlib/node_db.h"
#include "gxlib/records/security.h"
#include "paper_account_store.h"

namespace gxlib::securities_counter {

class SecuritiesAccountDesk;

class SecuritiesPaperBook {
 public:
  explicit SecuritiesPaperBook(std::shared_ptr<paper::PaperAccountStore> store);

  // Takes the account's lock (std::runtime_error when another process holds
  // it); Release gives it back after a refused login.
  void Claim(const std::string& key);
  void Release(const std::string& key);

  // Reads the account of `desk.Key()` into `desk` (a fresh one) at its login
  // on the clock's trading day `clock`, and writes its records into `db`;
  // false when the store holds no such account. A damaged account, or one
  // that has reached a later trading day than the clock's, is refused
  // (std::runtime_error naming the file) before any record is written. From
  // here on the desk notes the records it writes.
  bool Load(SecuritiesAccountDesk& desk, MainNodeDb& db, const counter::TradingDay& clock);
  // The same refusal for a later login of an account this process has
  // loaded: the file holds the day it has reached (a roll that could not be
  // committed was undone).
  void CheckClock(const std::string& key, const counter::TradingDay& clock);

  // Commits the account as it stands, with the order and trade records the
  // desk wrote since its last save (only the desk's own: never another
  // record of the account in the store, such as a refused order's placeholder).
  void Save(SecuritiesAccountDesk& desk);
  // Saves only when a fill, an order, a cancel or a day's roll changed the
  // account since its last save; a quote that only re-marks the holdings
  // does not (they are marked again at the next login).
  void SaveIfChanged(SecuritiesAccountDesk& desk);

  // Puts `desk`, whose change could not be committed, back as its last
  // commit left it, in the books and in `db`'s records. An account never
  // committed goes: `desk` is reset and its records erased.
  void Restore(std::unique_ptr<SecuritiesAccountDesk>& desk, MainNodeDb& db, int64_t now);

 private:
  struct StoredRecords {
    std::vector<std::shared_ptr<const security::Order>> orders;
    std::vector<std::shared_ptr<const security::Trade>> trades;
  };
  bool Read(SecuritiesAccountDesk& desk, StoredRecords& records);
  bool ReadStored(SecuritiesAccountDesk& desk, StoredRecords& records);

  std::shared_ptr<paper::PaperAccountStore> store_;
  std::map<std::string, int32_t> saved_days_;  // the trading day of each account's last save, by key
};

}  // namespace gxlib::securities_counter
