#include "futures_account.h"

#include <stdexcept>

#include "counter_money.h"

namespace gxlib::futures_counter {

using counter::RoundToCent;

double FundsFigures::Balance() const {
  return RoundToCent(pre_balance + deposit - withdraw + close_profit - commission + position_profit);
}

double FundsFigures::Available() const {
  return RoundToCent(Balance() - margin - frozen_margin - frozen_commission);
}

void FundsFigures::Fill(future::AccountBase& record) const {
  const double balance = Balance();
  record.pre_balance = RoundToCent(pre_balance);
  record.deposit = RoundToCent(deposit);
  record.withdraw = RoundToCent(withdraw);
  record.close_profit = RoundToCent(close_profit);
  record.commission = RoundToCent(commission);
  record.premium = 0.0;
  record.position_profit = RoundToCent(position_profit);
  record.float_profit = RoundToCent(float_profit);
  record.client_equity = balance;
  record.balance = balance;
  record.margin = RoundToCent(margin);
  record.frozen_margin = RoundToCent(frozen_margin);
  record.frozen_commission = RoundToCent(frozen_commission);
  record.frozen_premium = 0.0;
  record.available = Available();
  record.risk_ratio = balance > 0.0 ? record.margin / balance : 0.0;
  record.market_value = 0.0;
}

double LiveOrder::FrozenMargin() const { return opening ? RoundToCent(margin_per_lot * VolumeLeft()) : 0.0; }

double LiveOrder::FrozenCommission() const {
  if (opening) return RoundToCent(open_commission_per_lot * VolumeLeft());
  return RoundToCent(close_commission_per_lot * frozen_his + close_today_commission_per_lot * frozen_today);
}

FuturesAccount::FuturesAccount(std::string key, counter::TradingDay trading_day)
    : key_(std::move(key)), trading_day_(trading_day) {
  books_[0];
}

FundsFigures FuturesAccount::Figures(int32_t unit) const {
  FundsFigures figures;
  const bool whole = unit == 0;
  if (whole) {
    figures.pre_balance = pre_balance_;
    figures.deposit = deposit_;
    figures.withdraw = withdraw_;
  }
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
  }
  for (const auto& [sequence, order] : live_orders_) {
    if (!whole && order.UnitID() != unit) continue;
    figures.frozen_margin += order.FrozenMargin();
    figures.frozen_commission += order.FrozenCommission();
  }
  return figures;
}

void FuturesAccount::Transfer(double amount) {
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
  auto& positions = books_[unit].positions;
  const std::string symbol = exchange_id + "." + instrument_id;
  auto found = positions.find(symbol);
  if (found == positions.end()) {
    found = positions.emplace(symbol, FuturesPosition(exchange_id, instrument_id, unit)).first;
  }
  return found->second;
}

FuturesPosition* FuturesAccount::FindPosition(int32_t unit, const std::string& symbol) {
  const auto book = books_.find(unit);
  if (book == books_.end()) return nullptr;
  const auto found = book->second.positions.find(symbol);
  return found == book->second.positions.end() ? nullptr : &found->second;
}

std::string FuturesAccount::NextOrderId(int32_t unit) {
  std::string order_id;
  do {
    const std::string number = std::to_string(order_count_++);
    order_id = plain_order_ids ? number
                               : std::to_string(session_id) + "." + number + "." + std::to_string(unit);
  } while (HasOrderId(order_id));
  return order_id;
}

LiveOrder& FuturesAccount::AddLiveOrder(LiveOrder order) {
  const std::string order_id = order.record->order_id;
  if (!order_ids_.insert(order_id).second) {
    throw std::logic_error("order id " + order_id + " is taken");
  }
  has_traded_ = true;
  books_[order.UnitID()];
  const uint64_t sequence = ++live_order_count_;
  order.sequence = sequence;
  live_order_index_[order_id] = sequence;
  return live_orders_.emplace(sequence, std::move(order)).first->second;
}

LiveOrder* FuturesAccount::FindLiveOrder(const std::string& order_id) {
  const auto index = live_order_index_.find(order_id);
  if (index == live_order_index_.end()) return nullptr;
  return &live_orders_.at(index->second);
}

void FuturesAccount::RemoveLiveOrder(const std::string& order_id) {
  const auto index = live_order_index_.find(order_id);
  if (index == live_order_index_.end()) return;
  live_orders_.erase(index->second);
  live_order_index_.erase(index);
}

std::vector<std::string> FuturesAccount::DropUnit(int32_t unit) {
  std::vector<std::string> symbols;
  const auto dropped = books_.find(unit);
  if (unit == 0 || dropped == books_.end()) return symbols;
  UnitBook& into = books_[0];
  into.close_profit = RoundToCent(into.close_profit + dropped->second.close_profit);
  into.commission = RoundToCent(into.commission + dropped->second.commission);
  for (const auto& [symbol, position] : dropped->second.positions) {
    PositionFor(0, position.ExchangeID(), position.InstrumentID()).Absorb(position);
    symbols.push_back(symbol);
  }
  books_.erase(dropped);
  return symbols;
}

void FuturesAccount::BookFill(int32_t unit, double close_profit, double commission) {
  UnitBook& book = books_[unit];
  book.close_profit = RoundToCent(book.close_profit + close_profit);
  book.commission = RoundToCent(book.commission + commission);
}

void FuturesAccount::RollBalances() {
  for (auto& [unit, book] : books_) {
    if (unit != 0) book.pre_balance = Figures(unit).Balance();
  }
  pre_balance_ = Figures(0).Balance();
  deposit_ = 0.0;
  withdraw_ = 0.0;
  for (auto& [unit, book] : books_) {
    book.close_profit = 0.0;
    book.commission = 0.0;
  }
}

}  // namespace gxlib::futures_counter
