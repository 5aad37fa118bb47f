// The market-making strategy's steps: account for the fills of its orders
// (pause timer, hedges), decide from the book and the guards what it should
// quote, and move each quote slot towards that with inserts and cancels.
#include "gxlib/market_maker_strategy.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cached_node.h"
#include "gxlib/commands.h"
#include "gxlib/node_db.h"
#include "gxlib/time.h"
#include "market_maker_quotes.h"
#include "market_maker_texts.h"
#include "target_pos_plan.h"

namespace gxlib::extension {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// What a step found: quoting, or the guard that holds the strategy and the
// figures its message names. Kept apart from the message so that the text
// is written only when the finding changes, not at every step.
enum class Finding : uint8_t {
  Quoting,
  SettingsMissing,
  WaitingForQuote,
  OutsidePeriods,
  OneSided,
  SpreadTooWide,
  NearPriceLimit,
  NetPositionTooLarge,
  CloseLossTooLarge,
  PauseAfterFill,
  HedgeUnknown,
};

struct Decision {
  Finding finding = Finding::Quoting;
  int64_t count = 0;    // ticks or lots
  double amount = 0.0;  // money or seconds
  double limit = 0.0;

  bool operator==(const Decision&) const = default;
};

// What one quote slot should show this step.
struct Wanted {
  bool quote = false;
  double price = kNoPrice;
  int32_t volume = 0;
};

// The record of one order of the strategy, found once for everyone who
// follows the order (its quote slot or hedge list, and its fill watch).
struct OrderRecord {
  CachedNode<future::Order> node;  // keyed once the engine has given the order id
  bool keyed = false;
};

// One order of the strategy and the cancel sent for it, if any.
struct SentOrder {
  std::shared_ptr<future::InsertOrder> insert;
  std::shared_ptr<future::CancelOrder> cancel;
  std::shared_ptr<OrderRecord> record;
};

// One side of one quote pair: at most one order at a time.
struct QuoteSlot {
  future::Direction direction = future::Direction::Invalid;
  SentOrder order;  // no insert: the slot is empty
  // The last refused quote, not sent again until the wanted quote differs.
  double refused_price = kNoPrice;
  int32_t refused_volume = 0;
  std::string refusal;
};

// Fills already accounted for, per order of the strategy.
struct FillWatch {
  std::shared_ptr<future::InsertOrder> insert;
  std::shared_ptr<OrderRecord> record;
  int32_t seen = 0;
  bool hedge = false;
};

class Strategy final : public MarketMakerStrategy {
 public:
  explicit Strategy(std::shared_ptr<LxApi> engine)
      : engine_(std::move(engine)), node_db_(engine_->GetNodeDb()) {
    status_msg = NotStartedText();
    slots_[0].direction = slots_[2].direction = future::Direction::Buy;
    slots_[1].direction = slots_[3].direction = future::Direction::Sell;
  }

  void Start(const std::string& account_key) override {
    if (account_key.empty()) throw std::invalid_argument("MarketMakerStrategy needs an account key");
    if (!instrument) throw std::invalid_argument("MarketMakerStrategy needs an instrument");
    account_key_ = account_key;
    symbol_ = instrument->key;
    parts_ = SplitSymbol(symbol_);
    closes_name_the_day_ = ClosesNameTheDay(parts_.exchange_id);
    position_ = CachedNode<future::Position>(future::PositionBase::MakeKey(account_key_, 0, symbol_));
    funds_ = CachedNode<future::Account>(future::AccountBase::MakeKey(account_key_, 0, "CNY"));
    // The flag goes up with the first step: until then nothing has been
    // looked at, and the strategy neither quotes nor pauses for a reason.
    running = false;
    starting_ = true;
    status_msg = StartedText();
    message_current_ = false;
  }

  void Cancel(const std::string& reason) override {
    running = false;
    starting_ = false;
    status_msg = StoppedText(reason);
    message_current_ = false;
    if (account_key_.empty()) return;
    for (QuoteSlot& slot : slots_) CancelIfWorking(slot.order);
    for (SentOrder& leaving : leaving_) CancelIfWorking(leaving);
    for (SentOrder& hedge : hedges_) CancelIfWorking(hedge);
  }

