#pragma once
// The books of one simulated futures account: its cash, one book per trading
// unit (positions, the day's close profit and commission), and its live
// orders with what they hold frozen. Everything here is plain bookkeeping;
// the counter service decides when things happen and writes the records.
//
// Funds records: the record of unit 0 is the account as a whole (its cash
// and every unit's results), since the account's money is one; the record of
// a unit 1-99 shows that unit's own results, with its own balance chained
// from day to day starting at 0.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counter_trading_day.h"
#include "foundation/recycling_allocator.h"
#include "futures_matching.h"
#include "futures_position.h"
#include "taken_order_ids.h"
#include "gxlib/records/future.h"

namespace gxlib::futures_counter {

inline constexpr double kOpeningBalance = 10'000'000.0;

class FundsRounding;

struct FundsFigures {
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double margin = 0.0;
  double frozen_margin = 0.0;
  double frozen_commission = 0.0;

  // Before rounding to the cent.
  double BalanceFigure() const;
  double AvailableFigure(double balance) const;
  double Balance() const;
  double Available() const;
  double AvailableOf(double balance) const;  // with Balance() worked out already
  // The amounts of a funds record (identity fields are left alone).
  void Fill(future::AccountBase& record) const;
  // The same, with `rounding` keeping the amounts of the last record filled.
  void Fill(future::AccountBase& record, FundsRounding& rounding) const;
};

// The cent-rounded amounts of the funds record last filled for one unit, each
// with the figure it was rounded from. A unit's funds are written at every
// mark, which moves its profits and little else: an amount whose figure is
// the very same number as last time is the amount of last time, as rounding
// is a function of the figure alone, so only the figures that moved are
// rounded again.
class FundsRounding {
 public:
  enum Amount : std::size_t {
    kBalance,
    kAvailable,
    kPreBalance,
    kDeposit,
    kWithdraw,
    kCloseProfit,
    kCommission,
    kPositionProfit,
    kFloatProfit,
    kMargin,
    kFrozenMargin,
    kFrozenCommission,
    kAmountCount
  };
  double Round(Amount amount, double figure) { return kept_[amount].Round(figure); }

 private:
  std::array<counter::KeptCents, kAmountCount> kept_{};
};

// Margin and commission held by live orders, in whole cents.
struct FrozenCents {
  int64_t margin = 0;
  int64_t commission = 0;
};

// What the live orders of one unit hold frozen, kept as they come, fill and
// go instead of being added up for every funds record. Whole cents add up
// exactly in any order, so the totals equal the sum of the orders' rounded
// amounts to the cent; they are wide enough that no number of orders can
// overflow them. Orders too large to count in cents (`uncounted_orders`)
// make the unit's figures add up its live orders one by one.
struct FrozenTotals {
  __int128 margin_cents = 0;
  __int128 commission_cents = 0;
  int32_t uncounted_orders = 0;
};

// An order the counter still works, with what it holds frozen per lot left.
struct LiveOrder {
  uint64_t sequence = 0;
  // The order's record as it stands. Once written to the record store it is
  // shared there and never changed again: EditRecord copies it first. A
  // record the store has not seen yet (an order taken and met in one step)
  // is changed in place.
  std::shared_ptr<future::Order> record;
  bool record_written = false;
  // Some record of the order is in the store (its insert was written).
  bool stored = false;
  // While the market is shut: the open its message names (0: the message
  // is not about a shut market).
  int64_t waiting_until = 0;
  std::string symbol;
  OrderTerms terms;
  bool opening = false;
  double margin_per_lot = 0.0;                 // opening orders
  double open_commission_per_lot = 0.0;        // opening orders
  double close_commission_per_lot = 0.0;       // closing orders, older lots
  double close_today_commission_per_lot = 0.0;  // closing orders, today's lots
  int32_t frozen_his = 0;    // closing orders: older lots held for the order
  int32_t frozen_today = 0;  // closing orders: today's lots held for the order
  // The quote the order last met; a later quote is a new chance to trade.
  std::shared_ptr<const md::Instrument> last_quote;
  // The order's slot among the account's taken ids (slots stay where they
  // are): the live order's sequence, set to 0 as the order ends, without
  // looking the id up again.
  uint64_t* taken_id = nullptr;
  // What the account's frozen totals count for the order, in whole cents
  // (see FuturesAccount::RecountFrozen); nothing while it is too large for them.
  std::optional<FrozenCents> counted;

  int32_t VolumeLeft() const { return record->volume_left; }
  int32_t UnitID() const { return record->unit_id; }
  // Each rounded to the cent once, from what is left of the order.
  double FrozenMargin() const;
  double FrozenCommission() const;
  future::Order& EditRecord();
};

// Live orders by sequence, in the order they came in. Orders come and go all
// the time, so their nodes are recycled.
using LiveOrderMap =
    std::map<uint64_t, LiveOrder, std::less<uint64_t>, RecyclingAllocator<std::pair<const uint64_t, LiveOrder>>>;

// The currency of every funds record of a futures account.
inline constexpr std::string_view kFundsCurrency = "CNY";

struct UnitBook {
  double pre_balance = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  std::map<std::string, FuturesPosition> positions;  // by symbol
  FrozenTotals frozen;                               // of the unit's live orders
  std::string funds_key;  // of the unit's funds record, written on every tick of a held instrument
  // The funds records written lately, and the amounts of the last (see WriteFunds).
  mutable market::RewritableRecords<future::Account> written_funds;
  mutable FundsRounding funds_rounding;
};

class FuturesAccount {
  friend class FuturesPaperBook;  // writes the books to disk and reads them back

