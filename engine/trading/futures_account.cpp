/*
 * Keeps an account's money as cent-rounded running totals, held as account cash plus one book per
 * unit. Figures works the funds out on demand by summing books, positions and frozen amounts for
 * one unit or for all, and FundsFigures rounds them into records. Live orders are added, recounted
 * and removed through the account, so each unit's frozen totals in whole cents match what its live
 * orders hold; an order's slot in taken_ids_ ties its id to its sequence. RollBalances turns
 * balances into the next day's pre-balances and restarts the day's figures.
 */
#include "futures_account.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "counter_money.h"

namespace gxlib::futures_counter {

using counter::RoundToCent;

double FundsFigures::BalanceFigure() const {
  // Frozen amounts are not part of the balance; they only lower what is available.
  return pre_balance + deposit - withdraw + close_profit - commission + position_profit;
}

double FundsFigures::AvailableFigure(double balance) const {
  return balance - margin - frozen_margin - frozen_commission;
}

double FundsFigures::Balance() const { return RoundToCent(BalanceFigure()); }

// Available is worked from the already rounded balance, as FillAmounts does, so these two agree
// with a filled record.
double FundsFigures::Available() const { return AvailableOf(Balance()); }

double FundsFigures::AvailableOf(double balance) const { return RoundToCent(AvailableFigure(balance)); }

namespace {

// The amounts of a funds record from `figures`, each rounded by `round`
// (amount, figure): the balance first, which the available amount and the
// risk ratio are worked out from.
template <class Round>
void FillAmounts(const FundsFigures& figures, future::AccountBase& record, Round&& round) {
  using Amount = FundsRounding::Amount;
  // The balance is rounded first because the available amount and the risk ratio below are taken
  // from the rounded value, not from the raw figure.
  const double balance = round(Amount::kBalance, figures.BalanceFigure());
  record.pre_balance = round(Amount::kPreBalance, figures.pre_balance);
  record.deposit = round(Amount::kDeposit, figures.deposit);
  record.withdraw = round(Amount::kWithdraw, figures.withdraw);
  record.close_profit = round(Amount::kCloseProfit, figures.close_profit);
  record.commission = round(Amount::kCommission, figures.commission);
  record.premium = 0.0;
  record.position_profit = round(Amount::kPositionProfit, figures.position_profit);
  record.float_profit = round(Amount::kFloatProfit, figures.float_profit);
  record.client_equity = balance;
  record.balance = balance;
  record.margin = round(Amount::kMargin, figures.margin);
  record.frozen_margin = round(Amount::kFrozenMargin, figures.frozen_margin);
  record.frozen_commission = round(Amount::kFrozenCommission, figures.frozen_commission);
  record.frozen_premium = 0.0;
  record.available = round(Amount::kAvailable, figures.AvailableFigure(balance));
  // The rounded margin is divided by the rounded balance; a balance of 0 or below gives a ratio of
  // 0 instead.
  record.risk_ratio = balance > 0.0 ? record.margin / balance : 0.0;
  record.market_value = 0.0;
}

}  // namespace

void FundsFigures::Fill(future::AccountBase& record) const {
  // Every amount is rounded afresh; the Amount tag goes unused.
  FillAmounts(*this, record, [](FundsRounding::Amount, double figure) { return RoundToCent(figure); });
}

void FundsFigures::Fill(future::AccountBase& record, FundsRounding& rounding) const {
  // Each amount goes through its own KeptCents, so a figure that has not changed gives back the
  // last record's amount without being rounded again.
  FillAmounts(*this, record, [&](FundsRounding::Amount amount, double figure) { return rounding.Round(amount, figure); });
}

// Closing orders freeze no margin. Example: 3 lots left at 1234.567 per lot gives 3703.701, frozen
// as 3703.70.
double LiveOrder::FrozenMargin() const { return opening ? RoundToCent(margin_per_lot * VolumeLeft()) : 0.0; }

double LiveOrder::FrozenCommission() const {
  if (opening) return RoundToCent(open_commission_per_lot * VolumeLeft());
  // A closing order's commission comes from the lots held for it, split into older and today's
  // lots, not from its volume left.
  return RoundToCent(close_commission_per_lot * frozen_his + close_today_commission_per_lot * frozen_today);
}

future::Order& LiveOrder::EditRecord() {
  // Copy on write: a written record is shared with the store, so the order gets its own copy and
  // edits it in place until record_written is set again.
  if (record_written) {
    record = std::make_shared<future::Order>(*record);
    record_written = false;
  }
  return *record;
}

namespace {

// Whole cents of a rounded amount, or nothing when they do not fit exactly
// in a double (past 2^53 cents, some 90 trillion) or the amount is not finite.
std::optional<int64_t> CentsOf(double rounded_amount) {
  // WholeCents works out the cents of an amount already on the cent. NaN fails the negated
  // comparison and infinity fails the bound, and both give nothing.
  constexpr double kMostCents = 9007199254740992.0;  // 2^53
  const double cents = counter::WholeCents(rounded_amount);
  if (!(std::fabs(cents) <= kMostCents)) return std::nullopt;
  return static_cast<int64_t>(cents);
}

// Exact while the total stays within 2^53 cents; past that the nearest double is used.
double AmountOf(__int128 cents) { return static_cast<double>(cents) / 100.0; }

template <class Number>
void AppendNumber(std::string& text, Number number) {
  // 24 chars hold any uint64 (20 digits) or a signed int32.
  char digits[24];
  text.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// Drawn for every account made and every change of an account's positions,
// so that no two states of any accounts share one.
uint64_t NewPositionsVersion() {
  // A single counter for the whole program, shared by every account. Relaxed order is enough
  // because only distinct values matter, and the first value is 1.
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

FuturesAccount::FuturesAccount(std::string key, counter::TradingDay trading_day)
    : key_(std::move(key)), user_key_(key_), trading_day_(trading_day), positions_version_(NewPositionsVersion()) {
  // user_key_ copies key_, which is declared before it and so is already set. The unit-0 book is
  // made at once, so the whole-account book exists from the start.
  BookOf(0);
}

UnitBook& FuturesAccount::BookOf(int32_t unit) {
  auto [book, made] = books_.try_emplace(unit);
  // The funds key is built only when the book is new.
  if (made) book->second.funds_key = future::AccountBase::MakeKey(user_key_, unit, kFundsCurrency);
  return book->second;
}

FundsFigures FuturesAccount::Figures(int32_t unit) const {
  FundsFigures figures;
  // Unit 0 takes the account's cash and every book's results. Any other unit takes only its own
  // book and its pre-balance, with no deposits or withdrawals.
  const bool whole = unit == 0;
  if (whole) {
    figures.pre_balance = pre_balance_;
    figures.deposit = deposit_;
    figures.withdraw = withdraw_;
  }
  FrozenTotals frozen;
  for (const auto& [book_unit, book] : books_) {
    if (!whole && book_unit != unit) continue;
    if (!whole) figures.pre_balance = book.pre_balance;
    figures.close_profit += book.close_profit;
    figures.commission += book.commission;
    for (const auto& [symbol, position] : book.positions) {
      figures.position_profit += position.PositionProfit();
      figures.float_profit += position.FloatProfit();
      figures.margin += position.Margin();
    }
    frozen.margin_cents += book.frozen.margin_cents;
    frozen.commission_cents += book.frozen.commission_cents;
    frozen.uncounted_orders += book.frozen.uncounted_orders;
  }
  // When every summed order fits in cents, the exact cent totals are used. A single uncounted
  // order in the summed books makes the frozen amounts a sum over the live orders instead.
  if (frozen.uncounted_orders == 0) {
    figures.frozen_margin = AmountOf(frozen.margin_cents);
    figures.frozen_commission = AmountOf(frozen.commission_cents);
    return figures;
  }
  // For unit 0 every live order is summed; otherwise only the unit's own.
  for (const auto& [sequence, order] : live_orders_) {
    if (!whole && order.UnitID() != unit) continue;
    figures.frozen_margin += order.FrozenMargin();
    figures.frozen_commission += order.FrozenCommission();
  }
  return figures;
}

void FuturesAccount::Transfer(double amount) {
  // has_traded_ turns true with the first live order, so money moved before then becomes the
  // opening balance. Afterwards a withdrawal of 500 (amount -500) adds 500 to withdraw_.
  if (!has_traded_) {
    pre_balance_ = RoundToCent(pre_balance_ + amount);
  } else if (amount >= 0) {
    deposit_ = RoundToCent(deposit_ + amount);
  } else {
    withdraw_ = RoundToCent(withdraw_ - amount);
  }
}

FuturesPosition& FuturesAccount::PositionFor(int32_t unit, const std::string& exchange_id,
                                             const std::string& instrument_id) {
  auto& positions = BookOf(unit).positions;
  const std::string symbol = JoinSymbol(exchange_id, instrument_id);
  auto found = positions.find(symbol);
  if (found == positions.end()) {
    found = positions.emplace(symbol, FuturesPosition(user_key_, exchange_id, instrument_id, unit)).first;
    // A new position changes the version, so walks that hold position pointers can tell the set
    // has changed.
    positions_version_ = NewPositionsVersion();
  }
  return found->second;
}

// Only looks; unlike PositionFor it makes no book or position.
FuturesPosition* FuturesAccount::FindPosition(int32_t unit, const std::string& symbol) {
  const auto book = books_.find(unit);
  if (book == books_.end()) return nullptr;
  const auto found = book->second.positions.find(symbol);
  return found == book->second.positions.end() ? nullptr : &found->second;
}

std::string FuturesAccount::NextOrderId(int32_t unit) {
  // Built in place: "number", or "session.number.unit".
  std::string order_id;
  uint64_t number = 0;
  do {
    order_id.clear();
    // Example: session 3, number 7 and unit 2 give "3.7.2"; plain ids give "7".
    if (!plain_order_ids) {
      AppendNumber(order_id, session_id);
      order_id += '.';
    }
    // The count rises on every try, so a number whose id was already taken is skipped for good.
    number = order_count_++;
    AppendNumber(order_id, number);
    if (!plain_order_ids) {
      order_id += '.';
      AppendNumber(order_id, unit);
    }
    // Ids built here from a count that only rises never meet one another:
    // only an id chosen by a caller (or one restored from disk) can be taken.
  } while (taken_ids_.HasChosenIds() && HasOrderId(order_id));
  // Kept so AddLiveOrder can tell an id built here from one a caller chose, and can hand on its
  // number.
  last_generated_id_ = order_id;
  last_generated_number_ = number;
  return order_id;
}

LiveOrder& FuturesAccount::AddLiveOrder(LiveOrder order) {
  const std::string& order_id = order.record->order_id;
  // Sequences start at 1, which leaves 0 to mark an ended order in the taken ids.
  const uint64_t sequence = live_order_count_ + 1;
  const std::optional<uint64_t> number =
      order_id == last_generated_id_ ? std::optional<uint64_t>(last_generated_number_) : std::nullopt;
  uint64_t* taken = taken_ids_.Take(order_id, number, sequence);
  // Thrown before any of the account's own fields change.
  if (taken == nullptr) throw std::logic_error("order id " + order_id + " is taken");
  last_generated_id_.clear();
  has_traded_ = true;
  live_order_count_ = sequence;
  order.sequence = sequence;
  order.taken_id = taken;
  // Counted after the move into the map, so counted is set on the stored order.
  LiveOrder& added = live_orders_.emplace(sequence, std::move(order)).first->second;
  CountFrozen(added);
  return added;
}

LiveOrder* FuturesAccount::FindLiveOrder(const std::string& order_id) {
  const uint64_t* taken = taken_ids_.Find(order_id);
  // A slot holding 0 belongs to an order that has ended.
  if (taken == nullptr || *taken == 0) return nullptr;
  return &live_orders_.at(*taken);
}

void FuturesAccount::RecountFrozen(LiveOrder& order) {
  // The old count is taken back from counted as stored, and then the new amounts are counted, so
  // the order's figures must already hold their new values.
  UncountFrozen(order);
  CountFrozen(order);
}

void FuturesAccount::RemoveLiveOrder(const LiveOrder& order) {
  UncountFrozen(order);
  // The sequence is read first because erasing destroys the order.
  const uint64_t sequence = order.sequence;
  *order.taken_id = 0;  // the id stays taken
  live_orders_.erase(sequence);                     // `order` goes with it
}

void FuturesAccount::CountFrozen(LiveOrder& order) {
  FrozenTotals& totals = BookOf(order.UnitID()).frozen;
  const std::optional<int64_t> margin = CentsOf(order.FrozenMargin());
  const std::optional<int64_t> commission = CentsOf(order.FrozenCommission());
  // If either amount does not fit, neither one is counted, so a single order is never split
  // between counted and uncounted_orders.
  if (!margin || !commission) {
    order.counted.reset();
    ++totals.uncounted_orders;
    return;
  }
  order.counted = FrozenCents{*margin, *commission};
  totals.margin_cents += *margin;
  totals.commission_cents += *commission;
}

void FuturesAccount::UncountFrozen(const LiveOrder& order) {
  FrozenTotals& totals = BookOf(order.UnitID()).frozen;
  // Takes back exactly what was counted rather than working it out again, so amounts that changed
  // since then do not skew the totals.
  if (!order.counted) {
    --totals.uncounted_orders;
    return;
  }
  totals.margin_cents -= order.counted->margin;
  totals.commission_cents -= order.counted->commission;
}

std::vector<std::string> FuturesAccount::DropUnit(int32_t unit) {
  std::vector<std::string> symbols;
  const auto dropped = books_.find(unit);
  // Unit 0 cannot be dropped, and an unknown unit drops nothing.
  if (unit == 0 || dropped == books_.end()) return symbols;
  UnitBook& into = BookOf(0);
  into.close_profit = RoundToCent(into.close_profit + dropped->second.close_profit);
  into.commission = RoundToCent(into.commission + dropped->second.commission);
  for (const auto& [symbol, position] : dropped->second.positions) {
    // This may make the unit-0 position, which also changes the positions version.
    PositionFor(0, position.ExchangeID(), position.InstrumentID()).Absorb(position);
    symbols.push_back(symbol);
  }
  books_.erase(dropped);
  // Changed again because the unit's positions are gone.
  positions_version_ = NewPositionsVersion();
  return symbols;
}

void FuturesAccount::BookFill(int32_t unit, double close_profit, double commission) {
  UnitBook& book = BookOf(unit);
  // The running totals stay on the cent after every fill.
  book.close_profit = RoundToCent(book.close_profit + close_profit);
  book.commission = RoundToCent(book.commission + commission);
}

void FuturesAccount::RollBalances() {
  for (auto& [unit, book] : books_) {
    // Unit balances are taken while the day's profits and commission are still in the books. The
    // clearing comes last, after the whole account's balance has been taken as well.
    if (unit != 0) book.pre_balance = Figures(unit).Balance();
  }
  pre_balance_ = Figures(0).Balance();
  // Deposits and withdrawals are now part of the pre-balance.
  deposit_ = 0.0;
  withdraw_ = 0.0;
  for (auto& [unit, book] : books_) {
    book.close_profit = 0.0;
    book.commission = 0.0;
  }
}

}  // namespace gxlib::futures_counter
