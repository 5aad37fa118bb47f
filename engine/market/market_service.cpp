/*
 * Serves the market commands and steps quotes through time for the engine. Accept routes the
 * information, options and quote commands. A quote subscription keeps a Subscription per symbol
 * with its own tick reader, and due_ holds its pending tick in a min-heap ordered by time, then
 * symbol rank. NextEventTime tells the engine when the earliest tick falls; ApplyDue applies every
 * tick up to the clock, replacing the record, calling listeners and scheduling that subscription's
 * next tick. In bar-step backtests, opened charts set how far each stepper jumps, and the backtest
 * round is held open while a bar is being stepped through.
 */
#include "market_service.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

#include "file_source.h"
#include "gxlib/backtest.h"
#include "foundation/recycling_allocator.h"
#include "product_catalogue.h"
#include "synthetic_source.h"
#include "trading_calendar.h"

namespace gxlib::market {
namespace {

// The error text for a symbol the source cannot describe; SubscribeTicks throws it and
// SubscribeQuotes collects it among the failures.
std::string UnknownInstrumentText(const std::string& symbol) { return "合约 '" + symbol + "' 不存在"; }

}  // namespace

// A null source is refused here, so every later use of source_ may dereference it.
MarketService::MarketService(std::shared_ptr<MarketSource> source) : source_(std::move(source)) {
  if (!source_) throw std::invalid_argument("the market service needs a market source");
}

// Returns false only for commands it does not know, leaving them unfinished for other services; an
// exception from a handler finishes the command with kErrorMarketData and its message instead of
// escaping.
bool MarketService::Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) {
  try {
    switch (command->CommandNumber()) {
      case md::SubscribeObjectInfo::kNumber:
        SubscribeObjectInfo(static_cast<md::SubscribeObjectInfo&>(*command), context);
        break;
      case md::SubscribeOptionsByUnderlyingSymbol::kNumber:
        SubscribeOptions(static_cast<const md::SubscribeOptionsByUnderlyingSymbol&>(*command), context);
        break;
      case md::SubscribeQuote::kNumber:
        SubscribeQuotes(static_cast<md::SubscribeQuote&>(*command), context);
        return true;  // finished there, with the symbols it could not subscribe
      default:
        return false;
    }
    // Information and options requests finish without an error code even when they wrote nothing.
    FinishCommand(*command);
  } catch (const std::exception& error) {
    FinishCommand(*command, kErrorMarketData, error.what());
  }
  return true;
}

void MarketService::SubscribeObjectInfo(md::SubscribeObjectInfo& command, EngineContext& context) {
  // Unknown symbols select nothing: the request still succeeds, and the
  // caller finds no record. Those of contracts listed later say when.
  std::set<std::string> found;
  // Select returns its own copies, so each record can be moved into the store.
  for (md::Instrument& record : source_->Select(InstrumentSelector(command), context.now)) {
    found.insert(record.symbol);
    WriteInformation(std::move(record), context);
  }
  // Only symbols that selected no record are asked for a listing date; a symbol the source does
  // not know at all gets no entry.
  for (const std::string& symbol : command.symbols) {
    if (found.count(symbol) != 0) continue;
    if (const auto days = source_->ListingDate(symbol, context.now)) command.listing_days[symbol] = *days;
  }
}

void MarketService::SubscribeOptions(const md::SubscribeOptionsByUnderlyingSymbol& command, EngineContext& context) {
  // A list holding one empty symbol, which OptionsOn takes as every option.
  const std::vector<std::string> everything{std::string()};
  for (const std::string& underlying : command.underlying_symbols.empty() ? everything : command.underlying_symbols) {
    for (md::Instrument& record : source_->OptionsOn(underlying, context.now)) {
      WriteInformation(std::move(record), context);
    }
  }
}

// Subscribes every instrument and combination node and finishes the command once with all failures
// joined by "; "; a failing symbol does not stop the others.
void MarketService::SubscribeQuotes(md::SubscribeQuote& command, EngineContext& context) {
  std::string failures;
  int error_code = UserCommand::kErrorNone;
  const auto subscribe = [&](const ContentNodePtr<md::Instrument>& node) {
    if (!node) return;
    try {
      SubscribeTicks(node->key, context);
    } catch (const std::invalid_argument&) {
      // The code keeps the kind of the last failure: an unknown symbol followed by unreadable data
      // finishes with kErrorMarketData, the reverse order with kErrorUnknownInstrument.
      error_code = kErrorUnknownInstrument;
      failures += (failures.empty() ? "" : "; ") + UnknownInstrumentText(node->key);
    } catch (const std::exception& error) {
      error_code = kErrorMarketData;
      failures += (failures.empty() ? "" : "; ") + std::string(error.what());
    }
  };
  // Instruments first, then combinations; an already subscribed symbol returns at once from
  // SubscribeTicks, without error.
  for (const auto& node : command.instruments) subscribe(node);
  for (const auto& node : command.combinations) subscribe(node);
  FinishCommand(command, error_code, std::move(failures));
}

