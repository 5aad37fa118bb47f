// The simulated service's accounts kept on disk: opening one at its first
// login (restored as the last process left it, the trading days it missed
// settled), and committing every change before the round reports it.
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "futures_counter_service.h"
#include "futures_counter_texts.h"
#include "futures_paper_book.h"
#include "futures_prices.h"
#include "futures_records.h"

namespace gxlib::futures_counter {
namespace {

// How long a settlement that could not be committed waits before it is tried again.
constexpr int64_t kPaperRetryNs = 1'000'000'000;

}  // namespace

// Gives back the error text when the account cannot be opened, nothing when it can. The paper book
// is created on the first call and the key claimed before any account exists; if Load throws, the
// account and the claim are both undone so no half-opened account stays.
std::optional<std::string> FuturesCounterService::OpenPaperAccount(const std::string& key, EngineContext& context) {
  try {
    if (!paper_book_) paper_book_ = std::make_unique<FuturesPaperBook>(paper::OpenUserPaperAccountStore());
    paper_book_->Claim(key);
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  // try_emplace keeps an account already held under this key and otherwise builds one on the
  // trading day that now falls in.
  FuturesAccount& account = accounts_.try_emplace(key, key, counter::TradingDayAt(context.now)).first->second;
  bool restored = false;
  try {
    restored = paper_book_->Load(account, context.node_db, counter::TradingDayAt(context.now));
  } catch (const std::exception& error) {
    accounts_.erase(key);
    paper_book_->Release(key);
    return std::string(error.what());
  }
  // Marking the key changed makes the next save commit the account even on a first login, when
  // nothing was restored.
  paper_accounts_.insert(key);
  paper_changed_.insert(key);
  // A freshly made account has no orders or positions to settle or watch.
  if (!restored) return std::nullopt;
  // Missed days are settled before any quote can reach the restored orders, so they trade on the
  // current day only.
  SettleMissedDays(account, context);
  // Live orders go on trading and positions are marked to market, as they
  // were before the restart.
  std::set<std::string> symbols;
  // The set keeps one entry for a symbol named by several orders and positions; flat positions
  // need no quotes.
  for (const auto& [sequence, order] : account.LiveOrders()) symbols.insert(order.symbol);
  for (const auto& [unit, book] : account.Books()) {
    for (const auto& [symbol, position] : book.positions) {
      if (!position.IsFlat()) symbols.insert(symbol);
    }
  }
  for (const std::string& symbol : symbols) {
    // A symbol the node store does not know is skipped and gets no watch.
    if (const auto node = context.node_db.FindNode<md::Instrument>(symbol)) Watch(symbol, node, context);
  }
  return std::nullopt;
}

// Turns the exception thrown by CheckClock into returned text. It uses paper_book_ without a
// check, so an account must have been opened first.
std::optional<std::string> FuturesCounterService::CheckPaperClock(const std::string& key,
                                                                  const EngineContext& context) {
  try {
    paper_book_->CheckClock(key, counter::TradingDayAt(context.now));
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// Each pass finishes the day's live orders, settles the account and moves it to the next trading
// day. The loop stops at the first day whose settlement time is still after now. For example, an
// account left two settlements behind takes two passes.
void FuturesCounterService::SettleMissedDays(FuturesAccount& account, EngineContext& context) {
  while (account.TradingDay().settlement_ns <= context.now) {
    const counter::TradingDay day = account.TradingDay();
    const std::string trading_day = day.Text();
    // The ids are gathered first because FinishOrder removes each order from the map being walked.
    std::vector<std::string> order_ids;
    for (const auto& [sequence, order] : account.LiveOrders()) order_ids.push_back(order.record->order_id);
    for (const std::string& order_id : order_ids) {
      LiveOrder* order = account.FindLiveOrder(order_id);
      // The symbol is copied because the order is gone once FinishOrder returns.
      const std::string symbol = order->symbol;
      FinishOrder(account, *order, kMessageDayEnd, context);
      WriteNotice(context.node_db, account, future::Notice::kLevelWarning,
                  DayEndNoticeText(order_id, symbol, trading_day), context.now);
    }
    // Each day settles on its own settlement price, as it would have live.
    std::map<std::string, double> settlement_prices;  // by symbol
    for (const auto& [unit, book] : account.Books()) {
      for (const auto& [symbol, held] : book.positions) {
        // With no price source, or one that gives a non-finite price, the position's last price
        // stands in.
        double price = settings_.settlement_price_at ? settings_.settlement_price_at(symbol, day.settlement_ns)
                                                     : kNoPrice;
        if (!std::isfinite(price)) price = held.LastPrice();
        settlement_prices[symbol] = price;
      }
    }
    // Every position's symbol was put in the map just above, so at() finds it. A flat position,
    // one without a quote, or one without a finite price is only written as it stands.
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
    // Books() yields const entries, so each position is looked up again to be changed. This
    // marking happens before Settle so the day closes on its own price.
    for (const auto& [unit, book] : account.Books()) {
      for (const auto& [symbol, held] : book.positions) revalue(*account.FindPosition(unit, symbol));
    }
    // One nanosecond past the settlement time falls in the next trading day, which the account
    // moves to.
    account.Settle(counter::TradingDayAt(day.settlement_ns + 1),
                   [&](const FuturesPosition& position) { return settlement_prices.at(position.Symbol()); });
    for (const auto& [unit, book] : account.Books()) {
      // Marking again after Settle writes the records as they stand after settlement.
      for (const auto& [symbol, held] : book.positions) revalue(*account.FindPosition(unit, symbol));
    }
  }
}

// A key whose account is no longer held is skipped. A successful save clears that key's retry
// time. The changed set is emptied even for failures, so a failed account is saved again only once
// it changes again.
std::map<std::string, std::string> FuturesCounterService::SavePaperAccounts() {
  std::map<std::string, std::string> failures;
  for (const std::string& key : paper_changed_) {
    const auto account = accounts_.find(key);
    if (account == accounts_.end()) continue;
    try {
      paper_book_->Save(account->second);
      paper_retry_ns_.erase(key);
    } catch (const std::exception& error) {
      failures.emplace(key, paper::SaveFailureReason(error));
    }
  }
  paper_changed_.clear();
  return failures;
}

// Each account that could not be committed goes back to its stored state, waits one second before
// settling again, and gets a warning notice.
void FuturesCounterService::SaveStepChanges(EngineContext& context) {
  const auto failures = SavePaperAccounts();
  for (const auto& [key, reason] : failures) {
    RestorePaperAccount(key, context);
    paper_retry_ns_[key] = context.now + kPaperRetryNs;
    // The restore can remove the account entirely, in which case no notice is written.
    if (const auto account = accounts_.find(key); account != accounts_.end()) {
      WriteNotice(context.node_db, account->second, future::Notice::kLevelWarning, paper::UndoneStepText(key, reason),
                  context.now);
    }
  }
  // This runs once for the whole batch, and only when some save failed.
  if (!failures.empty()) NoteSettlementTimes();
}

// The settlement is postponed only while now is before the key's retry time. For example, a
// failure at 5 s sets 6 s, so 5.5 s is postponed and 6 s is not.
bool FuturesCounterService::SettlementPostponed(const std::string& key, int64_t now) const {
  if (paper_retry_ns_.empty()) return false;
  const auto retry = paper_retry_ns_.find(key);
  return retry != paper_retry_ns_.end() && now < retry->second;
}

// The current account's record keys and carried fields are gathered first. Everything that points
// into it is dropped and the account is erased, then rebuilt from the file. Records the undone
// change wrote are then deleted or put back.
void FuturesCounterService::RestorePaperAccount(const std::string& key, EngineContext& context) {
  const auto found = accounts_.find(key);
  if (found == accounts_.end()) return;
  MainNodeDb& db = context.node_db;
  FuturesAccount& current = found->second;

  // What the records show of the account now, and what of it is not kept on disk.
  std::set<std::string> position_keys;
  std::set<std::string> funds_keys;
  for (const auto& [unit, book] : current.Books()) {
    funds_keys.insert(book.funds_key);
    for (const auto& [symbol, position] : book.positions) position_keys.insert(position.RecordKey());
  }
  std::map<std::string, std::shared_ptr<const md::Instrument>> last_quotes;  // by live order id
  // Kept by order id so the rebuilt live orders can take them back further on.
  for (const auto& [sequence, order] : current.LiveOrders()) last_quotes[order.record->order_id] = order.last_quote;
  std::set<std::string> order_ids;
  // The orders the undone change wrote and the ones still live are both reset.
  for (const auto& record : paper_book_->NotedOrders(key)) order_ids.insert(record->order_id);
  for (const auto& [sequence, order] : current.LiveOrders()) order_ids.insert(order.record->order_id);
  std::vector<std::string> trade_keys;
  for (const auto& trade : paper_book_->NotedTrades(key)) trade_keys.push_back(future::Trade::GetKey(*trade));
  // These fields are not read back from the file, so they come from the account being replaced.
  const NString user_id = current.user_id;
  const std::string broker_id = current.broker_id;
  const bool plain_order_ids = current.plain_order_ids;
  const int64_t notices = current.NoticeCount();
  const int64_t transfers = current.TransferCount();

  // Nothing may keep pointing into the books about to go.
  std::erase_if(unwritten_marks_, [&](const auto& mark) { return mark.first == &current; });
  // The count of pending marks drops by one for each position that has one, so it stays matched
  // once the positions are gone.
  current.ForEachPosition([&](FuturesPosition& position) {
    if (position.PendingMark() != nullptr) --pending_marks_;
  });
  for (auto& [symbol, watch] : watches_) {
    std::erase_if(watch.held, [&](const QuoteWatch::HeldPositions& kept) { return kept.account == &current; });
  }
  // Dropping the notes keeps the undone change out of the next save.
  paper_book_->ForgetNotes(key);
  // The trading day is copied before the erase destroys the account, and the rebuilt account
  // starts on it.
  const counter::TradingDay trading_day = current.TradingDay();
  accounts_.erase(found);

  FuturesAccount& account = accounts_.try_emplace(key, key, trading_day).first->second;
  FuturesPaperBook::StoredRecords stored;
  bool kept = false;
  try {
    // A read that throws counts the same as a file that holds nothing.
    kept = paper_book_->Read(account, db, stored);
  } catch (const std::exception&) {
    kept = false;  // unreadable now: the account leaves, as if it had never logged in
  }
  if (!kept) {
    // Never committed (its first login failed): the account goes, and so do its records.
    accounts_.erase(key);
    paper_accounts_.erase(key);
    // Order and login records are checked before deleting. Position, funds and trade records are
    // deleted directly.
    for (const std::string& record_key : position_keys) db.DeleteRecord<future::Position>(record_key);
    for (const std::string& record_key : funds_keys) db.DeleteRecord<future::Account>(record_key);
    for (const std::string& order_id : order_ids) {
      const std::string record_key = future::Order::MakeKey(key, order_id);
      if (db.FindNode<future::Order>(record_key)) db.DeleteRecord<future::Order>(record_key);
    }
    for (const std::string& record_key : trade_keys) db.DeleteRecord<future::Trade>(record_key);
    if (db.FindNode<future::LoginContent>(key)) db.DeleteRecord<future::LoginContent>(key);
    NoteSettlementTimes();
    return;
  }
  account.user_id = user_id;
  account.broker_id = broker_id;
  account.plain_order_ids = plain_order_ids;
  // Notices and transfer logs are not kept: numbering goes on, and those of
  // the undone change go with it.
  for (int64_t number = account.NoticeCount() + 1; number <= notices; ++number) {
    const std::string record_key = JoinRecordKey({account.UserKey(), std::to_string(number)});
    if (db.FindNode<future::Notice>(record_key)) db.DeleteRecord<future::Notice>(record_key);
  }
  for (int64_t number = account.TransferCount() + 1; number <= transfers; ++number) {
    const std::string record_key = JoinRecordKey({account.UserKey(), std::to_string(number)});
    if (db.FindNode<future::TransferLog>(record_key)) db.DeleteRecord<future::TransferLog>(record_key);
  }

  // Orders: those the change wrote or worked go back to what the file holds.
  std::map<std::string, std::shared_ptr<future::Order>> stored_orders;
  for (auto& record : stored.orders) stored_orders.emplace(record->order_id, std::move(record));
  // An order id with no stored record was first placed in the undone change, so its record is
  // deleted.
  for (const std::string& order_id : order_ids) {
    const auto record = stored_orders.find(order_id);
    if (record != stored_orders.end()) {
      db.ReplaceRecord<future::Order>(record->second);  // a live order's own record
    } else {
      db.DeleteRecord<future::Order>(future::Order::MakeKey(key, order_id));
    }
  }
  // A live order meets the next quote, not again the one it has met.
  for (auto& [sequence, order] : account.LiveOrders()) {
    if (const auto quote = last_quotes.find(order.record->order_id); quote != last_quotes.end()) {
      order.last_quote = quote->second;
    }
  }
  // Trades are not put back from the file: every trade the undone change noted is removed.
  for (const std::string& record_key : trade_keys) db.DeleteRecord<future::Trade>(record_key);

  // Marks alone are not saved: positions are valued at the latest quotes, as they were shown.
  for (const auto& [unit, book] : account.Books()) {
    // Keys the rebuilt account still uses are taken out of the sets. What remains belonged only to
    // the undone state and is deleted below.
    funds_keys.erase(book.funds_key);
    for (const auto& [symbol, held] : book.positions) {
      FuturesPosition& position = *account.FindPosition(unit, symbol);
      position_keys.erase(position.RecordKey());
      const auto node = db.FindNode<md::Instrument>(symbol);
      // A flat position, or one without a quote, is written as read.
      if (node && node->latest && !position.IsFlat()) {
        Revalue(position, *node->latest, MarkPriceOf(*node->latest, position),
                RateOf(account, position.InstrumentID(), context).get());
      }
      WritePosition(db, account, position);
    }
  }
  for (const std::string& record_key : position_keys) db.DeleteRecord<future::Position>(record_key);
  for (const std::string& record_key : funds_keys) db.DeleteRecord<future::Account>(record_key);
  // Funds and login are written after every position has been revalued and written.
  WriteFunds(db, account);
  WriteLogin(db, account);
  NoteSettlementTimes();
}

}  // namespace gxlib::futures_counter