  void Run() override {
    if (account_key_.empty()) return;  // never started
    if (starting_) {
      running = true;
      starting_ = false;
    }
    WatchFills();
    std::array<Wanted, 4> wanted{};
    if (running) {
      const Decision decision = Decide(wanted);
      if (!message_current_ || !(decision == last_decision_)) {
        status_msg = MessageOf(decision);
        last_decision_ = decision;
        message_current_ = decision.finding != Finding::HedgeUnknown;
      }
    }
    // Every cancel of the step goes out before any insert: the counter takes
    // commands in the order they come, so a replaced quote has ended, and
    // given back what it held, before its replacement is taken.
    const std::size_t already_leaving = leaving_.size();
    for (std::size_t i = 0; i < slots_.size(); ++i) FollowSlot(slots_[i], wanted[i]);
    const std::array<FreeLots, 2> released = ReleasedLots(already_leaving);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      FillSlot(slots_[i], wanted[i], released[slots_[i].direction == future::Direction::Buy ? 0 : 1]);
      // A quote the counter refused stays out until the book moves; the
      // status says why instead of claiming that it quotes.
      if (running && Refused(slots_[i], wanted[i])) {
        status_msg = QuoteRefusedText(slots_[i].refusal);
        message_current_ = false;
      }
    }
    FollowLeaving();
    FollowHedges();
  }

  bool HasAliveOrder() const override {
    for (const QuoteSlot& slot : slots_) {
      if (MayWork(slot.order)) return true;
    }
    for (const SentOrder& leaving : leaving_) {
      if (MayWork(leaving)) return true;
    }
    for (const SentOrder& hedge : hedges_) {
      if (MayWork(hedge)) return true;
    }
    return false;
  }

 private:
  // --- deciding ------------------------------------------------------------

  std::string MessageOf(const Decision& decision) const {
    switch (decision.finding) {
      case Finding::Quoting:
        return kMarketMakerRunningText;
      case Finding::SettingsMissing:
        return QuoteSettingsMissingText();
      case Finding::WaitingForQuote:
        return WaitingForQuoteText();
      case Finding::OutsidePeriods:
        return OutsideQuotingPeriodsText();
      case Finding::OneSided:
        return OneSidedBookText();
      case Finding::SpreadTooWide:
        return SpreadTooWideText(decision.count, static_cast<int32_t>(decision.limit));
      case Finding::NearPriceLimit:
        return NearPriceLimitText(static_cast<int32_t>(decision.limit));
      case Finding::NetPositionTooLarge:
        return NetPositionTooLargeText(decision.count, static_cast<int32_t>(decision.limit));
      case Finding::CloseLossTooLarge:
        return CloseLossTooLargeText(decision.amount, decision.limit);
      case Finding::PauseAfterFill:
        return PauseAfterFillText(decision.amount);
      case Finding::HedgeUnknown:
        return HedgeInstrumentUnknownText(HedgeSymbol());
    }
    return {};
  }

  // Fills `wanted` only when the strategy quotes.
  Decision Decide(std::array<Wanted, 4>& wanted) {
    if (quote_spread < 1 || quote_volume < 1) return {Finding::SettingsMissing};
    const std::shared_ptr<const md::Instrument> quote = instrument->latest;
    if (!quote || quote->exchange_time.empty() || !(quote->price_tick > 0.0)) return {Finding::WaitingForQuote};
    const int64_t now = NowAsEpochNano();
    if (!InQuotingPeriod(time_range, LocalClockTime(now))) return {Finding::OutsidePeriods};
    const bool bid_shown = std::isfinite(quote->bid_price[0]) && quote->bid_volume[0] > 0;
    const bool ask_shown = std::isfinite(quote->ask_price[0]) && quote->ask_volume[0] > 0;
    if (!bid_shown || !ask_shown) return {Finding::OneSided};
    const double tick = quote->price_tick;
    const int64_t spread = TicksBetween(quote->bid_price[0], quote->ask_price[0], tick);
    if (spread_limit > 0 && spread > spread_limit) {
      return {Finding::SpreadTooWide, spread, 0.0, static_cast<double>(spread_limit)};
    }
    if (price_limit > 0) {
      const bool near_upper = std::isfinite(quote->upper_limit) &&
                              TicksBetween(quote->ask_price[0], quote->upper_limit, tick) <= price_limit;
      const bool near_lower = std::isfinite(quote->lower_limit) &&
                              TicksBetween(quote->lower_limit, quote->bid_price[0], tick) <= price_limit;
      if (near_upper || near_lower) return {Finding::NearPriceLimit, 0, 0.0, static_cast<double>(price_limit)};
    }
    const std::shared_ptr<const future::Position> position = QuotedPosition();
    const int64_t net = position ? position->VolumeNet() : 0;
    if (std::llabs(net) > net_position_limit) {
      return {Finding::NetPositionTooLarge, net, 0.0, static_cast<double>(net_position_limit)};
    }
    const double loss = -DayCloseProfit();
    if (loss > close_profit_limit) return {Finding::CloseLossTooLarge, 0, loss, close_profit_limit};
    if (pause_seconds_when_trade > 0.0 && last_fill_ns_ != 0 &&
        static_cast<double>(now - last_fill_ns_) < pause_seconds_when_trade * kNanosPerSecond) {
      return {Finding::PauseAfterFill, 0, pause_seconds_when_trade};
    }
    // Its message is written at every step: it names the symbol, which may change.
    if (run_hedge && !HedgeInstrument()) return {Finding::HedgeUnknown};

    const QuotePair first = PriceQuotePair(*quote, quote_spread, bid_min_volume, ask_min_volume);
    wanted[0] = {std::isfinite(first.bid), first.bid, quote_volume};
    wanted[1] = {std::isfinite(first.ask), first.ask, quote_volume};
    if (quote_spread_2 > 0 && quote_volume_2 > 0) {
      const QuotePair second = PriceQuotePair(*quote, quote_spread_2, bid_min_volume, ask_min_volume);
      wanted[2] = {std::isfinite(second.bid), second.bid, quote_volume_2};
      wanted[3] = {std::isfinite(second.ask), second.ask, quote_volume_2};
    }
    return {Finding::Quoting};
  }

