// The simulated service's accounts kept on disk: opening one at its first
// login (restored as the last process left it, the trading days it missed
// settled), and committing every change before the round reports it.
#include <cmath>

#include "futures_counter_service.h"
#include "futures_counter_texts.h"
#include "futures_paper_book.h"
#include "futures_prices.h"
#include "futures_records.h"

namespace gxlib::futures_counter {

std::optional<std::string> FuturesCounterService::OpenPaperAccount(const std::string& key, EngineContext& context) {
  try {
    if (!paper_book_) paper_book_ = std::make_unique<FuturesPaperBook>(paper::OpenUserPaperAccountStore());
    paper_book_->Claim(key);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  FuturesAccount& account = accounts_.try_emplace(key, key, counter::TradingDayAt(context.now)).first->second;
  bool restored = false;
  try {
    restored = paper_book_->Load(account, context.node_db);
  } catch (const std::exception& error) {
    accounts_.erase(key);
    return std::string(error.what());
  }
  paper_accounts_.insert(key);
  paper_changed_.insert(key);
  if (!restored) return std::nullopt;
  SettleMissedDays(account, context);
  // Live orders go on trading and positions are marked to market, as they
  // were before the restart.
  std::set<std::string> symbols;
  for (const auto& [sequence, order] : account.LiveOrders()) symbols.insert(order.symbol);
  for (const auto& [unit, book] : account.Books()) {
    for (const auto& [symbol, position] : book.positions) {
      if (!position.IsFlat()) symbols.insert(symbol);
    }
  }
  for (const std::string& symbol : symbols) {
    if (const auto node = context.node_db.FindNode<md::Instrument>(symbol)) Watch(symbol, node, context);
  }
  return std::nullopt;
}

void FuturesCounterService::SettleMissedDays(FuturesAccount& account, EngineContext& context) {
  while (account.TradingDay().settlement_ns <= context.now) {
    const counter::TradingDay day = account.TradingDay();
    const std::string trading_day = day.Text();
    std::vector<std::string> order_ids;
    for (const auto& [sequence, order] : account.LiveOrders()) order_ids.push_back(order.record->order_id);
    for (const std::string& order_id : order_ids) {
      LiveOrder* order = account.FindLiveOrder(order_id);
      const std::string symbol = order->symbol;
      FinishOrder(account, *order, kMessageDayEnd, context);
      WriteNotice(context.node_db, account, future::Notice::kLevelWarning,
                  DayEndNoticeText(order_id, symbol, trading_day), context.now);
    }
    // Each day settles on its own settlement price, as it would have live.
    std::map<std::string, double> settlement_prices;  // by symbol
    for (const auto& [unit, book] : account.Books()) {
      for (const auto& [symbol, held] : book.positions) {
        double price = settings_.settlement_price_at ? settings_.settlement_price_at(symbol, day.settlement_ns)
                                                     : kNoPrice;
        if (!std::isfinite(price)) price = held.LastPrice();
        settlement_prices[symbol] = price;
      }
    }
    const auto revalue = [&](FuturesPosition& position) {
      const auto node = context.node_db.FindNode<md::Instrument>(position.Symbol());
      const double price = settlement_prices.at(position.Symbol());
      if (node && node->latest && !position.IsFlat() && std::isfinite(price)) {
        const auto rate = RateOf(account, position.InstrumentID(), context);
        MarkPosition(account, position, *node->latest, price, rate.get(), context);
      } else {
        WritePosition(context.node_db, account, position);
      }
    };
    for (const auto& [unit, book] : account.Books()) {
      for (const auto& [symbol, held] : book.positions) revalue(*account.FindPosition(unit, symbol));
    }
    account.Settle(counter::TradingDayAt(day.settlement_ns + 1),
                   [&](const FuturesPosition& position) { return settlement_prices.at(position.Symbol()); });
    for (const auto& [unit, book] : account.Books()) {
      for (const auto& [symbol, held] : book.positions) revalue(*account.FindPosition(unit, symbol));
    }
  }
}

std::optional<std::string> FuturesCounterService::SavePaperAccounts() {
  if (paper_changed_.empty()) return std::nullopt;
  std::optional<std::string> failure;
  for (auto key = paper_changed_.begin(); key != paper_changed_.end();) {
    const auto account = accounts_.find(*key);
    try {
      if (account != accounts_.end()) paper_book_->Save(account->second);
      key = paper_changed_.erase(key);
    } catch (const std::exception& error) {
      if (!failure) failure = "模拟账户 " + *key + " 的变动未能写入磁盘: " + error.what();
      ++key;  // tried again with the next change
    }
  }
  return failure;
}

}  // namespace gxlib::futures_counter
