// The engine's target-position agent: its offset priority and its plans as
// tables, then the agent itself against a real engine with the simulated
// counter on a frozen clock, quotes moved by hand where a test needs the
// market to move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../engine/extension/offset_priority.h"
#include "../../engine/extension/target_pos_plan.h"
#include "../../engine/extension/target_pos_texts.h"
#include "../../engine/trading/futures_counter_texts.h"
#include "accounts/account_waits.h"
#include "accounts/accounts_local_sim.h"
#include "gxlib/api.h"
#include "gxlib/backtest.h"
#include "gxlib/commands.h"
#include "gxlib/target_pos_agent.h"
#include "gxlib/time.h"

namespace gxlib::extension {

// Found by the test library next to the type it prints.
void PrintTo(const PlannedOrder& order, std::ostream* out) {
  *out << "{group " << order.group << ", " << OrderText(order.direction, order.offset, order.volume, 0) << "}";
}

namespace {

using future::Direction;
using future::Offset;

// A SHFE contract: the tests below expect its closes to name the day, with today's lots in
// CloseToday orders and older lots in Close orders.
constexpr char kRebar[] = "SHFE.rb2405";
// A DCE contract: the tests below expect each close on it to be a plain Close order.
constexpr char kMeal[] = "DCE.m2405";

// Turns a local time text into epoch nanoseconds, the form MockDateTime and the backtest service
// take.
int64_t At(const char* local_time) { return StringToEpochNano(local_time, nullptr, 8, 0); }

// --- offset priority ------------------------------------------------------------------

struct PriorityCase {
  const char* name;
  const char* text;
  // The expected groups in the order the text gives them. A comma starts a new group, and within a
  // group 今 becomes CloseToday, 昨 becomes CloseYesterday and 开 becomes Open, in the order written.
  OffsetGroups groups;
};

class OffsetPriorityParsing : public testing::TestWithParam<PriorityCase> {};

// Parsing must give exactly the groups of the table row, order included: "今昨" and "昨今" are
// different priorities.
TEST_P(OffsetPriorityParsing, GivesTheGroupsInOrder) {
  EXPECT_EQ(ParseOffsetPriority(GetParam().text), GetParam().groups);
}

// The test name comes from the row's name, because the priority texts are not letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Texts, OffsetPriorityParsing,
    testing::Values(
        PriorityCase{"Default", "今昨,开", {{OffsetStep::CloseToday, OffsetStep::CloseYesterday}, {OffsetStep::Open}}},
        PriorityCase{"AllTogether", "昨今开", {{OffsetStep::CloseYesterday, OffsetStep::CloseToday, OffsetStep::Open}}},
        PriorityCase{"EachAlone",
                     "今,昨,开",
                     {{OffsetStep::CloseToday}, {OffsetStep::CloseYesterday}, {OffsetStep::Open}}},
        PriorityCase{"OpenOnly", "开", {{OffsetStep::Open}}}),
    [](const testing::TestParamInfo<PriorityCase>& info) { return std::string(info.param.name); });

struct RefusedPriority {
  const char* name;  // the case's name in test reports: the text itself is not a valid one
  const char* text;
};

class OffsetPriorityRefusal : public testing::TestWithParam<RefusedPriority> {};

// FAIL() only records the failure and returns, so a text that parses is reported as accepted. A
// refused text must throw invalid_argument whose message is exactly the one
// OffsetPriorityInvalidText builds for it.
TEST_P(OffsetPriorityRefusal, NamesTheText) {
  const char* text = GetParam().text;
  try {
    ParseOffsetPriority(text);
    FAIL() << "accepted " << text;
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(error.what(), OffsetPriorityInvalidText(text));
  }
}

// Refused forms: an empty text, a repeated step, a comma with no step on one side, a full-width
// comma or a space used as a separator, and Latin letters.
INSTANTIATE_TEST_SUITE_P(
    Texts, OffsetPriorityRefusal,
    testing::Values(RefusedPriority{"Empty", ""}, RefusedPriority{"TodayTwice", "今今"},
                    RefusedPriority{"LeadingComma", ",开"}, RefusedPriority{"TrailingComma", "今,"},
                    RefusedPriority{"EmptyStep", "今,,开"}, RefusedPriority{"FullWidthComma", "今昨，开"},
                    RefusedPriority{"SpaceForComma", "昨 开"}, RefusedPriority{"English", "OPEN"}),
    [](const testing::TestParamInfo<RefusedPriority>& info) { return std::string(info.param.name); });

// --- plans ------------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  const char* priority;
  // Signed lots to trade. Negative sells and positive buys, so a change of -5 closes longs or
  // opens shorts.
  int64_t net_change;
  // Lots the change may close, today's first and older ones second. For example, {1, 2} with
  // "今昨,开" and -5 closes 1 today and 2 older, then opens the remaining 2.
  ClosableLots closable;
  // When false, the first close step of the priority closes every closable lot in one Close order,
  // whichever day it names. The two WithoutDays rows trace this.
  bool closes_name_the_day;
  // Each planned order carries its group, direction, offset and volume. Orders of group 1 are
  // planned after all of group 0.
  std::vector<PlannedOrder> orders;
};

