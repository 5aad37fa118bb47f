// The market service inside a real record store: the session record, the
// instrument-information selectors, option chains, and quotes that follow
// every tick in time order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../engine/market/market_service.h"
#include "../../engine/market/product_catalogue.h"
#include "../../engine/market/synthetic_market.h"
#include "../../engine/market/synthetic_source.h"
#include "../../engine/market/trading_calendar.h"
#include "gxlib/history_store.h"
#include "gxlib/node_db.h"
#include "gxlib/time.h"
#include "market/chart_store_maps.h"

namespace {

namespace market = gxlib::market;
namespace md = gxlib::md;
using gxlib::UserCommand;

// Converts a "YYYY-MM-DD hh:mm:ss[.fraction]" text into epoch nanoseconds, the unit every instant
// in these tests uses. So a step of 500'000'000 below is half a second, and 86'400'000'000'000 is
// one day.
int64_t At(const std::string& text) { return gxlib::StringToEpochNano(text.c_str(), nullptr, 8, 0); }

// Each test gets a fresh record store, fresh chart, tick and history stores, and a service backed
// by a synthetic source over the built-in product catalogue. Nothing carries over between tests
// except the mocked clock, which SetUp and TearDown reset.
class MarketServiceTest : public testing::Test {
 protected:
  // Mocks the clock to the same instant that `context.now` starts at, so the clock and the context
  // agree before any test moves time.
  void SetUp() override { gxlib::MockDateTime(At("2024-03-11 10:00:00.2")); }
  // Resets the mocked clock with 0 after every test, so a time set in one test never reaches the
  // next one.
  void TearDown() override { gxlib::MockDateTime(0); }

  // Moves `context.now` and the mocked clock together. Tests that step time by hand repeat both
  // assignments for the same reason.
  void SetNow(const std::string& text) {
    context.now = At(text);
    gxlib::MockDateTime(context.now);
  }

  // Builds a command with id "1" and lets the caller fill it in. It then expects the service to
  // accept the command and finish it within the same call. Failures are recorded with EXPECT
  // rather than aborting, and the command is returned so the caller can inspect `error_code` and
  // `error_text`.
  template <class Command>
  std::shared_ptr<Command> Run(std::function<void(Command&)> fill) {
    auto command = std::make_shared<Command>("1");
    fill(*command);
    EXPECT_TRUE(service.Accept(command, context));
    EXPECT_TRUE(command->IsFinished());
    return command;
  }

  // Builds one quote subscription from symbols. A symbol with no instrument node first gets an
  // information subscription, so the quote names a stored node where the market knows the symbol.
  std::shared_ptr<md::SubscribeQuote> Subscribe(const std::vector<std::string>& symbols) {
    return Run<md::SubscribeQuote>([&](md::SubscribeQuote& command) {
      for (const auto& symbol : symbols) {
        auto node = db.FindNode<md::Instrument>(symbol);
        if (!node) {
          // This nested Run completes before the outer quote command is handed to the service,
          // because it runs inside the outer command's fill step.
          Run<md::SubscribeObjectInfo>([&](auto& info) { info.symbols = {symbol}; });
          node = db.FindNode<md::Instrument>(symbol);
        }
        if (!node) {  // a node the market does not know, as a stale store could hold
          node = std::make_shared<gxlib::ContentNode<md::Instrument>>();
          node->key = symbol;
        }
        // A symbol that the market does not know still goes into the command through the detached
        // node built above. UnknownQuoteSymbolsFailTheCommandButNotTheOthers relies on this.
        command.instruments.insert(node);
      }
    });
  }

  // Lists the keys of the Instrument table in the store's first replica, which shows every
  // instrument record the service has written.
  std::vector<std::string> StoredSymbols() const {
    std::vector<std::string> symbols;
    for (const auto& [key, node] : db.FirstReplica().Table<md::Instrument>()) symbols.emplace_back(key);
    return symbols;
  }

  // Returns the newest record of a symbol, or null when no node exists. After CommitRound,
  // `current` is expected to equal this record, as QuoteFollowsEveryTickOfTheMarket checks.
  std::shared_ptr<const md::Instrument> Latest(const std::string& symbol) const {
    const auto node = db.FindNode<md::Instrument>(symbol);
    return node ? node->latest : nullptr;
  }

