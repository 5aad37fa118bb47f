// The simulated futures counter driven directly: a hand-built engine context
// over a real record store, quotes written by hand as the market would write
// them, and each step applied the way the engine applies due work.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../engine/trading/counter_money.h"
#include "../../engine/trading/counter_trading_day.h"
#include "../../engine/trading/futures_counter_service.h"
#include "../../engine/trading/futures_counter_texts.h"
#include "../../engine/trading/futures_history.h"
#include "gxlib/backtest.h"
#include "gxlib/commands.h"
#include "gxlib/history_store.h"
#include "gxlib/node_db.h"
#include "gxlib/time.h"
#include "gxlib/trading_unit_service.h"
#include "market/chart_store_maps.h"
#include "full_paper_store.h"
#include "private_data_directory.h"

namespace gxlib::futures_counter {
namespace {

using future::Direction;
using future::Offset;
using future::OrderStatus;
using future::TimeCondition;
using future::VolumeCondition;

// Exercises the simulated futures counter by building an EngineContext by hand over a real
// MainNodeDb, writing instrument records as quotes, and stepping the clock the way the engine
// applies due work. A typical test logs in, writes a quote with WriteQuote, sends commands through
// Run (which expects Accept to finish each command at once), and then advances with Step or
// StepAt. Results are read back from the store's Account, Position, Order, Trade, Notice and
// LoginContent records and from the history store. trading_time_ must be set before WriteQuote for
// periods to reach the record, and backtest_ must be created before Login for a test to run in
// backtest mode. Free-standing tests also cover the trading-day calendar, cent rounding, funds
// rounding and position lots, and kMarket (NaN) passed as a limit turns an Insert into a market
// order.
constexpr double kMarket = std::numeric_limits<double>::quiet_NaN();
// The account key that Login, Insert, Cancel, Transfer, Funds and PositionOf use by default.
constexpr char kKey[] = "SIM1";
// Symbols are "exchange.instrument"; WriteQuote and Insert split them at the first dot, and any
// symbol other than kMeal gets this instrument's contract and price limits.
constexpr char kRebar[] = "SHFE.rb2405";
constexpr char kMeal[] = "DCE.m2405";

// Tests give instants as local wall-clock text, which the closed-market cases call UTC+8, and
// compare them as epoch nanoseconds.
int64_t At(const char* local_time) { return StringToEpochNano(local_time, nullptr, 8, 0); }

// Contract data of the two instruments the tests trade: 10 units a lot,
// 3500 / 3000 margin and 2 / 1.5 commission per lot.
std::shared_ptr<const md::InstrumentContract> ContractOf(double margin, double commission) {
  // Only margin and commission per lot live here; WriteQuote sets the volume multiple (10) and the
  // tick (1) on the instrument record itself.
  auto contract = std::make_shared<md::InstrumentContract>();
  contract->margin = margin;
  contract->commission = commission;
  return contract;
}

// Defaults give a one-tick rebar book of 3499 / 3500 with 10 lots a side. Tests use designated
// initializers such as {.bid = 2999, .ask = 3000}, which must follow declaration order, so
// reordering these fields breaks those calls.
struct QuoteLevels {
  double bid = 3499;
  double ask = 3500;
  int32_t bid_volume = 10;
  int32_t ask_volume = 10;
  double last = 3500;
  // No settlement price by default; tests set one on the 15:00 quote so the 16:00 settlement has a
  // price to value positions at.
  double settlement = kNoPrice;
  double pre_settlement = 3500;
  // Marks a tick made from a bar's open: resting orders the jump passed over fill at the tick's
  // price rather than their own limit, as RestingOrdersThatABarsMadeUpOpenJumpsOverFillAtTheOpen
  // shows.
  bool opens_made_up_bar = false;
};

// History is enabled here, yet LiveModeWritesNoHistory shows records appear only when a backtest
// service is in the context.
LxApiOptions CounterOptions() {
  LxApiOptions options;
  options.enable_local_simulator = true;
  options.enable_history_store = true;
  return options;
}

// Owns the store, the counter service and the clock that all counter tests share; each test gets a
// fresh instance, so accounts and records never carry over between tests.
class FuturesCounterTest : public ::testing::Test {
 protected:
  // The route cases show this variable changes how a backend 16 login is served, so it is cleared
  // for each test to keep the default local service; FuturesLoginRouteTest sets it only for its
  // own case.
  FuturesCounterTest() { unsetenv("LXKIT2_NZ_URL"); }

  // Built anew for each call so it carries the current now_ and backtest_; backtest_ stays null
  // (live mode) unless a test creates one.
  EngineContext Context() {
    EngineContext context{db_, klines_, ticks_, history_, backtest_.get(), now_, {}};
    // Commands the counter sends out (such as a quote subscription) are kept in submitted_ rather
    // than run, so a test can inspect them.
    context.submit = [this](std::shared_ptr<UserCommand> command) { submitted_.push_back(std::move(command)); };
    return context;
  }

  // One engine step: due work is applied only when the counter reports it due.
  void Step() {
    EngineContext context = Context();
    // NextEventTime may hold no value when nothing is pending; when the due instant lies after
    // now_, the step applies nothing, which is why settlement tests move now_ to 16:00 first.
    const std::optional<int64_t> next = service_->NextEventTime(context);
    if (next && *next <= now_) service_->ApplyDue(context);
    // The round is committed whether or not work was applied, so each Step ends one store round;
    // the held-round tests count on that.
    db_.CommitRound();
  }

  void StepAt(const char* local_time) {
    // The clock only moves where a test puts it; nothing in the fixture advances it by itself.
    now_ = At(local_time);
    Step();
  }

  template <class Command>
  std::shared_ptr<Command> Run(std::shared_ptr<Command> command) {
    EngineContext context = Context();
    // EXPECT rather than ASSERT, so a refused or unfinished command still reaches the caller, who
    // checks error_code and error_text on the returned command.
    EXPECT_TRUE(service_->Accept(command, context));
    EXPECT_TRUE(command->IsFinished());
    return command;
  }

  void WriteQuote(const std::string& symbol, const QuoteLevels& levels, bool quoted = true) {
    // A fresh record each time: ReplaceRecord swaps the whole instrument, so any field not set
    // below goes back to its default. With quoted false only static data is written (contract,
    // limits, pre-settlement), like an instrument the market has not quoted yet.
    auto record = std::make_shared<md::Instrument>();
    record->symbol = symbol;
    const auto dot = symbol.find('.');
    record->exchange_id = symbol.substr(0, dot);
    record->instrument_id = symbol.substr(dot + 1);
    record->product_class = md::ProductClass::Future;
    record->price_tick = 1;
    record->volume_multiple = 10;
    record->contract = symbol == kMeal ? ContractOf(3000, 1.5) : ContractOf(3500, 2);
    // An empty day table means no periods and a market that never shuts; otherwise the shared
    // contract is copied so the periods can be attached to this record alone.
    if (!trading_time_.day.empty()) {
      auto contract = std::make_shared<md::InstrumentContract>(*record->contract);
      contract->trading_time = trading_time_;
      record->contract = std::move(contract);
    }
    // Limit range [3200, 3800] for rebar and [2700, 3300] for meal; the refusal cases probe 3801
    // and 3199 against the rebar range.
    record->upper_limit = symbol == kMeal ? 3300 : 3800;
    record->lower_limit = symbol == kMeal ? 2700 : 3200;
    record->pre_settlement = levels.pre_settlement;
    if (quoted) {
      // The quote is dated at the current clock; OrderAfterTheCloseWaitsForTheNextSession relies
      // on a quote dated before a settlement no longer counting as a market.
      record->datetime = now_;
      record->exchange_time = "10:00:00.000";
      record->bid_price[0] = levels.bid;
      record->ask_price[0] = levels.ask;
      record->bid_volume[0] = levels.bid_volume;
      record->ask_volume[0] = levels.ask_volume;
      record->last_price = levels.last;
      record->settlement = levels.settlement;
      record->opens_made_up_bar = levels.opens_made_up_bar;
    }
    db_.ReplaceRecord<md::Instrument>(std::move(record));
  }

  // Backend 17 with no broker name is served locally, per the first route case.
  std::shared_ptr<future::ReqLogin> Login(const std::string& key = kKey, uint8_t backend = 17,
                                          const std::string& broker_name = "") {
    auto login = std::make_shared<future::ReqLogin>(key);
    login->backend = backend;
    login->user_name = key;
    login->broker_name = broker_name;
    return Run(login);
  }

  // A limit order opening one lot of m2405 at 3000 in a trading unit.
  static std::shared_ptr<future::InsertOrder> MealOpenInUnit(int32_t unit) {
    auto insert = std::make_shared<future::InsertOrder>(kKey);
    insert->exchange_id = "DCE";
    insert->instrument_id = "m2405";
    insert->direction = static_cast<uint8_t>(Direction::Buy);
    insert->offset = static_cast<uint8_t>(Offset::Open);
    insert->volume = 1;
    insert->price_type = static_cast<uint8_t>(future::PriceType::Limit);
    insert->limit_price = 3000;
    insert->volume_condition = static_cast<uint8_t>(VolumeCondition::Any);
    insert->time_condition = static_cast<uint8_t>(TimeCondition::GFD);
    insert->trading_unit = unit;
    return insert;
  }

  // A NaN limit makes a market order: price type Any and time condition IOC, whatever
  // time_condition is passed. Otherwise a limit order with the given conditions.
  std::shared_ptr<future::InsertOrder> Insert(const std::string& symbol, Direction direction, Offset offset,
                                              int32_t volume, double limit,
                                              VolumeCondition volume_condition = VolumeCondition::Any,
                                              TimeCondition time_condition = TimeCondition::GFD,
                                              const std::string& key = kKey) {
    auto insert = std::make_shared<future::InsertOrder>(key);
    const auto dot = symbol.find('.');
    insert->exchange_id = symbol.substr(0, dot);
    insert->instrument_id = symbol.substr(dot + 1);
    insert->direction = static_cast<uint8_t>(direction);
    insert->offset = static_cast<uint8_t>(offset);
    insert->volume = volume;
    const bool market = std::isnan(limit);
    insert->price_type = static_cast<uint8_t>(market ? future::PriceType::Any : future::PriceType::Limit);
    insert->limit_price = limit;
    insert->volume_condition = static_cast<uint8_t>(volume_condition);
    insert->time_condition = static_cast<uint8_t>(market ? TimeCondition::IOC : time_condition);
    insert->order_flag = 1;
    return Run(insert);
  }

  // Orders are found by the exact id text; FuturesOrderIdTest shows "05" and "5" are distinct.
  std::shared_ptr<future::CancelOrder> Cancel(const std::string& order_id) {
    auto cancel = std::make_shared<future::CancelOrder>(kKey);
    cancel->order_id = order_id;
    return Run(cancel);
  }

  // direction is the raw byte so a test can send an invalid value such as 7.
  std::shared_ptr<future::TransferMoney> Transfer(double amount, uint8_t direction) {
    auto transfer = std::make_shared<future::TransferMoney>(kKey);
    transfer->amount = amount;
    transfer->direction = direction;
    return Run(transfer);
  }

  // Rates are per lot for opening, closing older lots and closing today's lots, in that order.
  // ShfeClosesYesterdayAndTodayWithTheirCommissions sets 2, 3, 5: three lots opened cost 6, three
  // older lots closed 9, two of today's closed 10. The ASSERT leaves only this helper on failure.
  void SetCommission(const std::string& symbol, double open, double close, double close_today) {
    auto set = std::make_shared<future::SetCommissionRate>(kKey);
    set->symbol = symbol;
    set->rates = {open, close, close_today};
    ASSERT_TRUE(Run(set)->Succeeded());
  }

  // Unit 0 holds the whole account's funds; a unit's own record has its unit number in the key.
  // The record read is the newest one, so a test reads it again after each step rather than
  // keeping the reference.
  const future::Account& Funds(int32_t unit = 0) const {
    const auto node = db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, unit, "CNY"));
    EXPECT_TRUE(node && node->latest);
    return *node->latest;
  }

  const future::Position& PositionOf(const std::string& symbol, int32_t unit = 0) const {
    const auto node = db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, unit, symbol));
    EXPECT_TRUE(node && node->latest);
    return *node->latest;
  }

  // Null when no order record was written, which is how refused inserts are checked.
  std::shared_ptr<const future::Order> OrderRecord(const std::string& order_id) const {
    const auto node = db_.FindNode<future::Order>(future::OrderBase::MakeKey(kKey, order_id));
    return node ? node->latest : nullptr;
  }

  // Scans every trade in the first replica and keeps those of the order, in the table's own order.
  std::vector<std::shared_ptr<const future::Trade>> TradesOf(const std::string& order_id) const {
    std::vector<std::shared_ptr<const future::Trade>> trades;
    for (const auto& [key, node] : db_.FirstReplica().Table<future::Trade>()) {
      if (node->latest && node->latest->order_id == order_id) trades.push_back(node->latest);
    }
    return trades;
  }

  // Fetches the whole time range, from 0 to the largest instant.
  std::vector<AccountHisRecord> History() const {
    std::vector<AccountHisRecord> records;
    history_.Fetch(records, 0, std::numeric_limits<int64_t>::max());
    return records;
  }

  // Declared first, so by member order it exists before the stores below are built and is
  // destroyed after them.
  test_support::PrivateDataDirectory data_directory_;
  MainNodeDb db_;
  KlineStoreMap klines_;
  TickStoreMap ticks_;
  HistoryStore history_;
  // Null means live mode; backtest tests assign a service before logging in so the login sees it
  // in the context.
  std::shared_ptr<md::BackTestService> backtest_;
  std::shared_ptr<TradingUnitService> units_ = std::make_shared<TradingUnitService>("");
  // Relies on units_ being declared above it: members are initialized in declaration order, so
  // units_ already exists when the service is made.
  std::shared_ptr<EngineService> service_ = MakeFuturesCounterService(CounterOptions(), units_);
  // 10:00 on a Monday falls in trading day 20240304, which settles at 16:00 the same day.
  int64_t now_ = At("2024-03-04 10:00:00");  // a Monday
  std::vector<std::shared_ptr<UserCommand>> submitted_;
  // The instruments' trading periods; none (always open) unless a test sets them.
  md::TradingTimeTable trading_time_;
};