  std::shared_ptr<const future::Position> PositionOf(const std::string& symbol) const {
    const auto node = node_db_->FindNode<future::Position>(future::PositionBase::MakeKey(account_key_, 0, symbol));
    return node ? node->latest : nullptr;
  }

  std::shared_ptr<const future::Position> QuotedPosition() { return position_.Latest(*node_db_); }

  // The account's closed profit of the trading day (the counter starts it
  // afresh at every settlement).
  double DayCloseProfit() {
    const std::shared_ptr<const future::Account> funds = funds_.Latest(*node_db_);
    return funds ? funds->close_profit : 0.0;
  }

  // --- quote slots -----------------------------------------------------------

  static bool Refused(const QuoteSlot& slot, const Wanted& wanted) {
    return wanted.quote && wanted.price == slot.refused_price && wanted.volume == slot.refused_volume;
  }

  // Empties the slot when its order has ended or was refused, or when the
  // order no longer shows the wanted quote: its cancel goes out and the
  // order is followed among the leaving ones until it has ended.
  void FollowSlot(QuoteSlot& slot, const Wanted& wanted) {
    if (!slot.order.insert) return;
    const future::InsertOrder& insert = *slot.order.insert;
    if (!insert.IsFinished()) return;
    if (!insert.Succeeded()) {
      slot.refused_price = insert.limit_price;
      slot.refused_volume = insert.volume;
      slot.refusal = insert.error_text;
      slot.order = {};
      return;
    }
    const std::shared_ptr<const future::Order> order = OrderOf(slot.order);
    if (!order) return;  // taken, its record still to come
    if (order->status != future::OrderStatus::Finished) {
      const bool keep = wanted.quote && wanted.price == order->limit_price && wanted.volume == order->volume_orign;
      if (keep) return;
      CancelIfWorking(slot.order);
      leaving_.push_back(std::move(slot.order));
    }
    slot.order = {};  // filled, cancelled or leaving: its fills are watched apart
  }

  // Sends the wanted quote from an empty slot. `released` are the lots of
  // the slot's direction that this step's cancels give back: the position
  // record still shows them frozen, while the counter has freed them by the
  // time it takes the insert.
  void FillSlot(QuoteSlot& slot, const Wanted& wanted, const FreeLots& released) {
    if (slot.order.insert || !wanted.quote || !running) return;
    if (Refused(slot, wanted)) return;
    slot.refusal.clear();
    FreeLots free = FreeLotsFor(QuotedPosition().get(), slot.direction);
    free.today += released.today;
    free.older += released.older;
    const future::Offset offset = QuoteOffset(free, wanted.volume, min_position_volume, closes_name_the_day_);
    slot.order = Send(parts_, slot.direction, offset, wanted.volume, wanted.price, false);
  }

