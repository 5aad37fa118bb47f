#pragma once
// The in-process simulated futures counter: it serves the logins of the
// local simulated account (and of the simulated futures service while no
// address is configured for it), takes their orders, matches them against
// the latest quotes in the record store, keeps their funds and positions,
// settles every trading day and, in a backtest, leaves the history the
// profit report reads. Logins of every other back end finish with an error.
//
// Everything runs on the polling thread, except RequestUnitDeletion. The
// counter trades on every quote that changed since its last step: it runs
// after the market (its rank), and NextEventTime reports work due at once
// whenever a quote it watches has changed, besides its own deadlines (the
// day's settlement, the end of a backtest).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../core/engine_service.h"
#include "futures_account.h"
#include "gxlib/options.h"
#include "gxlib/trading_hours.h"

namespace gxlib {
class TradingUnitService;
}

namespace gxlib::futures_counter {

class FuturesPaperBook;

// The settlement price of `symbol` on the trading day that settles at
// `settlement_ns`, as the market recorded it; NaN when it knows none.
using SettlementPriceAt = std::function<double(const std::string& symbol, int64_t settlement_ns)>;

struct FuturesCounterSettings {
  bool local_simulator = true;  // serve back end 17 and the unconfigured simulated service
  bool history = true;          // in a backtest, write fills and snapshots to the history store
  // Keep the simulated service's accounts in the user's paper-account store
  // (never the local simulated account's, which lives as long as the process).
  bool paper_accounts = false;
  SettlementPriceAt settlement_price_at;  // for the days an account missed while no process ran
};

class FuturesCounterService final : public EngineService {
 public:
  explicit FuturesCounterService(FuturesCounterSettings settings = {},
                                 std::shared_ptr<TradingUnitService> trading_units = nullptr);
  ~FuturesCounterService() override;

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override;
  std::optional<int64_t> NextEventTime(const EngineContext& context) override;
  void ApplyDue(EngineContext& context) override;

  // A trading unit of the account was deleted: the next step gives up its
  // bookkeeping (its live orders are cancelled, its positions and results
  // join the account's own book, its records go). Any thread.
  void RequestUnitDeletion(const std::string& account_key, int32_t unit);

  // The books of a logged-in account, or null (for tests and diagnostics).
  const FuturesAccount* FindAccount(const std::string& key) const;

 private:
  // What the counter knows of the quotes of one instrument it trades.
  struct QuoteWatch {
    md::InstrumentNodePtr node;
    std::shared_ptr<const md::Instrument> seen;       // the quote the last step traded on
    std::shared_ptr<const md::Instrument> liquidity;  // the quote `taken` counts against
    int32_t ask_taken = 0;
    int32_t bid_taken = 0;
    bool subscribed = false;
    // The trading day of the quote `dated`, worked out once per quote rather than once per order.
    std::shared_ptr<const md::Instrument> dated;
    int32_t dated_day = 0;
    // The trading periods of the contract `hours_of`, read once per contract.
    std::shared_ptr<const md::InstrumentContract> hours_of;
    std::optional<TradingHours> hours;
    // The instrument's positions in each account (one per unit that has
    // one, in unit order), as the marks last found them: valid while the
    // account's PositionsVersion stays `version`. Marks walk them on every
    // tick, and a walk of the books looks the symbol up in every unit.
    struct HeldPositions {
      const FuturesAccount* account = nullptr;
      uint64_t version = 0;
      std::vector<FuturesPosition*> positions;
    };
    std::vector<HeldPositions> held;
  };

  using Handler = void (FuturesCounterService::*)(UserCommand& command, EngineContext& context);
  static const std::map<int32_t, Handler>& Handlers();

  // Commands.
  void Login(UserCommand& command, EngineContext& context);
  void TransferMoney(UserCommand& command, EngineContext& context);
  void SetMarginRate(UserCommand& command, EngineContext& context);
  void SetCommissionRate(UserCommand& command, EngineContext& context);
  void QueryMarginRate(UserCommand& command, EngineContext& context);
  void InsertOrder(UserCommand& command, EngineContext& context);
  void CancelOrder(UserCommand& command, EngineContext& context);

  struct Refusal {
    int code = 0;
    std::string text;
  };

