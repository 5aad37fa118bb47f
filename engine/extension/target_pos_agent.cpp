// The target-position agent's steps: follow the batch that is out (its
// refusals, its fills, orders to cancel), and once it has finished plan the
// next one from the position it left.
#include "gxlib/target_pos_agent.h"

#include <atomic>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "cached_node.h"
#include "gxlib/commands.h"
#include "gxlib/node_db.h"
#include "offset_priority.h"
#include "target_pos_plan.h"
#include "target_pos_pricing.h"
#include "target_pos_texts.h"

namespace gxlib::extension {
namespace {

// Quote requests of the agents count in a range of their own, apart from the
// module's random ids and the counter's range.
constexpr int64_t kQuoteRequestBase = 20'000'000'000LL;
std::atomic<int64_t> quote_request_count{0};

std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string joined;
  for (const std::string& text : texts) joined += (joined.empty() ? "" : "; ") + text;
  return joined;
}

class Agent final : public TargetPosAgent {
 public:
  Agent(std::shared_ptr<LxApi> engine, std::string account_key, std::string symbol, int32_t trading_unit,
        PriceMode price_mode, OffsetGroups groups, PriceFunction price_function)
      : engine_(std::move(engine)),
        node_db_(engine_->GetNodeDb()),
        account_key_(std::move(account_key)),
        symbol_(std::move(symbol)),
        parts_(SplitSymbol(symbol_)),
        trading_unit_(trading_unit),
        price_mode_(price_mode),
        groups_(std::move(groups)),
        price_function_(std::move(price_function)),
        closes_name_the_day_(ClosesNameTheDay(parts_.exchange_id)),
        position_(future::PositionBase::MakeKey(account_key_, trading_unit_, symbol_)) {
    SubscribeQuoteOnce();
  }

  void SetTargetVolume(int32_t volume) override { target_ = volume; }
  const std::string& Message() const override { return message_; }
  void SetMessageCallback(MessageCallback callback, MessageWanted wanted) override {
    message_callback_ = std::move(callback);
    message_wanted_ = std::move(wanted);
  }

  int32_t Run() override {
    message_.clear();
    SubscribeQuoteOnce();
    if (!target_) return kRunIdle;
    if (!batch_.empty()) {
      std::vector<std::string> failures;
      const bool working = FollowBatch(failures);
      if (!working) batch_.clear();
      if (!failures.empty()) return Fail(JoinTexts(failures));
      if (working) return kRunWorking;
    }
    return StartBatch();
  }

 private:
  // One order of the batch: its insert command and, once sent, its cancel.
  struct SentOrder {
    std::shared_ptr<future::InsertOrder> insert;
    PlannedOrder planned;
    double price = kNoPrice;
    std::shared_ptr<future::CancelOrder> cancel;
    bool done = false;  // finished with its trades in, or refused

    std::string Text() const { return OrderText(planned.direction, planned.offset, planned.volume, price); }
  };

  // The quote the orders are priced against; the instrument may only become
  // known after the agent was made.
  void SubscribeQuoteOnce() {
    if (quote_requested_) return;
    const md::InstrumentNodePtr node = node_db_->FindNode<md::Instrument>(symbol_);
    if (!node) return;
    auto request = std::make_shared<md::SubscribeQuote>(std::to_string(kQuoteRequestBase + ++quote_request_count));
    request->instruments.insert(node);
    engine_->SubmitCommand(std::move(request));
    quote_requested_ = true;
  }

  // Null until the instrument has a quote. The store never erases an
  // instrument, so its node is looked up only until it is there.
  std::shared_ptr<const md::Instrument> Quote() {
    if (!instrument_) instrument_ = node_db_->FindNode<md::Instrument>(symbol_);
    if (!instrument_ || !instrument_->latest || instrument_->latest->exchange_time.empty()) return nullptr;
    return instrument_->latest;
  }

  // May throw: the price function is the strategy's code.
  double PriceOf(future::Direction direction, const md::Instrument& quote) const {
    return price_function_ ? price_function_(direction) : BookPrice(quote, price_mode_, direction);
  }

  // True while an order of the batch is still working. Every failure found
  // is added to `failures` once; a refused order counts as finished.
  bool FollowBatch(std::vector<std::string>& failures) {
    const bool retarget = *target_ != batch_target_;
    // Asked once per step and before anything is sent, so a price function
    // that throws leaves the step without effect.
    double wanted = kNoPrice;
    if (!retarget) {
      if (const auto quote = Quote()) wanted = PriceOf(batch_direction_, *quote);
    }
    bool working = false;
    for (SentOrder& sent : batch_) {
      if (sent.done) continue;
      if (!sent.insert->IsFinished()) {
        working = true;
        continue;
      }
      if (!sent.insert->Succeeded()) {
        failures.push_back(InsertRefusedText(symbol_, sent.Text(), sent.insert->error_text));
        sent.done = true;
        continue;
      }
      const auto node =
          node_db_->FindNode<future::Order>(future::OrderBase::MakeKey(account_key_, sent.insert->order_id));
      const std::shared_ptr<const future::Order> order = node ? node->latest : nullptr;
      if (order && order->status == future::OrderStatus::Finished && order->IsTradeReady()) {
        sent.done = true;
        continue;
      }
      working = true;
      // Without its record, or finished but with trades still to come, it waits.
      if (!order || order->status == future::OrderStatus::Finished) continue;
      if (sent.cancel) {
        // A cancel on its way, or accepted with the order's end still to show.
        if (!sent.cancel->IsFinished() || sent.cancel->Succeeded()) continue;
        failures.push_back(CancelRefusedText(symbol_, order->order_id, sent.cancel->error_text));
        sent.cancel.reset();  // a later step may cancel again
        continue;
      }
      if (retarget) {
        SendCancel(sent);
        if (Listened()) Tell(CancelForTargetText(symbol_, order->order_id));
      } else if (std::isfinite(wanted) && wanted != order->limit_price) {
        SendCancel(sent);
        if (Listened()) Tell(CancelForPriceText(symbol_, order->order_id));
      }
    }
    return working;
  }