class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, CloseAsThePriorityAllowsThenOpen) {
  const PlanCase& plan = GetParam();
  // The plan is checked against the parsed priority, so any text used here must also pass
  // ParseOffsetPriority.
  EXPECT_EQ(PlanOrders(ParseOffsetPriority(plan.priority), plan.net_change, plan.closable, plan.closes_name_the_day),
            plan.orders);
}

// Rows to note: without 今 in the priority, today's lots stay open and the shortfall is opened
// instead. Without 开, the change is cut to what can be closed. A change of -4,000,000,000 gives
// one open order of 2,147,483,647 lots.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plans,
    testing::Values(
        PlanCase{"NothingToDo", "今昨,开", 0, {2, 2}, true, {}},
        PlanCase{"TodayThenOlderThenOpenLater",
                 "今昨,开",
                 -5,
                 {1, 2},
                 true,
                 {{0, Direction::Sell, Offset::CloseToday, 1},
                  {0, Direction::Sell, Offset::Close, 2},
                  {1, Direction::Sell, Offset::Open, 2}}},
        PlanCase{"OlderFirstWhenAskedSo",
                 "昨今,开",
                 -2,
                 {3, 1},
                 true,
                 {{0, Direction::Sell, Offset::Close, 1}, {0, Direction::Sell, Offset::CloseToday, 1}}},
        PlanCase{"BuyClosesShorts", "今昨,开", 3, {1, 0}, true,
                 {{0, Direction::Buy, Offset::CloseToday, 1}, {1, Direction::Buy, Offset::Open, 2}}},
        PlanCase{"TodayLeftAloneWithoutItsLetter",
                 "昨开",
                 -3,
                 {2, 1},
                 true,
                 {{0, Direction::Sell, Offset::Close, 1}, {0, Direction::Sell, Offset::Open, 2}}},
        PlanCase{"NoOpenLeavesTheRest", "今昨", -5, {1, 1}, true,
                 {{0, Direction::Sell, Offset::CloseToday, 1}, {0, Direction::Sell, Offset::Close, 1}}},
        PlanCase{"OpenOnlyNeverCloses", "开", -2, {4, 4}, true, {{0, Direction::Sell, Offset::Open, 2}}},
        PlanCase{"WithoutDaysTheFirstCloseTakesAllLots",
                 "今昨,开",
                 -5,
                 {1, 2},
                 false,
                 {{0, Direction::Sell, Offset::Close, 3}, {1, Direction::Sell, Offset::Open, 2}}},
        PlanCase{"WithoutDaysYesterdayAloneStillClosesAll", "昨,开", -2, {2, 0}, false,
                 {{0, Direction::Sell, Offset::Close, 2}}},
        PlanCase{"HugeOpenCappedAtOneOrder", "开", -4'000'000'000LL, {0, 0}, true,
                 {{0, Direction::Sell, Offset::Open, 2'147'483'647}}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return std::string(info.param.name); });

// Both refusals happen in Create. A mode is checked before the priority, and the mode text is
// case-sensitive: "active" is refused while "ACTIVE" is accepted.
TEST(TargetPosAgentCreate, RefusesUnknownPriceModesAndPriorities) {
  gxlib::LxApiOptions options;
  const auto engine = LxApi::Create(options, nullptr);
  // Returns the refusal's message, or "accepted" when Create returns without throwing.
  const auto refusal = [&](const std::string& mode, const std::string& priority) -> std::string {
    try {
      TargetPosAgent::Create(engine, "K", kRebar, 0, mode, priority, nullptr);
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "accepted";
  };
  EXPECT_EQ(refusal("active", "今昨,开"), PriceModeInvalidText("active"));
  EXPECT_EQ(refusal("", "今昨,开"), PriceModeInvalidText(""));
  // "PASSIVE" passes the mode check, so the message reported is the priority's.
  EXPECT_EQ(refusal("PASSIVE", "今,,开"), OffsetPriorityInvalidText("今,,开"));
  EXPECT_EQ(refusal("ACTIVE", "开"), "accepted");
  // The engine is closed explicitly, since this test has no fixture to do it.
  engine->Close();
}

// --- the agent on the engine ------------------------------------------------------------

class TargetPosAgentTest : public testing::Test {
 protected:
  void SetUp() override {
    // The clock is frozen on a Monday morning before the engine is created, so every quote and
    // order below carries this time.
    MockDateTime(At("2024-03-11 10:00:00"));
    // The variable is removed so that its value in the environment has no bearing on the engine.
    unsetenv("LXKIT2_NZ_URL");
    LxApiOptions options;
    options.enable_local_simulator = true;
    options.enable_market_data = true;
    engine_ = LxApi::Create(options, nullptr);
    // The simulated account is attached to the engine before logging in. Orders and positions in
    // the tests are read back from it.
    sim_.AttachApi(engine_, nullptr);
    sim_.Login();
  }
  // The engine is closed while the clock is still mocked, then the mock is cleared with 0.
  void TearDown() override {
    engine_->Close();
    MockDateTime(0);
  }

  // Subscribes the symbol's object information and blocks until the engine has answered.
  void Info(const std::string& symbol) {
    auto info = std::make_shared<md::SubscribeObjectInfo>("info-" + symbol);
    info->symbols = {symbol};
    LxKit2::SendAndWait(engine_, info);
  }

  // Info runs first because the instrument's node is looked up right after the subscription and is
  // dereferenced on return. The returned record is the quote as it stood after the wait.
  std::shared_ptr<const md::Instrument> Quote(const std::string& symbol) {
    Info(symbol);
    auto quote = std::make_shared<md::SubscribeQuote>("quote-" + symbol);
    quote->instruments.insert(engine_->GetNodeDb()->FindNode<md::Instrument>(symbol));
    LxKit2::SendAndWait(engine_, quote);
    return engine_->GetNodeDb()->FindNode<md::Instrument>(symbol)->latest;
  }

  // The quote moved by `ticks` price ticks on both sides, as the market would write it.
  std::shared_ptr<const md::Instrument> MoveQuote(const std::string& symbol, int ticks) {
    // The latest record is shared and const, so a copy is shifted and stored in its place.
    auto moved = std::make_shared<md::Instrument>(*engine_->GetNodeDb()->FindNode<md::Instrument>(symbol)->latest);
    // Bid, ask and last all move by the same ticks times the price tick. For example, 1 tick on a
    // price tick of 1 raises each by 1.
    moved->bid_price[0] += ticks * moved->price_tick;
    moved->ask_price[0] += ticks * moved->price_tick;
    moved->last_price += ticks * moved->price_tick;
    // The engine's store mutex is held while the record is replaced.
    std::lock_guard lock(StoreMutex(*engine_));
    engine_->GetNodeDb()->ReplaceRecord<md::Instrument>(moved);
    return moved;
  }

  std::shared_ptr<TargetPosAgent> MakeAgent(const std::string& symbol, const std::string& mode = "ACTIVE",
                                            const std::string& priority = "今昨,开",
                                            TargetPosAgent::PriceFunction price_function = nullptr) {
    // The agent trades the simulated account named by its key. Messages go to messages_, and the
    // second function tells the agent whether anyone is listening.
    auto agent = TargetPosAgent::Create(engine_, sim_.Key(), symbol, 0, mode, priority, std::move(price_function));
    agent->SetMessageCallback([this](const std::string& text) { messages_.push_back(text); },
                              [this] { return listening_; });
    return agent;
  }

  // A round, then a step of the agent, as the update loop does it.
  int32_t Step(TargetPosAgent& agent) {
    // The round comes first so that orders sent or cancelled in the previous step are taken and
    // answered before the agent looks at them again.
    engine_->Poll(false);
    return agent.Run();
  }

  // A target of one lot whose first order, at `price` outside the limits,
  // the counter refuses: the step fails with the refusal as its message.
  void ExpectFirstOrderRefused(TargetPosAgent& agent, const md::Instrument& quote, double price) {
    agent.SetTargetVolume(1);
    // The first Run only plans and sends, so it reports working. The counter refuses the order
    // during the following round, and the next Run reports the failure.
    EXPECT_EQ(agent.Run(), TargetPosAgent::kRunWorking);
    engine_->Poll(false);
    EXPECT_EQ(agent.Run(), TargetPosAgent::kRunFailed);
    // The expected refusal is built from the quote's own limits and decimals, the same way the
    // counter builds it.
    const std::string refusal = futures_counter::PriceOutsideLimitsText(kRebar, price, quote.lower_limit,
                                                                        quote.upper_limit, quote.price_decs);
    EXPECT_EQ(agent.Message(), InsertRefusedText(kRebar, OrderText(Direction::Buy, Offset::Open, 1, price), refusal));
  }

  // Steps until the agent is idle; every step's result.
  std::vector<int32_t> StepUntilIdle(TargetPosAgent& agent) {
    std::vector<int32_t> results;
    // Twenty steps bound the wait, so an agent that never settles fails the test instead of
    // looping.
    for (int i = 0; i < 20; ++i) {
      results.push_back(Step(agent));
      if (results.back() == TargetPosAgent::kRunIdle) return results;
    }
    ADD_FAILURE() << "the agent never became idle";
    return results;
  }

  std::shared_ptr<const future::Position> PositionOf(const std::string& symbol) {
    return sim_.GetPosition(symbol, 0)->latest;
  }

  // The account's orders in the order they were taken (the counter numbers them).
  std::vector<std::shared_ptr<const future::Order>> Orders() {
    // Order ids are decimal numbers of varying length. Sorting shorter first, then by text, puts
    // "9" before "10", where text alone would not.
    std::vector<std::shared_ptr<const future::Order>> orders;
    for (const auto& [id, node] : sim_.GetOrders(0)) orders.push_back(node->latest);
    std::sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) {
      return a->order_id.size() != b->order_id.size() ? a->order_id.size() < b->order_id.size()
                                                      : a->order_id < b->order_id;
    });
    return orders;
  }

  std::shared_ptr<LxApi> engine_;
  LxKit2::LxSim sim_{10'000'000.0, "TP-SIM"};
  std::vector<std::string> messages_;
  // The value the message callback's second function returns; tests set it false to stop messages
  // being handed over.
  bool listening_ = true;  // what the message callback's wanted test answers
};

TEST_F(TargetPosAgentTest, WithoutATargetItDoesNothing) {
  Quote(kRebar);
  const auto agent = MakeAgent(kRebar);
  // Without a target the agent is idle from the first step, and it sends and says nothing.
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunIdle);
  EXPECT_TRUE(Orders().empty());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(TargetPosAgentTest, ActiveOpensAtTheAskAndStopsAtTheTarget) {
  const auto quote = Quote(kRebar);
  const auto agent = MakeAgent(kRebar);
  agent->SetTargetVolume(2);
  // Run returns working as soon as the target is set, because the order still waits for the next
  // round.
  EXPECT_EQ(agent->Run(), TargetPosAgent::kRunWorking);
  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);

  const auto orders = Orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]->direction, Direction::Buy);
  EXPECT_EQ(orders[0]->offset, Offset::Open);
  EXPECT_EQ(orders[0]->volume_orign, 2);
  // ACTIVE buys at the first ask level of the quote, in one order for the whole change.
  EXPECT_EQ(orders[0]->limit_price, quote->ask_price[0]);
  EXPECT_EQ(PositionOf(kRebar)->volume_long_today, 2);
  EXPECT_EQ(messages_, std::vector<std::string>{OrderSentText(
                           kRebar, 2, OrderText(Direction::Buy, Offset::Open, 2, quote->ask_price[0]))});
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunIdle) << "at the target nothing more is sent";
  EXPECT_EQ(Orders().size(), 1u);
}

