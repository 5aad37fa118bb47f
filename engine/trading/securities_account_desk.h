#pragma once
// One securities account at the simulated counter: its books (ledger), its
// orders still alive, and the numbering of its orders and trades. The desk
// takes orders that passed the checks, fills them against quotes, cancels
// them, marks the holdings and rolls the day, and writes every record it
// changes into the store.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "counter_trading_day.h"
#include "gxlib/commands/security.h"
#include "gxlib/node_db.h"
#include "securities_ledger.h"
#include "securities_order_checks.h"
#include "securities_quote_matching.h"

namespace gxlib::securities_counter {

// Money a securities account starts with at its first login.
inline constexpr double kInitialBalance = 10'000'000.0;

// The closing price of `symbol` as it stood at `instant` (epoch ns): the
// market's last tick by then. NaN when the market has none.
using ClosePriceAt = std::function<double(const std::string& symbol, int64_t instant)>;

class SecuritiesPaperBook;

class SecuritiesAccountDesk {
  friend class SecuritiesPaperBook;  // writes the account to disk and reads it back

 public:
  SecuritiesAccountDesk(std::string key, std::string user_id, int64_t now);

  const std::string& Key() const { return key_; }
  const SecuritiesLedger& Ledger() const { return ledger_; }

  // Writes the login record (ready) and whatever of the books is not written yet.
  void PublishLogin(MainNodeDb& node_db);

  // Refuses an order id the caller chose when the account already has it.
  std::optional<Refusal> CheckOrderId(const std::string& requested, const MainNodeDb& node_db) const;

  // Takes an order that passed every check: numbers it (into the command's
  // order_id unless the caller chose one), freezes what it needs, fills it
  // against `quote` as far as the quote allows and writes the records. A
  // market order never rests: what the quote cannot fill is cancelled.
  // While the instrument's market is shut at `now` nothing fills: a limit
  // order rests until the open, a market order is cancelled.
  void PlaceOrder(security::InsertOrder& command, const std::shared_ptr<const md::Instrument>& quote,
                  MainNodeDb& node_db, int64_t now);

  // Cancels an alive order and releases what it froze.
  std::optional<Refusal> CancelOrder(const std::string& order_id, MainNodeDb& node_db);

  // The symbols of the holdings and of the alive orders: their quotes mark
  // and fill them.
  std::vector<std::string> WatchedSymbols() const;

  // Whether a quote changed since the resting orders and holdings last saw it.
  bool HasNewQuotes(const MainNodeDb& node_db) const;
  // Fills resting orders that the new quotes reach (inside the instrument's
  // trading periods only) and marks the holdings.
  void MatchAndMark(MainNodeDb& node_db, int64_t now);

  // The counters share one trading day (counter_trading_day.h): it ends at
  // the afternoon settlement, after the stock exchanges have closed.
  bool DayEnded(int64_t now) const;
  // The end of the running trading day: when the books roll.
  int64_t NextRollTime() const;
  // Cancels the orders left from the ended day and rolls the books to the day
  // of `now`, one trading day after the other: before each roll the holdings
  // are marked at that day's close (`close_at`, when it has a price; else
  // they keep their last mark), so the start-of-day figures are the value at
  // the previous trading day's close also after days no process saw.
  void RollDay(MainNodeDb& node_db, int64_t now, const ClosePriceAt& close_at);

 private:
  struct AliveOrder {
    security::Order record;
    std::string symbol;
    double freeze_price = 0.0;  // buys: the price funds were frozen at
    double frozen_balance = 0.0;
    double frozen_fee = 0.0;
    int32_t frozen_volume = 0;  // sells: shares promised to the order
    std::shared_ptr<const md::Instrument> last_quote;  // the quote it was last matched against
    // Not yet met a quote while its market was open: it then meets the
    // first one as an order arriving does, at the opposite best.
    bool arriving = false;
  };

  bool OrderIdTaken(const std::string& order_id, const MainNodeDb& node_db) const;
  std::string NextOrderId(const MainNodeDb& node_db);
  void Freeze(AliveOrder& order);
  void ApplyFill(AliveOrder& order, const Fill& fill, MainNodeDb& node_db, int64_t now);
  void Finish(AliveOrder& order, const char* status_msg);
  void PublishOrder(const AliveOrder& order, MainNodeDb& node_db);
  void PublishLoginContent(MainNodeDb& node_db) const;

  std::string key_;
  std::string user_id_;
  SecuritiesLedger ledger_;
  counter::TradingDay trading_day_;
  std::map<std::string, AliveOrder> alive_orders_;  // by order id
  std::map<std::string, std::shared_ptr<const md::Instrument>> marked_quotes_;  // by held symbol
  int64_t order_number_ = 0;
  int64_t trade_number_ = 0;
  // For an account kept on disk: the order and trade records the desk wrote
  // since the last save (the store may hold other orders of the account,
  // such as the placeholders of refused orders, which are not the desk's).
  bool notes_records_ = false;
  std::vector<std::shared_ptr<const security::Order>> noted_orders_;
  std::vector<std::shared_ptr<const security::Trade>> noted_trades_;
};

}  // namespace gxlib::securities_counter
