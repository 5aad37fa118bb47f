/*
 * Serves securities logins, orders and cancels for every account in the engine, keeping one desk
 * per account key. Login creates the desk (loading it from the paper store when enabled). Insert
 * checks an order and either places it or queues it until its instrument has a quote.
 * NextEventTime tells the engine when the next round is due, from rolls, retries, quotes and
 * pending watches. ApplyDue then does the work in order: rolls, watches, waiting orders, matching,
 * and saving. Paper accounts are saved after each finished command and each round, and a failed
 * save turns the command into a refusal.
 */
#include "securities_counter_service.h"

#include <algorithm>

#include "paper_account_store.h"
#include "securities_counter_texts.h"
#include "securities_login.h"
#include "securities_quote_matching.h"

namespace gxlib::securities_counter {
namespace {

// Turns a Refusal into the command's finish code and text.
void FinishRefused(UserCommand& command, const Refusal& refusal) {
  FinishCommand(command, refusal.code, refusal.text);
}

// Keeps the smallest time seen. An empty value takes the first time given.
void Earliest(std::optional<int64_t>& earliest, int64_t time) {
  if (!earliest || time < *earliest) earliest = time;
}

}  // namespace

SecuritiesCounterService::SecuritiesCounterService(SecuritiesCounterSettings settings) : settings_(settings) {}

bool SecuritiesCounterService::Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) {
  switch (command->CommandNumber()) {
    case security::ReqLogin::kNumber:
      Login(static_cast<security::ReqLogin&>(*command), context);
      break;
    case security::InsertOrder::kNumber:
      Insert(std::static_pointer_cast<security::InsertOrder>(command), context);
      break;
    case security::CancelOrder::kNumber:
      Cancel(static_cast<security::CancelOrder&>(*command), context);
      break;
    // Returning false tells the caller this command is not one this service takes.
    default:
      return false;
  }
  // The command is reported when the round ends: a change that could not be
  // committed is undone, and the command fails with the reason. A refused
  // command changed nothing; an order still waiting for its quote neither.
  if (command->error_code != 0 || !command->IsFinished()) return true;
  // Only a command that finished without error is saved. Its outcome can still turn into a refusal
  // there.
  CommitCommand(*command, context);
  return true;
}

std::optional<int64_t> SecuritiesCounterService::NextEventTime(const EngineContext& context) {
  // Asked before every round: a counter no account has logged in to (any
  // run that trades futures only) sleeps until a command comes.
  if (desks_.empty() && waiting_orders_.empty()) {
    // With no desk and no waiting order there is nothing to time, so no event time is given.
    SleepUntilWoken();
    return std::nullopt;
  }
  if (!pending_watches_.empty() && WatchDue(context.node_db)) return context.now;
  std::optional<int64_t> earliest;
  for (const WaitingOrder& waiting : waiting_orders_) {
    if (WaitingOrderDue(waiting, context.node_db)) return context.now;
  }
  for (const auto& [key, desk] : desks_) {
    // A roll that could not be committed waits a little before it is tried again.
    const auto retry = paper_retry_ns_.empty() ? paper_retry_ns_.end() : paper_retry_ns_.find(key);
    // A failed save pushes the roll back to its retry time. For example, a roll due at T whose
    // save failed at T waits until T plus one second.
    const int64_t roll = retry == paper_retry_ns_.end() ? desk->NextRollTime()
                                                         : std::max(desk->NextRollTime(), retry->second);
    if (context.now >= roll || desk->HasNewQuotes(context.node_db)) return context.now;
    Earliest(earliest, roll);
  }
  // The earliest roll over all desks. It is empty when only waiting orders exist and none is due.
  return earliest;
}

void SecuritiesCounterService::ApplyDue(EngineContext& context) {
  for (auto& [key, desk] : desks_) {
    // A desk whose failed roll is waiting out its retry is not rolled again yet.
    if (desk->DayEnded(context.now) && !RollPostponed(key, context.now)) {
      desk->RollDay(context.node_db, context.now, settings_.close_price_at);
    }
  }
  // Rolls go first, so orders left from an ended day are cancelled before any matching. Waiting
  // orders are placed before matching, and the save comes last so it covers every change of the
  // round.
  if (!pending_watches_.empty()) WatchKnownSymbols(context);
  PlaceWaitingOrders(context);
  for (auto& [key, desk] : desks_) desk->MatchAndMark(context.node_db, context.now);
  SaveStepChanges(context);
}

void SecuritiesCounterService::Close(EngineContext& /*context*/) {
  for (WaitingOrder& waiting : waiting_orders_) {
    // Queued orders never placed are finished with the engine-closed error, so no command stays
    // open.
    FinishCommand(*waiting.command, kCommandErrorEngineClosed, kEngineClosedText);
  }
  waiting_orders_.clear();
}