TEST_F(TargetPosAgentTest, FromLongToShortOnShfeClosesTodayBeforeOpening) {
  const auto quote = Quote(kRebar);
  const auto agent = MakeAgent(kRebar);
  agent->SetTargetVolume(2);
  StepUntilIdle(*agent);

  // From +2 to -1 the plan is CloseToday 2 in the first group and Open 1 in the second. Only the
  // first group goes out before the close is done.
  agent->SetTargetVolume(-1);
  EXPECT_EQ(agent->Run(), TargetPosAgent::kRunWorking);
  EXPECT_EQ(Orders().size(), 1u) << "nothing is taken before the next round";
  engine_->Poll(false);
  auto orders = Orders();
  ASSERT_EQ(orders.size(), 2u) << "the open waits for the close";
  EXPECT_EQ(orders[1]->offset, Offset::CloseToday);
  EXPECT_EQ(orders[1]->direction, Direction::Sell);
  EXPECT_EQ(orders[1]->volume_orign, 2);
  // The close has already finished after one round, which is what lets the open follow in the next
  // steps.
  EXPECT_EQ(orders[1]->status, future::OrderStatus::Finished);

  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);
  orders = Orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[2]->offset, Offset::Open);
  EXPECT_EQ(orders[2]->direction, Direction::Sell);
  EXPECT_EQ(orders[2]->volume_orign, 1);
  // Selling in ACTIVE mode takes the first bid level.
  EXPECT_EQ(orders[2]->limit_price, quote->bid_price[0]);
  const auto position = PositionOf(kRebar);
  EXPECT_EQ(position->VolumeLong(), 0);
  EXPECT_EQ(position->volume_short_today, 1);
}

