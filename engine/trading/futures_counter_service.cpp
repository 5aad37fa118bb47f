#include "futures_counter_service.h"

#include <algorithm>
#include <cmath>

#include "counter_money.h"
#include "futures_counter_texts.h"
#include "futures_history.h"
#include "futures_login.h"
#include "futures_paper_book.h"
#include "futures_prices.h"
#include "futures_rates.h"
#include "futures_records.h"
#include "gxlib/backtest.h"
#include "gxlib/commands/md.h"
#include "gxlib/history_store.h"
#include "gxlib/trading_unit_service.h"
#include "paper_account_store.h"

namespace gxlib::futures_counter {
namespace {

template <class Command>
Command& As(UserCommand& command) {
  return dynamic_cast<Command&>(command);
}

struct SymbolParts {
  std::string exchange_id;
  std::string instrument_id;
};

std::optional<SymbolParts> SplitSymbol(const std::string& symbol) {
  const std::size_t dot = symbol.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == symbol.size()) return std::nullopt;
  return SymbolParts{symbol.substr(0, dot), symbol.substr(dot + 1)};
}

bool IsRateValue(double value) { return std::isnan(value) || (std::isfinite(value) && value >= 0.0); }

std::shared_ptr<const md::Instrument> LatestQuote(const MainNodeDb& db, const std::string& symbol) {
  const md::InstrumentNodePtr node = db.FindNode<md::Instrument>(symbol);
  return node ? node->latest : nullptr;
}

// The key of the rate record a rate command writes; empty for other commands.
std::string RateKeyOf(const UserCommand& command) {
  const auto instrument_of = [](const std::string& symbol) { return symbol.substr(symbol.find('.') + 1); };
  std::string instrument_id;
  switch (command.CommandNumber()) {
    case future::SetMarginRate::kNumber:
      instrument_id = instrument_of(static_cast<const future::SetMarginRate&>(command).symbol);
      break;
    case future::SetCommissionRate::kNumber:
      instrument_id = instrument_of(static_cast<const future::SetCommissionRate&>(command).symbol);
      break;
    case future::QueryMarginRate::kNumber:
      instrument_id = static_cast<const future::QueryMarginRate&>(command).instrument_id;
      break;
    default:
      return std::string();
  }
  return future::RateBase::MakeKey(command.key, instrument_id);
}

}  // namespace

FuturesCounterService::FuturesCounterService(FuturesCounterSettings settings,
                                             std::shared_ptr<TradingUnitService> trading_units)
    : settings_(std::move(settings)), trading_units_(std::move(trading_units)) {}

FuturesCounterService::~FuturesCounterService() = default;

const std::map<int32_t, FuturesCounterService::Handler>& FuturesCounterService::Handlers() {
  static const std::map<int32_t, Handler> handlers = {
      {future::ReqLogin::kNumber, &FuturesCounterService::Login},
      {future::InsertOrder::kNumber, &FuturesCounterService::InsertOrder},
      {future::CancelOrder::kNumber, &FuturesCounterService::CancelOrder},
      {future::TransferMoney::kNumber, &FuturesCounterService::TransferMoney},
      {future::QueryMarginRate::kNumber, &FuturesCounterService::QueryMarginRate},
      {future::SetMarginRate::kNumber, &FuturesCounterService::SetMarginRate},
      {future::SetCommissionRate::kNumber, &FuturesCounterService::SetCommissionRate},
  };
  return handlers;
}

bool FuturesCounterService::Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) {
  const auto handler = Handlers().find(command->CommandNumber());
  if (handler == Handlers().end()) return false;
  ValuePendingMarks(context);  // a command reads and writes the books as they stand now
  const std::string rate_key = RateKeyOf(*command);
  const auto rate_node = rate_key.empty() ? nullptr : context.node_db.FindNode<future::Rate>(rate_key);
  const std::shared_ptr<const future::Rate> rate_before = rate_node ? rate_node->latest : nullptr;
  (this->*(handler->second))(*command, context);
  // A refused command changed nothing (refusals come before any change).
  if (command->error_code == 0) NotePaperChange(command->key);
  // The command is reported when the round ends: a change that could not be
  // committed is undone, and the command fails with the reason. The rate
  // record a rate command wrote goes back too (rates are not kept on disk,
  // but the positions' margins they set are).
  if (paper_changed_.empty()) return true;
  for (const auto& [key, reason] : SavePaperAccounts()) {
    RestorePaperAccount(key, context);
    if (key != command->key || command->error_code != 0) continue;
    command->error_code = kErrorRefused;
    command->error_text = paper::UnsavedCommandText(key, reason);
    if (rate_key.empty()) continue;
    if (rate_before) {
      context.node_db.ReplaceRecord<future::Rate>(rate_before);
    } else if (context.node_db.FindNode<future::Rate>(rate_key)) {
      context.node_db.DeleteRecord<future::Rate>(rate_key);
    }
  }
  return true;
}