  // The stores are declared before `context` because `context` binds to them in its initializer,
  // so they must already be constructed at that point.
  gxlib::MainNodeDb db;
  gxlib::KlineStoreMap klines;
  gxlib::TickStoreMap ticks;
  gxlib::HistoryStore history;
  gxlib::EngineContext context{
      .node_db = db, .kline_store = klines, .tick_store = ticks, .history_store = history,
      .now = At("2024-03-11 10:00:00.2"), .submit = {}};
  // Declared last, the service is built after every store it may be handed through `context`.
  market::MarketService service{std::make_shared<market::SyntheticSource>(market::BuiltinProductCatalogue())};
};

TEST_F(MarketServiceTest, SessionComesUpOnTheFirstStep) {
  // Until the session record exists, the next event is due at the current instant.
  EXPECT_EQ(service.NextEventTime(context), context.now) << "due at once until the session is written";
  service.ApplyDue(context);
  const auto session = db.FindNode<md::Session>("md_session");
  ASSERT_TRUE(session && session->latest);
  EXPECT_EQ(session->latest->status, md::Session::kStatusUp);
  // An empty optional here means there are no subscriptions and no pending session write.
  EXPECT_FALSE(service.NextEventTime(context).has_value()) << "nothing subscribed, nothing due";
}

TEST_F(MarketServiceTest, ChartCommandsAreLeftToOthers) {
  auto chart = std::make_shared<md::SubscribeChartLatest>("lxkit2_sub_tick_1");
  // The service returns false and leaves the command unfinished, so another handler can still take
  // chart commands.
  EXPECT_FALSE(service.Accept(chart, context));
  EXPECT_FALSE(chart->IsFinished());
}

// ---------------------------------------------------------------- 20001

struct SelectorCase {
  std::string name;
  std::function<void(md::SubscribeObjectInfo&)> fill;
  // These symbols must appear in the Instrument table after the command.
  std::vector<std::string> present;
  // These symbols must not appear in the Instrument table after the command.
  std::vector<std::string> absent;
  // The predicate is null when a case has no rule to check. It is skipped for stored records
  // outside the requested classes, such as the underlyings that come along with continuous
  // contracts or options.
  std::function<bool(const md::Instrument&)> every_selected;  // of records of the requested classes
};

class Selectors : public MarketServiceTest, public testing::WithParamInterface<SelectorCase> {};

TEST_P(Selectors, DeliverWhatTheyAskFor) {
  const auto& param = GetParam();
  // A second command filled the same way lets the test read the requested classes without touching
  // the command the service received.
  md::SubscribeObjectInfo probe("probe");
  param.fill(probe);
  const auto command = Run<md::SubscribeObjectInfo>(param.fill);
  EXPECT_EQ(command->error_code, UserCommand::kErrorNone) << command->error_text;
  const auto symbols = StoredSymbols();
  for (const auto& symbol : param.present) {
    EXPECT_TRUE(std::count(symbols.begin(), symbols.end(), symbol)) << symbol << " missing";
  }
  for (const auto& symbol : param.absent) {
    EXPECT_FALSE(std::count(symbols.begin(), symbols.end(), symbol)) << symbol << " delivered";
  }
  for (const auto& symbol : symbols) {
    const auto record = Latest(symbol);
    // An empty class list counts every stored record as being of a requested class.
    const bool requested_class =
        probe.product_classes.empty() ||
        std::count(probe.product_classes.begin(), probe.product_classes.end(),
                   static_cast<uint8_t>(record->product_class));
    if (requested_class && param.every_selected) {
      EXPECT_TRUE(param.every_selected(*record)) << symbol;
    }
    // A record written only from instrument information has an empty exchange time, unlike a
    // quoted record.
    EXPECT_TRUE(record->ExchangeTimeStr().empty()) << "information carries no quote: " << symbol;
  }
}

// Casts a class to the `uint8_t` values that `product_classes` holds.
constexpr uint8_t Code(md::ProductClass product_class) { return static_cast<uint8_t>(product_class); }

INSTANTIATE_TEST_SUITE_P(
    SubscribeObjectInfo, Selectors,
    testing::Values(
        SelectorCase{"ClassExchangeProduct",
                     [](auto& c) {
                       c.product_classes = {Code(md::ProductClass::Future)};
                       c.exchange_ids = {"SHFE"};
                       c.product_ids = {"rb"};
                     },
                     {"SHFE.rb2403", "SHFE.rb2405", "SHFE.rb2502"},
                     {"SHFE.rb2402", "SHFE.hc2405", "DCE.m2405", "LX.m@SHFE.rb"},
                     [](const md::Instrument& r) { return r.ProductID() == "rb" && !r.expired; }},
        SelectorCase{"ExpiredToo",
                     [](auto& c) {
                       c.product_classes = {Code(md::ProductClass::Future)};
                       c.product_ids = {"rb"};
                       // `kExpiredAll` adds expired months such as rb2402 and rb2303, yet
                       // "SHFE.rb2302" must still be absent.
                       c.expired = md::SubscribeObjectInfo::kExpiredAll;
                     },
                     {"SHFE.rb2402", "SHFE.rb2303", "SHFE.rb2405"},
                     {"SHFE.rb2302"},
                     nullptr},
        SelectorCase{"ContinuousOfAnExchange",
                     [](auto& c) {
                       c.product_classes = {Code(md::ProductClass::Cont)};
                       c.exchange_ids = {"SHFE"};
                     },
                     {"LX.m@SHFE.rb", "LX.m@SHFE.cu", "SHFE.rb2405"},
                     {"LX.m@DCE.m", "LX.i@SHFE.rb"},
                     [](const md::Instrument& r) {
                       return r.ExchangeID() == "LX" && r.Contract().underlying &&
                              r.Contract().underlying->latest->ExchangeID() == "SHFE";
                     }},
        SelectorCase{"WithoutNight",
                     [](auto& c) {
                       c.product_classes = {Code(md::ProductClass::Future)};
                       // A future is kept only when its trading time has no night part, so SHFE.rb
                       // and DCE.m are excluded while CFFEX.IF, DCE.jd and GFEX.si remain.
                       c.night = md::SubscribeObjectInfo::kNightWithout;
                     },
                     {"CFFEX.IF2404", "DCE.jd2405", "GFEX.si2405"},
                     {"SHFE.rb2405", "DCE.m2405"},
                     [](const md::Instrument& r) { return r.TradingTime().night.empty(); }},
        SelectorCase{"Symbols",
                     [](auto& c) { c.symbols = {"SHFE.cu2405", "SSE.600000", "NOPE.x1"}; },
                     {"SHFE.cu2405", "SSE.600000"},
                     {"NOPE.x1", "SHFE.cu2406"},
                     nullptr},
        SelectorCase{"OptionsOfAProduct",
                     [](auto& c) {
                       c.product_classes = {Code(md::ProductClass::Option)};
                       // The future "DCE.m2405" must be present as the underlying of the "m_o"
                       // options. The predicate checks that each option's linked node carries its
                       // own `underlying_symbol` as its key.
                       c.product_ids = {"m_o"};
                     },
                     {"DCE.m2405"},
                     {"SHFE.cu2405"},
                     [](const md::Instrument& r) {
                       return r.ExchangeID() == "DCE" && r.Contract().underlying &&
                              r.Contract().underlying->key == r.Contract().underlying_symbol.str();
                     }},
        SelectorCase{"SecuritiesOfAnExchange",
                     [](auto& c) {
                       c.product_classes = {Code(md::ProductClass::Stock), Code(md::ProductClass::Fund)};
                       c.exchange_ids = {"SZSE"};
                     },
                     {"SZSE.000001", "SZSE.159919"},
                     {"SSE.600000", "SSE.510050"},
                     [](const md::Instrument& r) { return r.ExchangeID() == "SZSE"; }}),
    [](const auto& info) { return info.param.name; });

TEST_F(MarketServiceTest, UnknownSymbolFinishesWithoutErrorAndWithoutRecord) {
  // An information command for an unknown symbol finishes cleanly and stores nothing. A quote
  // command for the same symbol fails instead, as the test further down shows.
  const auto command = Run<md::SubscribeObjectInfo>([](auto& c) { c.symbols = {"SHFE.rb2499"}; });
  EXPECT_EQ(command->error_code, UserCommand::kErrorNone);
  EXPECT_EQ(command->status, UserCommand::kStatusFinished);
  EXPECT_EQ(db.FindNode<md::Instrument>("SHFE.rb2499"), nullptr);
  EXPECT_TRUE(StoredSymbols().empty());
}

TEST_F(MarketServiceTest, InformationNeverReplacesAQuote) {
  Subscribe({"SHFE.rb2405"});
  const auto quoted = Latest("SHFE.rb2405");
  Run<md::SubscribeObjectInfo>([](auto& c) { c.product_ids = {"rb"}; });
  // The pointer is compared, not just the values: the information command must leave the quoted
  // record itself in place.
  EXPECT_EQ(Latest("SHFE.rb2405"), quoted);
}

// ---------------------------------------------------------------- 20002

TEST_F(MarketServiceTest, OptionChainLinksEveryOptionToItsUnderlying) {
  const auto command = Run<md::SubscribeOptionsByUnderlyingSymbol>(
      [](auto& c) { c.underlying_symbols = {"SSE.510050"}; });
  EXPECT_EQ(command->error_code, UserCommand::kErrorNone);
  const auto underlying = db.FindNode<md::Instrument>("SSE.510050");
  ASSERT_TRUE(underlying && underlying->latest);
  int options = 0;
  int expired = 0;
  for (const auto& symbol : StoredSymbols()) {
    const auto record = Latest(symbol);
    if (record->product_class != md::ProductClass::Option) continue;
    ++options;
    expired += record->expired;
    // Every option must point at the one stored node of the requested underlying, not at a copy of
    // it.
    EXPECT_EQ(record->Contract().underlying, underlying) << symbol;
  }
  EXPECT_GT(options, 50);
  EXPECT_GT(expired, 0) << "expired options come too";

  // An unknown underlying yields an empty chain without an error.
  const auto unknown = Run<md::SubscribeOptionsByUnderlyingSymbol>([](auto& c) { c.underlying_symbols = {"X.y"}; });
  EXPECT_EQ(unknown->error_code, UserCommand::kErrorNone);
}

// ---------------------------------------------------------------- 20003

// The market writes a later tick into a record no one holds any more: one
// a reader still holds, across rounds, keeps the tick it had.
TEST_F(MarketServiceTest, AHeldQuoteRecordKeepsItsTickWhileLaterTicksArrive) {
  // Pairs a record that the listener chose to keep with the tick values it showed at that moment.
  struct Held {
    std::shared_ptr<const md::Instrument> record;
    int64_t datetime;
    double last_price;
  };
  std::vector<Held> held;
  std::set<const md::Instrument*> records_made;
  // Every listener call logs the record it sees, and every third tick index keeps a reference to
  // that record so it cannot be written over.
  service.AddTickListener([&](const std::string& symbol, int64_t index, const market::MarketTick& tick, auto&) {
    const auto record = Latest(symbol);
    records_made.insert(record.get());
    if (index % 3 == 0) held.push_back(Held{record, tick.datetime, tick.last_price});
  });
  Subscribe({"SHFE.rb2405"});
  // There are 120 rounds, half a second apart, from 10:00:00.2 to 10:01:00.2. The last tick is
  // therefore at 10:01:00, as the final expectation checks. CommitRound after each round lets
  // records that no one holds be reused.
  for (int step = 1; step <= 120; ++step) {
    context.now = At("2024-03-11 10:00:00.2") + step * 500'000'000LL;
    gxlib::MockDateTime(context.now);
    service.ApplyDue(context);
    db.CommitRound();
  }
  ASSERT_GT(held.size(), 30u);
  // With one tick per round, fewer than 120 distinct record addresses proves that records no one
  // held were written again.
  EXPECT_LT(records_made.size(), 120u) << "records no one holds are written over";
  for (const Held& kept : held) {
    EXPECT_EQ(kept.record->datetime, kept.datetime);
    EXPECT_EQ(kept.record->ExchangeTimeStr(), market::FormatExchangeTime(kept.datetime));
    EXPECT_EQ(kept.record->last_price, kept.last_price);
    EXPECT_EQ(kept.record->instrument_name, "螺纹钢2405");
  }
  EXPECT_EQ(Latest("SHFE.rb2405")->ExchangeTimeStr(), "2024-03-11 10:01:00.000000");
}

// A record written over keeps the contract data it was last written with
// only while that data stands: when a continuous contract rolls to its next
// main contract, every quote from then on names the new one, whichever
// record it is written into.
TEST_F(MarketServiceTest, RewrittenQuoteRecordsTakeTheNewMainContractWhenItRolls) {
  const std::string symbol = "LX.m@SHFE.rb";
  // A separate source of the same catalogue gives the expected main contract at any instant
  // without disturbing the service's own source.
  market::SyntheticSource reference(market::BuiltinProductCatalogue());
  constexpr int64_t kDay = 86'400'000'000'000LL;
  const auto underlying_at = [&](int64_t instant) {
    return reference.Describe(symbol, instant)->Contract().underlying_symbol.str();
  };
  // The scan walks day by day from 2024-04-01 until the main contract is no longer rb2405, and
  // then requires that the next main is rb2410.
  int64_t roll_day = At("2024-04-01 10:00:00");
  while (underlying_at(roll_day) == "SHFE.rb2405") roll_day += kDay;
  ASSERT_EQ(underlying_at(roll_day), "SHFE.rb2410");

  // The contract data is described once per trading date, at its first tick.
  std::vector<std::string> seen;
  std::set<const md::Instrument*> records_made;
  int64_t trading_date = 0;
  std::string expected;
  std::string first_mismatch;
  service.AddTickListener([&](const std::string& ticked, int64_t, const market::MarketTick& tick, auto&) {
    // The expected main contract is refreshed only on the first tick of each trading date,
    // matching how often the contract data is described.
    if (market::TradingDateOf(tick.datetime) != trading_date) {
      trading_date = market::TradingDateOf(tick.datetime);
      expected = underlying_at(tick.datetime);
    }
    const auto record = Latest(ticked);
    records_made.insert(record.get());
    const std::string underlying = record->Contract().underlying_symbol.str();
    // Only the time of the first wrong tick is kept, so a failure reports where the stale contract
    // data started.
    if (underlying != expected && first_mismatch.empty()) first_mismatch = market::FormatExchangeTime(tick.datetime);
    // Consecutive duplicates are collapsed, so an unbroken run of one main contract adds only one
    // entry.
    if (seen.empty() || seen.back() != underlying) seen.push_back(underlying);
  });
  // From three days before (a weekend may lie between) to the night session
  // after the roll, which opens the next trading date.
  SetNow(market::FormatExchangeTime(roll_day - 3 * kDay).substr(0, 10) + " 14:55:00");
  Subscribe({symbol});
  // Rounds are five seconds apart until one day after the roll date begins.
  for (const int64_t end = roll_day + kDay; context.now < end;) {
    context.now += 5'000'000'000;
    gxlib::MockDateTime(context.now);
    service.ApplyDue(context);
    db.CommitRound();
  }
  EXPECT_EQ(first_mismatch, "") << "the first quote with the other day's contract data";
  // Exactly two mains, in this order: a return to rb2405 after the roll would fail the test.
  EXPECT_EQ(seen, (std::vector<std::string>{"SHFE.rb2405", "SHFE.rb2410"}));
  EXPECT_LT(records_made.size(), 10u) << "records no one holds are written over";
}

TEST_F(MarketServiceTest, QuoteFollowsEveryTickOfTheMarket) {
  std::vector<int64_t> seen;
  service.AddTickListener([&](const std::string& symbol, int64_t, const market::MarketTick& tick, auto& ctx) {
    EXPECT_EQ(symbol, "SHFE.rb2405");
    const auto record = Latest(symbol);
    // Inside a listener the record already holds that tick, so the record is replaced before
    // listeners are called.
    EXPECT_EQ(record->datetime, tick.datetime) << "listeners run after the record was replaced";
    EXPECT_EQ(ctx.now, context.now);
    seen.push_back(tick.datetime);
  });
  const auto command = Subscribe({"SHFE.rb2405"});
  EXPECT_EQ(command->error_code, UserCommand::kErrorNone);

  market::SyntheticMarket reference(market::BuiltinProductCatalogue());
  const auto expect_quote_at = [&](const std::string& time) {
    const auto record = Latest("SHFE.rb2405");
    const auto tick = reference.LatestTickAtOrBefore("SHFE.rb2405", At(time));
    ASSERT_TRUE(record && tick);
    EXPECT_EQ(record->datetime, tick->datetime) << time;
    EXPECT_EQ(record->ExchangeTimeStr(), market::FormatExchangeTime(tick->datetime));
    EXPECT_EQ(record->last_price, tick->last_price);
    EXPECT_EQ(record->volume, tick->volume);
    EXPECT_EQ(record->bid_price, tick->bid_price);
    EXPECT_EQ(record->ask_volume, tick->ask_volume);
    EXPECT_EQ(record->instrument_name, "螺纹钢2405") << "contract data stays";
  };
  // Right after subscribing at 10:00:00.2, the quote holds the tick at 10:00:00.0, the latest one
  // at or before that instant.
  expect_quote_at("2024-03-11 10:00:00.2");
  EXPECT_EQ(Latest("SHFE.rb2405")->ExchangeTimeStr(), "2024-03-11 10:00:00.000000");
  service.ApplyDue(context);  // the session; no tick is due yet
  EXPECT_TRUE(seen.empty());
  // The next tick is due half a second after the one already shown.
  EXPECT_EQ(service.NextEventTime(context), At("2024-03-11 10:00:00.5"));

  SetNow("2024-03-11 10:00:02.1");
  service.ApplyDue(context);
  // Moving from 10:00:00.2 to 10:00:02.1 delivers the four half-second ticks in between, oldest
  // first.
  EXPECT_EQ(seen, (std::vector<int64_t>{At("2024-03-11 10:00:00.5"), At("2024-03-11 10:00:01"),
                                        At("2024-03-11 10:00:01.5"), At("2024-03-11 10:00:02")}));
  expect_quote_at("2024-03-11 10:00:02.1");
  db.CommitRound();
  // After the round is committed, the node's current record is the same object as its latest one.
  EXPECT_EQ(db.FindNode<md::Instrument>("SHFE.rb2405")->current, Latest("SHFE.rb2405"));

  SetNow("2024-03-11 10:20:00");  // the break 10:15 to 10:30 has no ticks
  service.ApplyDue(context);
  expect_quote_at("2024-03-11 10:20:00");
  // Inside the break, the quote stays on the last tick before it, and the next event is the
  // reopening at 10:30.
  EXPECT_EQ(service.NextEventTime(context), At("2024-03-11 10:30:00"));
}

TEST_F(MarketServiceTest, QuoteRecordsWrittenOverTakeTheNewContractDataOfANewTradingDate) {
  // The continuous contract's main contract rolls over once in these
  // months: find the trading date it rolls on.
  market::SyntheticSource source(market::BuiltinProductCatalogue());
  const std::string symbol = "LX.m@SHFE.rb";
  const auto main_at = [&](int64_t instant) { return source.Describe(symbol, instant)->Contract().underlying_symbol.str(); };
  int64_t day = At("2024-03-11 14:00:00");
  const std::string first_main = main_at(day);
  // The scan stops on the last day before the roll, so the following 24 hours contain it. The
  // assertion guards against running past the end of the year.
  while (main_at(day + 86'400'000'000'000LL) == first_main) {
    day += 86'400'000'000'000LL;
    ASSERT_LT(day, At("2024-12-31 00:00:00")) << "no roll found";
  }
  int checked = 0;
  std::set<std::string> mains;
  service.AddTickListener([&](const std::string& tick_symbol, int64_t, const market::MarketTick& tick, auto&) {
    if (tick_symbol != symbol) return;
    const auto record = Latest(symbol);
    ASSERT_EQ(record->datetime, tick.datetime);
    EXPECT_EQ(record->Contract().underlying_symbol.str(), main_at(tick.datetime)) << record->ExchangeTimeStr();
    // The underlying link must be the stored node of the main contract at that tick, which changes
    // when the roll happens.
    EXPECT_EQ(record->Contract().underlying, db.FindNode<md::Instrument>(main_at(tick.datetime)));
    EXPECT_EQ(record->instrument_name, source.Describe(symbol, tick.datetime)->instrument_name);
    mains.insert(record->Contract().underlying_symbol.str());
    ++checked;
  });
  context.now = day;
  gxlib::MockDateTime(day);
  Subscribe({symbol});
  // Rounds a minute apart across the evening the main contract rolls on:
  // records no one holds are written over.
  const int64_t end = day + 86'400'000'000'000LL;
  // Steps of one minute across 24 hours give 1440 rounds. The expectation of more than 1000
  // checked ticks shows that most rounds delivered one.
  for (context.now = day; context.now < end; context.now += 60'000'000'000LL) {
    gxlib::MockDateTime(context.now);
    service.ApplyDue(context);
    db.CommitRound();
  }
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(mains.size(), 2u) << "the quotes show the main contract before and after the roll";
}

TEST_F(MarketServiceTest, TicksOfSeveralInstrumentsArriveInTimeOrder) {
  std::vector<std::pair<int64_t, std::string>> seen;
  service.AddTickListener([&](const std::string& symbol, int64_t, const market::MarketTick& tick, auto&) {
    seen.emplace_back(tick.datetime, symbol);
  });
  Subscribe({"SSE.600519", "SHFE.rb2405", "LX.m@SHFE.rb"});
  SetNow("2024-03-11 10:00:10");
  service.ApplyDue(context);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; }));
  // Over the 9.8 seconds from 10:00:00.2 to 10:00:10, the half-second future delivers 20 ticks:
  // from 10:00:00.5 through 10:00:10.
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.second == "SSE.600519"; }), 3);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.second == "SHFE.rb2405"; }), 20);
  // The continuous contract quotes the same price as its main contract, rb2405, and links to that
  // node.
  EXPECT_EQ(Latest("LX.m@SHFE.rb")->last_price, Latest("SHFE.rb2405")->last_price);
  EXPECT_EQ(Latest("LX.m@SHFE.rb")->Contract().underlying, db.FindNode<md::Instrument>("SHFE.rb2405"));
}

