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

#include "gxlib/node_db.h"
#include "gxlib/records/security.h"
#include "paper_account_store.h"

namespace gxlib::securities_counter {

class SecuritiesAccountDesk;

class SecuritiesPaperBook {
 public:
  explicit SecuritiesPaperBook(std::shared_ptr<paper::PaperAccountStore> store);

  // Takes the account's lock (std::runtime_error when another process holds it).
  void Claim(const std::string& key);

  // Reads the account of `desk.Key()` into `desk` (a fresh one) and writes
  // its records into `db`; false when the store holds no such account.
  bool Load(SecuritiesAccountDesk& desk, MainNodeDb& db);

  // Commits the account as it stands, with the order and trade records of
  // `db` that changed since its last save.
  void Save(const SecuritiesAccountDesk& desk, const MainNodeDb& db);
  // Saves only when a fill, an order, a cancel or a day's roll changed the
  // account since its last save; a quote that only re-marks the holdings
  // does not (they are marked again at the next login).
  void SaveIfChanged(const SecuritiesAccountDesk& desk, const MainNodeDb& db);

 private:
  struct Fingerprint {
    int64_t trade_number = 0;
    std::size_t alive_orders = 0;
    std::size_t orders_in_store = 0;
    int32_t trading_day = 0;
    friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  };
  static Fingerprint FingerprintOf(const SecuritiesAccountDesk& desk, const MainNodeDb& db);
  std::map<std::string, Fingerprint> fingerprints_;  // by account key, as last saved

  std::shared_ptr<paper::PaperAccountStore> store_;
  // The records last committed, by record key: a record the store replaced
  // since is written again.
  std::map<std::string, std::shared_ptr<const security::Order>> saved_orders_;
  std::map<std::string, std::shared_ptr<const security::Trade>> saved_trades_;
};

}  // namespace gxlib::securities_counter