std::optional<int64_t> FuturesCounterService::NextEventTime(const EngineContext& context) {
  // Asked twice in every poll: work due at once is found first, and the
  // deadlines are read from what the counter keeps rather than walked.
  bool due_now = unit_deletions_waiting_.load(std::memory_order_acquire) || (!unwritten_marks_.empty() && !RoundHeld(context));
  for (std::size_t i = 0; !due_now && i < watch_list_.size(); ++i) {
    const QuoteWatch& watch = watch_list_[i]->second;
    due_now = watch.node && watch.node->latest && watch.node->latest != watch.seen;  // a quote to trade on has come in
  }
  if (accounts_.empty()) return due_now ? std::optional<int64_t>(context.now) : std::nullopt;
  int64_t earliest = earliest_settlement_ns_;
  if (due_now) earliest = std::min(earliest, context.now);
  if (RecordsHistory(context) && !final_snapshot_written_) {
    earliest = std::min(earliest, context.backtest->GetEndDateTime());
  }
  return earliest;
}

void FuturesCounterService::NoteSettlementTimes() {
  if (accounts_.empty()) return;
  earliest_settlement_ns_ = accounts_.begin()->second.TradingDay().settlement_ns;
  for (const auto& [key, account] : accounts_) {
    int64_t due = account.TradingDay().settlement_ns;
    const auto retry = paper_retry_ns_.find(key);  // a settlement that could not be committed waits
    if (retry != paper_retry_ns_.end()) due = std::max(due, retry->second);
    earliest_settlement_ns_ = std::min(earliest_settlement_ns_, due);
  }
}

void FuturesCounterService::ApplyDue(EngineContext& context) {
  if (unit_deletions_waiting_.load(std::memory_order_acquire)) DeleteRequestedUnits(context);
  TradeOnQuotes(context);
  SettleDueAccounts(context);
  if (!RoundHeld(context)) WriteUnwrittenMarks(context);
  WriteFinalSnapshot(context);
  if (!paper_changed_.empty()) SaveStepChanges(context);  // the simulated service's accounts only
}

const FuturesAccount* FuturesCounterService::FindAccount(const std::string& key) const {
  const auto found = accounts_.find(key);
  return found == accounts_.end() ? nullptr : &found->second;
}

FuturesAccount* FuturesCounterService::LoggedIn(UserCommand& command) {
  const auto found = accounts_.find(command.key);
  if (found != accounts_.end()) return &found->second;
  FinishCommand(command, kErrorNotLoggedIn, NotLoggedInText(command.key));
  return nullptr;
}

std::shared_ptr<const future::Rate> FuturesCounterService::RateOf(const FuturesAccount& account,
                                                                  const std::string& instrument_id,
                                                                  const EngineContext& context) const {
  // Most accounts set no rates: then there is no key worth building.
  if (context.node_db.FirstReplica().Table<future::Rate>().empty()) return nullptr;
  const auto node = context.node_db.FindNode<future::Rate>(future::RateBase::MakeKey(account.Key(), instrument_id));
  return node ? node->latest : nullptr;
}

bool FuturesCounterService::RecordsHistory(const EngineContext& context) const {
  return settings_.history && context.backtest != nullptr;
}

// --- commands ------------------------------------------------------------------

