/*
 * Checks the record types: the node key each type builds from its own fields, the look-up key
 * makers that must agree with those keys, the derived accessors of positions, orders, login
 * contents, trades and sums, the values a freshly constructed record holds, the numeric codes of
 * the enums, and the place of each type in the two record type lists. Most checks are parameter
 * tables in which each row fills a default-constructed record and compares one result, with a
 * PrintTo overload so gtest shows a row by its name. Enum codes and list positions are pinned with
 * static_assert, so a change to them fails the build before any test runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gxlib/records.h"

namespace {

namespace md = gxlib::md;
namespace future = gxlib::future;
namespace security = gxlib::security;
namespace extension = gxlib::extension;

// ---------------------------------------------------------------- node keys

struct KeyCase {
  // Doubles as the gtest test name through the name generator below, so each row needs a distinct
  // name made only of letters, digits and underscores.
  std::string name;
  // Builds the record and returns its key only when called, so no record is made until the test
  // body runs.
  std::function<std::string()> key;
  std::string expected;
};

// Found by argument-dependent lookup; without it gtest would print a failing row as raw bytes,
// since the std::function member has no printer.
void PrintTo(const KeyCase& key_case, std::ostream* out) { *out << key_case.name; }

// Case fills a default-constructed T and returns T::GetKey of it, so any field the filler leaves
// alone keeps its default in the key: the "AccountUnit0" row sets only user_key and expects
// "A1|0|CNY", the default unit and currency.
template <class T>
KeyCase Case(std::string name, std::function<void(T&)> fill, std::string expected) {
  return {std::move(name),
          [fill = std::move(fill)] {
            T record;
            fill(record);
            return T::GetKey(record);
          },
          std::move(expected)};
}

// Returns a new vector on each call; ValuesIn takes its rows once, when the suite is instantiated.
std::vector<KeyCase> AllKeyCases() {
  return {
      Case<md::Exchange>("Exchange", [](auto& r) { r.exchange_id = "SHFE"; }, "SHFE"),
      Case<md::Instrument>("Instrument", [](auto& r) { r.symbol = "SHFE.cu2405"; }, "SHFE.cu2405"),
      Case<md::Product>(
          "Product", [](auto& r) { r.exchange_id = "SHFE"; r.product_id = "cu"; }, "SHFE.cu"),
      Case<md::Session>("Session", [](auto& r) { r.session_id = "md_session"; }, "md_session"),
      Case<md::ChartContent>("ChartContent", [](auto& r) { r.chart_id = "lxkit2_sub_tick_42"; },
                             "lxkit2_sub_tick_42"),
      Case<md::KlineInfo>(
          "KlineInfo", [](auto& r) { r.symbol = "SHFE.cu2405"; r.duration = 60'000'000'000; },
          "SHFE.cu2405|60000000000"),
      Case<md::TickInfo>("TickInfo", [](auto& r) { r.symbol = "DCE.m2409"; }, "DCE.m2409"),
      Case<future::LoginContent>("FutureLoginContent", [](auto& r) { r.user_key = "A1"; }, "A1"),
      Case<future::Account>(
          "AccountUnit0", [](auto& r) { r.user_key = "A1"; }, "A1|0|CNY"),
      Case<future::Account>(
          "AccountUnit12OtherCurrency",
          [](auto& r) { r.user_key = "A1"; r.unit_id = 12; r.currency = "USD"; }, "A1|12|USD"),
      Case<future::Position>(
          "PositionUnit0",
          [](auto& r) { r.user_key = "A1"; r.exchange_id = "SHFE"; r.instrument_id = "cu2405"; },
          "A1|0|SHFE.cu2405"),
      Case<future::Position>(
          "PositionNegativeUnit",
          [](auto& r) {
            // A negative unit is written with its minus sign, giving "A1|-1|SHFE.cu2405".
            r.user_key = "A1"; r.unit_id = -1; r.exchange_id = "SHFE"; r.instrument_id = "cu2405";
          },
          "A1|-1|SHFE.cu2405"),
      // The node key of an order leaves the trading unit out.
      Case<future::Order>(
          "OrderIgnoresUnit", [](auto& r) { r.user_key = "A1"; r.unit_id = 3; r.order_id = "O1"; },
          "A1|O1"),
      Case<future::Order>(
          "FailedOrderPlaceholder",
          [](auto& r) { r.user_key = "A1"; r.order_id = "lxkit2|140234"; }, "A1|lxkit2|140234"),
      Case<future::Trade>(
          "TradeByExchangeTradeId",
          [](auto& r) { r.user_key = "A1"; r.exchange_trade_id = "123"; r.order_id = "45"; },
          "A1|123"),
      Case<future::Rate>(
          "Rate", [](auto& r) { r.user_key = "A1"; r.exchange_id = "SHFE"; r.instrument_id = "cu2405"; },
          "A1|cu2405"),
      Case<future::Bank>("FutureBank", [](auto& r) { r.user_key = "A1"; r.bank_id = "B7"; }, "A1|B7"),
      Case<future::TransferLog>(
          "FutureTransferLog", [](auto& r) { r.user_key = "A1"; r.serial_id = 9; }, "A1|9"),
      Case<future::BankBalance>(
          "BankBalance", [](auto& r) { r.user_key = "A1"; r.bank_id = "B7"; }, "A1|B7|CNY"),
      Case<future::Notice>("FutureNotice", [](auto& r) { r.user_key = "A1"; r.notice_id = 3; },
                           "A1|3"),
      Case<future::ExecOrder>("ExecOrder", [](auto& r) { r.user_key = "A1"; r.order_id = "E1"; },
                              "A1|E1"),
      Case<future::OptionSelfClose>(
          "OptionSelfClose",
          [](auto& r) { r.user_key = "A1"; r.exchange_id = "SSE"; r.instrument_id = "10007001"; },
          "A1|0|SSE.10007001"),
      Case<future::Quote>("QuoteOrder", [](auto& r) { r.user_key = "A1"; r.order_id = "Q1"; }, "A1|Q1"),
      Case<future::CusCombinePosition>(
          "CusCombinePosition",
          [](auto& r) {
            // The combine id goes into the key as it stands, its space and '&' unchanged.
            r.user_key = "A1"; r.unit_id = 2; r.exchange_id = "DCE"; r.combine_id = "SP m2409&m2501";
          },
          "A1|2|DCE.SP m2409&m2501"),
      Case<security::LoginContent>(
          "SecurityLoginContent", [](auto& r) { r.user_key = "U1-sim-securities"; },
          "U1-sim-securities"),
      Case<security::Order>("SecurityOrder", [](auto& r) { r.user_key = "S1"; r.order_id = "O7"; },
                            "S1|O7"),
      Case<security::Trade>(
          "SecurityTradeByOwnTradeId",
          [](auto& r) { r.user_key = "S1"; r.trade_id = "t1"; r.exchange_trade_id = "x9"; }, "S1|t1"),
      Case<security::Position>(
          "SecurityPosition",
          [](auto& r) { r.user_key = "S1"; r.exchange_id = "SSE"; r.instrument_id = "600000"; },
          "S1|SSE.600000"),
      Case<security::Account>("SecurityAccount", [](auto& r) { r.user_key = "S1"; }, "S1|CNY"),
      Case<security::Bank>("SecurityBank", [](auto& r) { r.user_key = "S1"; r.bank_id = "B1"; },
                           "S1|B1"),
      Case<security::TransferLog>(
          "SecurityTransferLog", [](auto& r) { r.user_key = "S1"; r.serial_id = 4; }, "S1|4"),
      Case<security::Notice>("SecurityNotice", [](auto& r) { r.user_key = "S1"; r.notice_id = 8; },
                             "S1|8"),
      Case<extension::MonitorData>("MonitorData", [](auto& r) { r.user_key = "A1"; }, "A1"),
      Case<extension::PositionData>("PositionData", [](auto& r) { r.symbol = "SHFE.cu2405"; },
                                    "SHFE.cu2405"),
      Case<extension::PositionProfitData>(
          "PositionProfitData", [](auto& r) { r.symbol = "SHFE.cu2405"; }, "SHFE.cu2405"),
      Case<extension::SumProfitData>("SumProfitData", [](auto& r) { r.user_key = "A1"; }, "A1"),
  };
}

class RecordKeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RecordKeyTable, BuildsTheNodeKeyFromTheRecord) { EXPECT_EQ(GetParam().key(), GetParam().expected); }

// Uses each row's name as the test name, so two rows with one name would clash.
INSTANTIATE_TEST_SUITE_P(AllRecordTypes, RecordKeyTable, ::testing::ValuesIn(AllKeyCases()),
                         [](const ::testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// The key makers the accounts use for look-ups agree with the keys the
// records file themselves under.
TEST(RecordKeyMakers, LookUpKeysMatchRecordKeys) {
  // Only user_key and unit_id are set, so the currency keeps its default, and that default must
  // equal the "CNY" given to MakeKey.
  future::Account account;
  account.user_key = "A1";
  account.unit_id = 0;
  EXPECT_EQ(future::AccountBase::MakeKey("A1", 0, "CNY"), future::Account::GetKey(account));

  future::Position position;
  position.user_key = "A1";
  position.unit_id = 5;
  position.exchange_id = "INE";
  position.instrument_id = "sc2409";
  // MakeKey takes the dotted symbol while GetKey joins exchange and instrument itself; both must
  // give "A1|5|INE.sc2409".
  EXPECT_EQ(future::PositionBase::MakeKey("A1", 5, "INE.sc2409"), future::Position::GetKey(position));

  future::Order order;
  order.user_key = "A1";
  order.order_id = "O1";
  EXPECT_EQ(future::OrderBase::MakeKey("A1", "O1"), future::Order::GetKey(order));

  security::Position stock;
  stock.user_key = "S1";
  stock.exchange_id = "SZSE";
  stock.instrument_id = "000001";
  // Symbol() joins exchange and instrument with a dot, so the stock key here is user, bar, then
  // "SZSE.000001".
  EXPECT_EQ(security::Position::MakeKey("S1", stock.Symbol()), "S1|SZSE.000001");
  // The duration is written after the bar as a plain decimal integer, with no separators.
  EXPECT_EQ(md::KlineInfo::MakeKey("SSE.510050", 86'400'000'000'000), "SSE.510050|86400000000000");
}

// ------------------------------------------------------- position accessors

struct PositionCase {
  std::string name;
  // The today and history halves of each side's volume; the accessors add the two halves of a
  // side.
  int32_t long_today, long_his, short_today, short_his;
  double float_long, float_short, position_long, position_short, margin_long, margin_short;
  double close_long, close_short;
  int32_t expected_long, expected_short, expected_net;
  // Expected sums: long is long_today plus long_his, short likewise, net is long minus short, and
  // each money accessor adds its long and short amounts.
  double expected_float, expected_position, expected_margin, expected_close;
};

void PrintTo(const PositionCase& position_case, std::ostream* out) { *out << position_case.name; }

class PositionAccessorTable : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionAccessorTable, SumsTheTwoHalvesOfEachSide) {
  const PositionCase& c = GetParam();
  future::Position position;
  // Non-zero start-of-day volumes make any accessor that added them fail every row, the empty one
  // included.
  position.volume_long_yd = 99;  // start-of-day volume is no part of the holding now
  position.volume_short_yd = 77;
  position.volume_long_today = c.long_today;
  position.volume_long_his = c.long_his;
  position.volume_short_today = c.short_today;
  position.volume_short_his = c.short_his;
  position.float_profit_long = c.float_long;
  position.float_profit_short = c.float_short;
  position.position_profit_long = c.position_long;
  position.position_profit_short = c.position_short;
  position.margin_long = c.margin_long;
  position.margin_short = c.margin_short;
  position.close_profit_long = c.close_long;
  position.close_profit_short = c.close_short;

  EXPECT_EQ(position.VolumeLong(), c.expected_long);
  EXPECT_EQ(position.VolumeShort(), c.expected_short);
  EXPECT_EQ(position.VolumeNet(), c.expected_net);
  // EXPECT_DOUBLE_EQ allows a few units in the last place, so sums of fractions such as 100 + -40
  // compare without exact-bit rounding.
  EXPECT_DOUBLE_EQ(position.FloatProfit(), c.expected_float);
  EXPECT_DOUBLE_EQ(position.PositionProfit(), c.expected_position);
  EXPECT_DOUBLE_EQ(position.Margin(), c.expected_margin);
  EXPECT_DOUBLE_EQ(position.CloseProfit(), c.expected_close);
}

INSTANTIATE_TEST_SUITE_P(
    Sides, PositionAccessorTable,
    ::testing::Values(
        PositionCase{"Empty", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        PositionCase{"LongOnly", 2, 3, 0, 0, 15.5, 0, 10, 0, 4000, 0, 7, 0, 5, 0, 5, 15.5, 10, 4000, 7},
        PositionCase{"ShortOnly", 0, 0, 1, 4, 0, -2.5, 0, -1, 0, 2500, 0, -3, 0, 5, -5, -2.5, -1, 2500, -3},
        PositionCase{"BothSides", 1, 2, 4, 0, 100, -40, 30, 20, 1000, 1500, 5, 6, 3, 4, -1, 60, 50, 2500, 11}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

TEST(PositionAccessors, FrozenVolumesAndSymbol) {
  future::Position position;
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2405";
  position.volume_long_frozen_today = 1;
  position.volume_long_frozen_his = 2;
  position.volume_short_frozen_today = 4;
  position.volume_short_frozen_his = 8;
  // The four frozen volumes are distinct powers of two, so a sum of any wrong pair differs: long 1
  // + 2 = 3, short 4 + 8 = 12.
  EXPECT_EQ(position.VolumeLongFrozen(), 3);
  EXPECT_EQ(position.VolumeShortFrozen(), 12);
  EXPECT_EQ(position.Symbol(), "SHFE.cu2405");
}

// ------------------------------------------------------------ readiness

struct TradeReadyCase {
  std::string name;
  // The field names are used as the record spells them.
  int32_t volume_orign, volume_left, trade_volume_received;
  bool ready;
};

void PrintTo(const TradeReadyCase& ready_case, std::ostream* out) { *out << ready_case.name; }

class OrderTradeReadyTable : public ::testing::TestWithParam<TradeReadyCase> {};

// In every row ready holds exactly when trade_volume_received equals the filled volume
// volume_orign - volume_left: 5 - 5 = 0 against 0 is ready, 5 - 0 = 5 against 3 is not, 5 - 2 = 3
// against 3 is.
TEST_P(OrderTradeReadyTable, ReadyOnceEveryFillHasItsTradeRecord) {
  const TradeReadyCase& c = GetParam();
  future::Order order;
  order.volume_orign = c.volume_orign;
  order.volume_left = c.volume_left;
  order.trade_volume_received = c.trade_volume_received;
  EXPECT_EQ(order.IsTradeReady(), c.ready);
}

INSTANTIATE_TEST_SUITE_P(
    Fills, OrderTradeReadyTable,
    ::testing::Values(TradeReadyCase{"NothingFilled", 5, 5, 0, true},
                      TradeReadyCase{"FilledTradesPending", 5, 0, 3, false},
                      TradeReadyCase{"PartFilledAllReported", 5, 2, 3, true},
                      TradeReadyCase{"FilledAllReported", 5, 0, 5, true}),
    [](const ::testing::TestParamInfo<TradeReadyCase>& info) { return info.param.name; });

TEST(LoginContentReadiness, NeedsBothFlags) {
  // Walks all four pairs of the two flags for both login types, so only the pair where both are
  // true may be ready.
  for (bool logged_in : {false, true}) {
    for (bool data_ready : {false, true}) {
      future::LoginContent futures_login;
      futures_login.logged_in = logged_in;
      futures_login.data_ready = data_ready;
      security::LoginContent securities_login;
      securities_login.logged_in = logged_in;
      securities_login.data_ready = data_ready;
      EXPECT_EQ(futures_login.IsTradeReady(), logged_in && data_ready);
      EXPECT_EQ(securities_login.IsTradeReady(), logged_in && data_ready);
    }
  }
}

// ------------------------------------------------------------ defaults

TEST(RecordDefaults, InstrumentWithoutQuoteHasNoPricesAndAContractPart) {
  md::Instrument instrument;
  // Every book level, up to kBookDepth, starts with NaN prices and zero volumes, so a level
  // without a quote can be told from a real zero price.
  for (std::size_t level = 0; level < md::Instrument::kBookDepth; ++level) {
    EXPECT_TRUE(std::isnan(instrument.ask_price[level])) << level;
    EXPECT_TRUE(std::isnan(instrument.bid_price[level])) << level;
    EXPECT_EQ(instrument.ask_volume[level], 0) << level;
    EXPECT_EQ(instrument.bid_volume[level], 0) << level;
  }
  EXPECT_TRUE(std::isnan(instrument.last_price));
  EXPECT_TRUE(std::isnan(instrument.VolumeMultiple()));
  EXPECT_EQ(instrument.ExchangeTimeStr(), "");
  // A fresh instrument already holds a contract object, so Contract() and TradingTime() can be
  // read before any data arrives; only the underlying pointer inside it is null.
  ASSERT_NE(instrument.contract, nullptr);
  EXPECT_EQ(instrument.Contract().underlying, nullptr);
  EXPECT_TRUE(instrument.TradingTime().day.empty());
  EXPECT_TRUE(instrument.TradingTime().night.empty());
  // Both enums start at code 0, a value none of the named codes pinned below uses.
  EXPECT_EQ(static_cast<uint8_t>(instrument.option_class), 0);
  EXPECT_EQ(static_cast<uint8_t>(instrument.Contract().exercise_type), 0);
}

TEST(RecordDefaults, OrdersAndTradesHaveNoPriceBeforeTheEngineSetsOne) {
  future::Order order;
  EXPECT_TRUE(std::isnan(order.limit_price));
  EXPECT_TRUE(std::isnan(order.trade_price));
  // A new order starts Alive, and its prices stay NaN until the engine sets them.
  EXPECT_EQ(order.status, future::OrderStatus::Alive);
  future::Trade trade;
  EXPECT_TRUE(std::isnan(trade.price));
  security::Trade stock_trade;
  EXPECT_TRUE(std::isnan(stock_trade.price));
  EXPECT_EQ(stock_trade.fee, 0.0);
}

TEST(RecordDefaults, ChartsStartBeforeTheirFirstRow) {
  // Chart records start with last_id -1 and a session starts down.
  EXPECT_EQ(md::KlineInfo{}.last_id, -1);
  EXPECT_EQ(md::TickInfo{}.last_id, -1);
  EXPECT_EQ(md::Session{}.status, md::Session::kStatusDown);
}

TEST(SecurityTrade, BalanceIsPriceTimesVolume) {
  security::Trade trade;
  trade.price = 10.5;
  trade.volume = 300;
  // Worked example: 10.5 * 300 = 3150.
  EXPECT_DOUBLE_EQ(trade.balance(), 3150.0);
}

TEST(SumProfitData, TotalIsBothAmounts) {
  extension::SumProfitData sum;
  sum.close_profit = 120.0;
  sum.position_profit = -20.5;
  // Worked example: 120 + (-20.5) = 99.5.
  EXPECT_DOUBLE_EQ(sum.TotalProfit(), 99.5);
}

// ------------------------------------------------------------ enum codes

static_assert(static_cast<uint8_t>(md::ProductClass::Cont) == 0);
// The numeric codes of these enumerators are fixed; renumbering an enum breaks the build here.
static_assert(static_cast<uint8_t>(md::ProductClass::Fund) == 8);
static_assert(static_cast<uint8_t>(md::OptionClass::Put) == 2);
static_assert(static_cast<uint8_t>(md::ExerciseType::European) == 2);
static_assert(static_cast<uint8_t>(future::PriceType::Any) == 4);
static_assert(static_cast<uint8_t>(future::VolumeCondition::Any) == 1);
static_assert(static_cast<uint8_t>(future::TimeCondition::GFA) == 6);
static_assert(static_cast<uint8_t>(future::OrderStatus::Finished) == 2);
static_assert(static_cast<uint8_t>(future::Direction::Sell) == 2);
static_assert(static_cast<uint8_t>(future::Offset::CloseToday) == 3);
static_assert(static_cast<uint8_t>(future::Offset::CloseAndOpen) == 6);
// Both enums are one byte wide, matching the uint8_t casts above.
static_assert(sizeof(future::Direction) == 1 && sizeof(md::ProductClass) == 1);

// ------------------------------------------------------------ type lists

using gxlib::MainRecordTypes;
using gxlib::MonitorRecordTypes;
using gxlib::RecordTypeAt;
using gxlib::RecordTypeCount;
using gxlib::RecordTypeIndex;

template <std::size_t I, class T, class List>
constexpr bool kAtIndex = RecordTypeIndex<T, List> == I && std::is_same_v<RecordTypeAt<I, List>, T>;

// Main list, positions 0 to 28 in order.
static_assert(kAtIndex<0, md::Exchange, MainRecordTypes>);
static_assert(kAtIndex<1, md::Instrument, MainRecordTypes>);
static_assert(kAtIndex<2, md::Product, MainRecordTypes>);
static_assert(kAtIndex<3, md::Session, MainRecordTypes>);
static_assert(kAtIndex<4, md::ChartContent, MainRecordTypes>);
static_assert(kAtIndex<5, md::KlineInfo, MainRecordTypes>);
static_assert(kAtIndex<6, md::TickInfo, MainRecordTypes>);
static_assert(kAtIndex<7, future::LoginContent, MainRecordTypes>);
static_assert(kAtIndex<8, future::Account, MainRecordTypes>);
static_assert(kAtIndex<9, future::Position, MainRecordTypes>);
static_assert(kAtIndex<10, future::Order, MainRecordTypes>);
static_assert(kAtIndex<11, future::Trade, MainRecordTypes>);
static_assert(kAtIndex<12, future::Rate, MainRecordTypes>);
static_assert(kAtIndex<13, future::Bank, MainRecordTypes>);
static_assert(kAtIndex<14, future::TransferLog, MainRecordTypes>);
static_assert(kAtIndex<15, future::BankBalance, MainRecordTypes>);
static_assert(kAtIndex<16, future::Notice, MainRecordTypes>);
static_assert(kAtIndex<17, future::ExecOrder, MainRecordTypes>);
static_assert(kAtIndex<18, future::OptionSelfClose, MainRecordTypes>);
static_assert(kAtIndex<19, future::Quote, MainRecordTypes>);
static_assert(kAtIndex<20, security::LoginContent, MainRecordTypes>);
static_assert(kAtIndex<21, security::Order, MainRecordTypes>);
static_assert(kAtIndex<22, security::Trade, MainRecordTypes>);
static_assert(kAtIndex<23, security::Position, MainRecordTypes>);
static_assert(kAtIndex<24, future::CusCombinePosition, MainRecordTypes>);
static_assert(kAtIndex<25, security::Account, MainRecordTypes>);
static_assert(kAtIndex<26, security::Bank, MainRecordTypes>);
static_assert(kAtIndex<27, security::TransferLog, MainRecordTypes>);
static_assert(kAtIndex<28, security::Notice, MainRecordTypes>);

// The monitor list is a separate list, so its indexes start again at 0.
static_assert(kAtIndex<0, extension::MonitorData, MonitorRecordTypes>);
static_assert(kAtIndex<1, extension::PositionData, MonitorRecordTypes>);
static_assert(kAtIndex<2, extension::PositionProfitData, MonitorRecordTypes>);
static_assert(kAtIndex<3, extension::SumProfitData, MonitorRecordTypes>);

TEST(RecordTypeLists, HoldEveryTypeOfTheStores) {
  // The counts match the asserts above, so a type appended to a list without its own assert still
  // fails here.
  EXPECT_EQ(RecordTypeCount<MainRecordTypes>, 29u);
  EXPECT_EQ(RecordTypeCount<MonitorRecordTypes>, 4u);
  // The change log tags entries with these indexes.
  EXPECT_EQ((RecordTypeIndex<future::Order, MainRecordTypes>), 10u);
  EXPECT_EQ((RecordTypeIndex<future::Position, MainRecordTypes>), 9u);
  EXPECT_EQ((RecordTypeIndex<future::Account, MainRecordTypes>), 8u);
  EXPECT_EQ((RecordTypeIndex<security::Order, MainRecordTypes>), 21u);
}

}  // namespace