TEST_F(TargetPosAgentTest, ElsewhereACloseTakesTheLotsThenTheOpenFollows) {
  Quote(kMeal);
  const auto agent = MakeAgent(kMeal);
  agent->SetTargetVolume(1);
  StepUntilIdle(*agent);
  // From +1 to -2 on DCE the close is a plain Close of the one lot, then an Open of 2.
  agent->SetTargetVolume(-2);
  StepUntilIdle(*agent);

  const auto orders = Orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[1]->offset, Offset::Close);
  EXPECT_EQ(orders[1]->volume_orign, 1);
  EXPECT_EQ(orders[2]->offset, Offset::Open);
  EXPECT_EQ(orders[2]->volume_orign, 2);
  EXPECT_EQ(PositionOf(kMeal)->VolumeNet(), -2);
}

TEST_F(TargetPosAgentTest, OlderAndTodaysLotsCloseInOneBatchOnShfe) {
  Quote(kRebar);
  const auto agent = MakeAgent(kRebar);
  agent->SetTargetVolume(2);
  StepUntilIdle(*agent);
  // Moving the clock to Tuesday turns Monday's 2 lots into older lots once the engine has polled.
  // The loop polls up to 50 rounds until the position shows it.
  MockDateTime(At("2024-03-12 10:00:00"));  // the next day: Monday's lots are older lots now
  for (int i = 0; i < 50 && PositionOf(kRebar)->volume_long_his != 2; ++i) engine_->Poll(false);
  ASSERT_EQ(PositionOf(kRebar)->volume_long_his, 2);
  agent->SetTargetVolume(3);
  StepUntilIdle(*agent);
  ASSERT_EQ(PositionOf(kRebar)->volume_long_today, 1);

  // From +3 (1 today, 2 older) to -1, the plan closes 1 today and 2 older in one group, then opens
  // 1 in the next group.
  agent->SetTargetVolume(-1);
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunWorking);
  engine_->Poll(false);
  auto orders = Orders();
  // Indexes 0 and 1 are the opens of 2 and 1 lots, so the two closes are at 2 and 3 and the open
  // follows at 4.
  ASSERT_EQ(orders.size(), 4u) << "both closes together, the open after them";
  EXPECT_EQ(orders[2]->offset, Offset::CloseToday);
  EXPECT_EQ(orders[2]->volume_orign, 1);
  EXPECT_EQ(orders[3]->offset, Offset::Close);
  EXPECT_EQ(orders[3]->volume_orign, 2);
  StepUntilIdle(*agent);
  orders = Orders();
  ASSERT_EQ(orders.size(), 5u);
  EXPECT_EQ(orders[4]->offset, Offset::Open);
  EXPECT_EQ(orders[4]->volume_orign, 1);
  EXPECT_EQ(PositionOf(kRebar)->VolumeNet(), -1);
}