void FuturesCounterService::Login(UserCommand& command, EngineContext& context) {
  auto& login = As<future::ReqLogin>(command);
  if (login.key.empty()) return FinishCommand(login, kErrorBadRequest, EmptyKeyText());
  const auto route = RouteLogin(login, settings_.local_simulator);
  if (const auto* refusal = std::get_if<std::string>(&route)) {
    return FinishCommand(login, kErrorBackendUnavailable, *refusal);
  }
  const LocalLogin& local = std::get<LocalLogin>(route);
  const bool paper = settings_.paper_accounts && !local.plain_order_ids && context.backtest == nullptr;
  // However the login ends, an account it made or restored has its
  // settlement instant counted.
  struct SettlementTimesNoted {
    FuturesCounterService& counter;
    ~SettlementTimesNoted() { counter.NoteSettlementTimes(); }
  } noted{*this};
  if (paper && accounts_.count(login.key) == 0) {
    if (const auto refusal = OpenPaperAccount(login.key, context)) {
      return FinishCommand(login, kErrorRefused, *refusal);
    }
  } else if (paper && paper_accounts_.count(login.key) != 0) {
    if (const auto refusal = CheckPaperClock(login.key, context)) {
      return FinishCommand(login, kErrorRefused, *refusal);
    }
  }
  // A second login of the key finds the account as the first one left it.
  FuturesAccount& account =
      accounts_.try_emplace(login.key, login.key, counter::TradingDayAt(context.now)).first->second;
  account.user_id = login.user_name.empty() ? login.key : login.user_name;
  account.broker_id = local.broker_id;
  account.plain_order_ids = local.plain_order_ids;
  ++account.session_id;
  WriteLogin(context.node_db, account);
  WriteFunds(context.node_db, account);
  for (const auto& [unit, book] : account.Books()) {
    for (const auto& [symbol, position] : book.positions) WritePosition(context.node_db, account, position);
  }
  FinishCommand(login);
}

void FuturesCounterService::TransferMoney(UserCommand& command, EngineContext& context) {
  auto& transfer = As<future::TransferMoney>(command);
  FuturesAccount* account = LoggedIn(transfer);
  if (account == nullptr) return;
  if (!std::isfinite(transfer.amount) || transfer.amount < 0.0) {
    return FinishCommand(transfer, kErrorBadRequest, TransferAmountText(transfer.amount));
  }
  if (transfer.direction != future::TransferMoney::kIn && transfer.direction != future::TransferMoney::kOut) {
    return FinishCommand(transfer, kErrorBadRequest, TransferDirectionText(transfer.direction));
  }
  const double amount = counter::RoundToCent(transfer.amount);
  const double moved = transfer.direction == future::TransferMoney::kIn ? amount : -amount;
  const double balance = account->Figures(0).Balance();
  if (counter::RoundToCent(balance + moved) < 0.0) {
    return FinishCommand(transfer, kErrorRefused, TransferOverdrawnText(amount, balance));
  }
  account->Transfer(moved);
  auto log = std::make_shared<future::TransferLog>();
  log->user_key = account->Key();
  log->serial_id = account->NextTransferNumber();
  log->amount = moved;
  log->datetime = context.now;
  context.node_db.ReplaceRecord<future::TransferLog>(std::move(log));
  WriteFunds(context.node_db, *account);
  FinishCommand(transfer);
}

void FuturesCounterService::SetMarginRate(UserCommand& command, EngineContext& context) {
  auto& set = As<future::SetMarginRate>(command);
  FuturesAccount* account = LoggedIn(set);
  if (account == nullptr) return;
  const auto parts = SplitSymbol(set.symbol);
  if (!parts) return FinishCommand(set, kErrorBadRequest, SymbolFormatText(set.symbol));
  if (!IsRateValue(set.margin)) return FinishCommand(set, kErrorBadRequest, RateValueText("保证金", set.margin));
  future::Rate rate;
  if (auto known = RateOf(*account, parts->instrument_id, context)) rate = *known;
  rate.user_key = account->Key();
  rate.exchange_id = parts->exchange_id;
  rate.instrument_id = parts->instrument_id;
  context.node_db.ReplaceRecord<future::Rate>(std::make_shared<future::Rate>(WithMarginPerLot(rate, set.margin)));
  const auto quote = LatestQuote(context.node_db, set.symbol);
  if (MarkPositions(*account, set.symbol, quote, false, context)) WriteFunds(context.node_db, *account);
  FinishCommand(set);
}

