/*
 * Runs one simulated securities account. PlaceOrder turns a checked command into an AliveOrder,
 * freezes what it needs, tries a fill on arrival and keeps it in alive_orders_ only while it stays
 * alive. MatchAndMark then tries each kept order against quotes newer than the one it last saw,
 * and marks the holdings. RollDay finishes every alive order and rolls the ledger one trading day
 * at a time. Funds or shares frozen by Freeze are released piece by piece by ApplyFill and
 * released in full by Finish. Every changed order, trade, login and ledger figure is written to
 * the store.
 */
#include "securities_account_desk.h"

#include <algorithm>
#include <string_view>

#include "counter_money.h"
#include "gxlib/trading_hours.h"
#include "securities_counter_texts.h"
#include "securities_fees.h"

namespace gxlib::securities_counter {
namespace {

bool IsBuy(const security::Order& order) { return order.direction == security::kDirectionBuy; }

// Whether the market is open is judged from the quote's own trading-time text at `now`.
bool IsMarketOpen(const md::Instrument& quote, int64_t now) { return TradingHours(quote.TradingTime()).IsOpen(now); }

// Yields null when the store does not know the symbol. Callers compare the result by pointer, so a
// new quote object counts as a new quote.
std::shared_ptr<const md::Instrument> LatestQuote(const MainNodeDb& node_db, std::string_view symbol) {
  ContentNodePtr<md::Instrument> node = node_db.FindNode<md::Instrument>(symbol);
  return node ? node->latest : nullptr;
}

}  // namespace

// ledger_ is built from the members key_ and user_id_, not from the moved-from arguments. This
// works because the header declares both before ledger_.
SecuritiesAccountDesk::SecuritiesAccountDesk(std::string key, std::string user_id, int64_t now)
    : key_(std::move(key)),
      user_id_(std::move(user_id)),
      ledger_(key_, user_id_, kInitialBalance),
      trading_day_(counter::TradingDayAt(now)) {}

void SecuritiesAccountDesk::PublishLogin(MainNodeDb& node_db) {
  PublishLoginContent(node_db);
  ledger_.Publish(node_db);
}

std::optional<Refusal> SecuritiesAccountDesk::CheckOrderId(const std::string& requested,
                                                           const MainNodeDb& node_db) const {
  // An empty id is numbered by the desk later, so it is never refused here.
  if (requested.empty() || !OrderIdTaken(requested, node_db)) return std::nullopt;
  return Refusal{kErrorBadRequest, DuplicateOrderIdText(requested)};
}

void SecuritiesAccountDesk::PlaceOrder(security::InsertOrder& command,
                                       const std::shared_ptr<const md::Instrument>& quote, MainNodeDb& node_db,
                                       int64_t now) {
  // The chosen number is written back into the command, so the caller sees the id the order got.
  if (command.order_id.empty()) command.order_id = NextOrderId(node_db);
  const bool market = command.price_type == security::kPriceTypeAny;
  AliveOrder order;
  security::Order& record = order.record;
  record.user_key = key_;
  record.user_id = user_id_;
  record.exchange_id = command.exchange_id;
  record.instrument_id = command.instrument_id;
  record.order_id = command.order_id;
  record.direction = command.direction;
  record.volume_orign = command.volume;
  record.volume_left = command.volume;
  record.price_type = command.price_type;
  // A market order has no limit. kNoPrice also goes into the record that later matching reads.
  record.limit_price = market ? kNoPrice : command.limit_price;
  record.insert_date_time = now;
  record.status = security::kOrderStatusAlive;
  record.status_msg = kStatusNoFill;
  order.symbol = record.Symbol();
  order.last_quote = quote;

  const bool open = IsMarketOpen(*quote, now);
  // An order that comes while the market is shut meets its first quote after the open as an
  // arrival, at the opposite best, not as a resting order.
  order.arriving = !open;
  const std::optional<double> limit = market ? std::nullopt : std::optional<double>(command.limit_price);
  const std::optional<Fill> fill =
      open ? MatchOnArrival(*quote, record.direction, limit, record.volume_left) : std::nullopt;
  if (market) {
    // Priced at the fill, so the buy's funds are frozen and released in one step.
    order.freeze_price = fill ? fill->price : 0.0;
  } else {
    order.freeze_price = command.limit_price;
  }
  // A limit order always freezes, and a market order freezes only when it has a fill to price it.
  // Freezing must come before ApplyFill, which releases from the frozen amounts.
  if (!market || fill) Freeze(order);
  if (fill) ApplyFill(order, *fill, node_db, now);
  // A market order still alive here is finished with its reason. For example, a market buy of 500
  // filled for 300 cancels the other 200, and Finish releases the rest of its funds.
  if (market && record.status == security::kOrderStatusAlive) {
    Finish(order, !open ? kStatusMarketClosed : (fill ? kStatusMarketRestCancelled : kStatusMarketNoPrice));
  }
  PublishOrder(order, node_db);
  // Only alive orders are kept. The order is moved only after PublishOrder has copied its record.
  if (record.status == security::kOrderStatusAlive) alive_orders_.emplace(record.order_id, std::move(order));
  ledger_.Publish(node_db);
}

std::optional<Refusal> SecuritiesAccountDesk::CancelOrder(const std::string& order_id, MainNodeDb& node_db) {
  auto it = alive_orders_.find(order_id);
  if (it == alive_orders_.end()) {
    // An id already in the store is a finished order. Any other id was never this account's.
    if (OrderIdTaken(order_id, node_db)) return Refusal{kErrorOrderFinished, OrderFinishedText(order_id)};
    return Refusal{kErrorOrderNotFound, OrderNotFoundText(order_id)};
  }
  // Finish releases the frozen funds or shares before the record is published and the order
  // erased.
  Finish(it->second, kStatusCancelled);
  PublishOrder(it->second, node_db);
  alive_orders_.erase(it);
  ledger_.Publish(node_db);
  return std::nullopt;
}

std::vector<std::string> SecuritiesAccountDesk::WatchedSymbols() const {
  std::vector<std::string> symbols = ledger_.HeldSymbols();
  for (const auto& [order_id, order] : alive_orders_) symbols.push_back(order.symbol);
  return symbols;
}

bool SecuritiesAccountDesk::HasNewQuotes(const MainNodeDb& node_db) const {
  // Asked on every poll: looks, allocates nothing.
  for (const auto& [order_id, order] : alive_orders_) {
    auto latest = LatestQuote(node_db, order.symbol);
    if (latest && latest != order.last_quote) return true;
  }
  bool changed = false;
  // Once one change is found, the flag skips the lookups for the remaining holdings.
  ledger_.ForEachHolding([&](const std::string& symbol, const security::Position& /*position*/) {
    if (changed) return;
    auto latest = LatestQuote(node_db, symbol);
    auto marked = marked_quotes_.find(symbol);
    // A holding that was never marked counts as changed as soon as its symbol has any quote.
    changed = latest && (marked == marked_quotes_.end() || marked->second != latest);
  });
  return changed;
}

void SecuritiesAccountDesk::MatchAndMark(MainNodeDb& node_db, int64_t now) {
  for (auto it = alive_orders_.begin(); it != alive_orders_.end();) {
    AliveOrder& order = it->second;
    auto latest = LatestQuote(node_db, order.symbol);
    if (!latest || latest == order.last_quote) {
      ++it;
      continue;
    }
    // The quote is recorded before the market check, so a quote seen while the market is shut is
    // not tried again. arriving stays set until the market is open.
    order.last_quote = latest;
    if (!HasQuote(*latest) || !IsMarketOpen(*latest, now)) {
      ++it;
      continue;
    }
    const security::Order& record = order.record;
    // A bar's made-up open is met as on arrival: a resting order it crosses
    // trades at the open, inside the bar, not at its limit.
    const bool as_arriving = order.arriving || latest->opens_made_up_bar;
    const std::optional<Fill> fill =
        as_arriving ? MatchOnArrival(*latest, record.direction, record.limit_price, record.volume_left)
                    : MatchResting(*latest, record.direction, record.limit_price, record.volume_left);
    // After the first try while the market is open, the order rests, whether or not it filled.
    order.arriving = false;
    if (!fill) {
      ++it;
      continue;
    }
    ApplyFill(order, *fill, node_db, now);
    PublishOrder(order, node_db);
    // Finished orders leave the map. erase returns the next iterator.
    it = order.record.status == security::kOrderStatusAlive ? std::next(it) : alive_orders_.erase(it);
  }
  for (const std::string& symbol : ledger_.HeldSymbols()) {
    auto latest = LatestQuote(node_db, symbol);
    if (!latest) continue;
    // The first visit inserts a null entry, which never equals a real quote, so the holding gets
    // its first mark.
    auto& marked = marked_quotes_[symbol];
    if (marked == latest) continue;
    marked = latest;
    ledger_.MarkPrice(symbol, latest->last_price);
  }
  ledger_.Publish(node_db);
}

bool SecuritiesAccountDesk::DayEnded(int64_t now) const { return now >= trading_day_.settlement_ns; }

int64_t SecuritiesAccountDesk::NextRollTime() const { return trading_day_.settlement_ns; }

void SecuritiesAccountDesk::RollDay(MainNodeDb& node_db, int64_t now, const ClosePriceAt& close_at) {
  // Orders do not outlive their day: each one is finished, which releases its frozen funds or
  // shares, and then published.
  for (auto& [order_id, order] : alive_orders_) {
    Finish(order, kStatusDayEnded);
    PublishOrder(order, node_db);
  }
  alive_orders_.clear();
  // One pass per trading day whose settlement has passed. If `now` lies past two settlements, the
  // holdings are marked and the ledger rolled twice. Each pass takes the day that starts just
  // after the last settlement.
  while (trading_day_.settlement_ns <= now) {
    if (close_at) {
      for (const std::string& symbol : ledger_.HeldSymbols()) {
        ledger_.MarkPrice(symbol, close_at(symbol, trading_day_.settlement_ns));
      }
    }
    ledger_.RollDay();
    trading_day_ = counter::TradingDayAt(trading_day_.settlement_ns + 1);
  }
  // The holdings are marked again at the latest quotes, which may be later than the close.
  marked_quotes_.clear();
  ledger_.Publish(node_db);
  // The login record carries the trading day, so it is written again with the new day.
  PublishLoginContent(node_db);
}

bool SecuritiesAccountDesk::OrderIdTaken(const std::string& order_id, const MainNodeDb& node_db) const {
  // Finished orders count too: an id stays taken while any order record of the account holds it.
  return alive_orders_.contains(order_id) ||
         node_db.FindNode<security::Order>(security::Order::MakeKey(key_, order_id)) != nullptr;
}

std::string SecuritiesAccountDesk::NextOrderId(const MainNodeDb& node_db) {
  std::string order_id;
  // Numbers already used are skipped. If a caller chose "3", the counter reaches 3, finds it taken
  // and gives "4".
  do {
    order_id = std::to_string(++order_number_);
  } while (OrderIdTaken(order_id, node_db));
  return order_id;
}

void SecuritiesAccountDesk::Freeze(AliveOrder& order) {
  const security::Order& record = order.record;
  if (IsBuy(record)) {
    // For example, a buy at 10.00 of 300 shares freezes 3000, plus the fee that a 3000 buy would
    // cost.
    const double amount = order.freeze_price * record.volume_left;
    order.frozen_balance = amount;
    order.frozen_fee = TradeFee(security::kDirectionBuy, amount);
    ledger_.FreezeBuyFunds(order.frozen_balance, order.frozen_fee);
  } else {
    order.frozen_volume = record.volume_left;
    ledger_.FreezeSellVolume(order.symbol, order.frozen_volume);
  }
}

void SecuritiesAccountDesk::ApplyFill(AliveOrder& order, const Fill& fill, MainNodeDb& node_db, int64_t now) {
  security::Order& record = order.record;
  // The fee is charged on the amount rounded to the cent, not on the raw price times the volume.
  const double amount = counter::RoundToCent(fill.price * fill.volume);
  const double fee = TradeFee(record.direction, amount);
  const bool last_fill = fill.volume >= record.volume_left;
  if (IsBuy(record)) {
    // The whole rest is released by the last fill, so no rounding stays frozen.
    const double balance = last_fill ? order.frozen_balance : order.freeze_price * fill.volume;
    // A partial fill releases in proportion. The ratio uses volume_left from before this fill,
    // which is why the release must come before the decrement below. For 100 of 300 at a freeze of
    // 10.00, 1000 of balance and a third of the fee go back.
    const double frozen_fee = last_fill ? order.frozen_fee : order.frozen_fee * fill.volume / record.volume_left;
    order.frozen_balance -= balance;
    order.frozen_fee -= frozen_fee;
    ledger_.ReleaseBuyFunds(balance, frozen_fee);
    ledger_.RecordBuy(record.ExchangeID(), record.InstrumentID(), fill.price, fill.volume, fee,
                      trading_day_.Text());
  } else {
    // A sell never releases more shares than the order still has frozen.
    const int32_t released = std::min(order.frozen_volume, fill.volume);
    order.frozen_volume -= released;
    ledger_.ReleaseSellVolume(order.symbol, released);
    ledger_.RecordSell(order.symbol, fill.price, fill.volume, fee);
  }
  record.volume_left -= fill.volume;
  if (last_fill) {
    record.status = security::kOrderStatusFinished;
    record.status_msg = kStatusFilled;
  } else {
    record.status_msg = kStatusPartFilled;
  }

  auto trade = std::make_shared<security::Trade>();
  trade->user_key = key_;
  trade->user_id = user_id_;
  trade->exchange_id = record.exchange_id;
  trade->instrument_id = record.instrument_id;
  // Trade ids are numbered per desk. The same number also serves as the exchange trade id.
  trade->trade_id = std::to_string(++trade_number_);
  trade->order_id = record.order_id;
  trade->exchange_trade_id = trade->trade_id;
  trade->direction = record.direction;
  trade->volume = fill.volume;
  trade->price = fill.price;
  trade->fee = fee;
  trade->trade_date_time = now;
  std::shared_ptr<const security::Trade> published = std::move(trade);
  // Written trades are noted only for an account kept on disk.
  if (notes_records_) noted_trades_.push_back(published);
  node_db.ReplaceRecord(std::move(published));
}

void SecuritiesAccountDesk::Finish(AliveOrder& order, const char* status_msg) {
  security::Order& record = order.record;
  // A buy releases whatever is left, even zero. A sell releases only when shares are still frozen.
  if (IsBuy(record)) {
    ledger_.ReleaseBuyFunds(order.frozen_balance, order.frozen_fee);
    order.frozen_balance = 0.0;
    order.frozen_fee = 0.0;
  } else if (order.frozen_volume > 0) {
    ledger_.ReleaseSellVolume(order.symbol, order.frozen_volume);
    order.frozen_volume = 0;
  }
  record.status = security::kOrderStatusFinished;
  record.status_msg = status_msg;
}

void SecuritiesAccountDesk::PublishOrder(const AliveOrder& order, MainNodeDb& node_db) {
  // Each publish writes a new const copy of the record, so records written earlier do not change
  // with the live order.
  auto published = std::make_shared<const security::Order>(order.record);
  if (notes_records_) noted_orders_.push_back(published);
  node_db.ReplaceRecord(std::move(published));
}

void SecuritiesAccountDesk::PublishLoginContent(MainNodeDb& node_db) const {
  auto login = std::make_shared<security::LoginContent>();
  login->user_key = key_;
  login->user_id = user_id_;
  login->trading_day = trading_day_.Text();
  // The login is written as logged in and ready at once, because the books are local.
  login->logged_in = true;
  login->data_ready = true;
  node_db.ReplaceRecord(std::shared_ptr<const security::LoginContent>(std::move(login)));
}

}  // namespace gxlib::securities_counter