void MarketService::SubscribeTicks(const std::string& symbol, EngineContext& context) {
  // Subscribing twice does nothing, so a symbol has at most one subscription and at most one heap
  // entry.
  if (subscriptions_.count(symbol)) return;
  auto described = source_->Describe(symbol, context.now);
  // This check comes before any record or subscription is stored for the symbol.
  if (!described) throw std::invalid_argument(UnknownInstrumentText(symbol));
  LinkUnderlying(*described, context);
  TickSource& ticks = source_->Ticks();
  std::unique_ptr<TickReader> reader = ticks.ReaderOf(symbol);
  // The tick at or before the clock sets the quote written now; the first tick after it is the
  // first one stepped. With no tick after the clock, next_index is 0 and nothing is scheduled.
  const auto latest = ticks.IndexAtOrBefore(symbol, context.now);
  const auto next = ticks.IndexAfter(symbol, context.now);
  auto record = std::make_shared<md::Instrument>(*described);
  if (latest) {
    if (const MarketTick* tick = reader->TickAt(*latest)) market::ApplyTick(*tick, *record);
  }
  context.node_db.ReplaceRecord(std::shared_ptr<const md::Instrument>(std::move(record)));
  const auto stored = subscriptions_.emplace(
      symbol, Subscription{std::move(*described), TradingDateOf(context.now), next.value_or(0), std::move(reader)});
  Subscription& subscription = stored.first->second;
  // Points at the map's own key: std::map nodes do not move, so the pointer holds until the entry
  // is erased.
  subscription.symbol = &stored.first->first;
  // Listeners added before the subscription existed are found here; the vector lives in a node of
  // symbol_listeners_, which also stays put.
  if (const auto it = symbol_listeners_.find(symbol); it != symbol_listeners_.end()) {
    subscription.symbol_listeners = &it->second;
  }
  // Ranking comes before Schedule so the new entry carries its rank; with "a" and "c" ranked 0 and
  // 1, adding "b" gives 0, 1 and 2, and waiting entries keep their relative order.
  RankSubscriptions();
  if (next) Schedule(subscription);
  // A chart opened for the symbol before it was subscribed sets the stepper now.
  if (const auto plan = step_plans_.find(symbol); plan != step_plans_.end()) {
    ApplyStepPlan(subscription, plan->second, context);
  }
}

void MarketService::ChartOpened(const std::string& symbol, std::int64_t duration, EngineContext& context) {
  // Only backtests with bar steps keep plans; elsewhere stepping stays at every tick.
  if (context.backtest == nullptr || !context.backtest->BarSteps()) return;
  StepPlan& plan = step_plans_[symbol];
  // A tick chart sets every_tick for good: nothing clears it, and later K-line charts no longer
  // change the duration used.
  if (duration == 0) {
    plan.every_tick = true;
  } else if (BarGrid grid(duration); !grid.WholeTradingDays()) {
    // Bars shorter than a trading day combine by greatest common divisor: charts of 60 s and 90 s
    // give 30 s steps, of which both bar lengths are whole multiples; day-long bars add nothing.
    plan.duration = plan.duration == 0 ? duration : std::gcd(plan.duration, duration);
  }
  if (const auto found = subscriptions_.find(symbol); found != subscriptions_.end()) {
    ApplyStepPlan(found->second, plan, context);
  }
}

// Sets the stepper's duration from the plan; only a switch to every tick also changes what is
// scheduled.
void MarketService::ApplyStepPlan(Subscription& subscription, const StepPlan& plan, EngineContext& context) {
  const std::int64_t duration = plan.every_tick ? 0 : plan.duration;
  // An unchanged duration leaves stepper, round and heap as they are.
  if (duration == subscription.stepper.Duration()) return;
  subscription.stepper.SetDuration(duration);
  // A new bar length takes effect from the next NextIndex call; the tick already scheduled stays.
  if (duration != 0) return;
  // A subscription stepping every tick no longer holds the backtest round open.
  if (context.backtest != nullptr) context.backtest->HoldRound(false);
  // The tick scheduled may be a later pick of the bar in progress: every
  // tick after the engine clock comes next instead.
  const auto scheduled = std::find_if(due_.begin(), due_.end(),
                                      [&](const Due& due) { return due.subscription == &subscription; });
  if (scheduled == due_.end()) return;
  // Erasing from the middle breaks the heap order, hence make_heap over what is left.
  due_.erase(scheduled);
  std::make_heap(due_.begin(), due_.end(), LaterDue{});
  // Rescheduled from the first tick after the engine clock; with none left, the subscription has
  // no entry.
  if (const auto next = Ticks().IndexAfter(*subscription.symbol, context.now)) {
    subscription.next_index = *next;
    Schedule(subscription);
  }
}