// --- calendar and money ----------------------------------------------------------

struct TradingDayCase {
  // An instant, the trading day it belongs to as yyyymmdd, and that day's settlement instant.
  const char* instant;
  int32_t date;
  const char* settlement;
};

class CounterTradingDayTest : public ::testing::TestWithParam<TradingDayCase> {};

// Settlement falls at 16:00 of the trading day, and 16:00 itself belongs to the next day. Worked
// cases: Friday 21:00 and Saturday 01:00 both land on Monday 20240311, and Sunday 2023-12-31 lands
// on Monday 20240101, so weekends are skipped and the first of January counts as a trading day.
TEST_P(CounterTradingDayTest, InstantBelongsToTheFirstWeekdayNotYetSettled) {
  const TradingDayCase& c = GetParam();
  const counter::TradingDay day = counter::TradingDayAt(At(c.instant));
  EXPECT_EQ(day.date, c.date);
  EXPECT_EQ(day.settlement_ns, At(c.settlement));
}

INSTANTIATE_TEST_SUITE_P(
    Calendar, CounterTradingDayTest,
    ::testing::Values(TradingDayCase{"2024-03-04 09:00:00", 20240304, "2024-03-04 16:00:00"},
                      TradingDayCase{"2024-03-04 15:59:59.999", 20240304, "2024-03-04 16:00:00"},
                      TradingDayCase{"2024-03-04 16:00:00", 20240305, "2024-03-05 16:00:00"},
                      TradingDayCase{"2024-03-04 21:00:00", 20240305, "2024-03-05 16:00:00"},
                      TradingDayCase{"2024-03-08 21:00:00", 20240311, "2024-03-11 16:00:00"},
                      TradingDayCase{"2024-03-09 01:00:00", 20240311, "2024-03-11 16:00:00"},
                      TradingDayCase{"2024-02-29 10:00:00", 20240229, "2024-02-29 16:00:00"},
                      TradingDayCase{"2023-12-31 10:00:00", 20240101, "2024-01-01 16:00:00"}));

// An amount and the value RoundToCent must give for it exactly.
struct CentCase {
  double amount;
  double rounded;
};

class CounterRoundToCentTest : public ::testing::TestWithParam<CentCase> {};

// 1.005 is stored a little below 1.005 and 1.005 * 100 evaluates to 100.49999999999999, so a plain
// round of amount times 100 would give 1.00; this case demands 1.01. 0.1 + 0.2 is
// 0.30000000000000004 and must give 0.3. EXPECT_EQ also accepts -0.0 for the -0.001 case, since
// -0.0 == 0.0.
TEST_P(CounterRoundToCentTest, RoundsHalfAwayFromZero) {
  EXPECT_EQ(counter::RoundToCent(GetParam().amount), GetParam().rounded);
}

INSTANTIATE_TEST_SUITE_P(Money, CounterRoundToCentTest,
                         ::testing::Values(CentCase{1.005, 1.01}, CentCase{-1.005, -1.01}, CentCase{0.1 + 0.2, 0.3},
                                           CentCase{2.344999, 2.34}, CentCase{-0.001, 0.0},
                                           CentCase{10000000.125, 10000000.13}));

// A unit's funds are filled at every mark from figures that mostly stay put:
// amounts kept from the record before must be those a fresh rounding gives,
// bit for bit, whichever figures moved, came back or stopped being numbers.
TEST(FundsRoundingTest, FillsEveryRecordAsAFreshRoundingWould) {
  // Each step copies the figures before it and changes a few, so most amounts stay put between
  // records while some move, return or turn NaN.
  constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
  std::vector<FundsFigures> steps(1);
  steps[0].pre_balance = 10'000'000.0;
  // Appends a copy of the last figures and applies the change to it, so unchanged figures carry
  // forward.
  const auto next = [&](auto change) {
    steps.push_back(steps.back());
    change(steps.back());
  };
  next([](FundsFigures& f) { f.position_profit = 1.005; f.float_profit = -1.005; f.margin = 3300.0; });
  next([](FundsFigures& f) { f.position_profit = 2.344999; });
  next([](FundsFigures& f) { f.commission = 4.0; f.frozen_margin = 3300.0; f.frozen_commission = 4.0; });
  next([](FundsFigures& f) { f.frozen_margin = 0.0; f.frozen_commission = 0.0; f.close_profit = -10.125; });
  next([](FundsFigures& f) { f.position_profit = 1.005; });  // back to a figure seen two records ago
  next([](FundsFigures& f) { f.float_profit = kNotANumber; f.position_profit = kNotANumber; });
  next([](FundsFigures& f) { f.float_profit = -0.001; f.position_profit = 0.1 + 0.2; f.deposit = 5.0; });
  next([](FundsFigures& f) { f.withdraw = 10'000'100.0; });  // a balance below zero
  // Declared outside the loop so whatever it keeps from one record carries into the next; a fresh
  // Fill on an empty Account is the reference for each step.
  FundsRounding rounding;
  for (std::size_t step = 0; step < steps.size(); ++step) {
    future::Account fresh;
    future::Account kept;
    steps[step].Fill(fresh);
    steps[step].Fill(kept, rounding);
    // The fourteen amounts compared; a new Account amount filled by FundsFigures needs adding here
    // to be checked.
    const double future::AccountBase::*amounts[] = {
        &future::AccountBase::pre_balance,     &future::AccountBase::deposit,
        &future::AccountBase::withdraw,        &future::AccountBase::close_profit,
        &future::AccountBase::commission,      &future::AccountBase::position_profit,
        &future::AccountBase::float_profit,    &future::AccountBase::client_equity,
        &future::AccountBase::balance,         &future::AccountBase::margin,
        &future::AccountBase::frozen_margin,   &future::AccountBase::frozen_commission,
        &future::AccountBase::available,       &future::AccountBase::risk_ratio};
    for (const auto amount : amounts) {
      // Bits rather than ==, so a kept NaN must match a fresh NaN and a kept -0.0 cannot pass for
      // 0.0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(kept.*amount), std::bit_cast<std::uint64_t>(fresh.*amount))
          << "step " << step << ": " << kept.*amount << " instead of " << fresh.*amount;
    }
  }
}

// A position's mark keeps the amounts whose figures did not move: every
// amount and the answer to "did anything move" must be those of a mark that
// rounds everything afresh, whatever moved (price, margin per lot, lots),
// came back, or stopped being a number.
TEST(PositionMarkTest, KeepsOnlyWhatAFreshRoundingWouldGive) {
  // Marks a single rebar position over twelve quotes and recomputes, from the side's sums, the
  // margin and profits a fresh rounding gives, checking both the amounts and whether Mark reports
  // a change.
  constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
  constexpr double kMultiple = 10.0;
  // Price of the mark, long and short margin per lot, and lots opened or closed at that price just
  // before the mark.
  struct MarkCase {
    double price;
    double long_margin;
    double short_margin;
    int32_t open_long = 0;   // lots opened at the price before the mark
    int32_t close_long = 0;  // lots closed at the price before the mark
  };
  // Longs: 2 opened at step 0, 1 more at 3501.5 at step 4, all 3 closed at step 9, 1 opened at
  // 3510 at step 11. Margins such as 3600.005 per lot and the price 3499.995 land on half cents,
  // and step 6 marks at NaN.
  const MarkCase marks[] = {
      {3500, 3500, 3500, 2},     {3500, 3500, 3500},        {3501.5, 3500, 3500},     {3501.5, 3600.005, 3500},
      {3501.5, 3600.005, 3500, 1}, {3500, 3600.005, 3500},  {kNotANumber, 3600.005, 3500}, {3500, 3500, 3500},
      {3499.995, 3500, 0.0},     {3500, 3500, 3500, 0, 3},  {3500, 3500, 3500},       {3510, 3500, 3500, 1},
  };
  FuturesPosition position("SIM1", "SHFE", "rb2405", 0);
  // NaN counts as equal to NaN, so a mark staying at NaN is not a move.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
  for (std::size_t step = 0; step < std::size(marks); ++step) {
    const MarkCase& mark = marks[step];
    // Opening and closing come before the mark; a close needs a Freeze of the same lots first, the
    // order the counter itself uses.
    if (mark.open_long > 0) position.Open(FuturesPosition::kLong, mark.open_long, mark.price);
    if (mark.close_long > 0) {
      position.Freeze(FuturesPosition::kLong, 0, mark.close_long);
      position.Close(FuturesPosition::kLong, 0, mark.close_long, mark.price, kMultiple);
    }
    // Taken after the open or close but before Mark, so "moved" compares the mark with the state
    // just before it.
    const PositionSide before[2] = {position.Side(FuturesPosition::kLong), position.Side(FuturesPosition::kShort)};
    const double price_before = position.LastPrice();
    const bool moved = position.Mark(mark.price, kMultiple, mark.long_margin, mark.short_margin);
    // A change of price alone counts as a move, even with no lots held.
    bool expected_moved = !same(mark.price, price_before);
    const double margins[2] = {mark.long_margin, mark.short_margin};
    for (const std::size_t side : {FuturesPosition::kLong, FuturesPosition::kShort}) {
      const PositionSide& held = position.Side(side);
      const double sign = side == FuturesPosition::kLong ? 1.0 : -1.0;
      const int32_t volume = held.Volume();
      // Margin per lot times lots, rounded once: at step 5, 3 lots at 3600.005 give 10800.015
      // before rounding.
      const double margin = counter::RoundToCent(margins[side] * volume);
      double float_profit = 0.0;
      double position_profit = 0.0;
      // No lots or a non-finite price leave both profits at zero.
      if (volume != 0 && std::isfinite(mark.price)) {
        const double value = mark.price * volume;
        // Float profit counts from the open amounts; position profit counts held lots from their
        // settlement-valued amount and today's lots from their open amount. Step 2: 2 lots bought
        // at 3500 marked at 3501.5 give (7003 - 7000) * 10 = 30 of each.
        float_profit = counter::RoundToCent(sign * (value - (held.his_open_amount + held.today_open_amount)) * kMultiple);
        position_profit =
            counter::RoundToCent(sign * (value - (held.his_position_amount + held.today_open_amount)) * kMultiple);
      }
      EXPECT_EQ(bits(held.margin), bits(margin)) << "step " << step << " side " << side;
      EXPECT_EQ(bits(held.float_profit), bits(float_profit)) << "step " << step << " side " << side;
      EXPECT_EQ(bits(held.position_profit), bits(position_profit)) << "step " << step << " side " << side;
      expected_moved = expected_moved || !same(margin, before[side].margin) ||
                       !same(float_profit, before[side].float_profit) ||
                       !same(position_profit, before[side].position_profit);
    }
    // Mark must say it moved exactly when some figure or the price changed.
    EXPECT_EQ(moved, expected_moved) << "step " << step;
  }
}

// --- login ---------------------------------------------------------------------

TEST_F(FuturesCounterTest, LocalLoginOpensTheAccountAtTenMillionAndIsTradeReady) {
  // Logged in at 10:00 Monday with defaults, so the trading day is 20240304 and the new account
  // holds 10,000,000 with no positions.
  ASSERT_TRUE(Login()->Succeeded());
  const auto login = db_.FindNode<future::LoginContent>(kKey);
  ASSERT_TRUE(login && login->latest);
  EXPECT_TRUE(login->latest->IsTradeReady());
  EXPECT_EQ(login->latest->trading_day.str(), "20240304");
  const future::Account& funds = Funds();
  EXPECT_EQ(funds.pre_balance, 10'000'000.0);
  EXPECT_EQ(funds.balance, 10'000'000.0);
  EXPECT_EQ(funds.available, 10'000'000.0);
  EXPECT_EQ(funds.currency.str(), "CNY");
  EXPECT_TRUE(db_.FirstReplica().Table<future::Position>().empty());
}

TEST_F(FuturesCounterTest, SecondLoginOfTheKeyKeepsTheAccount) {
  Login();
  // Balance after the transfer out is 10,000,000 - 4,000,000 = 6,000,000; a second login that
  // reset the account would show 10,000,000.
  ASSERT_TRUE(Transfer(4'000'000, future::TransferMoney::kOut)->Succeeded());
  ASSERT_TRUE(Login()->Succeeded());
  EXPECT_EQ(Funds().balance, 6'000'000.0);
}

// Backend number, broker name and front address sent, the environment variable to set (or none),
// and the expected error text (or none for a login served locally).
struct LoginRouteCase {
  uint8_t backend;
  const char* broker_name;
  const char* front_url;
  const char* nz_url;  // null: unset
  const char* error;   // null: served locally
};

class FuturesLoginRouteTest : public FuturesCounterTest, public ::testing::WithParamInterface<LoginRouteCase> {};

