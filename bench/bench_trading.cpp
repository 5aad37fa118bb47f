// Order throughput of the simulated futures counter alone: orders inserted,
// matched and settled per second for one logged-in account with 20 live
// orders resting far from the market. Every counted order is marketable and
// fills at once; buys open and sells close in turn, so the position never
// exceeds one lot. As a live session would, the quote is replaced every few
// orders (the counter re-marks on it), the round is committed the way a poll
// commits it, and the trading day is settled a few times during the run (the
// resting orders end with the day and are placed again on the next one).
//
// Goal: at least 200,000 orders per second on one core.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "../engine/trading/counter_trading_day.h"
#include "../engine/trading/futures_counter_service.h"
#include "gxlib/commands.h"
#include "gxlib/history_store.h"
#include "gxlib/node_db.h"
#include "gxlib/options.h"
#include "gxlib/time.h"
#include "market/chart_store_maps.h"

namespace {

using gxlib::EngineContext;
using gxlib::future::Direction;
using gxlib::future::Offset;
using gxlib::future::PriceType;
using gxlib::future::TimeCondition;
using gxlib::future::VolumeCondition;

constexpr double kGoalOrdersPerSecond = 200'000;
constexpr int kDays = 5;                  // a settlement ends each of the first four
constexpr int kOrdersPerDay = 120'000;    // marketable orders, each filled at once
constexpr int kRestingOrders = 20;
constexpr int kQuoteEvery = 50;           // orders between quote replacements
constexpr int kPollEvery = 10;            // orders between committed rounds
constexpr int64_t kOrderSpacingNs = 1'000'000;  // engine clock between orders

constexpr char kKey[] = "SIM1";
constexpr char kExchange[] = "DCE";
constexpr char kInstrument[] = "m2405";
constexpr char kSymbol[] = "DCE.m2405";
constexpr double kLowerLimit = 2700;
constexpr double kUpperLimit = 3300;

class TradingBench {
 public:
  TradingBench() {
    gxlib::LxApiOptions options;
    options.enable_local_simulator = true;
    counter_ = gxlib::futures_counter::MakeFuturesCounterService(options);
    contract_ = [] {
      auto contract = std::make_shared<gxlib::md::InstrumentContract>();
      contract->margin = 3000;
      contract->commission = 1.5;
      return contract;
    }();
    // No market service runs here to take the counter's quote subscription:
    // the bench writes the quotes itself.
    context_.submit = [](std::shared_ptr<gxlib::UserCommand>) {};
  }

  // Logs the account in on Monday morning and quotes the instrument.
  bool Open() {
    context_.now = gxlib::StringToEpochNano("2024-03-04 09:00:00", nullptr, 8, 0);
    auto login = std::make_shared<gxlib::future::ReqLogin>(kKey);
    login->backend = gxlib::future::backend::kLocalSimulator;
    login->user_name = kKey;
    if (!Accept(login)) return false;
    account_ = dynamic_cast<gxlib::futures_counter::FuturesCounterService&>(*counter_).FindAccount(kKey);
    if (account_ == nullptr) return false;
    WriteQuote(0, 3000);
    Poll();
    return RestOrders();
  }

  // One trading day of marketable orders; returns the orders filled, or
  // nothing when one was refused or did not fill at once.
  std::optional<long long> TradeDay() {
    long long filled = 0;
    for (int i = 0; i < kOrdersPerDay; ++i) {
      context_.now += kOrderSpacingNs;
      if (i % kQuoteEvery == 0) WriteQuote(++quote_count_, 3000);
      const double bid = 2999 + quote_count_ % 2;
      const bool buying = i % 2 == 0;
      const auto insert = Insert(buying ? Direction::Buy : Direction::Sell, buying ? Offset::Open : Offset::Close,
                                 buying ? bid + 1 : bid);
      if (!insert) return std::nullopt;
      if (account_->LiveOrders().size() != kRestingOrders) {
        std::fprintf(stderr, "order %s did not fill at once\n", insert->order_id.c_str());
        return std::nullopt;
      }
      ++filled;
      if (i % kPollEvery == kPollEvery - 1) Poll();
    }
    return filled;
  }

  // The 16:00 settlement, then the next morning's first quote and the
  // resting orders placed again (the day's end cancelled them).
  bool Settle() {
    const int64_t settlement = account_->TradingDay().settlement_ns;
    context_.now = settlement;
    Poll();
    if (account_->TradingDay().settlement_ns == settlement || !account_->LiveOrders().empty()) {
      std::fprintf(stderr, "the trading day did not settle\n");
      return false;
    }
    context_.now = settlement + 17LL * 3600 * 1'000'000'000;  // 09:00 the next day
    const double settled_last = 2999 + quote_count_ % 2 + 1;
    WriteQuote(++quote_count_, settled_last);
    Poll();
    return RestOrders();
  }