void FuturesCounterService::SetCommissionRate(UserCommand& command, EngineContext& context) {
  auto& set = As<future::SetCommissionRate>(command);
  FuturesAccount* account = LoggedIn(set);
  if (account == nullptr) return;
  const auto parts = SplitSymbol(set.symbol);
  if (!parts) return FinishCommand(set, kErrorBadRequest, SymbolFormatText(set.symbol));
  for (double value : set.rates) {
    if (!IsRateValue(value)) return FinishCommand(set, kErrorBadRequest, RateValueText("手续费", value));
  }
  future::Rate rate;
  if (auto known = RateOf(*account, parts->instrument_id, context)) rate = *known;
  rate.user_key = account->Key();
  rate.exchange_id = parts->exchange_id;
  rate.instrument_id = parts->instrument_id;
  rate = WithCommissionPerLot(rate, set.rates[future::SetCommissionRate::kOpen],
                              set.rates[future::SetCommissionRate::kClose],
                              set.rates[future::SetCommissionRate::kCloseToday]);
  context.node_db.ReplaceRecord<future::Rate>(std::make_shared<future::Rate>(rate));
  FinishCommand(set);
}

void FuturesCounterService::QueryMarginRate(UserCommand& command, EngineContext& context) {
  auto& query = As<future::QueryMarginRate>(command);
  FuturesAccount* account = LoggedIn(query);
  if (account == nullptr) return;
  const std::string symbol = JoinSymbol(query.exchange_id, query.instrument_id);
  const auto quote = LatestQuote(context.node_db, symbol);
  if (!quote) return FinishCommand(query, kErrorUnknownInstrument, UnknownInstrumentText(symbol));
  const auto known = RateOf(*account, query.instrument_id, context);
  future::Rate rate = known ? *known : future::Rate{};
  rate.user_key = account->Key();
  rate.exchange_id = query.exchange_id;
  rate.instrument_id = query.instrument_id;
  const double price = FirstFinite({quote->pre_settlement, quote->last_price, quote->settlement});
  const double contract_value = price * quote->volume_multiple;
  struct SideFields {
    future::Direction side;
    double future::Rate::*by_volume;
    double future::Rate::*by_money;
  };
  static constexpr SideFields kSides[] = {
      {future::Direction::Buy, &future::Rate::long_margin_ratio_by_volume, &future::Rate::long_margin_ratio_by_money},
      {future::Direction::Sell, &future::Rate::short_margin_ratio_by_volume,
       &future::Rate::short_margin_ratio_by_money},
  };
  for (const SideFields& fields : kSides) {
    const auto per_lot = MarginPerLot(known.get(), *quote, fields.side, price);
    if (!per_lot) return FinishCommand(query, kErrorRefused, NoMarginText(symbol));
    // The margin per lot is pinned too, so that answering the query never
    // changes what the account's positions tie up.
    if (std::isnan(rate.*fields.by_volume)) rate.*fields.by_volume = *per_lot;
    if (std::isnan(rate.*fields.by_money) && std::isfinite(contract_value) && contract_value > 0.0) {
      rate.*fields.by_money = *per_lot / contract_value;
    }
  }
  context.node_db.ReplaceRecord<future::Rate>(std::make_shared<future::Rate>(rate));
  FinishCommand(query);
}

void FuturesCounterService::InsertOrder(UserCommand& command, EngineContext& context) {
  auto& insert = As<future::InsertOrder>(command);
  FuturesAccount* account = LoggedIn(insert);
  if (account == nullptr) return;
  if (const auto refusal = TakeOrder(*account, insert, context)) {
    return FinishCommand(insert, refusal->code, refusal->text);
  }
  FinishCommand(insert);
}

void FuturesCounterService::CancelOrder(UserCommand& command, EngineContext& context) {
  auto& cancel = As<future::CancelOrder>(command);
  FuturesAccount* account = LoggedIn(cancel);
  if (account == nullptr) return;
  LiveOrder* order = account->FindLiveOrder(cancel.order_id);
  if (order == nullptr) {
    return account->HasOrderId(cancel.order_id)
               ? FinishCommand(cancel, kErrorOrderFinished, OrderFinishedText(cancel.order_id))
               : FinishCommand(cancel, kErrorOrderNotFound, OrderNotFoundText(cancel.order_id));
  }
  FinishOrder(*account, *order, kMessageCancelled, context);
  WriteFunds(context.node_db, *account);
  FinishCommand(cancel);
}

// --- market and trading day ----------------------------------------------------