void SecuritiesCounterService::Login(security::ReqLogin& command, EngineContext& context) {
  if (auto refusal = CheckLoginRoute(command, settings_.serve_locally)) {
    FinishRefused(command, *refusal);
    return;
  }
  // operator[] inserts an empty slot. It is filled only on success and erased if loading fails.
  auto& desk = desks_[command.key];
  if (!desk) {
    // Without a user name, the account key stands as the user id.
    const std::string user_id = command.user_name.empty() ? command.key : command.user_name;
    auto made = std::make_unique<SecuritiesAccountDesk>(command.key, user_id, context.now);
    // Paper accounts are kept only when enabled and the run is not a backtest.
    if (settings_.paper_accounts && context.backtest == nullptr) {
      try {
        // The store is opened once, at the first paper login, and shared by all accounts.
        if (!paper_book_) paper_book_ = std::make_unique<SecuritiesPaperBook>(paper::OpenUserPaperAccountStore());
        paper_book_->Claim(command.key);
        paper_book_->Load(*made, context.node_db, counter::TradingDayAt(context.now));
      } catch (const std::exception& error) {
        desks_.erase(command.key);
        // The claim is given back so that a later login can try again.
        if (paper_book_) paper_book_->Release(command.key);
        FinishCommand(command, kErrorRefused, error.what());
        return;
      }
      paper_accounts_.insert(command.key);
      // Holdings are marked and resting orders meet quotes, as before the restart.
      for (const std::string& symbol : made->WatchedSymbols()) Watch(symbol, context);
    }
    // The desk enters the map only after it has loaded, so a half-loaded desk is never served.
    desk = std::move(made);
  } else if (paper_accounts_.count(command.key) != 0) {
    // A later login in this process, on a clock moved back since.
    try {
      // A second login checks the account's stored day against the current clock before it is
      // served again.
      paper_book_->CheckClock(command.key, counter::TradingDayAt(context.now));
    } catch (const std::exception& error) {
      FinishCommand(command, kErrorRefused, error.what());
      return;
    }
  }
  // A desk logged in after its day ended rolls first, so the login shows the current trading day.
  if (desk->DayEnded(context.now)) desk->RollDay(context.node_db, context.now, settings_.close_price_at);
  desk->PublishLogin(context.node_db);
  FinishCommand(command);
}

void SecuritiesCounterService::Insert(const std::shared_ptr<security::InsertOrder>& command,
                                      EngineContext& context) {
  SecuritiesAccountDesk* desk = FindDesk(command->key);
  if (desk == nullptr) {
    FinishCommand(*command, kErrorNotLoggedIn, NotLoggedInText(command->key));
    return;
  }
  if (auto refusal = CheckOrderFields(*command)) {
    FinishRefused(*command, *refusal);
    return;
  }
  // Checked early to refuse a taken id at once. Place checks again, because a queued order may
  // meet an id taken since.
  if (auto refusal = desk->CheckOrderId(command->order_id, context.node_db)) {
    FinishRefused(*command, *refusal);
    return;
  }
  const std::string symbol = JoinSymbol(command->exchange_id, command->instrument_id);
  InstrumentLookup lookup = FindTradableInstrument(context.node_db, symbol);
  if (lookup.refusal) {
    FinishRefused(*command, *lookup.refusal);
    return;
  }
  // The subscription is made before queueing, so the quote the order waits for will come.
  SubscribeOnce(lookup.node, context);
  if (!HasQuote(*lookup.node->latest)) {
    // The command is left unfinished. Accept then skips the save, and PlaceWaitingOrders places it
    // later.
    waiting_orders_.push_back(WaitingOrder{command, symbol});
    return;
  }
  Place(*command, *desk, context);
}

void SecuritiesCounterService::Cancel(security::CancelOrder& command, EngineContext& context) {
  SecuritiesAccountDesk* desk = FindDesk(command.key);
  if (desk == nullptr) {
    FinishCommand(command, kErrorNotLoggedIn, NotLoggedInText(command.key));
    return;
  }
  if (auto refusal = desk->CancelOrder(command.order_id, context.node_db)) {
    FinishRefused(command, *refusal);
    return;
  }
  FinishCommand(command);
}

void SecuritiesCounterService::Place(security::InsertOrder& command, SecuritiesAccountDesk& desk,
                                     EngineContext& context) {
  const std::string symbol = JoinSymbol(command.exchange_id, command.instrument_id);
  // Looked up again because a queued order may be placed rounds later, on a newer quote.
  InstrumentLookup lookup = FindTradableInstrument(context.node_db, symbol);
  if (lookup.refusal) {
    FinishRefused(command, *lookup.refusal);
    return;
  }
  const std::shared_ptr<const md::Instrument> quote = lookup.node->latest;
  std::optional<Refusal> refusal = desk.CheckOrderId(command.order_id, context.node_db);
  // The quote checks run only when the id is still free, and they see the ledger as it stands now.
  if (!refusal) refusal = CheckOrderAgainstQuote(command, *quote, desk.Ledger());
  if (refusal) {
    FinishRefused(command, *refusal);
    return;
  }
  desk.PlaceOrder(command, quote, context.node_db, context.now);
  FinishCommand(command);
}