TEST_F(TargetPosAgentTest, PassiveChasesAMovedBidByCancelAndResend) {
  const auto quote = Quote(kRebar);
  const auto agent = MakeAgent(kRebar, "PASSIVE");
  agent->SetTargetVolume(1);
  EXPECT_EQ(agent->Run(), TargetPosAgent::kRunWorking);
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunWorking);
  auto orders = Orders();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0]->limit_price, quote->bid_price[0]);
  // PASSIVE buys at the bid, so the order rests in the book instead of filling.
  EXPECT_EQ(orders[0]->status, future::OrderStatus::Alive) << "waits in the book at the bid";

  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunWorking);
  EXPECT_EQ(Orders().size(), 1u) << "an unchanged bid changes nothing";
  // Raising the bid by one tick makes the resting price stale. The agent first cancels, then after
  // the batch ends sends at the new bid.
  const auto moved = MoveQuote(kRebar, 1);
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunWorking);  // cancels
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunWorking);  // the batch ended: sends again
  engine_->Poll(false);
  orders = Orders();
  ASSERT_EQ(orders.size(), 2u);
  EXPECT_EQ(orders[0]->status, future::OrderStatus::Finished);
  // The cancelled order filled nothing, so its one lot is still left.
  EXPECT_EQ(orders[0]->volume_left, 1);
  EXPECT_EQ(orders[1]->limit_price, moved->bid_price[0]);
  EXPECT_EQ(orders[1]->status, future::OrderStatus::Alive);
  // The messages are the first send, the cancel for price, then the second send.
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[1], CancelForPriceText(kRebar, orders[0]->order_id));
}