// Numbers subscriptions in map order, which is symbol order, starting at 0.
void MarketService::RankSubscriptions() {
  std::uint32_t rank = 0;
  for (auto& [symbol, subscription] : subscriptions_) subscription.rank = rank++;
  for (Due& due : due_) due.rank = due.subscription->rank;
}

// The listener list is kept even without a subscription, and a present subscription is pointed at
// it; push_back may move the elements but not the vector, so the pointer holds.
void MarketService::AddTickListener(const std::string& symbol, SymbolTickListener listener) {
  auto& listeners = symbol_listeners_[symbol];
  listeners.push_back(std::move(listener));
  if (const auto it = subscriptions_.find(symbol); it != subscriptions_.end()) {
    it->second.symbol_listeners = &listeners;
  }
}

void MarketService::WriteInformation(md::Instrument record, EngineContext& context) {
  const auto node = context.node_db.FindNode<md::Instrument>(record.symbol);
  // A node holding a record is left alone, so an information request cannot replace a quote with a
  // quote-less record.
  if (node && node->latest) return;
  LinkUnderlying(record, context);
  context.node_db.ReplaceRecord(std::make_shared<const md::Instrument>(std::move(record)));
}

void MarketService::LinkUnderlying(md::Instrument& record, EngineContext& context) {
  const std::string underlying = record.contract->underlying_symbol.str();
  // No underlying, or an instrument that is its own underlying, needs no link.
  if (underlying.empty() || underlying == record.symbol) return;
  auto node = context.node_db.FindNode<md::Instrument>(underlying);
  // When the store lacks the underlying, its information is described and written first, which
  // links its own underlying in turn.
  if (!node || !node->latest) {
    if (auto described = source_->Describe(underlying, context.now)) WriteInformation(std::move(*described), context);
    node = context.node_db.FindNode<md::Instrument>(underlying);
  }
  // Left as it is when the source does not know the underlying or the link is already in place.
  if (!node || record.contract->underlying == node) return;
  // A new contract object takes the node, so the object the record pointed at stays unchanged for
  // anyone else holding it.
  auto contract = std::make_shared<md::InstrumentContract>(*record.contract);
  contract->underlying = std::move(node);
  record.contract = std::move(contract);
}

// Reads the tick at next_index once, keeps the pointer for ApplyTick and pushes one heap entry; a
// null tick means the series ended and nothing is pushed.
bool MarketService::Schedule(Subscription& subscription) {
  subscription.next_tick = subscription.reader->TickAt(subscription.next_index);
  if (subscription.next_tick == nullptr) return false;
  due_.push_back(Due{subscription.next_tick->datetime, subscription.rank, &subscription});
  std::push_heap(due_.begin(), due_.end(), LaterDue{});
  return true;
}

std::optional<std::int64_t> MarketService::NextEventTime(const EngineContext& context) {
  // Until the session record exists the service asks to run at the current clock, so ApplyDue
  // writes it at the first step.
  if (!session_written_) return context.now;
  if (due_.empty()) return std::nullopt;
  return due_.front().time;
}

void MarketService::ApplyDue(EngineContext& context) {
  if (!session_written_) WriteSession(context, {});
  // Ticks up to and including the clock are applied; equal times go by rank, so symbols ranked 0
  // and 2 ticking at the same instant apply in that order.
  while (!due_.empty() && due_.front().time <= context.now) {
    Subscription& subscription = *due_.front().subscription;
    // Popped before applying, so Schedule inside ApplyTick can push this subscription's next entry
    // without leaving two.
    std::pop_heap(due_.begin(), due_.end(), LaterDue{});
    due_.pop_back();
    try {
      ApplyTick(subscription, context);
    } catch (const std::exception& error) {
      // Data that cannot be read ends this instrument's quotes only; the
      // session record tells why. Its tick was taken off the heap above.
      const std::string symbol = *subscription.symbol;
      // A bar-stepping subscription may have held the round open; it is released before the
      // subscription goes.
      if (subscription.stepper.Duration() != 0 && context.backtest != nullptr) context.backtest->HoldRound(false);
      // Erasing destroys the node holding the subscription and the key its symbol pointer names,
      // hence the copy of the symbol above.
      subscriptions_.erase(symbol);
      WriteSession(context, error.what());
    }
  }
}