  // Orders (futures_counter_orders.cpp). An order's steps inside one
  // command or step each change the funds, so the funds record is written
  // once by whoever runs the steps, after the last of them.
  std::optional<Refusal> TakeOrder(FuturesAccount& account, future::InsertOrder& command, EngineContext& context);
  // True when the order traded or ended on `quote`: its record and position
  // are written then (and an order that ended is gone from the account).
  // `rate` is the account's rate record of the order's instrument, or null;
  // `watch` the watch of the order's instrument.
  bool MeetQuote(FuturesAccount& account, LiveOrder& order, QuoteWatch& watch,
                 const std::shared_ptr<const md::Instrument>& quote, const future::Rate* rate,
                 EngineContext& context);
  // Leaves the order's record and frozen totals to MeetQuote, which knows
  // whether the order goes on.
  void Fill(FuturesAccount& account, LiveOrder& order, int32_t volume, double price, const md::Instrument& quote,
            const future::Rate* rate, EngineContext& context);
  // Writes the order's record and removes the order from the account.
  void FinishOrder(FuturesAccount& account, LiveOrder& order, const char* message, EngineContext& context);
  void WriteOrder(LiveOrder& order, EngineContext& context);
  // A limit order resting while the market is shut says so, and when the
  // market opens next.
  void SayWaitingForOpen(LiveOrder& order, QuoteWatch& watch, EngineContext& context);

  // Market and day.
  QuoteWatch& Watch(const std::string& symbol, const md::InstrumentNodePtr& node, EngineContext& context);
  static int32_t TradingDateOf(QuoteWatch& watch, const std::shared_ptr<const md::Instrument>& quote);
  static bool IsMarketOpen(QuoteWatch& watch, const md::Instrument& quote, int64_t now);
  void TradeOnQuotes(EngineContext& context);
  // True when a position's figures moved (its funds then need writing).
  // Positions the quote leaves as they were are not written again. `quote`
  // is the latest quote of `symbol`, or null when there is none. With
  // `defer_writes` (a held round) the moved positions are only noted as
  // unwritten, and their marks wait for the round's last quote.
  // `watch` (the symbol's, or null) keeps the positions found for the next mark.
  bool MarkPositions(FuturesAccount& account, const std::string& symbol,
                     const std::shared_ptr<const md::Instrument>& quote, bool defer_writes, EngineContext& context,
                     QuoteWatch* watch = nullptr);
  // The positions of `symbol` in `account`, as `watch` keeps them.
  static const std::vector<FuturesPosition*>& HeldPositionsOf(QuoteWatch& watch, FuturesAccount& account,
                                                              const std::string& symbol);
  void ValuePendingMark(FuturesAccount& account, FuturesPosition& position, EngineContext& context);
  // Sets the position's MarkUnwritten and lists it for WriteUnwrittenMarks.
  void NoteUnwrittenMark(FuturesAccount& account, FuturesPosition& position);
  // Writes the positions whose marks a held round left unwritten, and the
  // funds of their accounts.
  void WriteUnwrittenMarks(EngineContext& context);
  // Values the positions whose mark waits for a quote (see MarkPositions) at
  // that quote: before anything reads their figures.
  void ValuePendingMarks(FuturesAccount& account, EngineContext& context);
  void ValuePendingMarks(EngineContext& context);
  static bool RoundHeld(const EngineContext& context);
  // Values the position at `price` and writes it.
  void MarkPosition(FuturesAccount& account, FuturesPosition& position, const md::Instrument& quote, double price,
                    const future::Rate* rate, EngineContext& context);
  // Values the position at `price`; true when a figure moved.
  static bool Revalue(FuturesPosition& position, const md::Instrument& quote, double price, const future::Rate* rate);
  void SettleDueAccounts(EngineContext& context);
  // Keeps earliest_settlement_ns_: after every change of the accounts or of
  // their trading days (a login, a settlement).
  void NoteSettlementTimes();
  // The units whose deletion was requested (see unit_deletions_waiting_).
  void DeleteRequestedUnits(EngineContext& context);
  // Once the backtest's clock has passed its end: nothing trades any more,
  // and the closing snapshot is taken (see WriteFinalSnapshot).
  static bool BacktestOver(const EngineContext& context);
  void WriteFinalSnapshot(EngineContext& context);
  void WriteSnapshot(int64_t datetime, const std::vector<const FuturesAccount*>& accounts, EngineContext& context);
  bool RecordsHistory(const EngineContext& context) const;