TEST_F(TargetPosAgentTest, ANewTargetCancelsTheOrdersOfTheOldOne) {
  Quote(kRebar);
  const auto agent = MakeAgent(kRebar, "PASSIVE");
  agent->SetTargetVolume(1);
  agent->Run();
  Step(*agent);
  // With the target back at the flat position, the resting order is cancelled for the target, and
  // nothing new is sent because nothing needs trading.
  agent->SetTargetVolume(0);
  EXPECT_EQ(Step(*agent), TargetPosAgent::kRunWorking);
  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);
  const auto orders = Orders();
  ASSERT_EQ(orders.size(), 1u) << "flat already: nothing new";
  EXPECT_EQ(orders[0]->status, future::OrderStatus::Finished);
  EXPECT_EQ(messages_.back(), CancelForTargetText(kRebar, orders[0]->order_id));
  EXPECT_EQ(PositionOf(kRebar)->VolumeNet(), 0);
}

TEST_F(TargetPosAgentTest, WhileNoOneListensNoMessageIsHandedOverButFailuresAreStillReported) {
  const auto quote = Quote(kRebar);
  double price = quote->upper_limit + 10 * quote->price_tick;
  // The price is read through a reference, so changing price later changes what the agent is
  // quoted. It starts 10 ticks above the upper limit, so the counter refuses it.
  const auto agent = MakeAgent(kRebar, "ACTIVE", "今昨,开", [&](Direction) { return price; });
  listening_ = false;
  ExpectFirstOrderRefused(*agent, *quote, price);
  price = quote->ask_price[0];
  // After the failed step the agent retries at the ask and reaches one lot, and no message reached
  // the callback while listening_ was false.
  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);
  EXPECT_EQ(PositionOf(kRebar)->volume_long_today, 1);
  EXPECT_TRUE(messages_.empty());

  listening_ = true;
  agent->SetTargetVolume(2);
  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);
  // Only the send made after listening resumed is handed over. It names the target of 2 and an
  // order of the 1 lot still missing.
  EXPECT_EQ(messages_, std::vector<std::string>{OrderSentText(
                           kRebar, 2, OrderText(Direction::Buy, Offset::Open, 1, quote->ask_price[0]))});
}

