#include "securities_ledger.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "counter_money.h"

namespace gxlib::securities_counter {
namespace {

using counter::RoundToCent;

double RatioOrZero(double numerator, double denominator) {
  return denominator > 0.0 ? numerator / denominator : 0.0;
}

// The figures of a holding that follow from its volumes, amounts and price.
// The day's figures count from the holding's value at the start of the day
// (market_value_his, at the previous trading day's close): today's profit is
// what the holding is worth now and what today's sells brought, less that
// value and what today's buys cost; of it, the realised part is what the
// sells brought over the start value of the shares they took, the floating
// part the rest.
void RevaluePosition(security::Position& position) {
  position.market_value = position.volume == 0 ? 0.0 : RoundToCent(position.volume * position.last_price);
  position.hold_profit = RoundToCent(position.market_value - position.cost);
  position.profit_today =
      RoundToCent(position.market_value - position.market_value_his + position.sell_balance_today -
                  position.sell_fee_today - position.buy_balance_today - position.buy_fee_today);
  position.float_profit_today = RoundToCent(position.profit_today - position.real_profit_today);
  position.profit_rate_today = RatioOrZero(
      position.profit_today, position.market_value_his + position.buy_balance_today + position.buy_fee_today);
  position.profit_total = RoundToCent(position.real_profit_total + position.hold_profit);
  position.profit_rate_total =
      RatioOrZero(position.profit_total, position.buy_balance_his + position.buy_fee_his +
                                             position.buy_balance_today + position.buy_fee_today);
}

// The start-of-day value of `volume` shares sold after `sold_before` others
// today. Only shares held at the start of the day sell (T+1), so they are
// valued at their share of market_value_his; the pieces add up to it exactly
// once all are sold. `otherwise` serves a holding without start shares.
double StartValueOfSold(const security::Position& position, int32_t sold_before, int32_t volume, double otherwise) {
  if (position.volume_his <= 0 || sold_before + volume > position.volume_his) return otherwise;
  const double per_share = position.market_value_his / position.volume_his;
  return RoundToCent(per_share * (sold_before + volume)) - RoundToCent(per_share * sold_before);
}

void RollPosition(security::Position& position) {
  position.volume_his = position.volume;
  position.buy_volume_his += position.buy_volume_today;
  position.buy_balance_his += position.buy_balance_today;
  position.buy_fee_his += position.buy_fee_today;
  position.sell_volume_his += position.sell_volume_today;
  position.sell_balance_his += position.sell_balance_today;
  position.sell_fee_his += position.sell_fee_today;
  position.buy_volume_today = 0;
  position.buy_balance_today = 0.0;
  position.buy_fee_today = 0.0;
  position.sell_volume_today = 0;
  position.sell_balance_today = 0.0;
  position.sell_fee_today = 0.0;
  position.shared_volume_today = 0;
  position.devidend_balance_today = 0.0;
  position.cost_his = position.cost;
  position.market_value_his = position.market_value;  // at the day's close, marked before the roll
  position.real_profit_total_his = position.real_profit_total;
  position.real_profit_today = 0.0;
  RevaluePosition(position);
}

}  // namespace

SecuritiesLedger::SecuritiesLedger(std::string user_key, std::string user_id, double initial_balance) {
  account_.user_key = std::move(user_key);
  account_.user_id = std::move(user_id);
  account_.available = initial_balance;
  account_.available_his = initial_balance;
  account_.asset_his = initial_balance;
  Revalue();
}

const security::Position* SecuritiesLedger::FindPosition(const std::string& symbol) const {
  auto it = holdings_.find(symbol);
  return it == holdings_.end() ? nullptr : &it->second.position;
}

std::vector<std::string> SecuritiesLedger::HeldSymbols() const {
  std::vector<std::string> symbols;
  symbols.reserve(holdings_.size());
  for (const auto& [symbol, holding] : holdings_) symbols.push_back(symbol);
  return symbols;
}

int32_t SecuritiesLedger::SellableVolume(const std::string& symbol) const {
  auto it = holdings_.find(symbol);
  if (it == holdings_.end()) return 0;
  const Holding& holding = it->second;
  return holding.position.volume_his - holding.position.sell_volume_today - holding.frozen_sell_volume;
}

int32_t SecuritiesLedger::BoughtTodayVolume(const std::string& symbol) const {
  const security::Position* position = FindPosition(symbol);
  return position ? position->buy_volume_today : 0;
}

void SecuritiesLedger::FreezeBuyFunds(double balance, double fee) {
  // Kept to the cent: running sums of amounts such as 977.30 leave binary
  // residues once everything is released, shown as a frozen -0.00.
  account_.buy_frozen_balance = RoundToCent(account_.buy_frozen_balance + balance);
  account_.buy_frozen_fee = RoundToCent(account_.buy_frozen_fee + fee);
  account_.available = RoundToCent(account_.available - (balance + fee));
  account_changed_ = true;
}

void SecuritiesLedger::ReleaseBuyFunds(double balance, double fee) { FreezeBuyFunds(-balance, -fee); }

void SecuritiesLedger::FreezeSellVolume(const std::string& symbol, int32_t volume) {
  HeldOrThrow(symbol).frozen_sell_volume += volume;
}

void SecuritiesLedger::ReleaseSellVolume(const std::string& symbol, int32_t volume) {
  HeldOrThrow(symbol).frozen_sell_volume -= volume;
}

void SecuritiesLedger::RecordBuy(const std::string& exchange_id, const std::string& instrument_id, double price,
                                 int32_t volume, double fee, const std::string& trading_day) {
  const double amount = RoundToCent(price * volume);
  account_.available -= amount + fee;
  account_.buy_balance_today += amount;
  account_.buy_fee_today += fee;
  account_changed_ = true;

  const std::string symbol = JoinSymbol(exchange_id, instrument_id);
  auto [it, created] = holdings_.try_emplace(symbol);
  security::Position& position = it->second.position;
  if (created) {
    position.user_key = account_.user_key;
    position.user_id = account_.user_id;
    position.exchange_id = exchange_id;
    position.instrument_id = instrument_id;
    position.create_date = trading_day;
    position.last_price = price;
    std::erase(closed_keys_, security::Position::GetKey(position));
  }
  position.volume += volume;
  position.buy_volume_today += volume;
  position.buy_balance_today += amount;
  position.buy_fee_today += fee;
  position.cost += amount + fee;
  it->second.changed = true;
}

void SecuritiesLedger::RecordSell(const std::string& symbol, double price, int32_t volume, double fee) {
  Holding& holding = HeldOrThrow(symbol);
  security::Position& position = holding.position;
  if (volume > position.volume) {
    throw std::logic_error("securities ledger: selling " + std::to_string(volume) + " of " +
                           std::to_string(position.volume) + " held shares of " + symbol);
  }
  const double amount = RoundToCent(price * volume);
  const double sold_cost = RoundToCent(position.cost * volume / position.volume);
  const double sold_start_value = StartValueOfSold(position, position.sell_volume_today, volume, sold_cost);
  account_.available += amount - fee;
  account_.sell_balance_today += amount;
  account_.sell_fee_today += fee;
  account_changed_ = true;

  position.volume -= volume;
  position.cost = position.volume == 0 ? 0.0 : position.cost - sold_cost;
  position.sell_volume_today += volume;
  position.sell_balance_today += amount;
  position.sell_fee_today += fee;
  // Today's realised profit counts from the start of the day, the total one from the cost.
  position.real_profit_today = RoundToCent(position.real_profit_today + amount - fee - sold_start_value);
  position.real_profit_total = RoundToCent(position.real_profit_total + amount - fee - sold_cost);
  holding.changed = true;
}

void SecuritiesLedger::MarkPrice(const std::string& symbol, double last_price) {
  auto it = holdings_.find(symbol);
  if (it == holdings_.end() || !std::isfinite(last_price) || last_price == it->second.position.last_price) return;
  it->second.position.last_price = last_price;
  it->second.changed = true;
}

void SecuritiesLedger::RollDay() {
  Revalue();
  for (auto it = holdings_.begin(); it != holdings_.end();) {
    Holding& holding = it->second;
    if (holding.position.volume == 0) {
      closed_keys_.push_back(security::Position::GetKey(holding.position));
      it = holdings_.erase(it);
      continue;
    }
    RollPosition(holding.position);
    holding.frozen_sell_volume = 0;
    holding.changed = true;
    ++it;
  }
  account_.buy_frozen_balance = 0.0;
  account_.buy_frozen_fee = 0.0;
  account_.buy_balance_today = 0.0;
  account_.buy_fee_today = 0.0;
  account_.sell_balance_today = 0.0;
  account_.sell_fee_today = 0.0;
  account_.deposit = 0.0;
  account_.withdraw = 0.0;
  account_.dividend_balance_today = 0.0;
  account_.available_his = account_.available;
  account_.asset_his = account_.asset;
  account_changed_ = true;
  Revalue();
}

void SecuritiesLedger::Publish(MainNodeDb& node_db) {
  Revalue();
  for (const std::string& key : closed_keys_) node_db.DeleteRecord<security::Position>(key);
  closed_keys_.clear();
  for (auto& [symbol, holding] : holdings_) {
    if (!holding.changed) continue;
    node_db.ReplaceRecord(std::make_shared<const security::Position>(holding.position));
    holding.changed = false;
  }
  if (account_changed_) {
    node_db.ReplaceRecord(std::make_shared<const security::Account>(account_));
    account_changed_ = false;
  }
}

SecuritiesLedger::Holding& SecuritiesLedger::HeldOrThrow(const std::string& symbol) {
  auto it = holdings_.find(symbol);
  if (it == holdings_.end()) throw std::logic_error("securities ledger holds no " + symbol);
  return it->second;
}

// Brings the derived figures of changed holdings and of the account up to date.
void SecuritiesLedger::Revalue() {
  double market_value = 0.0;
  double cost = 0.0;
  double hold_profit = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  for (auto& [symbol, holding] : holdings_) {
    if (holding.changed) {
      RevaluePosition(holding.position);
      account_changed_ = true;
    }
    const security::Position& position = holding.position;
    market_value += position.market_value;
    cost += position.cost;
    hold_profit += position.hold_profit;
    float_profit_today += position.float_profit_today;
    real_profit_today += position.real_profit_today;
  }
  // Sums of amounts kept to the cent, kept to the cent too.
  account_.market_value = RoundToCent(market_value);
  account_.cost = RoundToCent(cost);
  account_.hold_profit = RoundToCent(hold_profit);
  account_.float_profit_today = RoundToCent(float_profit_today);
  account_.real_profit_today = RoundToCent(real_profit_today);
  account_.profit_today = RoundToCent(float_profit_today + real_profit_today);
  account_.profit_rate_today = RatioOrZero(account_.profit_today, account_.asset_his);
  account_.asset =
      RoundToCent(account_.available + account_.buy_frozen_balance + account_.buy_frozen_fee + account_.market_value);
  // Money from today's sells may buy again today but leaves the account
  // only from the next day on.
  const double sold_today = account_.sell_balance_today - account_.sell_fee_today;
  account_.drawable = std::max(0.0, account_.available - std::max(0.0, sold_today));
}

}  // namespace gxlib::securities_counter