FuturesCounterService::QuoteWatch& FuturesCounterService::Watch(const std::string& symbol,
                                                                const md::InstrumentNodePtr& node,
                                                                EngineContext& context) {
  auto [entry, created] = watches_.try_emplace(symbol);
  QuoteWatch& watch = entry->second;
  if (created) {
    watch.seen = node->latest;  // the quote the new order meets at once
    watch_list_.clear();
    for (auto& watched : watches_) watch_list_.push_back(&watched);
  }
  watch.node = node;
  // Subscriptions add up, so one request per instrument keeps its quotes coming.
  if (!watch.subscribed && context.submit) {
    auto subscribe = std::make_shared<md::SubscribeQuote>(std::to_string(10'000'000'000LL + ++subscription_count_));
    subscribe->instruments.insert(node);
    context.submit(std::move(subscribe));
    watch.subscribed = true;
  }
  return watch;
}

int32_t FuturesCounterService::TradingDateOf(QuoteWatch& watch, const std::shared_ptr<const md::Instrument>& quote) {
  if (watch.dated != quote) {
    watch.dated = quote;
    watch.dated_day = counter::TradingDayAt(quote->datetime).date;
  }
  return watch.dated_day;
}

bool FuturesCounterService::IsMarketOpen(QuoteWatch& watch, const md::Instrument& quote, int64_t now) {
  if (!watch.hours || watch.hours_of != quote.contract) {
    watch.hours_of = quote.contract;
    watch.hours.emplace(quote.TradingTime());
  }
  return watch.hours->IsOpen(now);
}

void FuturesCounterService::TradeOnQuotes(EngineContext& context) {
  // Inside a held round (bar steps) the market applies several ticks before
  // the round ends, and nobody reads the records in between: re-marking a
  // position at each of them only replaces records that the next tick
  // replaces again. So the marks are kept in the books and written once,
  // by the step that sees the round let go (the one that applies its last
  // tick). Fills and order changes are still written at once.
  const bool defer_marks = RoundHeld(context);
  for (auto* const watched : watch_list_) {
    const std::string& symbol = watched->first;
    QuoteWatch& watch = watched->second;
    if (!watch.node) continue;
    const std::shared_ptr<const md::Instrument>& latest = watch.node->latest;
    if (!latest || latest == watch.seen) continue;
    // The quote seen before stays alive for the step: marks of the symbol
    // still pending wait for it (see FuturesPosition::PendingMark) until
    // they are valued or moved on to the new quote below.
    const std::shared_ptr<const md::Instrument> previous = std::exchange(watch.seen, latest);
    // The watch holds the quote for the whole step (only this loop moves
    // `seen`), so the step reads it there rather than taking a hold of its own.
    const std::shared_ptr<const md::Instrument>& quote = watch.seen;
    if (quote->exchange_time.empty()) {
      // No quote yet, only the contract: nothing meets it and no mark moves
      // to it, so marks waiting for the quote before are valued now, while
      // it is still held.
      if (previous) ValuePendingMarks(context);
      continue;
    }
    for (auto& [key, account] : accounts_) {
      // An order that ends on the quote leaves the live orders; the others
      // stay put. The list is the service's own, cleared and reused: resting
      // orders meet every quote of their instrument.
      std::vector<uint64_t>& sequences = meeting_orders_;
      sequences.clear();
      for (const auto& [sequence, order] : account.LiveOrders()) {
        if (order.symbol == symbol) sequences.push_back(sequence);
      }
      bool traded = false;
      // Orders meet the quote with the account's figures as they stand now.
      if (!sequences.empty()) ValuePendingMarks(account, context);
      for (const uint64_t sequence : sequences) {
        LiveOrder& order = account.LiveOrders().at(sequence);
        const auto rate = RateOf(account, order.record->InstrumentID(), context);
        traded = MeetQuote(account, order, watch, quote, rate.get(), context) || traded;
      }
      // The quote is still the latest: the counter's own writes leave quotes alone.
      const bool marked = MarkPositions(account, symbol, quote, defer_marks, context, &watch);
      if (traded || (marked && !defer_marks)) WriteFunds(context.node_db, account);
    }
  }
}

const std::vector<FuturesPosition*>& FuturesCounterService::HeldPositionsOf(QuoteWatch& watch, FuturesAccount& account,
                                                                          const std::string& symbol) {
  auto held = std::find_if(watch.held.begin(), watch.held.end(),
                           [&](const QuoteWatch::HeldPositions& kept) { return kept.account == &account; });
  if (held == watch.held.end()) {
    held = watch.held.insert(watch.held.end(), QuoteWatch::HeldPositions{&account, 0, {}});
  } else if (held->version == account.PositionsVersion()) {
    return held->positions;
  }
  held->version = account.PositionsVersion();
  held->positions.clear();
  account.ForEachPositionOf(symbol, [&](FuturesPosition& position) { held->positions.push_back(&position); });
  return held->positions;
}

bool FuturesCounterService::MarkPositions(FuturesAccount& account, const std::string& symbol,
                                          const std::shared_ptr<const md::Instrument>& quote, bool defer_writes,
                                          EngineContext& context, QuoteWatch* watch) {
  if (quote == nullptr) return false;
  bool marked = false;
  const auto mark = [&](FuturesPosition& position) {
    if (position.IsFlat()) return;
    if (defer_writes) {
      // Inside a held round only the figures at the round's end are read,
      // unless an order or a command comes first (each values the pending
      // marks before it reads the books). So a mark that moves the position
      // waits for the last quote of the round, and values it once: the
      // figures are those of every quote valued in turn, as they depend on
      // the last one alone. Whether the round moved the position is known
      // without valuing: a new mark price always moves it. A quote without
      // a price of its own is marked at the position's last price, and a
      // quote at the same price may still move the margin: those are valued
      // at once, after the mark that waits.
      if (position.PendingMark() != nullptr) {
        if (std::isfinite(quote->last_price) || std::isfinite(quote->pre_settlement)) {
          position.SetPendingMark(quote.get());
          return;
        }
      } else if (const double price = MarkPriceOf(*quote, position);
                 !(price == position.LastPrice() || (std::isnan(price) && std::isnan(position.LastPrice())))) {
        position.SetPendingMark(quote.get());
        ++pending_marks_;
        NoteUnwrittenMark(account, position);
        marked = true;
        return;
      }
    }
    if (position.PendingMark() != nullptr) {
      if (!defer_writes && (std::isfinite(quote->last_price) || std::isfinite(quote->pre_settlement))) {
        // The step that lets a held round go: its quote has a price of its
        // own, so its figures do not depend on the pending one's, which is
        // dropped unvalued. The position is marked unwritten since its mark
        // began to wait, and that write (with its funds) follows in this very
        // step (ApplyDue, the round no longer held): writing it here too
        // would only be written over.
        position.TakePendingMark();
        --pending_marks_;
        Revalue(position, *quote, MarkPriceOf(*quote, position),
                RateOf(account, position.InstrumentID(), context).get());
        return;
      }
      ValuePendingMark(account, position, context);
    }
    // Every other change of a position writes it at once, so one the quote
    // leaves as it was still reads as written.
    if (Revalue(position, *quote, MarkPriceOf(*quote, position),
                RateOf(account, position.InstrumentID(), context).get())) {
      if (defer_writes) {
        NoteUnwrittenMark(account, position);
      } else {
        WritePosition(context.node_db, account, position);
      }
      marked = true;
    }
  };
  if (watch == nullptr) {
    account.ForEachPositionOf(symbol, mark);
  } else {
    for (FuturesPosition* position : HeldPositionsOf(*watch, account, symbol)) mark(*position);
  }
  return marked;
}

void FuturesCounterService::ValuePendingMark(FuturesAccount& account, FuturesPosition& position,
                                             EngineContext& context) {
  const md::Instrument& quote = *position.TakePendingMark();
  --pending_marks_;
  Revalue(position, quote, MarkPriceOf(quote, position), RateOf(account, position.InstrumentID(), context).get());
}

void FuturesCounterService::NoteUnwrittenMark(FuturesAccount& account, FuturesPosition& position) {
  if (position.MarkUnwritten()) return;
  position.SetMarkUnwritten(true);
  unwritten_marks_.emplace_back(&account, &position);
}

void FuturesCounterService::ValuePendingMarks(FuturesAccount& account, EngineContext& context) {
  if (pending_marks_ == 0) return;
  account.ForEachPosition([&](FuturesPosition& position) {
    if (position.PendingMark() != nullptr) ValuePendingMark(account, position, context);
  });
}

void FuturesCounterService::ValuePendingMarks(EngineContext& context) {
  if (pending_marks_ == 0) return;
  for (auto& [key, account] : accounts_) ValuePendingMarks(account, context);
}

bool FuturesCounterService::RoundHeld(const EngineContext& context) {
  return context.backtest != nullptr && context.backtest->RoundHeld();
}

void FuturesCounterService::WriteUnwrittenMarks(EngineContext& context) {
  if (unwritten_marks_.empty()) return;
  ValuePendingMarks(context);
  // Written in the order of the books, as a walk of them goes: accounts by
  // key, positions by unit and symbol, each account's funds after its
  // positions. Mostly one position is listed.
  auto& marks = unwritten_marks_;
  if (marks.size() > 1) {
    std::sort(marks.begin(), marks.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first->Key() < b.first->Key();
      if (a.second->UnitID() != b.second->UnitID()) return a.second->UnitID() < b.second->UnitID();
      return a.second->Symbol() < b.second->Symbol();
    });
  }
  bool written = false;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    auto& [account, position] = marks[i];
    if (position->MarkUnwritten()) {
      position->SetMarkUnwritten(false);
      WritePosition(context.node_db, *account, *position);
      written = true;
    }
    if (written && (i + 1 == marks.size() || marks[i + 1].first != account)) {
      WriteFunds(context.node_db, *account);
      written = false;
    }
  }
  marks.clear();
}