TEST_P(FuturesLoginRouteTest, ServesLocalBackEndsAndNamesTheOthers) {
  const LoginRouteCase& c = GetParam();
  // Set before Run and cleared right after it, so the value reaches only this case's login.
  if (c.nz_url != nullptr) setenv("LXKIT2_NZ_URL", c.nz_url, 1);
  auto login = std::make_shared<future::ReqLogin>(kKey);
  login->backend = c.backend;
  login->user_name = kKey;
  login->broker_name = c.broker_name;
  login->front_url = c.front_url;
  // Backend 1 gets a front list; its refusal text carries that list's address.
  if (c.backend == future::backend::kCtp) login->front_list = {"tcp://10.0.0.1:41205"};
  Run(login);
  unsetenv("LXKIT2_NZ_URL");
  // A login served locally writes a LoginContent record; a refused one carries
  // kErrorBackendUnavailable and writes none.
  if (c.error == nullptr) {
    EXPECT_TRUE(login->Succeeded()) << login->error_text;
    EXPECT_NE(db_.FindNode<future::LoginContent>(kKey), nullptr);
  } else {
    EXPECT_EQ(login->error_code, kErrorBackendUnavailable);
    EXPECT_EQ(login->error_text, c.error);
    EXPECT_EQ(db_.FindNode<future::LoginContent>(kKey), nullptr);
  }
}

// Backend 17, and backend 16 with the first broker name, are served locally; the same backend 16
// login is refused once the variable is set, as is backend 16 with broker "9999" and backends 1
// and 9. Each refusal text carries the backend number and the address used, with none given for
// backend 9.
INSTANTIATE_TEST_SUITE_P(
    Backends, FuturesLoginRouteTest,
    ::testing::Values(
        LoginRouteCase{17, "", "", nullptr, nullptr},
        LoginRouteCase{16, "翎舟模拟", "wss://sim.example/trade", nullptr, nullptr},
        LoginRouteCase{16, "翎舟模拟", "wss://sim.example/trade", "wss://nz.example/trade",
                       "交易后端 交易网关 (16) 的网关协议尚未接通, 无法连接地址 wss://sim.example/trade"},
        LoginRouteCase{16, "9999", "wss://relay.example/trade", nullptr,
                       "交易后端 交易网关 (16) 的网关协议尚未接通, 无法连接地址 wss://relay.example/trade"},
        LoginRouteCase{1, "", "", nullptr, "交易后端 LxCtp (1) 的网关协议尚未接通, 无法连接地址 tcp://10.0.0.1:41205"},
        LoginRouteCase{9, "", "", nullptr, "交易后端 未知交易后端 (9) 的网关协议尚未接通, 无法连接地址 (未指定)"}));

TEST_F(FuturesCounterTest, SimulatedServiceNumbersOrdersBySessionNumberAndUnit) {
  Login(kKey, 16, "翎舟模拟");
  WriteQuote(kRebar, {});
  // The limit 3400 lies below the ask 3500, so the order rests; a plain backend 17 login would
  // build "0" as its first id instead of "1.0.0".
  auto insert = Insert(kRebar, Direction::Buy, Offset::Open, 1, 3400);
  EXPECT_EQ(insert->order_id, "1.0.0");
}

// --- paper accounts on a full disk -------------------------------------------------

// What a strategy reads of the account: funds, the position, the order and its trades.
struct AccountView {
  // What a strategy reads after each step; the defaulted == compares every field, so a step that
  // changes nothing must leave all of them exactly equal.
  double balance, available, margin, frozen_margin, commission;
  int32_t long_volume;
  OrderStatus status;
  int32_t volume_left;
  std::size_t trades;
  std::string trading_day;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// Logs in through backend 16, whose account the refusal texts tie to a file on disk, and rests a
// buy at 2990 under an ask of 3000 so a later quote can fill it.
class PaperAccountOnAFullDiskTest : public FuturesCounterTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Login(kKey, 16, "翎舟模拟")->Succeeded());
    WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
    resting_ = Insert(kMeal, Direction::Buy, Offset::Open, 1, 2990)->order_id;
  }

  // The long volume is 0 while no position record exists yet.
  AccountView View() const {
    const auto order = OrderRecord(resting_);
    const auto position = db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kMeal));
    const int32_t long_volume =
        position && position->latest ? position->latest->volume_long_today + position->latest->volume_long_his : 0;
    const future::Account& funds = Funds();
    return AccountView{funds.balance,     funds.available,   funds.margin,       funds.frozen_margin,
                       funds.commission,  long_volume,       order->status,      order->volume_left,
                       TradesOf(resting_).size(),
                       db_.FindNode<future::LoginContent>(kKey)->latest->trading_day.str()};
  }

  std::vector<std::string> Notices() const {
    std::vector<std::string> texts;
    for (const auto& [key, node] : db_.FirstReplica().Table<future::Notice>()) texts.push_back(node->latest->content);
    return texts;
  }

  // Id of the order SetUp leaves resting.
  std::string resting_;
};

TEST_F(PaperAccountOnAFullDiskTest, AFillThatCannotBeCommittedIsUndoneAndComesWithALaterQuote) {
  const AccountView before = View();
  {
    // While this object lives, writes to the paper account fail; leaving the scope gives the room
    // back.
    test_support::FullPaperStore full;
    // An ask of 2988 crosses the resting 2990 limit, so the counter tries to fill and cannot
    // commit.
    WriteQuote(kMeal, {.bid = 2987, .ask = 2988, .last = 2988});
    Step();
    // The fill is rolled back entirely and a single notice records the disk failure.
    EXPECT_EQ(View(), before);
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_NE(Notices()[0].find("未能写入磁盘"), std::string::npos) << Notices()[0];
    Step();  // the same quote is not met again
    EXPECT_EQ(View(), before);
  }
  // A new quote is needed for the fill to come; it fills at 2990, the resting order's own limit,
  // not at the 2987 ask.
  WriteQuote(kMeal, {.bid = 2986, .ask = 2987, .last = 2987});
  Step();
  const AccountView filled = View();
  EXPECT_EQ(filled.status, OrderStatus::Finished);
  EXPECT_EQ(filled.trades, 1u);
  EXPECT_EQ(filled.long_volume, 1);
  EXPECT_EQ(TradesOf(resting_)[0]->price, 2990.0);
}

TEST_F(PaperAccountOnAFullDiskTest, ASettlementThatCannotBeCommittedIsUndoneAndDoneOnceThereIsRoom) {
  const AccountView before = View();
  {
    test_support::FullPaperStore full;
    // The 16:00 settlement fails to commit and is undone, leaving trading day 20240304.
    StepAt("2024-03-04 16:00:00");
    EXPECT_EQ(View(), before);
    EXPECT_EQ(before.trading_day, "20240304");
    StepAt("2024-03-04 16:00:00");  // tried again only a little later
    // Stepping at the same instant does not try again, so no second notice appears.
    EXPECT_EQ(Notices().size(), 1u);
  }
  // Two seconds later, with room again, the settlement goes through: the day order is cancelled,
  // its frozen margin released and the trading day becomes 20240305.
  StepAt("2024-03-04 16:00:02");
  const AccountView settled = View();
  EXPECT_EQ(settled.status, OrderStatus::Finished);
  EXPECT_EQ(settled.trading_day, "20240305");
  EXPECT_EQ(settled.frozen_margin, 0.0);
}

TEST_F(PaperAccountOnAFullDiskTest, AnOrderThatCannotBeCommittedIsRefusedWithTheReasonAndChangesNothing) {
  const AccountView before = View();
  // Counts replaced records, to show the insert was written and then put back.
  const auto replaces = db_.ReplaceCount();
  test_support::FullPaperStore full;
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, 2, 3000);
  // The insert is refused with the reason and the file name, and no order record remains.
  EXPECT_EQ(insert->error_code, kErrorRefused);
  EXPECT_NE(insert->error_text.find("未能写入磁盘"), std::string::npos) << insert->error_text;
  EXPECT_NE(insert->error_text.find("paper_accounts.sqlite3"), std::string::npos) << insert->error_text;
  EXPECT_EQ(OrderRecord(insert->order_id), nullptr);
  EXPECT_EQ(View(), before);
  EXPECT_GT(db_.ReplaceCount(), replaces);  // written, then put back
  // After room is freed the same insert succeeds and fills at the 3000 ask at once, so the order
  // is Finished.
  full.Free();
  auto again = Insert(kMeal, Direction::Buy, Offset::Open, 2, 3000);
  EXPECT_TRUE(again->Succeeded()) << again->error_text;
  EXPECT_EQ(OrderRecord(again->order_id)->status, OrderStatus::Finished);
}

// --- transfers -----------------------------------------------------------------

struct TransferCase {
  // Amount, direction, the balance expected afterwards and the refusal text (or none).
  double amount;
  uint8_t direction;
  double balance;     // after the transfer
  const char* error;  // null: accepted
};

class FuturesTransferTest : public FuturesCounterTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FuturesTransferTest, MovesMoneyOrRefusesWithoutWriting) {
  const TransferCase& c = GetParam();
  Login();
  // A refused transfer must leave the replace count where it was, showing nothing was written.
  const auto replaces = db_.ReplaceCount();
  auto transfer = Transfer(c.amount, c.direction);
  EXPECT_EQ(Funds().balance, c.balance);
  if (c.error == nullptr) {
    EXPECT_TRUE(transfer->Succeeded());
    // Before any trading a transfer moves the opening balance itself.
    EXPECT_EQ(Funds().pre_balance, c.balance);  // before any trading it is the opening balance
  } else {
    EXPECT_EQ(transfer->error_text, c.error);
    EXPECT_EQ(db_.ReplaceCount(), replaces);
  }
}

// Zero out is accepted and changes nothing; 10,000,000.01 out exceeds the 10,000,000 equity; NaN,
// infinity and -1 are refused as amounts, and direction 7 as a direction.
INSTANTIATE_TEST_SUITE_P(
    Money, FuturesTransferTest,
    ::testing::Values(TransferCase{0, future::TransferMoney::kOut, 10'000'000, nullptr},
                      TransferCase{5'000'000, future::TransferMoney::kOut, 5'000'000, nullptr},
                      TransferCase{10'000'000, future::TransferMoney::kIn, 20'000'000, nullptr},
                      TransferCase{10'000'000.01, future::TransferMoney::kOut, 10'000'000,
                                   "转出金额 10000000.01 超过账户权益 10000000.00"},
                      TransferCase{std::numeric_limits<double>::quiet_NaN(), future::TransferMoney::kIn, 10'000'000,
                                   "转账金额 nan 非法"},
                      TransferCase{std::numeric_limits<double>::infinity(), future::TransferMoney::kIn, 10'000'000,
                                   "转账金额 inf 非法"},
                      TransferCase{-1, future::TransferMoney::kIn, 10'000'000, "转账金额 -1 非法"},
                      TransferCase{1, 7, 10'000'000, "转账方向 7 错误, 仅支持 0 (转出) 或 1 (转入)"}));

TEST_F(FuturesCounterTest, TransferAfterTradingIsADepositOfTheDay) {
  Login();
  WriteQuote(kRebar, {});
  // The limit 3400 sits below the 3500 ask, so the order rests with no commission charged.
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3400);
  ASSERT_TRUE(Transfer(1000, future::TransferMoney::kIn)->Succeeded());
  // Once an order has been placed, money coming in is booked as the day's deposit and the opening
  // balance stays put: 10,000,000 + 1,000 = 10,001,000.
  EXPECT_EQ(Funds().pre_balance, 10'000'000.0);
  EXPECT_EQ(Funds().deposit, 1000.0);
  EXPECT_EQ(Funds().balance, 10'001'000.0);
}

// --- order types ------------------------------------------------------------------

struct OrderTypeCase {
  // Case name, limit (NaN for market), lots, conditions, the ask and its volume, the lots expected
  // filled, the fill price, the final status and the order's last message.
  const char* name;
  double limit;  // NaN: market order
  int32_t volume;
  VolumeCondition volume_condition;
  TimeCondition time_condition;
  double ask;
  int32_t ask_volume;
  int32_t filled;
  double fill_price;
  OrderStatus status;
  const char* last_msg;
};

class FuturesOrderTypeTest : public FuturesCounterTest, public ::testing::WithParamInterface<OrderTypeCase> {};

TEST_P(FuturesOrderTypeTest, BuyMeetsTheAskAsItsTypeSays) {
  const OrderTypeCase& c = GetParam();
  Login();
  // The bid sits one tick under the ask, and only the ask's volume varies between cases.
  WriteQuote(kMeal, {.bid = c.ask - 1, .ask = c.ask, .ask_volume = c.ask_volume});
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, c.volume, c.limit, c.volume_condition, c.time_condition);
  ASSERT_TRUE(insert->Succeeded()) << insert->error_text;
  const auto order = OrderRecord(insert->order_id);
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->VolumeTraded(), c.filled);
  EXPECT_EQ(order->status, c.status);
  EXPECT_EQ(order->last_msg, c.last_msg);
  EXPECT_TRUE(order->IsTradeReady());
  const auto trades = TradesOf(insert->order_id);
  // A fill takes the single best level, so one trade at most, at the ask.
  ASSERT_EQ(trades.size(), c.filled > 0 ? 1u : 0u);
  if (c.filled > 0) {
    EXPECT_EQ(trades[0]->price, c.fill_price);
    EXPECT_EQ(trades[0]->volume, c.filled);
    EXPECT_EQ(order->trade_price, c.fill_price);
  }
  const auto position = db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kMeal));
  // No position record exists when nothing filled, which reads here as 0 lots.
  EXPECT_EQ(position ? position->latest->volume_long_today : 0, c.filled);
}