 public:
  FuturesAccount(std::string key, counter::TradingDay trading_day);
  // An account stays where it was made: the counter keeps pointers to its
  // positions (see PositionsVersion).
  FuturesAccount(const FuturesAccount&) = delete;
  FuturesAccount& operator=(const FuturesAccount&) = delete;

  const std::string& Key() const { return key_; }
  // The key as the account's records carry it.
  const NString& UserKey() const { return user_key_; }
  const counter::TradingDay& TradingDay() const { return trading_day_; }

  // Who logged in, for the login and trading records.
  NString user_id;
  std::string broker_id;
  bool plain_order_ids = true;  // "0", "1", ...; otherwise "session.number.unit"
  int32_t session_id = 0;

  // Funds of the whole account (unit 0) or of one unit.
  FundsFigures Figures(int32_t unit) const;
  const std::map<int32_t, UnitBook>& Books() const { return books_; }

  // Moves money in (positive) or out (negative). Before the account has
  // traded, money moved is its opening balance; afterwards a deposit or a
  // withdrawal of the day.
  void Transfer(double amount);

  FuturesPosition& PositionFor(int32_t unit, const std::string& exchange_id, const std::string& instrument_id);
  // Changes whenever the account makes or drops a position, to a number no
  // account had before: a walk that keeps the positions it found knows by
  // it that they are still all there are (and still where they were).
  uint64_t PositionsVersion() const { return positions_version_; }
  FuturesPosition* FindPosition(int32_t unit, const std::string& symbol);
  // Every position, by unit and then by symbol; and the positions of one
  // symbol, one per unit that has it. For walks that change positions as
  // they go (marks are walked every round): FindPosition would look each
  // one up again. `visit` must not add or drop positions or units.
  template <class Visit>
  void ForEachPosition(Visit&& visit);
  template <class Visit>
  void ForEachPositionOf(const std::string& symbol, Visit&& visit);

  // The next order id of this account for `unit`; taken ids are never reused.
  std::string NextOrderId(int32_t unit);
  bool HasOrderId(const std::string& order_id) const { return taken_ids_.Contains(order_id); }
  // Takes the order's id for good and counts what it holds frozen.
  LiveOrder& AddLiveOrder(LiveOrder order);
  LiveOrder* FindLiveOrder(const std::string& order_id);
  // The order's volume left or frozen lots changed: its frozen amounts are counted anew.
  void RecountFrozen(LiveOrder& order);
  // The order leaves the live orders, and what it held frozen the totals.
  void RemoveLiveOrder(const LiveOrder& order);
  const LiveOrderMap& LiveOrders() const { return live_orders_; }
  LiveOrderMap& LiveOrders() { return live_orders_; }

  // Gives up the bookkeeping of `unit` (1-99): its positions and the day's
  // figures join the account's own book (unit 0), so the account as a whole
  // keeps everything it held. The unit must have no live orders left.
  // Returns the symbols whose unit-0 positions changed.
  std::vector<std::string> DropUnit(int32_t unit);

  // Books a fill's results into its unit.
  void BookFill(int32_t unit, double close_profit, double commission);

  int64_t NextTradeNumber() { return ++trade_count_; }
  int64_t NextNoticeNumber() { return ++notice_count_; }
  int64_t NextTransferNumber() { return ++transfer_count_; }
  int64_t NoticeCount() const { return notice_count_; }
  int64_t TransferCount() const { return transfer_count_; }

  // After the settlement of the trading day: balances become the next day's
  // pre-balances, the day's figures restart, and every position is valued
  // from `settlement_price(symbol)` on.
  template <class SettlementPrice>
  void Settle(counter::TradingDay next_day, SettlementPrice settlement_price);

 private:
  void RollBalances();
  // The book of `unit`, made when there is none yet.
  UnitBook& BookOf(int32_t unit);
  void CountFrozen(LiveOrder& order);
  void UncountFrozen(const LiveOrder& order);

  std::string key_;
  NString user_key_;
  counter::TradingDay trading_day_;
  double pre_balance_ = kOpeningBalance;
  double deposit_ = 0.0;
  double withdraw_ = 0.0;
  bool has_traded_ = false;
  std::map<int32_t, UnitBook> books_;
  LiveOrderMap live_orders_;
  // Every order id taken, live or not: the live order's sequence, 0 once it ended.
  TakenOrderIds taken_ids_;
  // The last id NextOrderId built and its running number, until an order takes it.
  std::string last_generated_id_;
  uint64_t last_generated_number_ = 0;
  uint64_t order_count_ = 0;
  uint64_t live_order_count_ = 0;
  int64_t trade_count_ = 0;
  int64_t notice_count_ = 0;
  int64_t transfer_count_ = 0;
  uint64_t positions_version_ = 0;
};

template <class Visit>
void FuturesAccount::ForEachPosition(Visit&& visit) {
  for (auto& [unit, book] : books_) {
    for (auto& [symbol, position] : book.positions) visit(position);
  }
}

template <class Visit>
void FuturesAccount::ForEachPositionOf(const std::string& symbol, Visit&& visit) {
  for (auto& [unit, book] : books_) {
    const auto found = book.positions.find(symbol);
    if (found != book.positions.end()) visit(found->second);
  }
}

template <class SettlementPrice>
void FuturesAccount::Settle(counter::TradingDay next_day, SettlementPrice settlement_price) {
  RollBalances();
  for (auto& [unit, book] : books_) {
    for (auto& [symbol, position] : book.positions) position.Settle(settlement_price(position));
  }
  trading_day_ = next_day;
}

}  // namespace gxlib::futures_counter