bool FuturesCounterService::Revalue(FuturesPosition& position, const md::Instrument& quote, double price,
                                    const future::Rate* rate) {
  const double long_margin = MarginPerLot(rate, quote, future::Direction::Buy, price).value_or(0.0);
  const double short_margin = MarginPerLot(rate, quote, future::Direction::Sell, price).value_or(0.0);
  return position.Mark(price, quote.volume_multiple, long_margin, short_margin);
}

void FuturesCounterService::MarkPosition(FuturesAccount& account, FuturesPosition& position,
                                         const md::Instrument& quote, double price, const future::Rate* rate,
                                         EngineContext& context) {
  Revalue(position, quote, price, rate);
  WritePosition(context.node_db, account, position);
}

void FuturesCounterService::SettleDueAccounts(EngineContext& context) {
  if (accounts_.empty() || context.now < earliest_settlement_ns_) return;
  std::vector<FuturesAccount*> due;
  for (auto& [key, account] : accounts_) {
    if (context.now >= account.TradingDay().settlement_ns && !SettlementPostponed(key, context.now)) {
      due.push_back(&account);
    }
  }
  if (due.empty()) {
    NoteSettlementTimes();  // a settlement that failed part way left the instant behind
    return;
  }
  ValuePendingMarks(context);
  int64_t settlement_ns = due.front()->TradingDay().settlement_ns;
  std::map<std::string, double> settlement_prices;  // by symbol
  for (FuturesAccount* account : due) {
    NotePaperChange(account->Key());
    settlement_ns = std::min(settlement_ns, account->TradingDay().settlement_ns);
    std::vector<std::string> order_ids;
    for (const auto& [sequence, order] : account->LiveOrders()) order_ids.push_back(order.record->order_id);
    // Only the notices of orders the day ends carry the day's text.
    const std::string trading_day = order_ids.empty() ? std::string() : account->TradingDay().Text();
    for (const std::string& order_id : order_ids) {
      LiveOrder* order = account->FindLiveOrder(order_id);
      const std::string symbol = order->symbol;
      FinishOrder(*account, *order, kMessageDayEnd, context);
      WriteNotice(context.node_db, *account, future::Notice::kLevelWarning,
                  DayEndNoticeText(order_id, symbol, trading_day), context.now);
    }
    for (const auto& [unit, book] : account->Books()) {
      for (const auto& [symbol, held] : book.positions) {
        FuturesPosition& position = *account->FindPosition(unit, symbol);
        const auto quote = LatestQuote(context.node_db, symbol);
        const double price = SettlementPriceOf(quote.get(), position);
        settlement_prices[symbol] = price;
        if (quote && !position.IsFlat()) {
          MarkPosition(*account, position, *quote, price, RateOf(*account, position.InstrumentID(), context).get(),
                       context);
        }
      }
    }
  }
  if (RecordsHistory(context)) {
    WriteSnapshot(settlement_ns, std::vector<const FuturesAccount*>(due.begin(), due.end()), context);
  }
  const counter::TradingDay next_day = counter::TradingDayAt(context.now);
  for (FuturesAccount* account : due) {
    account->Settle(next_day, [&](const FuturesPosition& position) { return settlement_prices.at(position.Symbol()); });
    for (const auto& [unit, book] : account->Books()) {
      for (const auto& [symbol, held] : book.positions) {
        FuturesPosition& position = *account->FindPosition(unit, symbol);
        if (const auto quote = LatestQuote(context.node_db, symbol); quote && !position.IsFlat()) {
          MarkPosition(*account, position, *quote, settlement_prices.at(symbol),
                       RateOf(*account, position.InstrumentID(), context).get(), context);
        } else {
          WritePosition(context.node_db, *account, position);
        }
      }
    }
    WriteFunds(context.node_db, *account);
    WriteLogin(context.node_db, *account);
  }
  NoteSettlementTimes();
}