  // The lots that the closing quotes cancelled in this step (the leaving
  // orders from `first` on) hold frozen, by direction (buys, then sells):
  // a CloseToday holds today's lots; a Close holds older lots where closes
  // name the day, and elsewhere lots that count only in the total.
  std::array<FreeLots, 2> ReleasedLots(std::size_t first) {
    std::array<FreeLots, 2> released{};
    for (std::size_t i = first; i < leaving_.size(); ++i) {
      const std::shared_ptr<const future::Order> order = OrderOf(leaving_[i]);
      if (!order || order->offset == future::Offset::Open) continue;
      FreeLots& lots = released[order->direction == future::Direction::Buy ? 0 : 1];
      (order->offset == future::Offset::CloseToday ? lots.today : lots.older) += order->volume_left;
    }
    return released;
  }

  // Forgets replaced quotes that have ended; cancels again one whose cancel
  // was refused while it still works.
  void FollowLeaving() {
    for (auto it = leaving_.begin(); it != leaving_.end();) {
      const std::shared_ptr<const future::Order> order = OrderOf(*it);
      if (order && order->status == future::OrderStatus::Finished) {
        it = leaving_.erase(it);
        continue;
      }
      CancelIfWorking(*it);
      ++it;
    }
  }

  // The record of a taken order; null before the engine has given its id
  // or written it.
  std::shared_ptr<const future::Order> OrderOf(SentOrder& sent) { return RecordOf(*sent.record, *sent.insert); }

  std::shared_ptr<const future::Order> RecordOf(OrderRecord& record, const future::InsertOrder& insert) {
    if (!record.keyed) {
      if (insert.order_id.empty()) return nullptr;
      record.node = CachedNode<future::Order>(future::OrderBase::MakeKey(account_key_, insert.order_id));
      record.keyed = true;
    }
    return record.node.Latest(*node_db_);
  }

  SentOrder Send(const SymbolParts& parts, future::Direction direction, future::Offset offset, int32_t volume,
                 double price, bool hedge) {
    auto insert = std::make_shared<future::InsertOrder>(account_key_);
    insert->exchange_id = parts.exchange_id;
    insert->instrument_id = parts.instrument_id;
    insert->direction = static_cast<uint8_t>(direction);
    insert->offset = static_cast<uint8_t>(offset);
    insert->volume = volume;
    insert->price_type = static_cast<uint8_t>(future::PriceType::Limit);
    insert->limit_price = price;
    insert->volume_condition = static_cast<uint8_t>(future::VolumeCondition::Any);
    insert->time_condition = static_cast<uint8_t>(future::TimeCondition::GFD);
    engine_->SubmitCommand(insert);
    ++orders_sent;
    SentOrder sent{insert, nullptr, std::make_shared<OrderRecord>()};
    unwatched_.push_back({insert, sent.record, 0, hedge});
    return sent;
  }

  // Sends a cancel for a taken order that is still alive, unless one is on
  // its way or was accepted; a refused cancel is sent again.
  void CancelIfWorking(SentOrder& sent) {
    if (!sent.insert || !sent.insert->Succeeded()) return;
    if (sent.cancel && (!sent.cancel->IsFinished() || sent.cancel->Succeeded())) return;
    const std::shared_ptr<const future::Order> order = OrderOf(sent);
    if (order && order->status == future::OrderStatus::Finished) return;
    auto cancel = std::make_shared<future::CancelOrder>(account_key_);
    cancel->order_id = sent.insert->order_id;
    engine_->SubmitCommand(cancel);
    ++cancels_sent;
    sent.cancel = std::move(cancel);
  }

  // An insert not yet answered, or a taken order alive in the latest
  // finished round. Orders of the round now open have no round record yet.
  bool MayWork(const SentOrder& sent) const {
    if (!sent.insert) return false;
    if (!sent.insert->IsFinished()) return true;
    if (!sent.insert->Succeeded()) return false;
    const auto node =
        node_db_->FindNode<future::Order>(future::OrderBase::MakeKey(account_key_, sent.insert->order_id));
    return node && node->current && node->current->status == future::OrderStatus::Alive;
  }

  // --- fills and hedges ------------------------------------------------------

  // Notes the fills of every order of the strategy once: a quote's fill
  // starts the pause and, with run_hedge, sends its hedge.
  void WatchFills() {
    for (auto it = unwatched_.begin(); it != unwatched_.end();) {
      if (!it->insert->IsFinished()) {
        ++it;
        continue;
      }
      if (it->insert->Succeeded()) watches_.push_back(std::move(*it));
      it = unwatched_.erase(it);
    }
    for (auto it = watches_.begin(); it != watches_.end();) {
      const std::shared_ptr<const future::Order> order = RecordOf(*it->record, *it->insert);
      if (!order) {
        ++it;
        continue;
      }
      const int32_t traded = order->VolumeTraded();
      if (traded > it->seen) {
        if (!it->hedge) OnQuoteFill(*order, traded - it->seen);
        it->seen = traded;
      }
      const bool done = order->status == future::OrderStatus::Finished && order->IsTradeReady();
      it = done ? watches_.erase(it) : std::next(it);
    }
  }

