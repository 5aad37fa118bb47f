// The engine's market-making strategy: its pricing, periods, offsets and the
// clock-time texts as tables, then the strategy itself against a real
// engine with the simulated counter on a frozen clock, the book written by
// hand where a guard needs a market the synthetic one seldom shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../engine/extension/market_maker_quotes.h"
#include "../../engine/extension/market_maker_texts.h"
#include "accounts/account_waits.h"
#include "accounts/accounts_local_sim.h"
#include "backtest/market_maker.h"
#include "gxlib/api.h"
#include "gxlib/commands.h"
#include "gxlib/market_maker_strategy.h"
#include "gxlib/time.h"

namespace gxlib::extension {
namespace {

using future::Direction;
using future::Offset;

// Every strategy test trades this one contract. It must be listed on the fixture's frozen date.
constexpr char kRebar[] = "SHFE.rb2405";

// Same reading of exchange-local text into epoch nanoseconds as in the catalogue tests.
int64_t At(const char* local_time) { return StringToEpochNano(local_time, nullptr, 8, 0); }

// --- pricing -----------------------------------------------------------------------------

struct PricingCase {
  const char* name;
  double bid1, ask1;
  int32_t bid1_volume, ask1_volume;
  // Spread is a count of ticks; zero is treated as one. The min volumes are the lots the best
  // level needs before we join it.
  int32_t spread, bid_min_volume, ask_min_volume;
  double bid, ask;  // NaN: that side is not quoted
};

class QuotePricing : public testing::TestWithParam<PricingCase> {};

// A bare record with tick 1 and limits 3000 to 4000 is enough for the pricing function; nothing
// else is set.
TEST_P(QuotePricing, CentresTheSpreadOnTheBook) {
  const PricingCase& c = GetParam();
  md::Instrument quote;
  quote.price_tick = 1.0;
  quote.bid_price[0] = c.bid1;
  quote.ask_price[0] = c.ask1;
  quote.bid_volume[0] = c.bid1_volume;
  quote.ask_volume[0] = c.ask1_volume;
  quote.lower_limit = 3000.0;
  quote.upper_limit = 4000.0;
  const QuotePair pair = PriceQuotePair(quote, c.spread, c.bid_min_volume, c.ask_min_volume);
  // NaN never compares equal to itself, so an unquoted side is checked with isnan. Quoted prices
  // sit on whole ticks and compare exactly.
  if (std::isnan(c.bid)) EXPECT_TRUE(std::isnan(pair.bid)) << pair.bid; else EXPECT_EQ(pair.bid, c.bid);
  if (std::isnan(c.ask)) EXPECT_TRUE(std::isnan(pair.ask)) << pair.ask; else EXPECT_EQ(pair.ask, c.ask);
}

// A one-tick book widened to 2 moves the bid back first (3499/3501); widened to 3 it moves the ask
// as well (3499/3502). A wide book is narrowed around its middle: 3500/3504 becomes 3501/3503. At
// the limits, 3999/4000 widened to 3 would need an ask of 4001, which is above 4000, so that side
// is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotePricing,
    testing::Values(PricingCase{"JoinsAOneTickBook", 3500, 3501, 5, 5, 1, 0, 0, 3500, 3501},
                    PricingCase{"TwoTicksAroundAOneTickBook", 3500, 3501, 5, 5, 2, 0, 0, 3499, 3501},
                    PricingCase{"ThreeTicksAroundAOneTickBook", 3500, 3501, 5, 5, 3, 0, 0, 3499, 3502},
                    PricingCase{"InsideAWideBook", 3500, 3504, 5, 5, 2, 0, 0, 3501, 3503},
                    PricingCase{"ZeroSpreadCountsAsOne", 3500, 3501, 5, 5, 0, 0, 0, 3500, 3501},
                    PricingCase{"ThinBidStepsBack", 3500, 3501, 2, 5, 1, 3, 3, 3499, 3501},
                    PricingCase{"ThinAskStepsBack", 3500, 3501, 5, 2, 1, 3, 3, 3500, 3502},
                    PricingCase{"EnoughLotsStayPut", 3500, 3501, 3, 3, 1, 3, 3, 3500, 3501},
                    PricingCase{"AskAboveTheUpperLimitIsLeftOut", 3999, 4000, 5, 5, 3, 0, 0, 3998, kNoPrice},
                    PricingCase{"BidBelowTheLowerLimitIsLeftOut", 3000, 3001, 5, 5, 3, 0, 0, kNoPrice, 3002}),
    [](const testing::TestParamInfo<PricingCase>& info) { return std::string(info.param.name); });

// Tick 0.2 with spread 3 mirrors the 3500/3501 case: 17.0/17.2 becomes 16.8/17.4. Rounding to one
// decimal is what lets the exact comparison with the literals hold.
TEST(QuotePricing, RoundsToTheInstrumentsDecimals) {
  md::Instrument quote;
  quote.price_tick = 0.2;
  quote.price_decs = 1;
  quote.bid_price[0] = 17.0;
  quote.ask_price[0] = 17.2;
  quote.bid_volume[0] = quote.ask_volume[0] = 1;
  const QuotePair pair = PriceQuotePair(quote, 3, 0, 0);
  EXPECT_EQ(pair.bid, 16.8);
  EXPECT_EQ(pair.ask, 17.4);
}

// --- quoting periods ---------------------------------------------------------------------

struct PeriodCase {
  const char* name;
  // Keys are clock times as HHMMSS integers. The value says whether quoting starts (true) or stops
  // (false) from that time on.
  std::map<int32_t, bool> periods;
  int32_t clock_time;
  bool inside;
};

class QuotingPeriods : public testing::TestWithParam<PeriodCase> {};

TEST_P(QuotingPeriods, TheLastEntryNotAfterTheTimeDecides) {
  // The last entry at or before the time decides. No entries, or a time before the first entry,
  // means outside.
  EXPECT_EQ(InQuotingPeriod(GetParam().periods, GetParam().clock_time), GetParam().inside);
}

const std::map<int32_t, bool> kMorning{{91000, true}, {101000, false}, {103500, true}, {112500, false}};
// The night stop is written 250000, i.e. 01:00 after midnight. The cases expect 00:30 (3000)
// inside and 01:00 (10000) outside, so times after midnight are judged against that extended
// range.
const std::map<int32_t, bool> kNight{{210000, true}, {250000, false}};

INSTANTIATE_TEST_SUITE_P(Cases, QuotingPeriods,
                         testing::Values(PeriodCase{"NoPeriods", {}, 100000, false},
                                         PeriodCase{"BeforeTheFirst", kMorning, 90959, false},
                                         PeriodCase{"AtAStart", kMorning, 91000, true},
                                         PeriodCase{"Inside", kMorning, 100000, true},
                                         PeriodCase{"AtAnEnd", kMorning, 101000, false},
                                         PeriodCase{"InTheBreak", kMorning, 102000, false},
                                         PeriodCase{"SecondPeriod", kMorning, 110000, true},
                                         PeriodCase{"AfterTheLast", kMorning, 140000, false},
                                         PeriodCase{"NightBeforeMidnight", kNight, 230000, true},
                                         PeriodCase{"NightPastMidnight", kNight, 3000, true},
                                         PeriodCase{"NightEnded", kNight, 10000, false},
                                         PeriodCase{"NightNotYet", kNight, 200000, false}),
                         [](const testing::TestParamInfo<PeriodCase>& info) { return std::string(info.param.name); });

TEST(QuotingPeriods, LocalClockTimeIsAtUtcPlusEight) {
  // The result is HHMMSS at UTC+8 as an integer, so leading zeros vanish: 00:30:00 becomes 3000.
  EXPECT_EQ(LocalClockTime(At("2024-03-11 10:35:07")), 103507);
  EXPECT_EQ(LocalClockTime(At("2024-03-11 00:30:00")), 3000);
}

// --- offsets -----------------------------------------------------------------------------

struct OffsetCase {
  const char* name;
  // As the cases show, the first count is today's free lots and the second the older ones.
  FreeLots free;
  // kept is the number of lots that stay held and are never closed by a quote.
  int32_t volume, kept;
  bool closes_name_the_day;
  Offset offset;
};

class QuoteOffsets : public testing::TestWithParam<OffsetCase> {};

TEST_P(QuoteOffsets, CloseWhatIsHeldBeyondTheKeptLots) {
  const OffsetCase& c = GetParam();
  // Closing happens only if the free lots beyond kept cover the whole volume. When
  // closes_name_the_day is true, one day's lots must cover it alone, today's first. Otherwise both
  // days count together, as in ElsewhereAllLots.
  EXPECT_EQ(QuoteOffset(c.free, c.volume, c.kept, c.closes_name_the_day), c.offset);
}

INSTANTIATE_TEST_SUITE_P(Cases, QuoteOffsets,
                         testing::Values(OffsetCase{"Nothing", {0, 0}, 1, 0, true, Offset::Open},
                                         OffsetCase{"TodayFirst", {2, 2}, 1, 0, true, Offset::CloseToday},
                                         OffsetCase{"OlderWhenTodayIsShort", {0, 2}, 2, 0, true, Offset::Close},
                                         OffsetCase{"SplitDaysOpen", {1, 1}, 2, 0, true, Offset::Open},
                                         OffsetCase{"KeptLotsStay", {2, 0}, 1, 2, true, Offset::Open},
                                         OffsetCase{"BeyondTheKept", {3, 0}, 1, 2, true, Offset::CloseToday},
                                         OffsetCase{"ElsewhereAllLots", {1, 1}, 2, 0, false, Offset::Close},
                                         OffsetCase{"ElsewhereKept", {1, 1}, 2, 1, false, Offset::Open}),
                         [](const testing::TestParamInfo<OffsetCase>& info) { return std::string(info.param.name); });

// --- clock-time texts --------------------------------------------------------------------

struct ClockTextCase {
  const char* text;
  int32_t value;
};

class ClockTimeTexts : public testing::TestWithParam<ClockTextCase> {};

TEST_P(ClockTimeTexts, ReadFromTheLeadingDigits) {
  // Leading spaces and one sign are accepted, and reading stops at the first non-digit, so
  // "1130:00" gives 1130. Text with no digits, or a sign not followed by a digit, gives 0.
  EXPECT_EQ(LxKit2::ReadClockTimeText(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClockTimeTexts,
                         testing::Values(ClockTextCase{"091000", 91000}, ClockTextCase{"250000", 250000},
                                         ClockTextCase{"  103500", 103500}, ClockTextCase{"+5", 5},
                                         ClockTextCase{"-7", -7}, ClockTextCase{"1130:00", 1130},
                                         ClockTextCase{"abc", 0}, ClockTextCase{"", 0}, ClockTextCase{"- 5", 0},
                                         ClockTextCase{"2147483647", 2147483647},
                                         ClockTextCase{"-2147483648", -2147483647 - 1},
                                         ClockTextCase{"00000000000000000000123", 123}));

class ClockTimeTextRefusals : public testing::TestWithParam<const char*> {};

// Values outside int32_t are refused with exactly kTimeRangeFormatText rather than wrapped. This
// includes a long digit run and one just past the int64 range.
TEST_P(ClockTimeTextRefusals, OutOfRangeIsAFormatError) {
  try {
    LxKit2::ReadClockTimeText(GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), LxKit2::kTimeRangeFormatText);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, ClockTimeTextRefusals,
                         testing::Values("2147483648", "-2147483649", "99999999999999999999999",
                                         "9223372036854775808"));

// --- the strategy on the engine ----------------------------------------------------------

class MarketMakerTest : public testing::Test {
 protected:
  void SetUp() override {
    // 10:00 lies inside the 09:00 to 11:30 range set below, so the quoting-period guard stays
    // quiet unless a test changes it.
    MockDateTime(At("2024-03-11 10:00:00"));
    unsetenv("LXKIT2_NZ_URL");
    LxApiOptions options;
    options.enable_local_simulator = true;
    options.enable_market_data = true;
    engine_ = LxApi::Create(options, nullptr);
    // The simulator must be attached and logged in before Start, which takes its account key.
    sim_.AttachApi(engine_, nullptr);
    sim_.Login();
    // Must come before FindNode below: the instrument node is used as soon as the subscription has
    // filled it.
    Subscribe();
    maker_ = MarketMakerStrategy::Create(engine_);
    // Start refuses a strategy without an instrument, as the Create test shows, so this assignment
    // has to come first.
    maker_->instrument = engine_->GetNodeDb()->FindNode<md::Instrument>(kRebar);
    maker_->Start(sim_.Key());
    // Set after Start; the values are read when Run steps, so they are in force from the first
    // step.
    maker_->quote_spread = 2;
    maker_->quote_volume = 3;
    maker_->time_range = {{90000, true}, {113000, false}};
  }
  void TearDown() override {
    // The engine is closed before the clock mock is reset.
    engine_->Close();
    MockDateTime(0);
  }

  void Subscribe() {
    // SendAndWait blocks until each subscription is answered, so the node holds a latest record
    // when SetBook copies it.
    auto info = std::make_shared<md::SubscribeObjectInfo>("info");
    info->symbols = {kRebar};
    LxKit2::SendAndWait(engine_, info);
    auto quote = std::make_shared<md::SubscribeQuote>("quote");
    quote->instruments.insert(engine_->GetNodeDb()->FindNode<md::Instrument>(kRebar));
    LxKit2::SendAndWait(engine_, quote);
    // A book of our own from here on: the frozen clock brings no new ticks.
    SetBook(3500, 3501, 10, 10);
  }

  // Writes the book as the market would, with limits 3300 and 3700.
  void SetBook(double bid, double ask, int32_t bid_volume, int32_t ask_volume) {
    // The latest record is copied and the copy replaced whole, so the record others already hold
    // is left unchanged.
    auto book = std::make_shared<md::Instrument>(*engine_->GetNodeDb()->FindNode<md::Instrument>(kRebar)->latest);
    book->bid_price[0] = bid;
    book->ask_price[0] = ask;
    book->bid_volume[0] = bid_volume;
    book->ask_volume[0] = ask_volume;
    // NoBid guard cases pass kNoPrice as the bid; the last price then falls back to the ask.
    book->last_price = std::isfinite(bid) ? bid : ask;
    // The limits 3300 and 3700 are what the price-limit guard cases measure against: 3695 and 3305
    // each lie 5 ticks inside them.
    book->lower_limit = 3300;
    book->upper_limit = 3700;
    // The lock is taken only after the copy is built and is held just for the replacement.
    std::lock_guard lock(StoreMutex(*engine_));
    engine_->GetNodeDb()->ReplaceRecord<md::Instrument>(book);
  }

  // A round, then a step, as the update loop does it; twice, so orders sent
  // by the first step are taken and answered before the test looks.
  void Step(int rounds = 2) {
    // Poll lets the engine take sent orders and book changes; Run then lets the strategy react to
    // them.
    for (int i = 0; i < rounds; ++i) {
      engine_->Poll(false);
      maker_->Run();
    }
  }

  std::vector<std::shared_ptr<const future::Order>> Orders(bool alive_only) {
    std::vector<std::shared_ptr<const future::Order>> orders;
    // Account 0 of the simulator; every order is listed, whatever its state, unless alive_only
    // filters them.
    for (const auto& [id, node] : sim_.GetOrders(0)) {
      if (!alive_only || node->latest->status == future::OrderStatus::Alive) orders.push_back(node->latest);
    }
    // Sorting by length first puts numeric ids in issue order, so "9" comes before "10".
    std::sort(orders.begin(), orders.end(), [](const auto& a, const auto& b) {
      return a->order_id.size() != b->order_id.size() ? a->order_id.size() < b->order_id.size()
                                                      : a->order_id < b->order_id;
    });
    return orders;
  }

  // direction, price and volume of every alive order, bids first
  std::vector<std::string> AliveQuotes() {
    std::vector<std::string> rows;
    for (const auto& order : Orders(true)) {
      // Prices are cast to int because rebar ticks are whole numbers. Sorting puts every BUY row
      // before every SELL row, then orders each side by its text.
      rows.push_back(std::string(order->direction == Direction::Buy ? "BUY " : "SELL ") +
                     std::to_string(static_cast<int>(order->limit_price)) + " x" +
                     std::to_string(order->volume_orign));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::shared_ptr<LxApi> engine_;
  LxKit2::LxSim sim_{10'000'000.0, "MM-SIM"};
  std::shared_ptr<MarketMakerStrategy> maker_;
};

// Start alone does not set running; the first Run does. The pair 3499/3501 matches the pricing
// case for spread 2 on a one-tick book.
TEST_F(MarketMakerTest, QuotesBothSidesAtTheSpreadAndVolume) {
  EXPECT_FALSE(maker_->running) << "started, not stepped yet";
  EXPECT_EQ(maker_->status_msg, StartedText());
  Step();
  EXPECT_TRUE(maker_->running);
  EXPECT_EQ(maker_->status_msg, kMarketMakerRunningText);
  EXPECT_EQ(AliveQuotes(), (std::vector<std::string>{"BUY 3499 x3", "SELL 3501 x3"}));
  Step();
  // Still two orders after a second step: nothing was cancelled or re-sent.
  EXPECT_EQ(Orders(false).size(), 2u) << "an unchanged book changes nothing";
}

TEST_F(MarketMakerTest, ASecondPairQuotesFurtherOut) {
  maker_->quote_spread_2 = 6;
  maker_->quote_volume_2 = 1;
  Step();
  // The second pair spreads 6 ticks over the same book: the bid goes back 3 ticks and the ask out
  // 2.
  EXPECT_EQ(AliveQuotes(),
            (std::vector<std::string>{"BUY 3497 x1", "BUY 3499 x3", "SELL 3501 x3", "SELL 3503 x1"}));
}

TEST_F(MarketMakerTest, AMovedSideIsReplacedAndTheOtherLeftAlone) {
  maker_->bid_min_volume = 5;
  Step();
  const auto before = Orders(true);
  ASSERT_EQ(before.size(), 2u);
  // At 10 lots the bid first joined at 3499; with 4 lots it steps back, and the new bid is 3498.
  SetBook(3500, 3501, 4, 10);  // fewer bid lots than bid_min_volume: the bid steps back
  Step(3);
  EXPECT_EQ(AliveQuotes(), (std::vector<std::string>{"BUY 3498 x3", "SELL 3501 x3"}));
  const auto is_sell = [](const auto& order) { return order->direction == Direction::Sell; };
  const auto after = Orders(true);
  const auto sell = std::find_if(after.begin(), after.end(), is_sell);
  ASSERT_NE(sell, after.end());
  const auto old_sell = std::find_if(before.begin(), before.end(), is_sell);
  // Same order id: the sell was not touched. Three orders in all means the old bid, its
  // replacement and that sell.
  EXPECT_EQ((*sell)->order_id, (*old_sell)->order_id);
  EXPECT_EQ(Orders(false).size(), 3u);
}

TEST_F(MarketMakerTest, AReplacementGoesOutWithTheCancelOfTheQuoteItReplaces) {
  Step();
  const auto before = Orders(true);
  ASSERT_EQ(before.size(), 2u);
  SetBook(3499, 3500, 10, 10);  // both quotes move a tick down, neither fills
  Step(1);  // a round with the new book, then the step that sends cancels and inserts
  // Two cancels and two new inserts leave in one step: two orders from the first step plus two
  // replacements make 4.
  EXPECT_EQ(maker_->cancels_sent, 2);
  EXPECT_EQ(maker_->orders_sent, 4);
  engine_->Poll(false);  // one round takes them all
  EXPECT_EQ(AliveQuotes(), (std::vector<std::string>{"BUY 3498 x3", "SELL 3500 x3"}));
  for (const auto& old : before) {
    const auto node =
        engine_->GetNodeDb()->FindNode<future::Order>(future::OrderBase::MakeKey(sim_.Key(), old->order_id));
    EXPECT_EQ(node->latest->status, future::OrderStatus::Finished);
    // Finished with all 3 lots left means the old quotes were cancelled, not traded.
    EXPECT_EQ(node->latest->volume_left, 3) << "cancelled, not filled";
  }
  Step(3);
  EXPECT_EQ(maker_->orders_sent, 4) << "an unchanged book sends nothing more";
  EXPECT_EQ(maker_->cancels_sent, 2);
}

TEST_F(MarketMakerTest, AReplacedClosingQuoteClosesAgain) {
  Step();
  // The new ask of 3499 meets our bid of 3499, which fills 3 lots long.
  SetBook(3498, 3499, 10, 10);  // the ask comes down to our bid: it fills, 3 lots long
  Step();
  EXPECT_EQ(AliveQuotes(), (std::vector<std::string>{"BUY 3497 x3", "SELL 3499 x3"}));
  // The lots the old ask holds frozen are free again once its cancel, sent
  // just before the replacement, is taken.
  SetBook(3497, 3498, 10, 10);
  Step();
  EXPECT_EQ(AliveQuotes(), (std::vector<std::string>{"BUY 3496 x3", "SELL 3498 x3"}));
  for (const auto& order : Orders(true)) {
    // The sell closes today's long lots; the buy opens, since nothing short is held.
    EXPECT_EQ(order->offset, order->direction == Direction::Sell ? Offset::CloseToday : Offset::Open);
  }
  // The replacement sell holds all 3 long lots frozen again. That is only possible because the old
  // ask's cancel freed them first.
  EXPECT_EQ(sim_.GetPosition(kRebar, 0)->latest->volume_long_frozen_today, 3);
}

TEST_F(MarketMakerTest, AFillClosesWithTheOtherSideAndPausesWithItsReason) {
  maker_->pause_seconds_when_trade = 5;
  Step();
  SetBook(3498, 3499, 10, 10);  // the ask comes down to our bid: it fills
  Step(1);
  // The pause reason is already set in the same step that saw the fill.
  EXPECT_EQ(maker_->status_msg, PauseAfterFillText(5));
  Step();
  EXPECT_TRUE(AliveQuotes().empty()) << "a fill takes every quote out for the pause";
  EXPECT_EQ(sim_.GetPosition(kRebar, 0)->latest->volume_long_today, 3);

  // The clock moves 6 seconds past the fill, beyond the 5-second pause, so quoting resumes.
  MockDateTime(At("2024-03-11 10:00:06"));
  Step();
  EXPECT_EQ(maker_->status_msg, kMarketMakerRunningText);
  const auto orders = Orders(true);
  ASSERT_EQ(orders.size(), 2u);
  for (const auto& order : orders) {
    EXPECT_EQ(order->offset, order->direction == Direction::Sell ? Offset::CloseToday : Offset::Open);
  }
}

TEST_F(MarketMakerTest, AFillSendsAHedgeAtTheAdjustedPrice) {
  maker_->run_hedge = true;
  maker_->hedge_order_max_price_adjust = 2;
  Step();
  SetBook(3497, 3498, 10, 10);
  Step(1);              // the bid fills; the hedge is sent
  engine_->Poll(false);  // and taken
  const auto orders = Orders(false);
  const auto hedge = std::find_if(orders.begin(), orders.end(), [](const auto& o) {
    // The bid filled at 3499, so a hedge 2 ticks towards a fill sells at 3497.
    return o->direction == Direction::Sell && o->limit_price == 3497.0;  // fill 3499, two ticks towards a fill
  });
  ASSERT_NE(hedge, orders.end());
  EXPECT_EQ((*hedge)->volume_orign, 3);
  EXPECT_EQ((*hedge)->offset, Offset::CloseToday);
  Step();
  // The hedge sell met the book and closed the 3 lots, so the net position is back to 0.
  EXPECT_EQ(sim_.GetPosition(kRebar, 0)->latest->VolumeNet(), 0) << "the hedge met the bid and closed the lots";
}

TEST_F(MarketMakerTest, AnUnknownHedgeInstrumentPauses) {
  maker_->run_hedge = true;
  // The id is given without an exchange; the reason names it with the strategy instrument's
  // exchange, as SHFE.rb9999.
  maker_->hedge_instrument_id = "rb9999";
  Step();
  EXPECT_EQ(maker_->status_msg, HedgeInstrumentUnknownText("SHFE.rb9999"));
  // Not even the first quotes go out while the hedge instrument is unknown.
  EXPECT_TRUE(Orders(false).empty());
}

// Each guard: what the strategy is set to, the book it sees, its reason.
struct GuardCase {
  const char* name;
  // Captureless lambdas convert to this plain function pointer. The setting is applied after the
  // first quotes are already out.
  void (*setting)(MarketMakerStrategy&);
  double bid, ask;
  std::string reason;
};

class MarketMakerGuards : public MarketMakerTest, public testing::WithParamInterface<GuardCase> {};

TEST_P(MarketMakerGuards, PauseWithTheirReasonAndTakeTheQuotesOut) {
  Step();
  ASSERT_EQ(AliveQuotes().size(), 2u);
  GetParam().setting(*maker_);
  SetBook(GetParam().bid, GetParam().ask, 10, 10);
  Step();
  EXPECT_EQ(maker_->status_msg, GetParam().reason);
  // A guard pauses: running stays true while every quote is cancelled.
  EXPECT_TRUE(maker_->running);
  EXPECT_TRUE(AliveQuotes().empty());
  EXPECT_FALSE(maker_->HasAliveOrder());
}

// The book in each case sets off one guard. 3500/3504 is 4 ticks wide against a limit of 3. 3695
// and 3305 lie exactly 5 ticks from the limits, and that counts as near. A spread of 0 is refused
// as missing settings, although the pricing function alone would treat 0 as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarketMakerGuards,
    testing::Values(
        GuardCase{"OutsideThePeriods", [](MarketMakerStrategy& m) { m.time_range = {{103000, true}, {113000, false}}; },
                  3500, 3501, OutsideQuotingPeriodsText()},
        GuardCase{"NoAsk", [](MarketMakerStrategy&) {}, 3500, kNoPrice, OneSidedBookText()},
        GuardCase{"NoBid", [](MarketMakerStrategy&) {}, kNoPrice, 3501, OneSidedBookText()},
        GuardCase{"WideSpread", [](MarketMakerStrategy& m) { m.spread_limit = 3; }, 3500, 3504,
                  SpreadTooWideText(4, 3)},
        GuardCase{"NearTheUpperLimit", [](MarketMakerStrategy& m) { m.price_limit = 5; }, 3694, 3695,
                  NearPriceLimitText(5)},
        GuardCase{"NearTheLowerLimit", [](MarketMakerStrategy& m) { m.price_limit = 5; }, 3305, 3306,
                  NearPriceLimitText(5)},
        GuardCase{"NoSpreadSet", [](MarketMakerStrategy& m) { m.quote_spread = 0; }, 3500, 3501,
                  QuoteSettingsMissingText()}),
    [](const testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

TEST_F(MarketMakerTest, NetPositionAndClosedLossGuardsFollowTheAccount) {
  maker_->net_position_limit = 2;
  Step();
  SetBook(3498, 3499, 10, 10);  // our bid of 3 lots fills at 3499
  Step();
  // The filled bid leaves 3 lots long, above the limit of 2.
  EXPECT_EQ(maker_->status_msg, NetPositionTooLargeText(3, 2));
  EXPECT_TRUE(AliveQuotes().empty());

  // Let the sell quote close the lots lower down: a closed loss.
  maker_->net_position_limit = 100;
  maker_->close_profit_limit = 50;
  SetBook(3490, 3491, 10, 10);
  Step();
  EXPECT_EQ(AliveQuotes(), (std::vector<std::string>{"BUY 3489 x3", "SELL 3491 x3"}));
  // The lots were bought at 3499 and are sold at 3491: (3499 − 3491) × 3 lots × 10 per lot = 240.
  SetBook(3491, 3492, 10, 10);  // the bid rises to our ask: it fills, closing at 3491
  Step();
  // The closed loss is read from the simulator account's CNY record; close_profit is negative for
  // a loss.
  const double loss = -engine_->GetNodeDb()
                           ->FindNode<future::Account>(future::AccountBase::MakeKey(sim_.Key(), 0, "CNY"))
                           ->latest->close_profit;
  EXPECT_EQ(loss, 8 * 3 * 10);
  EXPECT_EQ(maker_->status_msg, CloseLossTooLargeText(loss, 50));
  EXPECT_TRUE(AliveQuotes().empty());
}

TEST_F(MarketMakerTest, CancelTakesEverythingOutAndSendsNothingMore) {
  Step();
  ASSERT_EQ(AliveQuotes().size(), 2u);
  // The cancel completes within the call: running, status and orders all change before any further
  // step.
  LxKit2::CancelMarketMaker(*engine_, *maker_, "收盘");
  EXPECT_FALSE(maker_->running);
  EXPECT_EQ(maker_->status_msg, StoppedText("收盘"));
  EXPECT_FALSE(maker_->HasAliveOrder());
  EXPECT_TRUE(AliveQuotes().empty());
  SetBook(3480, 3481, 10, 10);
  Step();
  // Still two orders in all: after the cancel, a changed book sends nothing new.
  EXPECT_EQ(Orders(false).size(), 2u);
  EXPECT_EQ(LxKit2::MarketMakerStatus(*maker_), "NOT_RUNNING");
}

TEST_F(MarketMakerTest, CancelWaitsForAnInsertStillOnItsWay) {
  engine_->Poll(false);
  // Run submits the inserts, but no Poll has taken them yet.
  maker_->Run();  // inserts submitted, not yet taken by the engine
  EXPECT_TRUE(maker_->HasAliveOrder());
  LxKit2::CancelMarketMaker(*engine_, *maker_, "");
  EXPECT_EQ(maker_->status_msg, StoppedText(""));
  EXPECT_TRUE(AliveQuotes().empty());
  // The cancel still clears both inserts without sending new orders, so two orders exist in all
  // and none is alive.
  EXPECT_EQ(Orders(false).size(), 2u);
}

TEST_F(MarketMakerTest, StatusWordsFollowTheFlagAndTheMessage) {
  EXPECT_EQ(LxKit2::MarketMakerStatus(*maker_), "NOT_RUNNING") << "started, not stepped yet";
  Step();
  EXPECT_EQ(LxKit2::MarketMakerStatus(*maker_), "RUNNING");
  maker_->time_range.clear();
  Step();
  // A cleared range puts the strategy outside every period: running stays true and the status
  // reads PAUSE.
  EXPECT_EQ(LxKit2::MarketMakerStatus(*maker_), "PAUSE");
  maker_->Cancel("");
  EXPECT_EQ(LxKit2::MarketMakerStatus(*maker_), "NOT_RUNNING");
}

TEST(MarketMakerCreate, NeedsAnEngineAndStartNeedsAnInstrumentAndAccount) {
  // Create refuses a null engine outright.
  EXPECT_THROW(MarketMakerStrategy::Create(nullptr), std::invalid_argument);
  LxApiOptions options;
  const auto engine = LxApi::Create(options, nullptr);
  const auto maker = MarketMakerStrategy::Create(engine);
  EXPECT_FALSE(maker->running);
  EXPECT_EQ(maker->status_msg, NotStartedText());
  // Start throws on a strategy with no instrument, and the strategy is left unstarted.
  EXPECT_THROW(maker->Start("K"), std::invalid_argument);
  // Run is called anyway: it must not send orders while the strategy is unstarted.
  maker->Run();  // a strategy never started does nothing
  EXPECT_FALSE(maker->HasAliveOrder());
  engine->Close();
}

}  // namespace
}  // namespace gxlib::extension