// Worked cases: a limit above the ask fills at the ask; 5 lots against 3 on the book fill 3 and
// either rest the other 2 (day order) or cancel them (market, FAK); a FOK of 4 against 3 fills
// none and is cancelled; a market order with no ask is cancelled.
INSTANTIATE_TEST_SUITE_P(
    Types, FuturesOrderTypeTest,
    ::testing::Values(
        OrderTypeCase{"LimitAtAsk", 3000, 2, VolumeCondition::Any, TimeCondition::GFD, 3000, 10, 2, 3000,
                      OrderStatus::Finished, "全部成交"},
        OrderTypeCase{"LimitAboveAskTakesAsk", 3010, 2, VolumeCondition::Any, TimeCondition::GFD, 3000, 10, 2, 3000,
                      OrderStatus::Finished, "全部成交"},
        OrderTypeCase{"LimitBelowAskRests", 2990, 2, VolumeCondition::Any, TimeCondition::GFD, 3000, 10, 0, 0,
                      OrderStatus::Alive, "未成交"},
        OrderTypeCase{"DayOrderLargerThanBookRests", 3000, 5, VolumeCondition::Any, TimeCondition::GFD, 3000, 3, 3,
                      3000, OrderStatus::Alive, "部分成交"},
        OrderTypeCase{"MarketTakesAsk", kMarket, 2, VolumeCondition::Any, TimeCondition::IOC, 3000, 10, 2, 3000,
                      OrderStatus::Finished, "全部成交"},
        OrderTypeCase{"MarketWithoutAskIsCancelled", kMarket, 2, VolumeCondition::Any, TimeCondition::IOC, kNoPrice,
                      0, 0, 0, OrderStatus::Finished, "市价指令没有对手价, 已撤单"},
        OrderTypeCase{"MarketLargerThanBookCancelsRest", kMarket, 5, VolumeCondition::Any, TimeCondition::IOC, 3000,
                      3, 3, 3000, OrderStatus::Finished, "市价指令剩余部分已撤单"},
        OrderTypeCase{"FakCrossingFillsBookAndCancelsRest", 3000, 5, VolumeCondition::Any, TimeCondition::IOC, 3000,
                      3, 3, 3000, OrderStatus::Finished, "即时成交剩余指令已撤单"},
        OrderTypeCase{"FakNotCrossingIsCancelled", 2990, 2, VolumeCondition::Any, TimeCondition::IOC, 3000, 10, 0, 0,
                      OrderStatus::Finished, "即时成交剩余指令已撤单"},
        OrderTypeCase{"FokWithinBookFills", 3000, 3, VolumeCondition::All, TimeCondition::IOC, 3000, 3, 3, 3000,
                      OrderStatus::Finished, "全部成交"},
        OrderTypeCase{"FokLargerThanBookIsCancelled", 3000, 4, VolumeCondition::All, TimeCondition::IOC, 3000, 3, 0,
                      0, OrderStatus::Finished, "全部成交或撤销指令无法全部成交, 已撤单"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FuturesCounterTest, SellLimitTakesTheBid) {
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  Insert(kMeal, Direction::Buy, Offset::Open, 1, 3000);
  // The close's limit 2990 lies below the 2999 bid, so it fills at the better price, the bid.
  auto sell = Insert(kMeal, Direction::Sell, Offset::Close, 1, 2990);
  const auto trades = TradesOf(sell->order_id);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0]->price, 2999);
  EXPECT_EQ(PositionOf(kMeal).VolumeLong(), 0);
}

// A book of 3 lots at the ask: the first order takes 2 and the second only the 1 left, since both
// meet the same quote until a new one arrives.
TEST_F(FuturesCounterTest, OrdersOnOneQuoteShareItsBestLevel) {
  Login();
  WriteQuote(kMeal, {.ask = 3000, .ask_volume = 3});
  auto first = Insert(kMeal, Direction::Buy, Offset::Open, 2, 3000);
  auto second = Insert(kMeal, Direction::Buy, Offset::Open, 2, 3000);
  EXPECT_EQ(OrderRecord(first->order_id)->VolumeTraded(), 2);
  EXPECT_EQ(OrderRecord(second->order_id)->VolumeTraded(), 1);
}

// --- trading hours ----------------------------------------------------------------

// Day periods of both instruments, no night session.
const md::TradingTimeTable kDayPeriods{{{"09:00:00", "10:15:00"}, {"10:30:00", "11:30:00"}, {"13:30:00", "15:00:00"}},
                                       {}};

// Label, instant the order is placed, and first quote of the next period.
struct ClosedMarketCase {
  const char* label;
  const char* placed;  // UTC+8, outside every period
  const char* opens;   // the first quote of the next period
};

class FuturesCounterClosedMarketTest : public FuturesCounterTest,
                                       public ::testing::WithParamInterface<ClosedMarketCase> {};

// A buy limited at 3510 above the 3500 ask must not fill while the market is shut, even when the
// quote changes.
TEST_P(FuturesCounterClosedMarketTest, LimitOrderRestsUntilTheOpenThenTakesTheBestPrice) {
  trading_time_ = kDayPeriods;
  now_ = At(GetParam().placed);
  Login();
  WriteQuote(kRebar, {.bid = 3499, .ask = 3500});
  auto buy = Insert(kRebar, Direction::Buy, Offset::Open, 2, 3510);
  ASSERT_TRUE(buy->Succeeded()) << buy->error_text;
  // The quote of the shut market changes and the order still waits.
  now_ += 1'000'000'000;
  WriteQuote(kRebar, {.bid = 3489, .ask = 3490});
  Step();
  EXPECT_EQ(OrderRecord(buy->order_id)->status, OrderStatus::Alive);
  EXPECT_TRUE(TradesOf(buy->order_id).empty());
  EXPECT_EQ(Funds().commission, 0.0);

  // Half a second into the next period; the fill is dated at this instant and takes the 3505 ask.
  now_ = At(GetParam().opens);
  WriteQuote(kRebar, {.bid = 3504, .ask = 3505});
  Step();
  EXPECT_EQ(OrderRecord(buy->order_id)->status, OrderStatus::Finished);
  const auto trades = TradesOf(buy->order_id);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0]->price, 3505);  // met as an arriving order: the ask, not its own limit
  EXPECT_EQ(trades[0]->trade_date_time, now_);
  EXPECT_EQ(PositionOf(kRebar).VolumeLong(), 2);
}

// Shut before 09:00, at lunch, in the 10:15 to 10:30 break, at night with no night periods (next
// open Tuesday 09:00) and on a Saturday (next open Monday 09:00).
INSTANTIATE_TEST_SUITE_P(
    Closed, FuturesCounterClosedMarketTest,
    ::testing::Values(ClosedMarketCase{"BeforeTheOpen", "2024-03-04 08:30:00", "2024-03-04 09:00:00.5"},
                      ClosedMarketCase{"AtLunch", "2024-03-04 12:00:00", "2024-03-04 13:30:00.5"},
                      ClosedMarketCase{"InTheMorningBreak", "2024-03-04 10:20:00", "2024-03-04 10:30:00.5"},
                      ClosedMarketCase{"AtNightWithoutANightSession", "2024-03-04 21:30:00",
                                       "2024-03-05 09:00:00.5"},
                      ClosedMarketCase{"OnASaturday", "2024-03-09 10:00:00", "2024-03-11 09:00:00.5"}),
    [](const ::testing::TestParamInfo<ClosedMarketCase>& info) { return std::string(info.param.label); });

// Label, limit (kMarket for market), conditions and the last message expected.
struct ImmediateCase {
  const char* label;
  double limit;  // kMarket for a market order
  VolumeCondition volume_condition;
  TimeCondition time_condition;
  const char* message;
};

class FuturesCounterImmediateWhileClosedTest : public FuturesCounterTest,
                                               public ::testing::WithParamInterface<ImmediateCase> {};

// At 12:00 no period is open, so any order that must trade at once is cancelled with the whole lot
// left, nothing frozen and available equal to balance.
TEST_P(FuturesCounterImmediateWhileClosedTest, IsCancelledWithTheReason) {
  trading_time_ = kDayPeriods;
  now_ = At("2024-03-04 12:00:00");
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  const ImmediateCase& c = GetParam();
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, 1, c.limit, c.volume_condition, c.time_condition);
  ASSERT_TRUE(insert->Succeeded()) << insert->error_text;
  const auto order = OrderRecord(insert->order_id);
  EXPECT_EQ(order->status, OrderStatus::Finished);
  EXPECT_EQ(order->volume_left, 1);
  EXPECT_EQ(order->last_msg, c.message);
  EXPECT_TRUE(TradesOf(insert->order_id).empty());
  EXPECT_EQ(Funds().frozen_margin, 0.0);
  EXPECT_EQ(Funds().available, Funds().balance);
}

INSTANTIATE_TEST_SUITE_P(
    Closed, FuturesCounterImmediateWhileClosedTest,
    ::testing::Values(ImmediateCase{"Market", kMarket, VolumeCondition::Any, TimeCondition::IOC,
                                    "当前不在合约的交易时间内, 市价指令已撤单"},
                      ImmediateCase{"Fak", 3000, VolumeCondition::Any, TimeCondition::IOC,
                                    "当前不在合约的交易时间内, 即时成交指令 (FAK/FOK) 已撤单"},
                      ImmediateCase{"Fok", 3000, VolumeCondition::All, TimeCondition::IOC,
                                    "当前不在合约的交易时间内, 即时成交指令 (FAK/FOK) 已撤单"}),
    [](const ::testing::TestParamInfo<ImmediateCase>& info) { return std::string(info.param.label); });

// With a tick of 1, 3500.5 is off the grid and refused with no order record, while 3500 on the
// next insert is accepted.
TEST_F(FuturesCounterTest, PriceOffTheTickGridIsRefused) {
  Login();
  WriteQuote(kRebar, {});
  auto insert = Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500.5);
  EXPECT_EQ(insert->error_code, kErrorRefused);
  EXPECT_EQ(insert->error_text, "委托价格 3500.5 不是合约 SHFE.rb2405 最小变动价位 1 的整数倍");
  EXPECT_EQ(OrderRecord(insert->order_id), nullptr);
  EXPECT_TRUE(Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500)->Succeeded());
}

// --- refusals -------------------------------------------------------------------

struct RefusalCase {
  // Case name, key, symbol, raw direction byte (so 0 can be sent), offset, lots, limit, unit, and
  // the code and text expected.
  const char* name;
  const char* key;
  const char* symbol;
  uint8_t direction;
  Offset offset;
  int32_t volume;
  double limit;
  int32_t unit;
  int error_code;
  const char* text;
};

class FuturesRefusalTest : public FuturesCounterTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal happens before anything is written: no order id, no order record, and an unchanged
// replace count.
TEST_P(FuturesRefusalTest, RefusesWithItsTextAndWritesNothing) {
  const RefusalCase& c = GetParam();
  Login();
  WriteQuote(kRebar, {});
  const auto replaces = db_.ReplaceCount();
  auto insert = std::make_shared<future::InsertOrder>(c.key);
  const std::string symbol = c.symbol;
  insert->exchange_id = symbol.substr(0, symbol.find('.'));
  insert->instrument_id = symbol.substr(symbol.find('.') + 1);
  insert->direction = c.direction;
  insert->offset = static_cast<uint8_t>(c.offset);
  insert->volume = c.volume;
  insert->price_type = static_cast<uint8_t>(future::PriceType::Limit);
  insert->limit_price = c.limit;
  insert->volume_condition = static_cast<uint8_t>(VolumeCondition::Any);
  insert->time_condition = static_cast<uint8_t>(TimeCondition::GFD);
  insert->trading_unit = c.unit;
  Run(insert);
  EXPECT_EQ(insert->error_code, c.error_code);
  EXPECT_EQ(insert->error_text, c.text);
  EXPECT_TRUE(insert->order_id.empty());
  EXPECT_EQ(db_.ReplaceCount(), replaces);
  EXPECT_TRUE(db_.FirstReplica().Table<future::Order>().empty());
}

constexpr uint8_t kBuy = static_cast<uint8_t>(Direction::Buy);
constexpr uint8_t kSell = static_cast<uint8_t>(Direction::Sell);