// Refreshes the base on a new trading date, writes a reused or new record carrying the tick, calls
// the listeners, then schedules the tick the stepper picks next and tells the backtest whether the
// round goes on.
void MarketService::ApplyTick(Subscription& subscription, EngineContext& context) {
  const std::int64_t index = subscription.next_index;
  // Schedule read the tick last through the reader: its pointer holds.
  const MarketTick* tick = subscription.next_tick;
  subscription.next_tick = nullptr;
  // No tick means the series ended; a held round is released.
  if (!tick) {
    if (subscription.stepper.Duration() != 0 && context.backtest != nullptr) context.backtest->HoldRound(false);
    return;
  }
  const std::string& symbol = *subscription.symbol;
  // A new trading date may change the contract data itself: the expired
  // flag, and for a continuous contract its main contract. The date can only
  // change with the half day.
  if (!subscription.checked.Contains(tick->datetime)) {
    const std::int64_t trading_date = TradingDateOf(tick->datetime);
    if (trading_date != subscription.base_trading_date) {
      // A symbol the source no longer describes keeps its old base, but the date is still recorded
      // so it is not asked again that day.
      if (auto described = source_->Describe(symbol, tick->datetime)) {
        LinkUnderlying(*described, context);
        subscription.base = std::move(*described);
        // The new version makes each kept record reload the whole base when it is reused.
        ++subscription.base_version;
      }
      subscription.base_trading_date = trading_date;
    }
    subscription.checked = HalfDayOf(tick->datetime);
  }
  // The contract part stays shared; the record's texts keep their storage.
  // A record last written from the same base holds it already, but for the
  // quote fields, which the tick writes whole below.
  std::shared_ptr<md::Instrument> record = subscription.records.Free(
      subscription.base_version, [&subscription](md::Instrument& stale) { stale = subscription.base; });
  market::ApplyTick(*tick, *record);
  // The subscription keeps the symbol, the record's key: no key is built per tick.
  context.node_db.ReplaceRecordWithKey(std::shared_ptr<const md::Instrument>(std::move(record)), symbol);
  // Listeners of every symbol run first, then those of this symbol, both after the record was
  // replaced.
  for (const TickListener& listener : listeners_) listener(symbol, index, *tick, context);
  if (subscription.symbol_listeners) {
    for (const SymbolTickListener& listener : *subscription.symbol_listeners) listener(index, *tick, context);
  }
  // Asked before NextIndex moves the stepper on.
  const bool opened_bar = subscription.stepper.NextOpensBar();
  subscription.next_index = subscription.stepper.NextIndex(*subscription.reader, index);
  const bool scheduled = Schedule(subscription);
  // A bar step's round ends on the first tick of a bar; the picks after it
  // join the round that ends on the next bar's first tick.
  if (subscription.stepper.Duration() != 0 && context.backtest != nullptr) {
    // The round is held only while a next tick exists and NextOpensBar was false; a tick with no
    // successor ends it.
    context.backtest->HoldRound(!opened_bar && scheduled);
  }
}

// The status is always up; a non-empty message carries the error that ended an instrument's
// quotes.
void MarketService::WriteSession(EngineContext& context, std::string message) {
  md::Session session;
  session.session_id = kSessionId;
  session.status = md::Session::kStatusUp;
  session.message = std::move(message);
  context.node_db.ReplaceRecord(std::make_shared<const md::Session>(std::move(session)));
  session_written_ = true;
}

void MarketService::Close(EngineContext& /*context*/) {
  // After Close nothing is pending, so once the session was written NextEventTime returns nothing.
  due_.clear();
  subscriptions_.clear();
  listeners_.clear();
  symbol_listeners_.clear();
}

// The first non-empty address decides: a file URL or directory path opens recorded files, any
// other scheme throws; with no such address the synthetic market over the built-in catalogue is
// used.
std::shared_ptr<MarketSource> MakeMarketSource(const LxApiOptions& options) {
  for (const md::MdAddress& address : options.md_addresses) {
    // Recorded files are the only market data this engine reads; any other
    // address silently served the built-in market in its place.
    if (address.address.empty()) continue;
    if (!FileMarketSource::IsFileAddress(address.address)) {
      // Only the scheme is named: the rest of an address may carry a password.
      const std::string scheme = address.address.substr(0, address.address.find("://"));
      throw std::invalid_argument("market data addresses of the scheme '" + scheme +
                                  "' are not supported: give file:///DIRECTORY or a directory path");
    }
    std::filesystem::path directory = FileMarketSource::DirectoryOfAddress(address.address);
    // A relative directory is resolved under the run path when one is given, so "ticks" under run
    // path /r becomes /r/ticks.
    if (directory.is_relative() && !options.run_path.empty()) directory = options.run_path / directory;
    return std::make_shared<FileMarketSource>(std::move(directory));
  }
  return std::make_shared<SyntheticSource>(BuiltinProductCatalogue());
}

// An error opening the source leaves this call as an exception and no service is made.
std::shared_ptr<EngineService> MakeMarketService(const LxApiOptions& options) {
  return std::make_shared<MarketService>(MakeMarketSource(options));
}

}  // namespace gxlib::market