  int32_t LongLots() const {
    const auto node = db_.FindNode<gxlib::future::Position>(gxlib::future::PositionBase::MakeKey(kKey, 0, kSymbol));
    return node && node->latest ? node->latest->volume_long_today + node->latest->volume_long_his : -1;
  }

 private:
  template <class Command>
  bool Accept(const std::shared_ptr<Command>& command) {
    if (!counter_->Accept(command, context_) || !command->Succeeded()) {
      std::fprintf(stderr, "command %d refused: %s\n", static_cast<int>(command->CommandNumber()),
                   command->error_text.c_str());
      return false;
    }
    return true;
  }

  // What a poll does after the commands: due work, then the round's end.
  void Poll() {
    const std::optional<int64_t> next = counter_->NextEventTime(context_);
    if (next && *next <= context_.now) counter_->ApplyDue(context_);
    db_.CommitRound();
  }

  // A new quote each time: prices move by one tick in turn so positions are
  // re-marked, and the book is deep enough for every order of the run.
  void WriteQuote(int serial, double pre_settlement) {
    auto record = std::make_shared<gxlib::md::Instrument>();
    record->symbol = kSymbol;
    record->exchange_id = kExchange;
    record->instrument_id = kInstrument;
    record->product_class = gxlib::md::ProductClass::Future;
    record->price_tick = 1;
    record->volume_multiple = 10;
    record->contract = contract_;
    record->upper_limit = kUpperLimit;
    record->lower_limit = kLowerLimit;
    record->pre_settlement = pre_settlement;
    record->datetime = context_.now;
    record->exchange_time = "10:00:00.000";
    const double bid = 2999 + serial % 2;
    record->bid_price[0] = bid;
    record->ask_price[0] = bid + 1;
    record->bid_volume[0] = 1'000'000'000;
    record->ask_volume[0] = 1'000'000'000;
    record->last_price = bid + 1;
    record->volume = serial;
    db_.ReplaceRecord<gxlib::md::Instrument>(std::move(record));
  }

  // A fresh command per order, one lot, as a client fills it in.
  std::shared_ptr<gxlib::future::InsertOrder> Insert(Direction direction, Offset offset, double limit) {
    auto insert = std::make_shared<gxlib::future::InsertOrder>(kKey);
    insert->exchange_id = kExchange;
    insert->instrument_id = kInstrument;
    insert->direction = static_cast<uint8_t>(direction);
    insert->offset = static_cast<uint8_t>(offset);
    insert->volume = 1;
    insert->price_type = static_cast<uint8_t>(PriceType::Limit);
    insert->limit_price = limit;
    insert->volume_condition = static_cast<uint8_t>(VolumeCondition::Any);
    insert->time_condition = static_cast<uint8_t>(TimeCondition::GFD);
    insert->order_flag = 1;
    return Accept(insert) ? insert : nullptr;
  }

  // Ten buys just above the lower limit and ten sells just below the upper
  // one: they never cross, but their frozen margin is in every funds figure.
  bool RestOrders() {
    for (int i = 0; i < kRestingOrders; ++i) {
      const bool buying = i % 2 == 0;
      if (!Insert(buying ? Direction::Buy : Direction::Sell, Offset::Open, buying ? kLowerLimit + i : kUpperLimit - i)) {
        return false;
      }
    }
    if (account_->LiveOrders().size() != kRestingOrders) return false;
    Poll();
    return true;
  }

  gxlib::MainNodeDb db_;
  gxlib::KlineStoreMap klines_;
  gxlib::TickStoreMap ticks_;
  gxlib::HistoryStore history_;
  EngineContext context_{db_, klines_, ticks_, history_, nullptr, 0, {}};
  std::shared_ptr<gxlib::EngineService> counter_;
  std::shared_ptr<const gxlib::md::InstrumentContract> contract_;
  const gxlib::futures_counter::FuturesAccount* account_ = nullptr;
  int quote_count_ = 0;
};

}  // namespace

int main() {
  TradingBench bench;
  if (!bench.Open()) return 2;

  long long filled = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int day = 0; day < kDays; ++day) {
    const std::optional<long long> day_filled = bench.TradeDay();
    if (!day_filled) return 2;
    filled += *day_filled;
    if (day + 1 < kDays && !bench.Settle()) return 2;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (bench.LongLots() != 0) {
    std::fprintf(stderr, "the position did not end flat: %d lots long\n", bench.LongLots());
    return 2;
  }
  const double rate = static_cast<double>(filled) / seconds;
  std::printf("%lld orders inserted and filled, %d settlements, %d resting orders, in %.3f s\n", filled, kDays - 1,
              kRestingOrders, seconds);
  std::printf("orders/s: %.0f (goal %.0f)\n", rate, kGoalOrdersPerSecond);
  const bool met = rate >= kGoalOrdersPerSecond;
  std::printf("goal %s\n", met ? "met" : "missed");
  return met ? 0 : 1;
}