// FundsShort: 2858 lots need 2858 * 3500 = 10,003,000 margin plus 2858 * 2 = 5,716 commission,
// 10,008,716 in all against 10,000,000 available. Units run from 1 to 99, so 100 is refused.
INSTANTIATE_TEST_SUITE_P(
    Refusals, FuturesRefusalTest,
    ::testing::Values(
        RefusalCase{"NotLoggedIn", "nobody", kRebar, kBuy, Offset::Open, 1, 3500, 0, kErrorNotLoggedIn,
                    "账户 nobody 未登录"},
        RefusalCase{"UnknownInstrument", kKey, "SHFE.xx2405", kBuy, Offset::Open, 1, 3500, 0, kErrorUnknownInstrument,
                    "合约 SHFE.xx2405 不存在"},
        RefusalCase{"VolumeBelowOne", kKey, kRebar, kBuy, Offset::Open, 0, 3500, 0, kErrorBadRequest,
                    "下单数量 0 错误, 请检查 volume 是否填写正确."},
        RefusalCase{"NoDirection", kKey, kRebar, 0, Offset::Open, 1, 3500, 0, kErrorBadRequest,
                    "下单方向错误, 仅支持 BUY 或 SELL."},
        RefusalCase{"PriceNotFinite", kKey, kRebar, kBuy, Offset::Open, 1, std::numeric_limits<double>::infinity(), 0,
                    kErrorBadRequest, "合约价格非法, 请检查价格是否填写正确."},
        RefusalCase{"PriceAboveUpperLimit", kKey, kRebar, kBuy, Offset::Open, 1, 3801, 0, kErrorRefused,
                    "委托价格 3801 超出合约 SHFE.rb2405 的涨跌停价格范围 [3200, 3800]"},
        RefusalCase{"PriceBelowLowerLimit", kKey, kRebar, kSell, Offset::Open, 1, 3199, 0, kErrorRefused,
                    "委托价格 3199 超出合约 SHFE.rb2405 的涨跌停价格范围 [3200, 3800]"},
        RefusalCase{"CloseWithoutPosition", kKey, kRebar, kSell, Offset::Close, 1, 3500, 0, kErrorRefused,
                    "可平仓位不足, 合约 SHFE.rb2405 平仓 1 手, 可平 0 手"},
        RefusalCase{"FundsShort", kKey, kRebar, kBuy, Offset::Open, 2858, 3500, 0, kErrorRefused,
                    "可用资金不足, 开仓需要 10008716.00 (保证金 10003000.00, 手续费 5716.00), 可用资金 10000000.00"},
        RefusalCase{"UnitOutOfRange", kKey, kRebar, kBuy, Offset::Open, 1, 3500, 100, kErrorBadRequest,
                    "交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- opening and closing ------------------------------------------------------------

TEST_F(FuturesCounterTest, ShfeClosesYesterdayAndTodayWithTheirCommissions) {
  // Three lots bought at 3500 with an open rate of 2: commission 6, margin 3 * 3500 = 10,500,
  // balance 9,999,994 and available 9,999,994 - 10,500 = 9,989,494.
  Login();
  SetCommission(kRebar, 2, 3, 5);
  WriteQuote(kRebar, {.bid = 3499, .ask = 3500, .last = 3500});
  Insert(kRebar, Direction::Buy, Offset::Open, 3, 3500);
  EXPECT_EQ(Funds().commission, 6.0);
  EXPECT_EQ(Funds().margin, 10'500.0);
  EXPECT_EQ(Funds().balance, 9'999'994.0);
  EXPECT_EQ(Funds().available, 9'989'494.0);

  // Settlement at 3510 gains 3 * 10 * 10 = 300, so the next opening balance is 9,999,994 + 300 =
  // 10,000,294; the day's commission resets and the lots become older ones priced at 3510.
  now_ = At("2024-03-04 15:00:00");
  WriteQuote(kRebar, {.bid = 3509, .ask = 3510, .last = 3510, .settlement = 3510});
  Step();
  StepAt("2024-03-04 16:00:00");
  EXPECT_EQ(Funds().pre_balance, 10'000'294.0);
  EXPECT_EQ(Funds().commission, 0.0);
  EXPECT_EQ(PositionOf(kRebar).volume_long_his, 3);
  EXPECT_EQ(PositionOf(kRebar).volume_long_yd, 3);
  EXPECT_EQ(PositionOf(kRebar).position_price_long, 3510.0);

  // At 3520, position profit counts from the 3510 settlement, 10 * 3 * 10 = 300, and float profit
  // from the 3500 open, 20 * 3 * 10 = 600.
  now_ = At("2024-03-05 10:00:00");
  WriteQuote(kRebar, {.bid = 3519, .ask = 3520, .last = 3520, .pre_settlement = 3510});
  Step();
  EXPECT_EQ(Funds().position_profit, 300.0);
  EXPECT_EQ(Funds().float_profit, 600.0);
  // No lot was opened today, so closing today's lots is refused.
  auto no_today_lots = Insert(kRebar, Direction::Sell, Offset::CloseToday, 1, 3519);
  EXPECT_EQ(no_today_lots->error_text, "可平仓位不足, 合约 SHFE.rb2405 平仓 1 手, 可平 0 手");
  // Five lots now hold 5 * 3500 = 17,500 margin.
  Insert(kRebar, Direction::Buy, Offset::Open, 2, 3520);
  EXPECT_EQ(Funds().margin, 17'500.0);

  // Closing 3 older lots at the 3519 bid costs 3 * 3 = 9 and books (3519 - 3510) * 3 * 10 = 270.
  // volume_long_yd stays 3, so it keeps the count held at the day's start.
  auto close_yesterday = Insert(kRebar, Direction::Sell, Offset::Close, 3, 3519);
  ASSERT_TRUE(close_yesterday->Succeeded()) << close_yesterday->error_text;
  EXPECT_EQ(TradesOf(close_yesterday->order_id).at(0)->commission, 9.0);
  EXPECT_EQ(Funds().close_profit, 270.0);
  EXPECT_EQ(PositionOf(kRebar).volume_long_his, 0);
  EXPECT_EQ(PositionOf(kRebar).volume_long_yd, 3);

  // On SHFE a Close takes older lots only, and none are left.
  auto no_old_lots = Insert(kRebar, Direction::Sell, Offset::Close, 1, 3519);
  EXPECT_EQ(no_old_lots->error_text, "可平仓位不足, 合约 SHFE.rb2405 平仓 1 手, 可平 0 手");

  // Today's 2 lots bought at 3520 close at 3519: commission 2 * 5 = 10, profit -20, so close
  // profit 250. Commission 4 + 9 + 10 = 23 and balance 10,000,294 + 250 - 23 = 10,000,521.
  auto close_today = Insert(kRebar, Direction::Sell, Offset::CloseToday, 2, 3519);
  EXPECT_EQ(TradesOf(close_today->order_id).at(0)->commission, 10.0);
  const future::Account& funds = Funds();
  EXPECT_EQ(funds.close_profit, 250.0);
  EXPECT_EQ(funds.commission, 23.0);
  EXPECT_EQ(funds.position_profit, 0.0);
  EXPECT_EQ(funds.margin, 0.0);
  EXPECT_EQ(funds.balance, 10'000'521.0);
  EXPECT_EQ(funds.available, 10'000'521.0);
  EXPECT_EQ(PositionOf(kRebar).VolumeLong(), 0);
}

TEST_F(FuturesCounterTest, CloseElsewhereTakesOlderLotsFirstThenToday) {
  // Open, close-older and close-today rates of 1, 2 and 4 per lot.
  Login();
  SetCommission(kMeal, 1, 2, 4);
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000, .last = 2999, .pre_settlement = 3000});
  Insert(kMeal, Direction::Sell, Offset::Open, 1, 2999);
  // The short opened Monday becomes an older lot at the 16:00 settlement.
  StepAt("2024-03-04 16:00:00");
  now_ = At("2024-03-05 10:00:00");
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000, .last = 3000, .pre_settlement = 2999});
  Step();
  Insert(kMeal, Direction::Sell, Offset::Open, 1, 2999);
  EXPECT_EQ(PositionOf(kMeal).volume_short_his, 1);
  EXPECT_EQ(PositionOf(kMeal).volume_short_today, 1);
  auto close = Insert(kMeal, Direction::Buy, Offset::Close, 2, 3000);
  const auto trades = TradesOf(close->order_id);
  ASSERT_EQ(trades.size(), 1u);
  EXPECT_EQ(trades[0]->commission, 6.0);  // 2 for the older lot, 4 for today's
  EXPECT_EQ(PositionOf(kMeal).VolumeShort(), 0);
  // Short from 2999 (settled at 2999) and 2999 today, bought back at 3000.
  EXPECT_EQ(Funds().close_profit, -20.0);
}

// Close profits lot by lot, first in, first out within a side: a lot opened
// today counts from its open price, a lot held overnight from the previous
// settlement price. Every amount below is whole ticks x 10 x lots, worked out
// by hand in the comments; booking against the average open price would give
// other amounts (the first SHFE close: 2 x (3502 - 3503.25) x 10 = -25).
struct LotStep {
  // Whether the step trades Tuesday, then direction, offset, lots, fill price and the day's
  // cumulative close profit after the fill.
  bool tuesday;  // Monday otherwise; Monday settles between the two
  Direction direction;
  Offset offset;
  int32_t volume;
  double price;
  double close_profit;  // the account's for the day after the fill
};

// Case name, symbol, Monday's pre-settlement and settlement prices, the steps, and the average
// prices of what is left.
struct LotCase {
  const char* name;
  const char* symbol;
  double monday_pre_settlement;
  double monday_settlement;
  std::vector<LotStep> steps;
  // What is left: average open and position prices (NaN for a flat side).
  double open_price_long, position_price_long, open_price_short, position_price_short;
};

class FuturesCloseProfitTest : public FuturesCounterTest, public ::testing::WithParamInterface<LotCase> {};

// Drives one symbol through the steps of a case, writing a quote that fills each order at exactly
// its price and settling Monday before the first Tuesday step.
TEST_P(FuturesCloseProfitTest, EachClosedLotCountsFromItsOwnPrice) {
  const LotCase& lots = GetParam();
  Login();
  bool tuesday = false;
  double pre_settlement = lots.monday_pre_settlement;
  for (std::size_t i = 0; i < lots.steps.size(); ++i) {
    const LotStep& step = lots.steps[i];
    // Runs once, on the first Tuesday step: Monday's 15:00 quote carries the settlement, 16:00
    // settles, and the new day starts with zero close profit and the settlement as its
    // pre-settlement.
    if (step.tuesday && !tuesday) {
      now_ = At("2024-03-04 15:00:00");
      WriteQuote(lots.symbol, {.bid = lots.monday_settlement, .ask = lots.monday_settlement + 1,
                               .last = lots.monday_settlement, .settlement = lots.monday_settlement,
                               .pre_settlement = pre_settlement});
      Step();
      StepAt("2024-03-04 16:00:00");
      EXPECT_EQ(Funds().close_profit, 0.0);
      now_ = At("2024-03-05 10:00:00");
      tuesday = true;
      pre_settlement = lots.monday_settlement;
    }
    const bool buy = step.direction == Direction::Buy;
    // A buy meets an ask equal to its price and a sell a bid equal to its price, so each order
    // fills fully at step.price.
    WriteQuote(lots.symbol, {.bid = buy ? step.price - 1 : step.price, .ask = buy ? step.price : step.price + 1,
                             .last = step.price, .pre_settlement = pre_settlement});
    Step();
    auto order = Insert(lots.symbol, step.direction, step.offset, step.volume, step.price);
    ASSERT_TRUE(order->Succeeded()) << "step " << i << ": " << order->error_text;
    ASSERT_EQ(OrderRecord(order->order_id)->volume_left, 0) << "step " << i;
    EXPECT_EQ(Funds().close_profit, step.close_profit) << "step " << i;
    const future::Position& position = PositionOf(lots.symbol);
    // With one symbol in unit 0, the position's close profit on both sides must equal the
    // account's.
    EXPECT_EQ(position.close_profit_long + position.close_profit_short, step.close_profit) << "step " << i;
  }
  const future::Position& position = PositionOf(lots.symbol);
  // Flat sides hold NaN, so NaN must compare equal to NaN.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  EXPECT_PRED2(same, position.open_price_long, lots.open_price_long);
  EXPECT_PRED2(same, position.position_price_long, lots.position_price_long);
  EXPECT_PRED2(same, position.open_price_short, lots.open_price_short);
  EXPECT_PRED2(same, position.position_price_short, lots.position_price_short);
}

// The case comments work each close out in ticks, one tick being 10 on one lot.
INSTANTIATE_TEST_SUITE_P(
    Lots, FuturesCloseProfitTest,
    ::testing::Values(
        // SHFE: CLOSE takes the older lots, CLOSETODAY today's.
        LotCase{"ShfeTodayAndYesterday", kRebar, 3500, 3510,
                {
                    {false, Direction::Buy, Offset::Open, 1, 3500, 0},
                    {false, Direction::Buy, Offset::Open, 2, 3503, 0},
                    {false, Direction::Buy, Offset::Open, 1, 3507, 0},
                    // 1 @3500 +2, 1 of 2 @3503 -1: +1 tick
                    {false, Direction::Sell, Offset::CloseToday, 2, 3502, 10},
                    // the other @3503: -2 ticks
                    {false, Direction::Sell, Offset::CloseToday, 1, 3501, -10},
                    {false, Direction::Sell, Offset::Open, 2, 3501, -10},
                    // settled at 3510: long 1 @3507, short 2 @3501, both valued at 3510
                    {true, Direction::Buy, Offset::Open, 1, 3512, 0},
                    // the older long lot from 3510 (not from 3507): +5 ticks
                    {true, Direction::Sell, Offset::Close, 1, 3515, 50},
                    // today's long lot from 3512: +3 ticks
                    {true, Direction::Sell, Offset::CloseToday, 1, 3515, 80},
                    // one older short lot from 3510: +2 ticks
                    {true, Direction::Buy, Offset::Close, 1, 3508, 100},
                },
                kNoPrice, kNoPrice, 3501, 3510},
        // Elsewhere a close takes the older lots first, then today's.
        LotCase{"DceOlderThenToday", kMeal, 3000, 3005,
                {
                    {false, Direction::Sell, Offset::Open, 1, 2990, 0},
                    {false, Direction::Sell, Offset::Open, 1, 2996, 0},
                    // the short @2990 bought back at 2994: -4 ticks
                    {false, Direction::Buy, Offset::Close, 1, 2994, -40},
                    {false, Direction::Sell, Offset::Open, 2, 2998, 0 - 40},
                    // settled at 3005: short 1 @2996 and 2 @2998, all valued at 3005
                    {true, Direction::Sell, Offset::Open, 1, 3001, 0},
                    {true, Direction::Sell, Offset::Open, 1, 3002, 0},
                    // two older lots from 3005: +2 ticks each
                    {true, Direction::Buy, Offset::Close, 2, 3003, 40},
                    // the last older lot from 3005 +5, today's first @3001 +1
                    {true, Direction::Buy, Offset::Close, 2, 3000, 100},
                },
                kNoPrice, kNoPrice, 3002, 3002}),
    [](const ::testing::TestParamInfo<LotCase>& info) { return std::string(info.param.name); });

// A side's lots in a position alone: partial takes, a settlement, a unit's
// lots joining behind, and the sums that value what is left.
TEST(PositionLotsTest, ClosesTakeTheOldestLotsAndLeaveTheSumsOfTheRest) {
  // A close freezes the lots first, then closes them, as the counter does.
  constexpr double kMultiple = 10.0;
  const auto close = [&](FuturesPosition& position, std::size_t side, int32_t his, int32_t today, double price) {
    position.Freeze(side, his, today);
    return position.Close(side, his, today, price, kMultiple);
  };
  FuturesPosition position("SIM1", "DCE", "m2405", 0);
  position.Open(FuturesPosition::kLong, 2, 3000);
  // Two opens at the same price join into one lot of 3, so the first close takes 2 from it and
  // leaves 1.
  position.Open(FuturesPosition::kLong, 1, 3000);  // one lot of 3 @3000
  position.Open(FuturesPosition::kLong, 1, 3004);
  EXPECT_EQ(close(position, FuturesPosition::kLong, 0, 2, 3001), 20.0);   // 2 @3000: +1 each
  // 1 lot from 3000 at 3001 gives +10 and 1 lot from 3004 gives -30, so -20.
  EXPECT_EQ(close(position, FuturesPosition::kLong, 0, 2, 3001), -20.0);  // 1 @3000 +1, 1 @3004 -3
  position.Open(FuturesPosition::kLong, 1, 3002);
  position.Open(FuturesPosition::kLong, 1, 3006);
  // Settling at 3003 turns the two remaining lots into older ones, their open sums kept (3002 +
  // 3006) and their position sums valued at 3003; close profit starts again from 0.
  position.Settle(3003);
  // A reference to the side, which the checks below expect to show the effects of later closes.
  const PositionSide& held = position.Side(FuturesPosition::kLong);
  EXPECT_EQ(held.his, 2);
  EXPECT_EQ(held.his_open_amount, 3002.0 + 3006.0);
  EXPECT_EQ(held.his_position_amount, 2 * 3003.0);
  EXPECT_EQ(held.close_profit, 0.0);

  FuturesPosition unit("SIM1", "DCE", "m2405", 3);
  unit.Open(FuturesPosition::kLong, 1, 3010);
  // The unit's lot joins today's lots ahead of the 3011 opened after it.
  position.Absorb(unit);  // today's lot of the unit, behind none of today's
  position.Open(FuturesPosition::kLong, 1, 3011);
  // The older lots from the settlement: 2 x (3000 - 3003)
  EXPECT_EQ(close(position, FuturesPosition::kLong, 2, 0, 3000), -60.0);
  EXPECT_EQ(held.his_open_amount, 0.0);
  EXPECT_EQ(held.his_position_amount, 0.0);
  // Today's: the unit's @3010 first, then 3011
  EXPECT_EQ(close(position, FuturesPosition::kLong, 0, 1, 3012), 20.0);
  EXPECT_EQ(held.today_open_amount, 3011.0);
  EXPECT_EQ(held.close_profit, -60.0 + 20.0);
  EXPECT_EQ(close(position, FuturesPosition::kLong, 0, 1, 3012), 10.0);
  EXPECT_EQ(held.today_open_amount, 0.0);
  // Every lot closed leaves both lists empty.
  EXPECT_TRUE(held.today_lots.empty() && held.his_lots.empty());
}

// A quote rewrites a held position and the funds only when it moves their
// figures: a record that did not change must not read as changed.
TEST_F(FuturesCounterTest, QuoteAtTheMarkedPriceLeavesPositionAndFundsAsWritten) {
  Login();
  WriteQuote(kRebar, {});
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  Step();
  const auto position_node =
      db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kRebar));
  const auto funds_node = db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, 0, "CNY"));
  ASSERT_TRUE(position_node && funds_node);

  // Float profit follows the last price: (3510 - 3500) * 10 = 100.
  WriteQuote(kRebar, {.bid = 3509, .ask = 3511, .last = 3510});
  Step();
  const auto position_at_3510 = position_node->latest;
  const auto funds_at_3510 = funds_node->latest;
  EXPECT_EQ(position_at_3510->float_profit_long, 100.0);
  EXPECT_EQ(funds_at_3510->float_profit, 100.0);

  // Only the bid and ask change, so position and funds must keep the very same record objects.
  WriteQuote(kRebar, {.bid = 3508, .ask = 3512, .last = 3510});  // the book moves, the price does not
  Step();
  EXPECT_EQ(position_node->latest, position_at_3510);
  EXPECT_EQ(funds_node->latest, funds_at_3510);

  // The last price moves to 3490, so both records are rewritten at (3490 - 3500) * 10 = -100.
  WriteQuote(kRebar, {.bid = 3489, .ask = 3491, .last = 3490});
  Step();
  EXPECT_NE(position_node->latest, position_at_3510);
  EXPECT_EQ(PositionOf(kRebar).float_profit_long, -100.0);
  EXPECT_EQ(Funds().float_profit, -100.0);
}