  void OnQuoteFill(const future::Order& order, int32_t lots) {
    last_fill_ns_ = NowAsEpochNano();
    if (!run_hedge) return;
    const md::InstrumentNodePtr hedge_node = HedgeInstrument();
    if (!hedge_node) return;  // the next step pauses with the reason
    const future::Direction direction =
        order.direction == future::Direction::Buy ? future::Direction::Sell : future::Direction::Buy;
    const std::shared_ptr<const md::Instrument> hedge = hedge_node->latest;
    const double tick = hedge && hedge->price_tick > 0.0 ? hedge->price_tick : 0.0;
    // A positive adjustment moves the price towards the other side, so the
    // hedge fills sooner: a sell lower, a buy higher.
    const double shift = hedge_order_max_price_adjust * tick;
    double price = order.trade_price + (direction == future::Direction::Buy ? shift : -shift);
    if (hedge) {
      if (price > hedge->upper_limit) price = hedge->upper_limit;
      if (price < hedge->lower_limit) price = hedge->lower_limit;
    }
    const std::shared_ptr<const future::Position> position = PositionOf(hedge_node->key);
    const future::Offset offset = QuoteOffset(FreeLotsFor(position.get(), direction), lots, 0,
                                              ClosesNameTheDay(SplitSymbol(hedge_node->key).exchange_id));
    hedges_.push_back(Send(SplitSymbol(hedge_node->key), direction, offset, lots, price, true));
  }

  // The symbol named by hedge_instrument_id, a bare instrument id read on the
  // quoted instrument's exchange; the quoted instrument when unset.
  std::string HedgeSymbol() const {
    if (hedge_instrument_id.empty()) return symbol_;
    if (hedge_instrument_id.find('.') != std::string::npos) return hedge_instrument_id;
    return JoinSymbol(parts_.exchange_id, hedge_instrument_id);
  }

  md::InstrumentNodePtr HedgeInstrument() const {
    if (hedge_instrument_id.empty()) return instrument;
    return node_db_->FindNode<md::Instrument>(HedgeSymbol());
  }

  // Forgets hedges that have ended; a stopped strategy cancels the others.
  void FollowHedges() {
    for (auto it = hedges_.begin(); it != hedges_.end();) {
      SentOrder& hedge = *it;
      if (!hedge.insert->IsFinished()) {
        ++it;
        continue;
      }
      const std::shared_ptr<const future::Order> order = OrderOf(hedge);
      if (!hedge.insert->Succeeded() || (order && order->status == future::OrderStatus::Finished)) {
        it = hedges_.erase(it);
        continue;
      }
      if (!running) CancelIfWorking(hedge);
      ++it;
    }
  }

  const std::shared_ptr<LxApi> engine_;
  const std::shared_ptr<MainNodeDb> node_db_;
  std::string account_key_;  // empty until started
  std::string symbol_;
  SymbolParts parts_;
  bool closes_name_the_day_ = false;
  CachedNode<future::Position> position_;
  CachedNode<future::Account> funds_;
  std::array<QuoteSlot, 4> slots_;  // bid and ask of the first pair, then of the second
  // Replaced quotes whose cancel went out, until they have ended.
  std::vector<SentOrder> leaving_;
  std::vector<SentOrder> hedges_;
  // Orders whose insert is still to be answered, then the taken ones until
  // they have ended with every fill seen.
  std::vector<FillWatch> unwatched_;
  std::vector<FillWatch> watches_;
  int64_t last_fill_ns_ = 0;  // engine clock of the latest quote fill; 0: none yet
  // The finding that status_msg tells, while message_current_ holds.
  Decision last_decision_;
  bool message_current_ = false;
  bool starting_ = false;  // started, and not stepped yet
};

}  // namespace

std::shared_ptr<MarketMakerStrategy> MarketMakerStrategy::Create(std::shared_ptr<LxApi> engine) {
  if (!engine) throw std::invalid_argument("MarketMakerStrategy needs an engine");
  return std::make_shared<Strategy>(std::move(engine));
}

}  // namespace gxlib::extension