void FuturesCounterService::RequestUnitDeletion(const std::string& account_key, int32_t unit) {
  std::lock_guard lock(unit_deletion_mutex_);
  unit_deletions_.emplace_back(account_key, unit);
  unit_deletions_waiting_.store(true, std::memory_order_release);
}

void FuturesCounterService::DeleteRequestedUnits(EngineContext& context) {
  std::vector<std::pair<std::string, int32_t>> deletions;
  {
    std::lock_guard lock(unit_deletion_mutex_);
    deletions.swap(unit_deletions_);
    unit_deletions_waiting_.store(false, std::memory_order_relaxed);
  }
  ValuePendingMarks(context);
  for (const auto& [key, unit] : deletions) {
    const auto found = accounts_.find(key);
    if (found == accounts_.end() || unit == 0) continue;
    FuturesAccount& account = found->second;
    NotePaperChange(key);
    std::vector<std::string> order_ids;
    for (const auto& [sequence, order] : account.LiveOrders()) {
      if (order.UnitID() == unit) order_ids.push_back(order.record->order_id);
    }
    for (const std::string& order_id : order_ids) {
      FinishOrder(account, *account.FindLiveOrder(order_id), kMessageUnitDeleted, context);
    }
    // The unit's positions go with it, marks unwritten or not.
    std::erase_if(unwritten_marks_, [&](const auto& mark) {
      return mark.first == &account && mark.second->UnitID() == unit;
    });
    const std::vector<std::string> merged = account.DropUnit(unit);
    EraseUnitRecords(context.node_db, key, unit);
    for (const std::string& symbol : merged) WritePosition(context.node_db, account, *account.FindPosition(0, symbol));
    WriteFunds(context.node_db, account);
  }
}