TEST_F(TargetPosAgentTest, ARefusedOrderFailsOneStepThenTheAgentGoesOn) {
  const auto quote = Quote(kRebar);
  double price = quote->upper_limit + 10 * quote->price_tick;
  std::vector<Direction> asked;
  const auto agent = MakeAgent(kRebar, "ACTIVE", "今昨,开", [&](Direction direction) {
    asked.push_back(direction);
    return price;
  });
  ExpectFirstOrderRefused(*agent, *quote, price);
  EXPECT_EQ(messages_.back(), agent->Message());

  price = quote->ask_price[0];
  // A failure is reported by one step only. The next Run works on and clears the message.
  EXPECT_EQ(agent->Run(), TargetPosAgent::kRunWorking) << "the failure is not reported again";
  EXPECT_TRUE(agent->Message().empty());
  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);
  EXPECT_EQ(PositionOf(kRebar)->volume_long_today, 1);
  EXPECT_EQ(asked.front(), Direction::Buy);
}

TEST_F(TargetPosAgentTest, APriceFunctionSeesTheDirectionOfTheOrder) {
  const auto quote = Quote(kRebar);
  std::vector<Direction> asked;
  const auto agent = MakeAgent(kRebar, "ACTIVE", "今昨,开", [&](Direction direction) {
    asked.push_back(direction);
    return direction == Direction::Buy ? quote->ask_price[0] : quote->bid_price[0];
  });
  agent->SetTargetVolume(1);
  agent->Run();
  StepUntilIdle(*agent);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front(), Direction::Buy);
  agent->SetTargetVolume(0);
  agent->Run();
  // The price is asked for during Run itself, so the closing sell's direction is seen before any
  // further round.
  EXPECT_EQ(asked.back(), Direction::Sell);
  StepUntilIdle(*agent);
  EXPECT_EQ(PositionOf(kRebar)->VolumeNet(), 0);
}

TEST_F(TargetPosAgentTest, APriceFunctionWithoutAPriceFailsTheStepAndSendsNothing) {
  Quote(kRebar);
  // A price function returning NaN fails the step at once with a message naming the symbol, the
  // direction and the price. No order reaches the counter.
  const auto agent = MakeAgent(kRebar, "ACTIVE", "今昨,开", [](Direction) { return std::nan(""); });
  agent->SetTargetVolume(1);
  EXPECT_EQ(agent->Run(), TargetPosAgent::kRunFailed);
  EXPECT_EQ(agent->Message(), PriceFunctionInvalidText(kRebar, Direction::Buy, std::nan("")));
  engine_->Poll(false);
  EXPECT_TRUE(Orders().empty());
}

TEST_F(TargetPosAgentTest, APriceFunctionThatThrowsPassesItOnAndSendsNothing) {
  Quote(kRebar);
  bool throws = true;
  const auto agent = MakeAgent(kRebar, "PASSIVE", "今昨,开", [&](Direction) -> double {
    if (throws) throw std::logic_error("strategy bug");
    return engine_->GetNodeDb()->FindNode<md::Instrument>(kRebar)->latest->bid_price[0];
  });
  agent->SetTargetVolume(1);
  // The exception leaves Run unchanged, and no order was sent before it was thrown.
  EXPECT_THROW(agent->Run(), std::logic_error);
  engine_->Poll(false);
  EXPECT_TRUE(Orders().empty());

  throws = false;
  agent->Run();
  Step(*agent);
  ASSERT_EQ(Orders().size(), 1u);
  // A 2-tick move would make the passive agent cancel and resend, but the price is asked before
  // the cancel. The throw therefore leaves the resting order alive.
  MoveQuote(kRebar, 2);
  throws = true;
  EXPECT_THROW(Step(*agent), std::logic_error) << "while following the batch too";
  engine_->Poll(false);
  EXPECT_EQ(Orders()[0]->status, future::OrderStatus::Alive) << "nothing was cancelled";
}

TEST_F(TargetPosAgentTest, WaitsForTheQuoteItSubscribesItself) {
  Info(kRebar);
  const auto agent = MakeAgent(kRebar);
  agent->SetTargetVolume(1);
  // Only the object information is subscribed here. The agent subscribes the quote itself and
  // keeps working without sending until the quote arrives in a later round.
  EXPECT_EQ(agent->Run(), TargetPosAgent::kRunWorking) << "no quote yet";
  EXPECT_TRUE(Orders().empty());
  engine_->Poll(false);
  ASSERT_FALSE(engine_->GetNodeDb()->FindNode<md::Instrument>(kRebar)->latest->ExchangeTimeStr().empty());
  EXPECT_EQ(StepUntilIdle(*agent).back(), TargetPosAgent::kRunIdle);
  EXPECT_EQ(PositionOf(kRebar)->volume_long_today, 1);
}