  // Paper accounts (futures_counter_paper.cpp). A login of the simulated
  // service finds its account as the last process left it, with the trading
  // days it missed settled; every change is committed before the round that
  // reports it ends.
  // The refusal text when the account cannot be had (store refused, account
  // held by another process); the account restored or made otherwise.
  std::optional<std::string> OpenPaperAccount(const std::string& key, EngineContext& context);
  // The refusal of a later login of an account this process has open, when
  // the clock has been moved back to an earlier trading day since.
  std::optional<std::string> CheckPaperClock(const std::string& key, const EngineContext& context);
  void SettleMissedDays(FuturesAccount& account, EngineContext& context);
  void NotePaperChange(const std::string& key) {
    if (!paper_accounts_.empty() && paper_accounts_.count(key) != 0) paper_changed_.insert(key);
  }
  // Commits every changed paper account; the reason of each failure, by account key.
  std::map<std::string, std::string> SavePaperAccounts();
  // Puts an account whose change could not be committed back as its last
  // commit left it, in the books and in the records: what was reported
  // before is what the account holds, and what the file holds.
  void RestorePaperAccount(const std::string& key, EngineContext& context);
  // Commits the paper accounts a step changed; an account that could not be
  // committed is restored, hears why in a notice, and settles again only
  // after kPaperRetryNs (fills wait for the next quote anyway).
  void SaveStepChanges(EngineContext& context);
  bool SettlementPostponed(const std::string& key, int64_t now) const;

  FuturesAccount* LoggedIn(UserCommand& command);
  std::shared_ptr<const future::Rate> RateOf(const FuturesAccount& account, const std::string& instrument_id,
                                             const EngineContext& context) const;

  FuturesCounterSettings settings_;
  std::shared_ptr<TradingUnitService> trading_units_;
  std::map<std::string, FuturesAccount> accounts_;  // by account key
  std::map<std::string, QuoteWatch> watches_;       // by symbol
  // The watches in symbol order, as every poll walks them (the next-event
  // answer looks for a new quote, the step trades on it): a walk of the list
  // goes without the map's steps from node to node. Watches are never dropped.
  std::vector<std::map<std::string, QuoteWatch>::value_type*> watch_list_;
  std::vector<uint64_t> meeting_orders_;             // TradeOnQuotes' list of the orders a quote meets
  int64_t subscription_count_ = 0;
  mutable std::mutex unit_deletion_mutex_;
  std::vector<std::pair<std::string, int32_t>> unit_deletions_;  // guarded by unit_deletion_mutex_
  // Whether unit_deletions_ holds any: read in every poll without the lock.
  std::atomic<bool> unit_deletions_waiting_{false};
  bool final_snapshot_written_ = false;
  // The earliest settlement instant of any account (see NoteSettlementTimes):
  // every poll asks for it, and it moves only once a trading day.
  int64_t earliest_settlement_ns_ = 0;
  // The positions whose MarkUnwritten is set, with their accounts: the step
  // that lets a held round go writes them without walking every book.
  std::vector<std::pair<FuturesAccount*, FuturesPosition*>> unwritten_marks_;
  std::size_t pending_marks_ = 0;  // positions of any account with a PendingMark
  std::unique_ptr<FuturesPaperBook> paper_book_;  // made at the first paper login
  std::set<std::string> paper_accounts_;          // keys of the accounts kept on disk
  std::set<std::string> paper_changed_;           // of those, changed since their last save
  // Of those, the ones whose last step could not be committed: when their
  // settlement may be tried again.
  std::map<std::string, int64_t> paper_retry_ns_;
};

// The counter as the engine builds it from its options; deletions of trading
// units in `trading_units` reach it.
// Outside a backtest the simulated service's accounts are kept on disk, and
// `settlement_price_at` settles the days they missed.
std::shared_ptr<EngineService> MakeFuturesCounterService(const LxApiOptions& options,
                                                         std::shared_ptr<TradingUnitService> trading_units = nullptr,
                                                         SettlementPriceAt settlement_price_at = nullptr);

}  // namespace gxlib::futures_counter
