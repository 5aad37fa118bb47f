#pragma once
// The simulated securities counter as an engine service: logins (10001),
// order insertion (10002) and cancellation (10003) of securities accounts,
// served in-process. An order is matched against the latest quote of its
// instrument; one without a quote yet subscribes it and waits, its insert
// command still running, until a later poll brings the quote. Each poll
// fills resting orders that new quotes reach, marks holdings to the latest
// price and rolls the books when a trading day has ended.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../core/engine_service.h"
#include "gxlib/options.h"
#include "securities_account_desk.h"
#include "securities_paper_book.h"

namespace gxlib::securities_counter {

struct SecuritiesCounterSettings {
  // Serve the simulated securities service here when its address is unset.
  bool serve_locally = true;
  // Keep the accounts in the user's paper-account store, so that the next
  // process finds them as this one left them (never in a backtest).
  bool paper_accounts = false;
  // Each trading day's close, at which the holdings roll into the next day.
  ClosePriceAt close_price_at;
};

class SecuritiesCounterService final : public EngineService {
 public:
  explicit SecuritiesCounterService(SecuritiesCounterSettings settings);

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override;
  std::optional<int64_t> NextEventTime(const EngineContext& context) override;
  void ApplyDue(EngineContext& context) override;
  void Close(EngineContext& context) override;

 private:
  struct WaitingOrder {
    std::shared_ptr<security::InsertOrder> command;
    std::string symbol;
  };

  void Login(security::ReqLogin& command, EngineContext& context);
  void Insert(const std::shared_ptr<security::InsertOrder>& command, EngineContext& context);
  void Cancel(security::CancelOrder& command, EngineContext& context);
  // The quote is there: the last checks, then the desk takes the order.
  void Place(security::InsertOrder& command, SecuritiesAccountDesk& desk, EngineContext& context);
  void SubscribeOnce(const ContentNodePtr<md::Instrument>& instrument, EngineContext& context);
  // Keeps the quotes of `symbol` coming for a restored account's holding or
  // resting order: subscribed at once when its instrument is known, else
  // once the information asked for now has come.
  void Watch(const std::string& symbol, EngineContext& context);
  bool WatchDue(const MainNodeDb& node_db) const;
  void WatchKnownSymbols(EngineContext& context);
  SecuritiesAccountDesk* FindDesk(const std::string& key);
  bool WaitingOrderDue(const WaitingOrder& waiting, const MainNodeDb& node_db) const;
  void PlaceWaitingOrders(EngineContext& context);
  // Commits the account when it is kept on disk (securities_counter_paper.cpp);
  // the reason when that failed, and the account was put back as its last
  // commit left it (an account never committed is gone).
  std::optional<std::string> SavePaperAccount(const std::string& key, EngineContext& context);
  // Commits every paper account a step changed; one that could not be
  // committed is restored, hears why in a notice, and rolls its day again
  // only a little later (fills wait for the next quote anyway).
  void SaveStepChanges(EngineContext& context);
  bool RollPostponed(const std::string& key, int64_t now) const;
  // Commits what a command that succeeded changed; when that fails, the
  // change is undone and the command fails with the reason.
  void CommitCommand(UserCommand& command, EngineContext& context);

  SecuritiesCounterSettings settings_;
  std::map<std::string, std::unique_ptr<SecuritiesAccountDesk>> desks_;  // by account key
  std::vector<WaitingOrder> waiting_orders_;                             // in arrival order
  struct PendingWatch {
    std::string symbol;
    std::shared_ptr<md::SubscribeObjectInfo> request;  // its information, asked for
  };
  std::vector<PendingWatch> pending_watches_;
  std::set<std::string> subscribed_symbols_;
  int64_t quote_request_number_ = 0;
  std::unique_ptr<SecuritiesPaperBook> paper_book_;  // made at the first paper login
  std::set<std::string> paper_accounts_;             // keys of the accounts kept on disk
  std::map<std::string, int64_t> paper_retry_ns_;    // of those, when a failed roll may be tried again
  int64_t notice_count_ = 0;
};

std::shared_ptr<EngineService> MakeSecuritiesCounterService(const LxApiOptions& options,
                                                            ClosePriceAt close_price_at = nullptr);

}  // namespace gxlib::securities_counter