TEST_F(TargetPosAgentTest, APriorityWithoutOpenStopsAtFlat) {
  Quote(kRebar);
  const auto opener = MakeAgent(kRebar);
  opener->SetTargetVolume(1);
  StepUntilIdle(*opener);
  // A second agent on the same account and symbol. Its priority has no 开, so from +1 toward -3 it
  // closes the one lot and stops at flat, leaving the target unreached while still reporting idle.
  const auto closer = MakeAgent(kRebar, "ACTIVE", "今昨");
  closer->SetTargetVolume(-3);
  EXPECT_EQ(StepUntilIdle(*closer).back(), TargetPosAgent::kRunIdle);
  EXPECT_EQ(Orders().size(), 2u);
  EXPECT_EQ(PositionOf(kRebar)->VolumeNet(), 0);
}

// The agent on the backtest clock, stepped as the update loop steps it: after
// every round that changed records; a round without changes moves the clock.
TEST(TargetPosAgentBacktest, ReachesEachTargetAsTheSimulatedHourGoesBy) {
  unsetenv("LXKIT2_NZ_URL");
  // The backtest covers one hour of the synthetic market, from 09:00 to 10:00 on the Monday.
  auto backtest = md::BackTestService::Create(At("2024-03-11 09:00:00"), At("2024-03-11 10:00:00"));
  LxApiOptions options;
  options.enable_local_simulator = true;
  options.enable_market_data = true;
  options.backtest_service = backtest;
  const auto engine = LxApi::Create(options, nullptr);
  LxKit2::LxSim sim(10'000'000.0, "TP-BACKTEST");
  sim.AttachApi(engine, nullptr);
  sim.Login();
  auto info = std::make_shared<md::SubscribeObjectInfo>("info");
  info->symbols = {kRebar};
  LxKit2::SendAndWait(engine, info);

  const auto agent = TargetPosAgent::Create(engine, sim.Key(), kRebar, 0, "ACTIVE", "今昨,开", nullptr);
  agent->SetTargetVolume(2);
  const auto position = sim.GetPosition(kRebar, 0);
  std::vector<int32_t> seen_at_half_past;
  int steps = 0;
  while (backtest->GetStatus() == md::BackTestService::kStatusRunning) {
    // A round that changed nothing advances the backtest clock instead of stepping the agent.
    if (!engine->Poll(false)) {
      backtest->UpdateDateTime();
      continue;
    }
    ++steps;
    // The first changed round at or after 09:30 records the net position once and switches the
    // target from +2 to -1.
    if (NowAsEpochNano() >= At("2024-03-11 09:30:00") && seen_at_half_past.empty()) {
      seen_at_half_past.push_back(position->latest->VolumeNet());
      agent->SetTargetVolume(-1);
    }
    // ASSERT inside the loop ends the test at the first failed step, printing the agent's message.
    ASSERT_NE(agent->Run(), TargetPosAgent::kRunFailed) << agent->Message();
  }
  engine->Close();

  EXPECT_GT(steps, 1000) << "a step for every tick of the hour";
  EXPECT_EQ(seen_at_half_past, std::vector<int32_t>{2});
  EXPECT_EQ(position->latest->VolumeNet(), -1);
  std::vector<std::pair<Direction, Offset>> kinds;
  std::vector<std::shared_ptr<const future::Order>> orders;
  for (const auto& [id, node] : sim.GetOrders(0)) orders.push_back(node->latest);
  // Sorting by insert time gives the order kinds in the order they were sent: open 2, close
  // today's 2, then open 1 short.
  std::sort(orders.begin(), orders.end(),
            [](const auto& a, const auto& b) { return a->insert_date_time < b->insert_date_time; });
  for (const auto& order : orders) kinds.emplace_back(order->direction, order->offset);
  const std::vector<std::pair<Direction, Offset>> expected{
      {Direction::Buy, Offset::Open}, {Direction::Sell, Offset::CloseToday}, {Direction::Sell, Offset::Open}};
  EXPECT_EQ(kinds, expected);
}

}  // namespace
}  // namespace gxlib::extension