  // Whether the position's net volume is the target: a batch then plans
  // nothing. Most steps end here, so it reads the position without taking a
  // reference to it.
  bool TargetHeld() {
    const future::Position* position = position_.Peek(*node_db_);
    return int64_t{*target_} == (position ? int64_t{position->VolumeNet()} : 0);
  }

  int32_t StartBatch() {
    if (TargetHeld()) return kRunIdle;
    const std::shared_ptr<const future::Position> position = position_.Latest(*node_db_);
    const int64_t net = position ? position->VolumeNet() : 0;
    const int64_t change = int64_t{*target_} - net;
    ClosableLots closable;
    if (position) {
      // A buy closes short lots, a sell long ones; lots other orders hold are not free.
      const bool buy = change > 0;
      closable.today = buy ? position->volume_short_today - position->volume_short_frozen_today
                           : position->volume_long_today - position->volume_long_frozen_today;
      closable.older = buy ? position->volume_short_his - position->volume_short_frozen_his
                           : position->volume_long_his - position->volume_long_frozen_his;
    }
    const std::vector<PlannedOrder> plan = PlanOrders(groups_, change, closable, closes_name_the_day_);
    if (plan.empty()) return kRunIdle;
    const auto quote = Quote();
    if (!quote) return kRunWorking;
    const future::Direction direction = plan.front().direction;
    const double price = PriceOf(direction, *quote);
    if (!std::isfinite(price)) {
      if (price_function_) return Fail(PriceFunctionInvalidText(symbol_, direction, price));
      return kRunWorking;  // an empty book on both sides and no trade yet: wait for one
    }
    batch_target_ = *target_;
    batch_direction_ = direction;
    for (const PlannedOrder& planned : plan) {
      if (planned.group == plan.front().group) Send(planned, price);
    }
    return kRunWorking;
  }

  void Send(const PlannedOrder& planned, double price) {
    auto insert = std::make_shared<future::InsertOrder>(account_key_);
    insert->exchange_id = parts_.exchange_id;
    insert->instrument_id = parts_.instrument_id;
    insert->direction = static_cast<uint8_t>(planned.direction);
    insert->offset = static_cast<uint8_t>(planned.offset);
    insert->volume = planned.volume;
    insert->price_type = static_cast<uint8_t>(future::PriceType::Limit);
    insert->limit_price = price;
    insert->volume_condition = static_cast<uint8_t>(future::VolumeCondition::Any);
    insert->time_condition = static_cast<uint8_t>(future::TimeCondition::GFD);
    insert->trading_unit = trading_unit_;
    SentOrder sent{insert, planned, price, nullptr, false};
    engine_->SubmitCommand(insert);
    if (Listened()) Tell(OrderSentText(symbol_, batch_target_, sent.Text()));
    batch_.push_back(std::move(sent));
  }

  void SendCancel(SentOrder& sent) {
    auto cancel = std::make_shared<future::CancelOrder>(account_key_);
    cancel->order_id = sent.insert->order_id;
    engine_->SubmitCommand(cancel);
    sent.cancel = std::move(cancel);
  }

  // Texts are built only for a callback that takes them now.
  bool Listened() const { return message_callback_ && (!message_wanted_ || message_wanted_()); }

  void Tell(const std::string& text) const { message_callback_(text); }

  // The failure's text is the step's result, built whether or not anyone
  // listens to the messages.
  int32_t Fail(std::string text) {
    message_ = std::move(text);
    if (Listened()) Tell(message_);
    return kRunFailed;
  }

  const std::shared_ptr<LxApi> engine_;
  const std::shared_ptr<MainNodeDb> node_db_;
  const std::string account_key_;
  const std::string symbol_;
  const SymbolParts parts_;
  const int32_t trading_unit_;
  const PriceMode price_mode_;
  const OffsetGroups groups_;
  const PriceFunction price_function_;
  const bool closes_name_the_day_;
  // The position the agent steers, read at every step.
  CachedNode<future::Position> position_;
  MessageCallback message_callback_;
  TargetPosAgent::MessageWanted message_wanted_;

  std::optional<int32_t> target_;
  bool quote_requested_ = false;
  md::InstrumentNodePtr instrument_;
  std::vector<SentOrder> batch_;
  int32_t batch_target_ = 0;
  future::Direction batch_direction_ = future::Direction::Invalid;
  std::string message_;
};

}  // namespace

std::shared_ptr<TargetPosAgent> TargetPosAgent::Create(std::shared_ptr<LxApi> engine, const std::string& account_key,
                                                       const std::string& symbol, int32_t trading_unit,
                                                       const std::string& price_mode,
                                                       const std::string& offset_priority,
                                                       PriceFunction price_function) {
  if (!engine) throw std::invalid_argument("TargetPosAgent needs an engine");
  if (account_key.empty() || symbol.empty()) throw std::invalid_argument(AgentIdentityMissingText());
  const PriceMode mode = ParsePriceMode(price_mode);
  OffsetGroups groups = ParseOffsetPriority(offset_priority);
  return std::make_shared<Agent>(std::move(engine), account_key, symbol, trading_unit, mode, std::move(groups),
                                 std::move(price_function));
}

}  // namespace gxlib::extension