void SecuritiesCounterService::SubscribeOnce(const ContentNodePtr<md::Instrument>& instrument,
                                             EngineContext& context) {
  // Subscriptions add up, so asking once per instrument keeps its quotes
  // coming for resting orders and holdings, whoever subscribed it before.
  if (!context.submit || !subscribed_symbols_.insert(instrument->key).second) return;
  // Each request gets the next number of this service's counter as its id.
  auto request = std::make_shared<md::SubscribeQuote>(std::to_string(++quote_request_number_));
  request->instruments.insert(instrument);
  context.submit(std::move(request));
}

void SecuritiesCounterService::Watch(const std::string& symbol, EngineContext& context) {
  const auto node = context.node_db.FindNode<md::Instrument>(symbol);
  // An instrument already known with a quote is simply subscribed. Otherwise its details are
  // requested first, unless it is already subscribed.
  if (node && node->latest) return SubscribeOnce(node, context);
  if (!context.submit || subscribed_symbols_.count(symbol) != 0) return;
  // Funds and bonds are not among the instruments a strategy's start asks for.
  auto request = std::make_shared<md::SubscribeObjectInfo>(std::to_string(++quote_request_number_));
  request->symbols = {symbol};
  request->expired = md::SubscribeObjectInfo::kExpiredAll;
  // Kept so that WatchKnownSymbols can subscribe once the instrument shows up.
  pending_watches_.push_back(PendingWatch{symbol, request});
  context.submit(std::move(request));
}

bool SecuritiesCounterService::WatchDue(const MainNodeDb& node_db) const {
  for (const PendingWatch& pending : pending_watches_) {
    // A finished request is due as well, so that the watch is dropped.
    if (pending.request->IsFinished()) return true;
    const auto node = node_db.FindNode<md::Instrument>(pending.symbol);
    if (node && node->latest) return true;
  }
  return false;
}

void SecuritiesCounterService::WatchKnownSymbols(EngineContext& context) {
  // A watch leaves the list once its instrument has a quote (and is subscribed) or its request has
  // finished.
  std::erase_if(pending_watches_, [&](const PendingWatch& pending) {
    const auto node = context.node_db.FindNode<md::Instrument>(pending.symbol);
    if (node && node->latest) {
      SubscribeOnce(node, context);
      return true;
    }
    return pending.request->IsFinished();  // a symbol the market no longer knows: its holding keeps its mark
  });
}

SecuritiesAccountDesk* SecuritiesCounterService::FindDesk(const std::string& key) {
  auto it = desks_.find(key);
  return it == desks_.end() ? nullptr : it->second.get();
}

bool SecuritiesCounterService::WaitingOrderDue(const WaitingOrder& waiting, const MainNodeDb& node_db) const {
  if (waiting.command->IsFinished()) return true;  // timed out or closed: only to be dropped
  ContentNodePtr<md::Instrument> node = node_db.FindNode<md::Instrument>(waiting.symbol);
  // A missing node or quote also counts as due, leaving the refusal to Place's lookup.
  return !node || !node->latest || HasQuote(*node->latest);
}

void SecuritiesCounterService::PlaceWaitingOrders(EngineContext& context) {
  // Taken out first: placing an order may not add waiting ones, but keep the
  // walk independent of the list all the same.
  std::vector<WaitingOrder> waiting;
  // The list is emptied, and orders not yet due are pushed back onto it.
  waiting.swap(waiting_orders_);
  for (WaitingOrder& order : waiting) {
    // A command already finished is dropped without being placed.
    if (order.command->IsFinished()) continue;
    if (!WaitingOrderDue(order, context.node_db)) {
      waiting_orders_.push_back(std::move(order));
      continue;
    }
    SecuritiesAccountDesk* desk = FindDesk(order.command->key);
    if (desk == nullptr) {
      FinishCommand(*order.command, kErrorNotLoggedIn, NotLoggedInText(order.command->key));
      continue;
    }
    Place(*order.command, *desk, context);
    // Accept has already returned for this command, so its save happens here.
    if (order.command->error_code == 0) CommitCommand(*order.command, context);
  }
}

void SecuritiesCounterService::CommitCommand(UserCommand& command, EngineContext& context) {
  // Reported when the round ends, so the outcome may still turn.
  if (const auto reason = SavePaperAccount(command.key, context)) {
    command.error_code = kErrorRefused;
    command.error_text = paper::UnsavedCommandText(command.key, *reason);
  }
}

std::shared_ptr<EngineService> MakeSecuritiesCounterService(const LxApiOptions& options,
                                                            ClosePriceAt close_price_at) {
  return std::make_shared<SecuritiesCounterService>(
      SecuritiesCounterSettings{.serve_locally = options.enable_local_simulator,
                                .paper_accounts = options.backtest_service == nullptr,
                                .close_price_at = std::move(close_price_at)});
}

}  // namespace gxlib::securities_counter