TEST_F(MarketServiceTest, OutsideTradingHoursTheQuoteShowsTheLastSession) {
  // On Saturday, each subscription at once shows the last tick of Friday's session: the night
  // session for the future and the afternoon session for the fund.
  SetNow("2024-03-09 12:00:00");  // Saturday
  Subscribe({"SHFE.rb2405", "SSE.510050"});
  EXPECT_EQ(Latest("SHFE.rb2405")->ExchangeTimeStr(), "2024-03-08 22:59:59.500000");
  EXPECT_EQ(Latest("SSE.510050")->ExchangeTimeStr(), "2024-03-08 14:59:57.000000");
  EXPECT_FALSE(std::isnan(Latest("SSE.510050")->close)) << "the date's last tick closes it";
  service.ApplyDue(context);
  // The next event after the weekend is Monday's opening.
  EXPECT_EQ(service.NextEventTime(context), At("2024-03-11 09:00:00"));
}

TEST_F(MarketServiceTest, UnknownQuoteSymbolsFailTheCommandButNotTheOthers) {
  const auto command = Subscribe({"SHFE.rb2499", "SHFE.rb2405"});
  // One unknown symbol sets `kErrorUnknownInstrument` and is named in the error text. The known
  // symbol in the same command is still subscribed.
  EXPECT_EQ(command->error_code, market::MarketService::kErrorUnknownInstrument);
  EXPECT_NE(command->error_text.find("SHFE.rb2499"), std::string::npos) << command->error_text;
  EXPECT_TRUE(service.IsSubscribed("SHFE.rb2405"));
  EXPECT_FALSE(service.IsSubscribed("SHFE.rb2499"));
}