TEST_F(FuturesCounterTest, MarkedRecordsHeldByAReaderKeepWhatTheyShowedWhileLaterMarksArrive) {
  Login();
  WriteQuote(kRebar, {});
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  Step();
  struct Held {
    std::shared_ptr<const future::Position> position;
    std::shared_ptr<const future::Account> funds;
    double price;
    std::string user_id;
  };
  std::vector<Held> held;
  std::set<const future::Position*> positions_made;
  std::set<const future::Account*> funds_made;
  std::string user_id = kKey;
  // Over 60 rounds, every fifth round's records are held as a reader would hold them, while the
  // others are let go.
  for (int round = 1; round <= 60; ++round) {
    if (round == 31) {
      // A second login under another user name: the records written over
      // from then on carry the new name.
      auto again = std::make_shared<future::ReqLogin>(kKey);
      again->backend = 17;
      again->user_name = user_id = "second-login";
      ASSERT_TRUE(Run(again)->Succeeded());
    }
    // Cycles through 3491 to 3509 in steps of 3; round 1 gives 3500 + 3 - 9 = 3494.
    const double price = 3500 + (round % 7) * 3 - 9;
    WriteQuote(kRebar, {.bid = price - 1, .ask = price + 1, .last = price});
    Step();
    const auto position = db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kRebar))->latest;
    const auto funds = db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, 0, "CNY"))->latest;
    positions_made.insert(position.get());
    funds_made.insert(funds.get());
    EXPECT_EQ(position->user_id.str(), user_id) << "round " << round;
    EXPECT_EQ(funds->user_id.str(), user_id) << "round " << round;
    if (round % 5 == 0) held.push_back(Held{position, funds, price, user_id});
  }
  // Fewer than 30 distinct records over 60 rounds shows released records are reused rather than
  // made anew each time.
  EXPECT_LT(positions_made.size(), 30u) << "records no one holds are written over";
  EXPECT_LT(funds_made.size(), 30u);
  // Each held record must still show its own round's price and profit, so reuse never touches a
  // record a reader holds.
  for (const Held& kept : held) {
    const double float_profit = (kept.price - 3500) * 10;
    EXPECT_EQ(kept.position->last_price, kept.price);
    EXPECT_EQ(kept.position->float_profit_long, float_profit);
    EXPECT_EQ(kept.position->VolumeLong(), 1);
    EXPECT_EQ(kept.position->user_key.str(), kKey);
    EXPECT_EQ(kept.position->user_id.str(), kept.user_id);
    EXPECT_EQ(kept.position->investor_id.str(), kept.user_id);
    EXPECT_EQ(kept.position->exchange_id.str() + "." + kept.position->instrument_id.str(), kRebar);
    EXPECT_EQ(kept.position->instrument_key, kRebar);
    EXPECT_EQ(kept.funds->float_profit, float_profit);
    EXPECT_EQ(kept.funds->user_key.str(), kKey);
    EXPECT_EQ(kept.funds->user_id.str(), kept.user_id);
    EXPECT_EQ(kept.funds->investor_id.str(), kept.user_id);
    EXPECT_EQ(kept.funds->currency.str(), "CNY");
  }
  // Round 60 gives 60 % 7 = 4, so 3500 + 12 - 9 = 3503.
  EXPECT_EQ(PositionOf(kRebar).last_price, 3500 + (60 % 7) * 3 - 9);
}

TEST_F(FuturesCounterTest, InAHeldRoundOrdersMeetEveryQuoteWithTheBooksMarkedAtTheQuotesBefore) {
  now_ = At("2024-03-04 10:00:00");
  // A backtest service gives the test HoldRound, which keeps a round open across several quotes.
  backtest_ = md::BackTestService::Create(now_, At("2024-03-07 10:00:00"));
  Login();
  WriteQuote(kRebar, {.bid = 3499, .ask = 3500, .last = 3500});
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000, .last = 3000});
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  // The meal buy at 2990 rests under the 3000 ask until the held round's meal quote meets it.
  const auto resting = Insert(kMeal, Direction::Buy, Offset::Open, 1, 2990);
  Step();
  const auto position_before = db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kRebar))->latest;
  EXPECT_EQ(position_before->last_price, 3500);

  // A bar step's round: the market applies several quotes before it ends.
  backtest_->HoldRound(true);
  WriteQuote(kRebar, {.bid = 3519, .ask = 3521, .last = 3520});
  Step();
  EXPECT_EQ(PositionOf(kRebar).last_price, 3500) << "the mark is written when the round ends";
  WriteQuote(kMeal, {.bid = 2989, .ask = 2990, .last = 2990});
  Step();
  ASSERT_EQ(TradesOf(resting->order_id).size(), 1u);
  // (3520 - 3500) * 10 = 200 from the rebar, even though its position record is not yet written;
  // the meal's fill is written at once.
  EXPECT_EQ(Funds().float_profit, 200.0) << "the fill's funds hold the rebar marked at 3520";
  EXPECT_EQ(PositionOf(kMeal).last_price, 2990);
  WriteQuote(kRebar, {.bid = 3499, .ask = 3501, .last = 3500});
  Step();

  // The quote that ends the round is back at the price the round began with.
  backtest_->HoldRound(false);
  WriteQuote(kRebar, {.bid = 3499, .ask = 3501, .last = 3500});
  Step();
  const auto position_after = db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kRebar))->latest;
  // The price returns to 3500 by the round's end, yet the position is a new record because it
  // moved inside the round.
  EXPECT_NE(position_after, position_before) << "the position moved inside the round: it reads as changed";
  EXPECT_EQ(position_after->last_price, 3500);
  EXPECT_EQ(position_after->float_profit_long, 0.0);
  EXPECT_EQ(Funds().float_profit, 0.0);
  const auto funds = db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, 0, "CNY"))->latest;
  // A further step with nothing new must leave the funds record as it is.
  Step();  // nothing left to write
  EXPECT_EQ(db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, 0, "CNY"))->latest, funds);
}

// A mark waiting in a held round is valued at its own quote, even when the
// instrument's record is replaced by one without a quote before the round
// ends and nothing holds that quote any more.
TEST_F(FuturesCounterTest, InAHeldRoundAMarkWaitingForAQuoteTheRecordNoLongerHoldsKeepsItsPrice) {
  now_ = At("2024-03-04 10:00:00");
  backtest_ = md::BackTestService::Create(now_, At("2024-03-07 10:00:00"));
  Login();
  WriteQuote(kRebar, {.bid = 3499, .ask = 3500, .last = 3500});
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  Step();

  backtest_->HoldRound(true);
  WriteQuote(kRebar, {.bid = 3519, .ask = 3521, .last = 3520});
  Step();
  // The replacing record has no quote, so its 3530 last price must not become the mark.
  WriteQuote(kRebar, {.bid = 3519, .ask = 3521, .last = 3530}, /*quoted=*/false);
  for (int step = 0; step < 3; ++step) Step();  // the round's snapshots let the quote at 3520 go
  for (const double last : {2990.0, 2980.0, 2970.0}) {
    WriteQuote(kMeal, {.bid = last - 1, .ask = last + 1, .last = last});
    Step();
  }
  backtest_->HoldRound(false);
  Step();
  // The mark that waited in the round keeps 3520: (3520 - 3500) * 10 = 200.
  EXPECT_EQ(PositionOf(kRebar).last_price, 3520);
  EXPECT_EQ(PositionOf(kRebar).float_profit_long, 200.0);
  EXPECT_EQ(Funds().float_profit, 200.0);
}

TEST_F(FuturesCounterTest, SetMarginRateReplacesTheInstrumentMarginPerLot) {
  Login();
  WriteQuote(kRebar, {});
  Insert(kRebar, Direction::Buy, Offset::Open, 2, 3500);
  // Two lots at the contract's 3500 per lot.
  EXPECT_EQ(PositionOf(kRebar).margin_long, 7000.0);
  auto set = std::make_shared<future::SetMarginRate>(kKey);
  set->symbol = kRebar;
  set->margin = 4200.5;
  ASSERT_TRUE(Run(set)->Succeeded());
  // The new per-lot margin applies to the lots already held: 2 * 4200.5 = 8401.
  EXPECT_EQ(PositionOf(kRebar).margin_long, 8401.0);
  EXPECT_EQ(Funds().margin, 8401.0);

  auto query = std::make_shared<future::QueryMarginRate>(kKey);
  query->exchange_id = "SHFE";
  query->instrument_id = "rb2405";
  ASSERT_TRUE(Run(query)->Succeeded());
  // The rate record is keyed by account key and instrument id; its long ratio is 4200.5 / (3500 *
  // 10), the per-lot margin over a lot's value.
  const auto rate = db_.FindNode<future::Rate>(future::RateBase::MakeKey(kKey, "rb2405"))->latest;
  EXPECT_DOUBLE_EQ(rate->LongMarginRate(), 4200.5 / (3500 * 10));
  EXPECT_EQ(rate->long_margin_ratio_by_volume, 4200.5);
}