bool FuturesCounterService::BacktestOver(const EngineContext& context) {
  return context.backtest != nullptr && context.backtest->GetStatus() == md::BackTestService::kStatusFinished;
}

void FuturesCounterService::WriteFinalSnapshot(EngineContext& context) {
  if (!RecordsHistory(context) || final_snapshot_written_ || accounts_.empty()) return;
  // The end instant itself is still traded: its quote, then the orders the
  // strategy and its tools send on it, each in a round of its own at that
  // instant. The closing snapshot, the last point of the report's history
  // and its end balance, waits until the clock has passed the end, when
  // every one of those rounds is done and nothing trades any more.
  if (!BacktestOver(context)) return;
  ValuePendingMarks(context);
  std::vector<const FuturesAccount*> accounts;
  for (const auto& [key, account] : accounts_) accounts.push_back(&account);
  WriteSnapshot(context.now, accounts, context);
  final_snapshot_written_ = true;
}

void FuturesCounterService::WriteSnapshot(int64_t datetime, const std::vector<const FuturesAccount*>& accounts,
                                          EngineContext& context) {
  std::vector<std::pair<std::string, future::AccountBase>> snaps;
  for (const FuturesAccount* account : accounts) snaps.emplace_back(account->Key(), FundsRecord(*account, 0));
  context.history_store.Append(SnapshotHistoryRecord(datetime, snaps));
}

std::shared_ptr<EngineService> MakeFuturesCounterService(const LxApiOptions& options,
                                                         std::shared_ptr<TradingUnitService> trading_units,
                                                         SettlementPriceAt settlement_price_at) {
  FuturesCounterSettings settings;
  settings.local_simulator = options.enable_local_simulator;
  settings.history = options.enable_history_store;
  settings.paper_accounts = options.backtest_service == nullptr;
  settings.settlement_price_at = std::move(settlement_price_at);
  auto service = std::make_shared<FuturesCounterService>(settings, trading_units);
  if (trading_units) {
    // The unit service may outlive the counter (the module holds it too), so
    // its listener reaches the counter only while the counter exists.
    trading_units->AddDeleteListener(
        [counter = std::weak_ptr<FuturesCounterService>(service)](const std::string& account_key, int32_t unit) {
          if (auto alive = counter.lock()) alive->RequestUnitDeletion(account_key, unit);
        });
  }
  return service;
}

}  // namespace gxlib::futures_counter