TEST_F(MarketServiceTest, OptionQuoteLinksItsUnderlying) {
  Run<md::SubscribeOptionsByUnderlyingSymbol>([](auto& c) { c.underlying_symbols = {"DCE.m2405"}; });
  std::string option;
  // Keeps the last unexpired option in table order. Any such option will do for this test.
  for (const auto& symbol : StoredSymbols()) {
    if (Latest(symbol)->product_class == md::ProductClass::Option && !Latest(symbol)->expired) option = symbol;
  }
  ASSERT_FALSE(option.empty());
  Subscribe({option});
  const auto record = Latest(option);
  EXPECT_FALSE(record->ExchangeTimeStr().empty());
  // Once subscribed, the option carries a quote with an exchange time and a positive price.
  EXPECT_GT(record->last_price, 0.0);
  EXPECT_EQ(record->Contract().underlying, db.FindNode<md::Instrument>("DCE.m2405"));
}

TEST_F(MarketServiceTest, CloseStopsTheTicks) {
  Subscribe({"SHFE.rb2405"});
  // Close drops the subscriptions, so nothing is scheduled after the session write.
  service.Close(context);
  EXPECT_FALSE(service.IsSubscribed("SHFE.rb2405"));
  service.ApplyDue(context);  // writes the session, nothing else is due
  EXPECT_FALSE(service.NextEventTime(context).has_value());
}

}  // namespace