// --- resting and cancelling -------------------------------------------------------

TEST_F(FuturesCounterTest, RestingLimitOrderFillsWhenALaterQuoteCrossesIt) {
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, 2, 2990);
  // 2 lots frozen: margin 6000 and commission 3.
  EXPECT_EQ(Funds().frozen_margin, 6000.0);
  EXPECT_EQ(Funds().frozen_commission, 3.0);
  EXPECT_EQ(Funds().available, 9'993'997.0);
  // Asks of 2995, 2992 and 2991 stay above the 2990 limit, so the order keeps resting.
  for (double ask : {2995.0, 2992.0, 2991.0}) {
    WriteQuote(kMeal, {.bid = ask - 1, .ask = ask});
    Step();
    EXPECT_EQ(OrderRecord(insert->order_id)->status, OrderStatus::Alive) << ask;
  }
  WriteQuote(kMeal, {.bid = 2987, .ask = 2988, .last = 2988});
  Step();
  const auto order = OrderRecord(insert->order_id);
  EXPECT_EQ(order->status, OrderStatus::Finished);
  EXPECT_EQ(order->last_msg, "全部成交");
  ASSERT_EQ(TradesOf(insert->order_id).size(), 1u);
  EXPECT_EQ(TradesOf(insert->order_id)[0]->price, 2990.0);  // the resting order's own price
  const future::Account& funds = Funds();
  EXPECT_EQ(funds.frozen_margin, 0.0);
  EXPECT_EQ(funds.frozen_commission, 0.0);
  EXPECT_EQ(funds.margin, 6000.0);
  EXPECT_EQ(funds.commission, 3.0);
  // Marked at 2988 after buying at 2990: (2988 - 2990) * 2 * 10 = -40.
  EXPECT_EQ(funds.position_profit, -40.0);  // marked at 2988
  EXPECT_EQ(funds.available, 10'000'000.0 - 3 - 40 - 6000);
}

TEST_F(FuturesCounterTest, RestingOrdersThatABarsMadeUpOpenJumpsOverFillAtTheOpen) {
  // Ticks made from a bar file jump from one bar's close to the next bar's
  // open: the bar never traded at the limits in between.
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  const auto buy = Insert(kMeal, Direction::Buy, Offset::Open, 1, 2990);
  const auto sell = Insert(kMeal, Direction::Sell, Offset::Open, 1, 3010);
  const auto untouched = Insert(kMeal, Direction::Buy, Offset::Open, 1, 2980);
  // A made-up tick at 2985 jumps past the 2990 buy limit, so that buy fills at 2985; the 3015 tick
  // does the same for the 3010 sell.
  WriteQuote(kMeal, {.bid = 2985, .ask = 2985, .last = 2985, .opens_made_up_bar = true});
  Step();
  WriteQuote(kMeal, {.bid = 3015, .ask = 3015, .last = 3015, .opens_made_up_bar = true});
  Step();
  ASSERT_EQ(TradesOf(buy->order_id).size(), 1u);
  EXPECT_EQ(TradesOf(buy->order_id)[0]->price, 2985.0);
  ASSERT_EQ(TradesOf(sell->order_id).size(), 1u);
  EXPECT_EQ(TradesOf(sell->order_id)[0]->price, 3015.0);
  // The 2980 buy was not jumped over by either tick, so it keeps resting.
  EXPECT_EQ(OrderRecord(untouched->order_id)->status, OrderStatus::Alive);
  // A later made-up tick that crosses it (a bar's low) fills it at its limit.
  WriteQuote(kMeal, {.bid = 2975, .ask = 2975, .last = 2975});
  Step();
  ASSERT_EQ(TradesOf(untouched->order_id).size(), 1u);
  EXPECT_EQ(TradesOf(untouched->order_id)[0]->price, 2980.0);
}

TEST_F(FuturesCounterTest, CancelReleasesWhatTheOrderFroze) {
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  Insert(kMeal, Direction::Buy, Offset::Open, 2, 3000);
  // The sell at 3100 rests above the 2999 bid and freezes the two lots bought today, the only ones
  // held.
  auto close = Insert(kMeal, Direction::Sell, Offset::Close, 2, 3100);
  EXPECT_EQ(PositionOf(kMeal).volume_long_frozen_today, 2);
  ASSERT_TRUE(Cancel(close->order_id)->Succeeded());
  const auto order = OrderRecord(close->order_id);
  EXPECT_EQ(order->status, OrderStatus::Finished);
  EXPECT_EQ(order->last_msg, "已撤单");
  EXPECT_EQ(PositionOf(kMeal).volume_long_frozen_today, 0);
  EXPECT_EQ(Funds().frozen_commission, 0.0);

  // A finished order and an unknown id are refused with different codes.
  auto again = Cancel(close->order_id);
  EXPECT_EQ(again->error_code, kErrorOrderFinished);
  EXPECT_EQ(again->error_text, "撤单失败, 委托单 " + close->order_id + " 已完成");
  auto unknown = Cancel("404");
  EXPECT_EQ(unknown->error_code, kErrorOrderNotFound);
  EXPECT_EQ(unknown->error_text, "撤单失败, 委托单 404 不存在");
}

// Ids a caller chooses and ids the account builds share one space: a built
// id passes over one a caller took, a taken id of either kind is refused,
// and cancels find orders by either kind of id, by its exact text only.
struct OrderIdStep {
  // Id sent with the insert, and the id the order must get.
  const char* chosen;    // "": the account builds the id
  const char* expected;  // the order's id, or null when the insert is refused
};

// Case name, login backend and broker name, the inserts in order, and ids a cancel must not find.
struct OrderIdCase {
  const char* name;
  uint8_t backend;
  const char* broker_name;
  std::vector<OrderIdStep> steps;
  std::vector<const char*> unknown;  // ids a cancel does not find
};

class FuturesOrderIdTest : public FuturesCounterTest, public ::testing::WithParamInterface<OrderIdCase> {};

TEST_P(FuturesOrderIdTest, ChosenAndBuiltIdsNeverMeet) {
  const OrderIdCase& params = GetParam();
  Login(kKey, params.backend, params.broker_name);
  WriteQuote(kRebar, {});
  std::vector<std::string> taken;
  for (const OrderIdStep& step : params.steps) {
    auto insert = std::make_shared<future::InsertOrder>(kKey);
    insert->exchange_id = "SHFE";
    insert->instrument_id = "rb2405";
    insert->direction = static_cast<uint8_t>(Direction::Buy);
    insert->offset = static_cast<uint8_t>(Offset::Open);
    insert->volume = 1;
    insert->price_type = static_cast<uint8_t>(future::PriceType::Limit);
    // Each order rests, so every accepted id stays live and taken until the cancels below.
    insert->limit_price = 3400;  // rests: every order stays live
    insert->volume_condition = static_cast<uint8_t>(VolumeCondition::Any);
    insert->time_condition = static_cast<uint8_t>(TimeCondition::GFD);
    insert->order_id = step.chosen;
    Run(insert);
    if (step.expected == nullptr) {
      EXPECT_EQ(insert->error_code, kErrorBadRequest) << step.chosen;
      EXPECT_EQ(insert->error_text, std::string("委托单号 ") + step.chosen + " 已存在");
      continue;
    }
    ASSERT_TRUE(insert->Succeeded()) << insert->error_text;
    EXPECT_EQ(insert->order_id, step.expected);
    ASSERT_NE(OrderRecord(step.expected), nullptr) << step.expected;
    taken.emplace_back(step.expected);
  }
  // Near misses such as "00" or "1..0" must not find an order.
  for (const char* id : params.unknown) EXPECT_EQ(Cancel(id)->error_code, kErrorOrderNotFound) << id;
  // Each taken id cancels once and is refused as finished on the second try.
  for (const std::string& id : taken) {
    EXPECT_TRUE(Cancel(id)->Succeeded()) << id;
    EXPECT_EQ(OrderRecord(id)->status, OrderStatus::Finished) << id;
    EXPECT_EQ(Cancel(id)->error_code, kErrorOrderFinished) << id;
  }
}

// Plain: the counter builds "0" and "1", then skips the chosen "2" to build "3"; chosen "0" and
// "3" are refused; "05" does not block a later built "5". BySession: after a chosen "1.1.0" the
// next built id is "1.2.0", a chosen "2.3.0" does not stop "1.3.0" being built, and a chosen
// "1.3.0" is then refused.
INSTANTIATE_TEST_SUITE_P(
    Ids, FuturesOrderIdTest,
    ::testing::Values(
        OrderIdCase{"Plain", 17, "",
                    {{"", "0"}, {"2", "2"}, {"", "1"}, {"", "3"}, {"0", nullptr}, {"3", nullptr}, {"x7", "x7"},
                     {"x7", nullptr}, {"", "4"}, {"05", "05"}, {"", "5"}, {"99999999999999999999", "99999999999999999999"}},
                    {"6", "00", "1.0.0", "", "99999999999999999998"}},
        OrderIdCase{"BySession", 16, "翎舟模拟",
                    {{"", "1.0.0"}, {"1.1.0", "1.1.0"}, {"", "1.2.0"}, {"2.3.0", "2.3.0"}, {"", "1.3.0"},
                     {"1.3.0", nullptr}, {"3", "3"}, {"", "1.4.0"}},
                    {"0", "1.0.1", "2.0.0", "1.5.0", "1..0"}}),
    [](const ::testing::TestParamInfo<OrderIdCase>& info) { return std::string(info.param.name); });

TEST_F(FuturesCounterTest, DayOrdersLeftAtTheDayEndAreCancelledWithANotice) {
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, 1, 2900);
  // A plain login builds "0" as the first order id.
  EXPECT_EQ(insert->order_id, "0");
  // At the 16:00 day end the resting day order is cancelled, one notice names the day, the order
  // id and the symbol, frozen margin is released and the trading day becomes 20240305.
  StepAt("2024-03-04 16:00:00");
  const auto order = OrderRecord(insert->order_id);
  EXPECT_EQ(order->status, OrderStatus::Finished);
  EXPECT_EQ(order->last_msg, "交易日结束, 当日有效指令已撤单");
  const auto& notices = db_.FirstReplica().Table<future::Notice>();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices.begin()->second->latest->content, "交易日 20240304 结束, 委托单 0 (DCE.m2405) 未成交部分已撤单");
  EXPECT_EQ(Funds().frozen_margin, 0.0);
  EXPECT_EQ(db_.FindNode<future::LoginContent>(kKey)->latest->trading_day.str(), "20240305");
}

TEST_F(FuturesCounterTest, OrderAfterTheCloseWaitsForTheNextSession) {
  Login();
  now_ = At("2024-03-04 14:59:59");
  // The only quote is dated before the 16:00 settlement.
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  StepAt("2024-03-04 16:00:00");
  now_ = At("2024-03-04 20:00:00");
  // The buy at 3005 crosses the old 3000 ask, but that quote belongs to the settled session, so
  // the order rests.
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, 1, 3005);
  EXPECT_TRUE(TradesOf(insert->order_id).empty()) << "the last session's quote is no market";
  EXPECT_EQ(OrderRecord(insert->order_id)->status, OrderStatus::Alive);
  now_ = At("2024-03-04 21:00:00");
  WriteQuote(kMeal, {.bid = 3001, .ask = 3002});
  Step();
  ASSERT_EQ(TradesOf(insert->order_id).size(), 1u);
  // The first quote of the new session fills it at the 3002 ask, not at its 3005 limit.
  EXPECT_EQ(TradesOf(insert->order_id)[0]->price, 3002.0);  // met as an arriving order
}

TEST_F(FuturesCounterTest, OrderWithoutQuoteSubscribesAndWaitsForTheFirstQuote) {
  Login();
  // The record has no quote, so the insert cannot meet a book.
  WriteQuote(kMeal, {}, /*quoted=*/false);
  auto insert = Insert(kMeal, Direction::Buy, Offset::Open, 1, 3000);
  ASSERT_TRUE(insert->Succeeded());
  // The counter asks for quotes of the instrument through the context's submit, with the stored
  // instrument node as its target.
  ASSERT_EQ(submitted_.size(), 1u);
  const auto* subscribe = dynamic_cast<md::SubscribeQuote*>(submitted_[0].get());
  ASSERT_NE(subscribe, nullptr);
  EXPECT_EQ(subscribe->instruments.count(db_.FindNode<md::Instrument>(kMeal)), 1u);
  EXPECT_EQ(OrderRecord(insert->order_id)->status, OrderStatus::Alive);
  // A step without a new quote leaves the order resting.
  Step();
  EXPECT_TRUE(TradesOf(insert->order_id).empty());
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000});
  Step();
  ASSERT_EQ(TradesOf(insert->order_id).size(), 1u);
  EXPECT_EQ(TradesOf(insert->order_id)[0]->price, 3000.0);
}

TEST_F(FuturesCounterTest, TradingUnitsKeepTheirOwnPositionsAndFunds) {
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000, .last = 3000});
  // Opens one meal lot in unit 7 rather than the account's own book.
  auto insert = MealOpenInUnit(7);
  ASSERT_TRUE(Run(insert)->Succeeded());
  EXPECT_EQ(PositionOf(kMeal, 7).volume_long_today, 1);
  EXPECT_EQ(db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 0, kMeal)), nullptr);
  EXPECT_EQ(Funds(7).commission, 1.5);
  // The unit starts with no money of its own, so its balance is minus the commission, 1.5; the
  // whole account shows 10,000,000 - 1.5.
  EXPECT_EQ(Funds(7).balance, -1.5);
  EXPECT_EQ(Funds(0).commission, 1.5);  // the account as a whole
  EXPECT_EQ(Funds(0).balance, 9'999'998.5);
  EXPECT_EQ(units_->GetTradingUnits(kKey), std::vector<int32_t>{7});
  WriteQuote(kMeal, {.bid = 3009, .ask = 3011, .last = 3010});
  Step();
  // Marked at 3010: (3010 - 3000) * 10 = 100.
  EXPECT_EQ(PositionOf(kMeal, 7).float_profit_long, 100.0);

  // Deleting the unit hands what it held to the account's own book.
  const future::Account whole_before = Funds(0);
  units_->DeleteTradingUnit(kKey, 7);
  // The deletion takes effect at the next step: the unit's position, funds and order records go,
  // and its lot joins unit 0 at its 3000 open price with the account's totals unchanged.
  Step();
  EXPECT_EQ(db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 7, kMeal)), nullptr);
  EXPECT_EQ(db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, 7, "CNY")), nullptr);
  EXPECT_EQ(OrderRecord(insert->order_id), nullptr);
  EXPECT_EQ(PositionOf(kMeal, 0).volume_long_today, 1);
  EXPECT_EQ(PositionOf(kMeal, 0).open_price_long, 3000.0);
  EXPECT_EQ(Funds(0).balance, whole_before.balance);
  EXPECT_EQ(Funds(0).margin, whole_before.margin);
  EXPECT_EQ(Funds(0).commission, whole_before.commission);
  // Marks reach the position where it went.
  WriteQuote(kMeal, {.bid = 3019, .ask = 3021, .last = 3020});
  Step();
  // (3020 - 3000) * 10 = 200 on the lot that moved to unit 0.
  EXPECT_EQ(PositionOf(kMeal, 0).float_profit_long, 200.0);
  EXPECT_EQ(Funds(0).float_profit, 200.0);
}

// A unit deleted while a held round keeps its position's mark unwritten: the
// mark goes with the unit, and the marks of the positions left are written
// when the round is let go.
TEST_F(FuturesCounterTest, UnitDeletedInAHeldRoundTakesItsUnwrittenMarkAlong) {
  now_ = At("2024-03-04 10:00:00");
  backtest_ = md::BackTestService::Create(now_, At("2024-03-07 10:00:00"));
  Login();
  WriteQuote(kMeal, {.bid = 2999, .ask = 3000, .last = 3000});
  WriteQuote(kRebar, {.bid = 3499, .ask = 3500, .last = 3500});
  // One meal lot in unit 7 and one in unit 0, so a unit-0 position remains after unit 7 goes.
  for (const int32_t unit : {7, 0}) {
    ASSERT_TRUE(Run(MealOpenInUnit(unit))->Succeeded());
  }
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  Step();

  backtest_->HoldRound(true);
  WriteQuote(kMeal, {.bid = 3009, .ask = 3011, .last = 3010});
  Step();
  WriteQuote(kRebar, {.bid = 3519, .ask = 3521, .last = 3520});
  Step();
  // Inside the held round the unit's mark at 3010 is not yet written.
  EXPECT_EQ(PositionOf(kMeal, 7).last_price, 3000) << "the marks wait for the round's end";
  units_->DeleteTradingUnit(kKey, 7);
  Step();
  EXPECT_EQ(db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 7, kMeal)), nullptr);
  WriteQuote(kRebar, {.bid = 3529, .ask = 3531, .last = 3530});
  Step();
  backtest_->HoldRound(false);
  WriteQuote(kMeal, {.bid = 3019, .ask = 3021, .last = 3020});
  Step();

  EXPECT_EQ(db_.FindNode<future::Position>(future::PositionBase::MakeKey(kKey, 7, kMeal)), nullptr)
      << "the deleted unit's position is not written again";
  EXPECT_EQ(db_.FindNode<future::Account>(future::AccountBase::MakeKey(kKey, 7, "CNY")), nullptr);
  // Unit 0 now holds both meal lots: (3020 - 3000) * 2 * 10 = 400, plus the rebar's (3530 - 3500)
  // * 10 = 300, gives 700.
  EXPECT_EQ(PositionOf(kMeal).volume_long_today, 2);
  EXPECT_EQ(PositionOf(kMeal).last_price, 3020);
  EXPECT_EQ(PositionOf(kMeal).float_profit_long, 400.0);
  EXPECT_EQ(PositionOf(kRebar).last_price, 3530);
  EXPECT_EQ(PositionOf(kRebar).float_profit_long, 300.0);
  EXPECT_EQ(Funds().float_profit, 700.0);
}

// --- settlement and history ------------------------------------------------------------

TEST_F(FuturesCounterTest, BacktestChainsSettlementsAndLeavesOneRecordPerFillAndSnapshot) {
  now_ = At("2024-03-04 09:00:00");
  backtest_ = md::BackTestService::Create(now_, At("2024-03-07 10:00:00"));
  Login();
  // After moving 5,000,000 out, the opening balance is 5,000,000.
  Transfer(5'000'000, future::TransferMoney::kOut);
  WriteQuote(kRebar, {});
  // Two lots at 3500 with the default rate of 2 cost 4 in commission.
  Insert(kRebar, Direction::Buy, Offset::Open, 2, 3500);

  // Day 1 settles at 3510, day 2 at 3490 without trading, day 3 closes at 3530.
  now_ = At("2024-03-04 15:00:00");
  // Day 1 settles at 3510: 5,000,000 - 4 + 2 * 10 * 10 = 5,000,196.
  WriteQuote(kRebar, {.bid = 3509, .ask = 3510, .last = 3510, .settlement = 3510});
  Step();
  StepAt("2024-03-04 16:00:00");
  now_ = At("2024-03-05 15:00:00");
  // Day 2 settles at 3490: 5,000,196 - 2 * 20 * 10 = 4,999,796.
  WriteQuote(kRebar, {.bid = 3489, .ask = 3490, .last = 3490, .settlement = 3490, .pre_settlement = 3510});
  Step();
  StepAt("2024-03-05 16:00:00");
  now_ = At("2024-03-06 14:00:00");
  WriteQuote(kRebar, {.bid = 3530, .ask = 3531, .last = 3530, .pre_settlement = 3490});
  Step();
  // Day 3 closes both lots at the 3530 bid: 4,999,796 + 2 * 40 * 10 - 4 = 5,000,592.
  Insert(kRebar, Direction::Sell, Offset::Close, 2, 3530);
  now_ = At("2024-03-06 15:00:00");
  WriteQuote(kRebar, {.bid = 3530, .ask = 3531, .last = 3530, .settlement = 3530, .pre_settlement = 3490});
  Step();
  StepAt("2024-03-06 16:00:00");

  EngineContext context = Context();
  now_ = At("2024-03-07 09:00:00");
  context.now = now_;
  // With no settlement before it, the next event after 09:00 on day 4 is the backtest's end.
  EXPECT_EQ(service_->NextEventTime(context), backtest_->GetEndDateTime());
  StepAt("2024-03-07 10:00:00");
  // Only after the clock passes the end is the closing snapshot written, and the two steps after
  // it must write it just once.
  backtest_->MoveToEvent(std::nullopt);  // nothing is left: the clock passes the end
  Step();
  Step();  // the end is written once

  const std::vector<AccountHisRecord> records = History();
  std::vector<std::string> trades;
  std::vector<rapidjson::Document> snapshots;
  for (const AccountHisRecord& record : records) {
    if (record.kind == AccountHisRecord::kKindTrade) trades.push_back(gxlib::futures_counter::HistoryJson(record));
    if (record.kind != AccountHisRecord::kKindSnapshot) continue;
    snapshots.emplace_back().Parse(record.json.c_str());
    ASSERT_FALSE(snapshots.back().HasParseError());
    EXPECT_EQ(snapshots.back()["datetime"].GetInt64(), record.time);
  }
  ASSERT_EQ(trades.size(), 2u);
  // Three settlements and the end give four snapshots, and each one's opening balance is the
  // balance of the one before.
  ASSERT_EQ(snapshots.size(), 4u);
  const double balances[] = {5'000'196, 4'999'796, 5'000'592, 5'000'592};
  double pre_balance = 5'000'000;  // the opening balance after the login transfer
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    const auto& account = snapshots[i]["snaps"][kKey]["account"];
    EXPECT_EQ(account["pre_balance"].GetDouble(), pre_balance) << i;
    EXPECT_EQ(account["balance"].GetDouble(), balances[i]) << i;
    EXPECT_EQ(std::string(account["user_id"].GetString()), kKey);
    EXPECT_EQ(std::string(account["currency"].GetString()), "CNY");
    pre_balance = balances[i];
  }
  // The opening fill comes before the first settlement, so a trade record comes first.
  EXPECT_EQ(records.front().kind, AccountHisRecord::kKindTrade);
  EXPECT_EQ(snapshots[0]["datetime"].GetInt64(), At("2024-03-04 16:00:00"));
  EXPECT_EQ(snapshots[3]["datetime"].GetInt64(), At("2024-03-07 10:00:00"));

  rapidjson::Document close;
  close.Parse(trades[1].c_str());
  const auto& trade = close["trade"];
  EXPECT_EQ(std::string(trade["direction"].GetString()), "kSell");
  EXPECT_EQ(std::string(trade["offset"].GetString()), "kClose");
  EXPECT_EQ(std::string(trade["order_id"].GetString()), "1");
  EXPECT_EQ(std::string(trade["exchange_trade_id"].GetString()), "2");
  EXPECT_EQ(trade["seqno"].GetInt(), 2);
  EXPECT_EQ(trade["volume"].GetInt(), 2);
  EXPECT_EQ(trade["price"].GetDouble(), 3530.0);
  EXPECT_EQ(trade["commission"].GetDouble(), 4.0);
  // The close was sent at 14:00 and filled on arrival, so the trade carries that instant.
  EXPECT_EQ(trade["trade_date_time"].GetInt64(), At("2024-03-06 14:00:00"));
  EXPECT_EQ(std::string(trade["exchange_id"].GetString()), "SHFE");
  EXPECT_EQ(std::string(trade["instrument_id"].GetString()), "rb2405");
}

// The end instant is traded to the last: the quote there, then the orders sent
// on it. The closing snapshot waits until the clock has passed the end, and
// from then on nothing trades, so it stays the account's final state.
TEST_F(FuturesCounterTest, BacktestEndsWithTheSnapshotOfEveryFillAtItsLastInstant) {
  now_ = At("2024-03-04 09:00:00");
  // The backtest ends at 09:30 the same morning.
  backtest_ = md::BackTestService::Create(now_, At("2024-03-04 09:30:00"));
  Login();
  WriteQuote(kRebar, {.bid = 3499, .ask = 3500, .last = 3500});
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  now_ = At("2024-03-04 09:30:00");
  WriteQuote(kRebar, {.bid = 3509, .ask = 3510, .last = 3510});
  Step();
  // Sent at the end instant itself, it still trades at the 3510 ask.
  const auto at_end = Insert(kRebar, Direction::Buy, Offset::Open, 2, 3510);
  Step();
  const auto snapshots = [&] {
    std::vector<AccountHisRecord> found;
    for (const AccountHisRecord& record : History()) {
      if (record.kind == AccountHisRecord::kKindSnapshot) found.push_back(record);
    }
    return found;
  };
  // While the clock stands at the end its rounds are still traded, so no snapshot exists yet.
  EXPECT_TRUE(snapshots().empty()) << "the clock stands at the end: its rounds are still traded";
  EXPECT_EQ(OrderRecord(at_end->order_id)->status, OrderStatus::Finished);

  backtest_->MoveToEvent(std::nullopt);
  ASSERT_EQ(backtest_->GetStatus(), md::BackTestService::kStatusFinished);
  // Once the backtest has finished, an order is accepted but never traded, so 3 lots stay held.
  const auto after_end = Insert(kRebar, Direction::Buy, Offset::Open, 1, 3510);
  Step();
  Step();
  EXPECT_EQ(OrderRecord(after_end->order_id)->status, OrderStatus::Alive) << "taken, never traded";
  EXPECT_EQ(PositionOf(kRebar).volume_long_today, 3);
  const std::vector<AccountHisRecord> closing = snapshots();
  ASSERT_EQ(closing.size(), 1u);
  rapidjson::Document snapshot;
  snapshot.Parse(closing[0].json.c_str());
  EXPECT_EQ(snapshot["datetime"].GetInt64(), At("2024-03-04 09:30:00"));
  const auto& account = snapshot["snaps"][kKey]["account"];
  EXPECT_EQ(account["balance"].GetDouble(), Funds().balance);
  EXPECT_EQ(account["commission"].GetDouble(), Funds().commission);
  // One lot from 3500 marked at 3510 gives 100; the two bought at 3510 add nothing.
  EXPECT_EQ(account["position_profit"].GetDouble(), 100.0) << "the first lot from 3500 to 3510, the others bought at 3510";
}

TEST_F(FuturesCounterTest, LiveModeWritesNoHistory) {
  // With no backtest service the context is in live mode, and even a fill and a settlement leave
  // the history store empty.
  Login();
  WriteQuote(kRebar, {});
  Insert(kRebar, Direction::Buy, Offset::Open, 1, 3500);
  StepAt("2024-03-04 16:00:00");
  EXPECT_EQ(history_.Size(), 0u);
}

}  // namespace
}  // namespace gxlib::futures_counter
