/*
 * Tests the JSON text written and read for market quotes, instrument contracts, and the futures
 * and securities account, position, order and trade records. Each record is written through
 * QuoteToJson, RecordToJson or a mapper, and the text is parsed back with rapidjson so that member
 * order, member count and single values can be compared as compact JSON. Sample records set every
 * listed field away from its default, so a round trip (save, load into a fresh record, save again)
 * shows that each loadable member really travels. Further cases cover members computed from other
 * fields or from linked instrument snapshots, option rows written only for named codes, and how
 * loads treat unknown names, nulls and computed members.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "foundation/field_serializer.h"
#include "foundation/instrument_serializer.h"

namespace {

namespace md = gxlib::md;
namespace future = gxlib::future;
namespace security = gxlib::security;
using Keys = std::vector<std::string>;

// ---- reading written texts ----------------------------------------------

rapidjson::Document ParsedObject(const std::string& text) {
  // Uses EXPECT rather than ASSERT, so a bad text is reported but the document is still returned;
  // callers check IsObject before reading members.
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << text;
  EXPECT_TRUE(document.IsObject()) << text;
  return document;
}

// Writes the value with no whitespace, so two values compare equal as strings only if rapidjson
// writes them the same way, e.g. 3500.5, "-2" as -2 or "PUT" with its quotes.
std::string Compact(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return {buffer.GetString(), buffer.GetSize()};
}

// Keys come out in written order and duplicates are kept. Comparing with a key list therefore
// checks order, count, and that no key is written twice. A text that is not an object gives no
// keys.
Keys KeysOf(const std::string& text) {
  const rapidjson::Document document = ParsedObject(text);
  Keys keys;
  if (!document.IsObject()) return keys;
  for (const auto& member : document.GetObject()) keys.emplace_back(member.name.GetString());
  return keys;
}

// The member's value as compact JSON; "absent" when the object has none.
std::string MemberText(const std::string& text, const std::string& key) {
  // Tests compare the result with "absent" to find out whether a row was written at all,
  // independent of its value.
  const rapidjson::Document document = ParsedObject(text);
  if (!document.IsObject() || !document.HasMember(key.c_str())) return "absent";
  return Compact(document[key.c_str()]);
}

// Keys not present are ignored. rapidjson's RemoveMember may reorder the remaining members; both
// sides of a comparison go through the same removals, and member order is checked separately with
// KeysOf.
std::string WithoutMembers(const std::string& text, const Keys& keys) {
  rapidjson::Document document = ParsedObject(text);
  for (const std::string& key : keys) document.RemoveMember(key.c_str());
  return Compact(document);
}

// ---- saving and loading through a mapper -----------------------------------

template <class Mapper, class Record>
std::string SaveWith(Record record) {
  // Each call uses a new mapper, so nothing from an earlier save reaches the text. The record is
  // taken by value, so callers can pass temporaries.
  Mapper mapper;
  mapper.Save(record);
  std::string text;
  mapper.ToString(text);
  return text;
}

template <class Mapper, class Record>
Record LoadInto(const std::string& text, Record record) {
  // Loads into a copy of the given record, so members missing from the text keep that record's
  // values. A failure of either Load or ToVar is reported together with the text.
  Mapper mapper;
  EXPECT_TRUE(mapper.Load(text)) << text;
  EXPECT_TRUE(mapper.ToVar(record)) << text;
  return record;
}

md::InstrumentNodePtr NodeWith(std::shared_ptr<const md::Instrument> current) {
  // Sets the node's current snapshot. Passing nullptr gives a linked node with no current
  // snapshot, a case the cost and underlying-symbol tests depend on.
  auto node = std::make_shared<gxlib::ContentNode<md::Instrument>>();
  node->current = std::move(current);
  return node;
}

md::InstrumentNodePtr NodeWithSnapshot(std::string symbol, double volume_multiple) {
  // Only symbol and volume_multiple are set: these are the two snapshot values the tests below
  // observe, as the underlying symbol and as the multiplier in the position costs.
  md::Instrument snapshot;
  snapshot.symbol = std::move(symbol);
  snapshot.volume_multiple = volume_multiple;
  return NodeWith(std::make_shared<const md::Instrument>(std::move(snapshot)));
}

// ---- samples: every field the lists touch differs from a default record ------

md::Instrument SampleQuote() {
  // Values are chosen so every listed member differs from a default record. Volume and open
  // interest exceed 32 bits, datetime carries nanoseconds beyond the microsecond, and the contract
  // part links an underlying and marks a European put.
  md::Instrument quote;
  quote.symbol = "SHFE.cu2412C70000";
  quote.instrument_id = "cu2412C70000";
  quote.instrument_name = "cu call 70000";
  quote.exchange_id = "SHFE";
  quote.product_id = "cu_o";
  quote.product_class = md::ProductClass::Option;
  quote.price_tick = 2.0;
  quote.price_decs = 1;
  quote.volume_multiple = 5.0;
  quote.expired = true;
  quote.option_class = md::OptionClass::Put;
  quote.strike_price = 70000.0;
  quote.datetime = 1'500'000'000'123'456'789;
  quote.ask_price = {101.5, 102.5, 103.5, 104.5, 105.5};
  quote.ask_volume = {11, 12, 13, 14, 15};
  quote.bid_price = {100.5, 99.5, 98.5, 97.5, 96.5};
  quote.bid_volume = {21, 22, 23, 24, 25};
  quote.last_price = 101.0;
  quote.highest = 110.0;
  quote.lowest = 90.0;
  quote.open = 95.0;
  quote.close = 100.0;
  quote.average = 99.25;
  quote.volume = 123'456'789'012;
  quote.amount = 1.5e9;
  quote.open_interest = 987'654'321'098;
  quote.settlement = 100.25;
  quote.upper_limit = 120.0;
  quote.lower_limit = 80.0;
  quote.pre_open_interest = 5'000'000'000;
  quote.pre_settlement = 99.0;
  quote.pre_close = 98.0;
  // The contract part sits behind a shared pointer, so copies of this quote share it until a load
  // changes one of its members.
  auto contract = std::make_shared<md::InstrumentContract>();
  contract->underlying = NodeWithSnapshot("SHFE.cu2412", 5.0);
  contract->expire_datetime = 1'700'000'000'500'000'000;
  contract->last_exercise_datetime = 1'699'999'999'000'000'000;
  contract->exercise_type = md::ExerciseType::European;
  contract->delivery_year = 2024;
  contract->delivery_month = 12;
  contract->margin = 3500.5;
  contract->commission = 1.25;
  quote.contract = std::move(contract);
  return quote;
}

// The option rows are read only by a record that is an option itself, so the
// fresh record of a round trip is one, with the other codes.
md::Instrument FreshOption() {
  md::Instrument quote;
  // Call and American are the opposite codes to the sample's Put and European, so loading the
  // sample text visibly changes both.
  quote.option_class = md::OptionClass::Call;
  auto contract = std::make_shared<md::InstrumentContract>();
  contract->exercise_type = md::ExerciseType::American;
  quote.contract = std::move(contract);
  return quote;
}

future::Account SampleFuturesAccount() {
  // Each amount is a different non-default value, so a member written from the wrong field shows
  // up as a mismatch.
  future::Account account;
  account.currency = "USD";
  account.pre_balance = 1.5;
  account.balance = 2.5;
  account.available = 3.5;
  account.float_profit = 4.5;
  account.position_profit = 5.5;
  account.close_profit = 6.5;
  account.frozen_margin = 7.5;
  account.margin = 8.5;
  account.frozen_commission = 9.5;
  account.commission = 10.5;
  account.frozen_premium = 11.5;
  account.premium = 12.5;
  account.deposit = 13.5;
  account.withdraw = 14.5;
  account.risk_ratio = 0.25;
  account.market_value = 15.5;
  account.unit_id = 7;
  return account;
}

future::Position SampleFuturesPosition() {
  // The today/his volumes and the long/short prices feed the computed members tested below. The
  // linked snapshot's multiple of 10 scales every cost.
  future::Position position;
  position.exchange_id = "SHFE";
  position.instrument_id = "cu2412";
  position.unit_id = 3;
  position.instrument = NodeWithSnapshot("SHFE.cu2412", 10.0);
  position.volume_long_today = 2;
  position.volume_long_his = 1;
  position.volume_long_frozen_today = 1;
  position.volume_long_frozen_his = 2;
  position.volume_short_today = 4;
  position.volume_short_his = 1;
  position.volume_short_frozen_today = 3;
  position.volume_short_frozen_his = 4;
  position.open_price_long = 4000.5;
  position.open_price_short = 3990.25;
  position.position_price_long = 4001.0;
  position.position_price_short = 3989.75;
  position.float_profit_long = 10.5;
  position.float_profit_short = -2.25;
  position.position_profit_long = 20.5;
  position.position_profit_short = -4.25;
  position.margin_long = 1000.5;
  position.margin_short = 2000.25;
  position.market_value_long = 30.5;
  position.market_value_short = 40.5;
  position.last_price = 4005.0;
  return position;
}

future::Order SampleFuturesOrder() {
  future::Order order;
  order.order_id = "PYSDK_insert_1";
  // The leading spaces here, and the escaped quotes in last_msg, must come back unchanged after a
  // write and a reload.
  order.exchange_order_id = "  123";
  order.exchange_id = "SHFE";
  order.instrument_id = "cu2412";
  order.direction = future::Direction::Sell;
  order.offset = future::Offset::CloseToday;
  order.volume_orign = 5;
  order.volume_left = 2;
  order.limit_price = 70010.0;
  order.price_type = future::PriceType::Limit;
  order.volume_condition = future::VolumeCondition::Any;
  order.time_condition = future::TimeCondition::GFD;
  order.insert_date_time = 1'700'000'000'000'000'001;
  order.last_msg = "partly traded \"quoted\"";
  order.status = future::OrderStatus::Finished;
  order.user_id = "u001";
  order.trade_price = 70005.5;
  order.unit_id = 4;
  return order;
}

future::Trade SampleFuturesTrade() {
  // exchange_trade_id and order_id are the two halves of the written trade_id, "123|45".
  future::Trade trade;
  trade.exchange_trade_id = "123";
  trade.order_id = "45";
  trade.exchange_id = "DCE";
  trade.instrument_id = "m2501";
  trade.direction = future::Direction::Buy;
  trade.offset = future::Offset::Open;
  trade.price = 3000.5;
  trade.volume = 6;
  trade.trade_date_time = 1'700'000'000'000'000'002;
  trade.user_id = "u002";
  trade.commission = 3.75;
  return trade;
}

security::Account SampleSecuritiesAccount() {
  security::Account account;
  account.user_id = "s001";
  account.currency = "HKD";
  // Gives the 21 amounts the values 1.5, 2.5, … 21.5 in list order, so no two share a value and
  // none equals a default.
  double value = 1.5;
  for (double* field :
       {&account.available, &account.available_his, &account.buy_frozen_balance, &account.buy_frozen_fee,
        &account.buy_balance_today, &account.buy_fee_today, &account.sell_balance_today, &account.sell_fee_today,
        &account.deposit, &account.withdraw, &account.drawable, &account.market_value, &account.asset,
        &account.asset_his, &account.dividend_balance_today, &account.cost, &account.hold_profit,
        &account.float_profit_today, &account.real_profit_today, &account.profit_today,
        &account.profit_rate_today}) {
    *field = value;
    value += 1.0;
  }
  return account;
}

security::Position SampleSecuritiesPosition() {
  security::Position position;
  position.user_id = "s001";
  position.exchange_id = "SSE";
  position.instrument_id = "600000";
  position.create_date = "20240102";
  position.volume = 1000;
  position.last_price = 7.25;
  position.buy_volume_today = 300;
  position.buy_balance_today = 2175.0;
  position.buy_fee_today = 5.5;
  position.sell_volume_today = 100;
  position.sell_balance_today = 726.0;
  position.sell_fee_today = 1.5;
  position.shared_volume_today = 50;
  position.devidend_balance_today = 12.5;
  position.cost = 7000.5;
  position.market_value = 7250.0;
  position.float_profit_today = 20.5;
  position.real_profit_today = 3.5;
  position.profit_today = 24.0;
  position.profit_rate_today = 0.0034;
  position.hold_profit = 249.5;
  position.real_profit_total = 30.5;
  position.profit_total = 280.0;
  position.profit_rate_total = 0.04;
  return position;
}

security::Order SampleSecuritiesOrder() {
  // status is Finished, so the failing status load further down can show that the code was left as
  // it was.
  security::Order order;
  order.user_id = "s001";
  order.exchange_id = "SZSE";
  order.instrument_id = "000001";
  order.order_id = "o-9";
  order.volume_orign = 500;
  order.volume_left = 200;
  order.limit_price = 11.5;
  order.insert_date_time = 1'700'000'000'000'000'003;
  order.status_msg = "partly filled";
  order.direction = security::kDirectionSell;
  order.price_type = security::kPriceTypeAny;
  order.status = security::kOrderStatusFinished;
  return order;
}

security::Trade SampleSecuritiesTrade() {
  security::Trade trade;
  trade.user_id = "s001";
  trade.exchange_id = "SZSE";
  trade.instrument_id = "000001";
  trade.trade_id = "t-1";
  trade.order_id = "o-9";
  trade.exchange_trade_id = "x-77";
  trade.price = 11.5;
  trade.volume = 300;
  trade.fee = 0.75;
  trade.direction = security::kDirectionSell;
  trade.trade_date_time = 1'700'000'000'000'000'004;
  return trade;
}

// ---- member order and count of every list --------------------------------------

struct KeyListCase {
  // write produces the text only when called, so each case builds its sample inside its own test.
  std::string name;
  std::function<std::string()> write;
  Keys keys;
};

// Lets gtest print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const KeyListCase& c) { return out << c.name; }

// Order matters: the five book levels are interleaved level by level (ask price, ask volume, bid
// price, bid volume), not written as four arrays.
const Keys kQuoteKeys{"datetime",
                      "ask_price1", "ask_volume1", "bid_price1", "bid_volume1",
                      "ask_price2", "ask_volume2", "bid_price2", "bid_volume2",
                      "ask_price3", "ask_volume3", "bid_price3", "bid_volume3",
                      "ask_price4", "ask_volume4", "bid_price4", "bid_volume4",
                      "ask_price5", "ask_volume5", "bid_price5", "bid_volume5",
                      "last_price", "highest", "lowest", "open", "close", "average",
                      "volume", "amount", "open_interest", "settlement", "upper_limit", "lower_limit",
                      "pre_open_interest", "pre_settlement", "pre_close", "price_tick", "price_decs",
                      "volume_multiple", "underlying_symbol", "strike_price", "ins_class", "instrument_id",
                      "instrument_name", "exchange_id", "expired", "expire_datetime", "delivery_year",
                      "delivery_month", "last_exercise_datetime", "option_class", "exercise_type", "product_id",
                      "margin", "commission"};

// The contract list holds the static instrument fields plus the prior-day limits, settlement, open
// interest and close, with no live prices and no book.
const Keys kContractKeys{"instrument_id", "instrument_name", "exchange_id", "product_id", "price_tick",
                         "volume_multiple", "underlying_symbol", "strike_price", "expired", "expire_datetime",
                         "delivery_year", "delivery_month", "last_exercise_datetime", "upper_limit",
                         "lower_limit", "pre_settlement", "pre_open_interest", "pre_close"};

const Keys kFuturesAccountKeys{"currency", "pre_balance", "balance", "available", "float_profit",
                               "position_profit", "close_profit", "frozen_margin", "margin", "frozen_commission",
                               "commission", "frozen_premium", "premium", "deposit", "withdraw", "risk_ratio",
                               "market_value", "unit_id"};

// Mixes stored fields with members computed from them. Each pos_*_his and pos_*_today member
// repeats the matching volume field.
const Keys kFuturesPositionKeys{"exchange_id", "instrument_id", "pos_long_his", "pos_long_today",
                                "pos_short_his", "pos_short_today", "volume_long_today", "volume_long_his",
                                "volume_long", "volume_long_frozen_today", "volume_long_frozen_his",
                                "volume_long_frozen", "volume_short_today", "volume_short_his", "volume_short",
                                "volume_short_frozen_today", "volume_short_frozen_his", "volume_short_frozen",
                                "open_price_long", "open_price_short", "open_cost_long", "open_cost_short",
                                "position_price_long", "position_price_short", "position_cost_long",
                                "position_cost_short", "float_profit_long", "float_profit_short", "float_profit",
                                "position_profit_long", "position_profit_short", "position_profit",
                                "margin_long", "margin_short", "margin", "market_value_long",
                                "market_value_short", "pos", "pos_long", "pos_short", "last_price", "unit_id"};

const Keys kFuturesOrderKeys{"order_id", "exchange_order_id", "exchange_id", "instrument_id", "direction",
                             "offset", "volume_orign", "volume_left", "limit_price", "price_type",
                             "volume_condition", "time_condition", "insert_date_time", "last_msg", "status",
                             "user_id", "trade_price", "unit_id"};

const Keys kFuturesTradeKeys{"trade_id", "order_id", "exchange_trade_id", "exchange_id", "instrument_id",
                             "direction", "offset", "price", "volume", "trade_date_time", "user_id",
                             "commission"};

const Keys kSecuritiesAccountKeys{"user_id", "currency", "available", "available_his", "buy_frozen_balance",
                                  "buy_frozen_fee", "buy_balance_today", "buy_fee_today", "sell_balance_today",
                                  "sell_fee_today", "deposit", "withdraw", "drawable", "market_value", "asset",
                                  "asset_his", "dividend_balance_today", "cost", "hold_profit",
                                  "float_profit_today", "real_profit_today", "profit_today", "profit_rate_today"};

const Keys kSecuritiesPositionKeys{"user_id", "exchange_id", "instrument_id", "create_date", "volume",
                                   "last_price", "buy_volume_today", "buy_balance_today", "buy_fee_today",
                                   "sell_volume_today", "sell_balance_today", "sell_fee_today",
                                   "shared_volume_today", "devidend_balance_today", "cost", "market_value",
                                   "float_profit_today", "real_profit_today", "profit_today", "profit_rate_today",
                                   "hold_profit", "real_profit_total", "profit_total", "profit_rate_total"};

const Keys kSecuritiesOrderKeys{"user_id", "exchange_id", "instrument_id", "order_id", "volume_orign",
                                "volume_left", "limit_price", "insert_date_time", "status_msg", "direction",
                                "price_type", "status"};

const Keys kSecuritiesTradeKeys{"user_id", "exchange_id", "instrument_id", "trade_id", "order_id",
                                "exchange_trade_id", "price", "volume", "fee", "direction", "trade_date_time"};

class FieldListKeys : public testing::TestWithParam<KeyListCase> {};

TEST_P(FieldListKeys, WritesEveryMemberOnceInListOrder) {
  EXPECT_EQ(KeysOf(GetParam().write()), GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    EveryList, FieldListKeys,
    testing::Values(
        KeyListCase{"quote", [] { return LxKit2::QuoteToJson(SampleQuote()); }, kQuoteKeys},
        KeyListCase{"contract", [] { return SaveWith<LxKit2::InstrumentSerializer>(SampleQuote()); },
                    kContractKeys},
        KeyListCase{"futures_account", [] { return LxKit2::RecordToJson(SampleFuturesAccount()); },
                    kFuturesAccountKeys},
        KeyListCase{"futures_position", [] { return LxKit2::RecordToJson(SampleFuturesPosition()); },
                    kFuturesPositionKeys},
        KeyListCase{"futures_order", [] { return LxKit2::RecordToJson(SampleFuturesOrder()); },
                    kFuturesOrderKeys},
        KeyListCase{"futures_trade", [] { return LxKit2::RecordToJson(SampleFuturesTrade()); },
                    kFuturesTradeKeys},
        KeyListCase{"securities_account", [] { return LxKit2::RecordToJson(SampleSecuritiesAccount()); },
                    kSecuritiesAccountKeys},
        KeyListCase{"securities_position", [] { return LxKit2::RecordToJson(SampleSecuritiesPosition()); },
                    kSecuritiesPositionKeys},
        KeyListCase{"securities_order", [] { return LxKit2::RecordToJson(SampleSecuritiesOrder()); },
                    kSecuritiesOrderKeys},
        KeyListCase{"securities_trade", [] { return LxKit2::RecordToJson(SampleSecuritiesTrade()); },
                    kSecuritiesTradeKeys}),
    [](const testing::TestParamInfo<KeyListCase>& info) { return info.param.name; });

// Pins the lengths of the lists themselves, so a key dropped from both the writer and its expected
// list still fails here. The first key is printed to name the failing list.
TEST(FieldListKeys, ListLengthsAreTheDocumentedCounts) {
  const std::vector<std::pair<const Keys*, std::size_t>> lengths{
      {&kQuoteKeys, 55},           {&kContractKeys, 18},          {&kFuturesAccountKeys, 18},
      {&kFuturesPositionKeys, 42}, {&kFuturesOrderKeys, 18},      {&kFuturesTradeKeys, 12},
      {&kSecuritiesAccountKeys, 23}, {&kSecuritiesPositionKeys, 24}, {&kSecuritiesOrderKeys, 12},
      {&kSecuritiesTradeKeys, 11}};
  for (const auto& [keys, count] : lengths) EXPECT_EQ(keys->size(), count) << keys->front();
}

// ---- round trips ---------------------------------------------------------------

struct RoundTripCase {
  std::string name;
  std::function<std::string()> write_sample;
  std::function<std::string()> write_fresh;
  std::function<std::string(const std::string&)> reload;  // into a fresh record, written again
  // Members derived from other fields or from links. They are skipped when sample and fresh values
  // must differ, and dropped when texts are compared after a reload, but the rewritten text must
  // still write them.
  Keys computed;
};

std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) { return out << c.name; }

template <class Mapper, class Record>
RoundTripCase RoundTrip(std::string name, Record sample, Record fresh, Keys computed) {
  return {std::move(name), [sample] { return SaveWith<Mapper>(sample); },
          [fresh] { return SaveWith<Mapper>(fresh); },
          [fresh](const std::string& text) { return SaveWith<Mapper>(LoadInto<Mapper>(text, fresh)); },
          std::move(computed)};
}

using LxKit2::FieldSerializer;
using LxKit2::InstrumentSerializer;

// datetime is listed because the loader ignores it: a reloaded fresh record keeps its own time, so
// the rewritten text differs there. The contract times and underlying_symbol are likewise read but
// not stored.
const Keys kQuoteComputed{"datetime", "underlying_symbol", "expire_datetime", "last_exercise_datetime"};
const Keys kContractComputed{"underlying_symbol", "expire_datetime", "last_exercise_datetime"};
// A fresh position has none of the volumes, prices or instrument link these are computed from.
// After a reload, for example, open_cost_long reads "-" because there is no link.
const Keys kFuturesPositionComputed{"volume_long",        "volume_long_frozen", "volume_short",
                                    "volume_short_frozen", "open_cost_long",     "open_cost_short",
                                    "position_cost_long",  "position_cost_short", "float_profit",
                                    "position_profit",     "margin",             "pos",
                                    "pos_long",            "pos_short"};

class FieldListRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// A round trip proves something only for members whose sample value a fresh
// record does not already hold.
TEST_P(FieldListRoundTrip, SampleDiffersFromFreshRecordInEveryLoadableMember) {
  const rapidjson::Document sample = ParsedObject(GetParam().write_sample());
  const rapidjson::Document fresh = ParsedObject(GetParam().write_fresh());
  for (const auto& member : sample.GetObject()) {
    const std::string key = member.name.GetString();
    if (std::find(GetParam().computed.begin(), GetParam().computed.end(), key) != GetParam().computed.end()) {
      continue;
    }
    const auto fresh_member = fresh.FindMember(key.c_str());
    // Every loadable member written for the sample must also be written for this fresh record. The
    // fresh quote is an option for exactly this reason.
    ASSERT_NE(fresh_member, fresh.MemberEnd()) << key;
    // If the two values were equal, a member that is never loaded would still pass the round trip.
    EXPECT_NE(Compact(member.value), Compact(fresh_member->value)) << key;
  }
}

TEST_P(FieldListRoundTrip, LoadedRecordWritesTheSameText) {
  const std::string written = GetParam().write_sample();
  const std::string rewritten = GetParam().reload(written);
  // Computed members are dropped before the texts are compared. KeysOf then checks that the
  // rewritten text still writes all of them, in the same order.
  EXPECT_EQ(WithoutMembers(rewritten, GetParam().computed), WithoutMembers(written, GetParam().computed));
  EXPECT_EQ(KeysOf(rewritten), KeysOf(written));
}

// futures_trade skips trade_id because it is built from two other members and never loaded.
// securities_account skips currency because it is always written as CNY, so the sample and the
// fresh record agree on it.
INSTANTIATE_TEST_SUITE_P(
    EveryList, FieldListRoundTrip,
    testing::Values(
        RoundTrip<FieldSerializer>("quote", SampleQuote(), FreshOption(), kQuoteComputed),
        RoundTrip<InstrumentSerializer>("contract", SampleQuote(), md::Instrument{}, kContractComputed),
        RoundTrip<FieldSerializer>("futures_account", SampleFuturesAccount(), future::Account{}, {}),
        RoundTrip<FieldSerializer>("futures_position", SampleFuturesPosition(), future::Position{},
                                   kFuturesPositionComputed),
        RoundTrip<FieldSerializer>("futures_order", SampleFuturesOrder(), future::Order{}, {}),
        RoundTrip<FieldSerializer>("futures_trade", SampleFuturesTrade(), future::Trade{}, {"trade_id"}),
        RoundTrip<FieldSerializer>("securities_account", SampleSecuritiesAccount(), security::Account{},
                                   {"currency"}),
        RoundTrip<FieldSerializer>("securities_position", SampleSecuritiesPosition(), security::Position{}, {}),
        RoundTrip<FieldSerializer>("securities_order", SampleSecuritiesOrder(), security::Order{}, {}),
        RoundTrip<FieldSerializer>("securities_trade", SampleSecuritiesTrade(), security::Trade{}, {})),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// ---- computed members -----------------------------------------------------------

struct MemberCase {
  std::string key;
  std::string json;  // expected value as compact JSON
};

std::ostream& operator<<(std::ostream& out, const MemberCase& c) { return out << c.key; }

class QuoteDerivedMembers : public testing::TestWithParam<MemberCase> {};

TEST_P(QuoteDerivedMembers, ComeFromTheRecordAndItsContract) {
  EXPECT_EQ(MemberText(LxKit2::QuoteToJson(SampleQuote()), GetParam().key), GetParam().json);
}

// datetime 1'500'000'000'123'456'789 ns is written to the microsecond, with the last three digits
// dropped, as 10:40, eight hours ahead of the 02:40 UTC it stands for. Contract times become
// seconds: 1'700'000'000'500'000'000 ns gives 1700000000.5.
INSTANTIATE_TEST_SUITE_P(SampleOption, QuoteDerivedMembers,
                         testing::Values(MemberCase{"datetime", "\"2017-07-14 10:40:00.123456\""},
                                         MemberCase{"underlying_symbol", "\"SHFE.cu2412\""},
                                         MemberCase{"expire_datetime", "1700000000.5"},
                                         MemberCase{"last_exercise_datetime", "1699999999.0"},
                                         MemberCase{"ins_class", "\"OPTION\""},
                                         MemberCase{"option_class", "\"PUT\""},
                                         MemberCase{"exercise_type", "\"E\""},
                                         MemberCase{"margin", "3500.5"}, MemberCase{"commission", "1.25"}));

class FuturesPositionComputedMembers : public testing::TestWithParam<MemberCase> {};

TEST_P(FuturesPositionComputedMembers, DeriveFromTheVolumesAndSides) {
  EXPECT_EQ(MemberText(LxKit2::RecordToJson(SampleFuturesPosition()), GetParam().key), GetParam().json);
}

// With the snapshot multiple of 10: volume_long = 2+1 = 3, volume_short = 4+1 = 5, pos = 3−5 = −2,
// open_cost_long = 4000.5×3×10 = 120015.0, position_cost_short = 3989.75×5×10 = 199487.5,
// float_profit = 10.5−2.25 = 8.25, margin = 1000.5+2000.25 = 3000.75.
INSTANTIATE_TEST_SUITE_P(
    SamplePosition, FuturesPositionComputedMembers,
    testing::Values(MemberCase{"volume_long", "3"}, MemberCase{"volume_long_frozen", "3"},
                    MemberCase{"volume_short", "5"}, MemberCase{"volume_short_frozen", "7"},
                    MemberCase{"open_cost_long", "120015.0"}, MemberCase{"open_cost_short", "199512.5"},
                    MemberCase{"position_cost_long", "120030.0"}, MemberCase{"position_cost_short", "199487.5"},
                    MemberCase{"float_profit", "8.25"}, MemberCase{"position_profit", "16.25"},
                    MemberCase{"margin", "3000.75"}, MemberCase{"pos", "-2"}, MemberCase{"pos_long", "3"},
                    MemberCase{"pos_short", "5"}));

TEST(FuturesPositionText, PosMembersCarryTheVolumeFields) {
  const std::string text = LxKit2::RecordToJson(SampleFuturesPosition());
  // Each pos_* member must equal its volume_* field; here pos_long_today is 2 and pos_short_his is
  // 1.
  const std::vector<std::pair<std::string, std::string>> same_field{{"pos_long_his", "volume_long_his"},
                                                                    {"pos_long_today", "volume_long_today"},
                                                                    {"pos_short_his", "volume_short_his"},
                                                                    {"pos_short_today", "volume_short_today"}};
  for (const auto& [pos_key, volume_key] : same_field) {
    EXPECT_EQ(MemberText(text, pos_key), MemberText(text, volume_key)) << pos_key;
  }
  EXPECT_EQ(MemberText(text, "pos_long_today"), "2");
  EXPECT_EQ(MemberText(text, "pos_short_his"), "1");
}

struct PositionLinkCase {
  std::string name;
  std::function<md::InstrumentNodePtr()> link;
  std::vector<std::string> costs;  // the four cost members as compact JSON, in list order
};

std::ostream& operator<<(std::ostream& out, const PositionLinkCase& c) { return out << c.name; }

class FuturesPositionCosts : public testing::TestWithParam<PositionLinkCase> {};

// Only the link changes. With no link, or a node without a current snapshot, each of the four
// costs is written as the text "-" instead of a number.
TEST_P(FuturesPositionCosts, UseTheLinkedInstrumentsCurrentSnapshot) {
  const Keys cost_keys{"open_cost_long", "open_cost_short", "position_cost_long", "position_cost_short"};
  future::Position position = SampleFuturesPosition();
  position.instrument = GetParam().link();
  const std::string text = LxKit2::RecordToJson(position);
  std::vector<std::string> costs;
  for (const std::string& key : cost_keys) costs.push_back(MemberText(text, key));
  EXPECT_EQ(costs, GetParam().costs);
}

const std::vector<std::string> kNoCosts{"\"-\"", "\"-\"", "\"-\"", "\"-\""};

INSTANTIATE_TEST_SUITE_P(
    Links, FuturesPositionCosts,
    testing::Values(PositionLinkCase{"no_link", [] { return md::InstrumentNodePtr{}; }, kNoCosts},
                    PositionLinkCase{"no_current_snapshot", [] { return NodeWith(nullptr); }, kNoCosts},
                    PositionLinkCase{"current_snapshot", [] { return NodeWithSnapshot("SHFE.cu2412", 10.0); },
                                     {"120015.0", "199512.5", "120030.0", "199487.5"}}),
    [](const testing::TestParamInfo<PositionLinkCase>& info) { return info.param.name; });

struct UnderlyingCase {
  std::string name;
  std::function<md::InstrumentNodePtr()> link;
  std::string symbol;
};

std::ostream& operator<<(std::ostream& out, const UnderlyingCase& c) { return out << c.name; }

class UnderlyingSymbol : public testing::TestWithParam<UnderlyingCase> {};

// The contract is copied before its underlying is replaced, so the contract shared with other
// copies of the sample is left alone. The quote list and the contract list must write the same
// symbol, and write it empty when there is no current snapshot.
TEST_P(UnderlyingSymbol, ComesFromTheUnderlyingsCurrentSnapshot) {
  md::Instrument quote = SampleQuote();
  auto contract = std::make_shared<md::InstrumentContract>(quote.Contract());
  contract->underlying = GetParam().link();
  quote.contract = std::move(contract);
  EXPECT_EQ(MemberText(LxKit2::QuoteToJson(quote), "underlying_symbol"), GetParam().symbol);
  EXPECT_EQ(MemberText(SaveWith<InstrumentSerializer>(quote), "underlying_symbol"), GetParam().symbol);
}

INSTANTIATE_TEST_SUITE_P(
    Links, UnderlyingSymbol,
    testing::Values(UnderlyingCase{"no_link", [] { return md::InstrumentNodePtr{}; }, "\"\""},
                    UnderlyingCase{"no_current_snapshot", [] { return NodeWith(nullptr); }, "\"\""},
                    UnderlyingCase{"current_snapshot", [] { return NodeWithSnapshot("DCE.m2501", 10.0); },
                                   "\"DCE.m2501\""}),
    [](const testing::TestParamInfo<UnderlyingCase>& info) { return info.param.name; });

// ---- option rows ------------------------------------------------------------------

struct OptionRowsCase {
  // member_count is 55 minus one for each row left out. Codes 1 and 2 have names in both tables
  // and 0 and 3 do not, so {0,2} gives 54 and {3,3} gives 53.
  std::uint8_t option_class;
  std::uint8_t exercise_type;
  std::size_t member_count;
  bool has_option_class;
  bool has_exercise_type;
};

std::ostream& operator<<(std::ostream& out, const OptionRowsCase& c) {
  return out << int{c.option_class} << "/" << int{c.exercise_type};
}

class QuoteOptionRows : public testing::TestWithParam<OptionRowsCase> {};

TEST_P(QuoteOptionRows, ExistOnlyForNamedCodes) {
  md::Instrument quote = SampleQuote();
  quote.option_class = static_cast<md::OptionClass>(GetParam().option_class);
  auto contract = std::make_shared<md::InstrumentContract>(quote.Contract());
  contract->exercise_type = static_cast<md::ExerciseType>(GetParam().exercise_type);
  quote.contract = std::move(contract);
  const std::string text = LxKit2::QuoteToJson(quote);
  EXPECT_EQ(KeysOf(text).size(), GetParam().member_count);
  EXPECT_EQ(MemberText(text, "option_class") != "absent", GetParam().has_option_class);
  EXPECT_EQ(MemberText(text, "exercise_type") != "absent", GetParam().has_exercise_type);
}

// Code 3 is past both tables' rows, so it behaves like 0: the row is left out rather than written
// with an empty name.
INSTANTIATE_TEST_SUITE_P(Codes, QuoteOptionRows,
                         testing::Values(OptionRowsCase{1, 1, 55, true, true}, OptionRowsCase{2, 2, 55, true, true},
                                         OptionRowsCase{0, 2, 54, false, true},
                                         OptionRowsCase{1, 0, 54, true, false},
                                         OptionRowsCase{0, 0, 53, false, false},
                                         OptionRowsCase{3, 3, 53, false, false}));

TEST(QuoteOptionRows, AreReadOnlyByARecordThatIsAnOption) {
  const std::string text = R"({"option_class":"CALL","exercise_type":"A"})";
  // A default record is not an option, so both members are skipped and its codes stay at their
  // defaults. The sample is a put option, so the same text sets Call and American.
  const md::Instrument no_option = LoadInto<FieldSerializer>(text, md::Instrument{});
  EXPECT_EQ(no_option.option_class, md::OptionClass{});
  EXPECT_EQ(no_option.Contract().exercise_type, md::ExerciseType{});

  const md::Instrument option = LoadInto<FieldSerializer>(text, SampleQuote());
  EXPECT_EQ(option.option_class, md::OptionClass::Call);
  EXPECT_EQ(option.Contract().exercise_type, md::ExerciseType::American);
}

// ---- other edge cases -------------------------------------------------------------

TEST(QuoteText, NanLastPriceIsWrittenAsDashAndReadBackAsNan) {
  md::Instrument quote = SampleQuote();
  // A no-price last price is written as the text "-", and that text loads back as NaN.
  quote.last_price = gxlib::kNoPrice;
  const std::string text = LxKit2::QuoteToJson(quote);
  EXPECT_NE(text.find(R"("last_price":"-")"), std::string::npos) << text;
  EXPECT_TRUE(std::isnan(LoadInto<FieldSerializer>(text, SampleQuote()).last_price));
}

TEST(QuoteText, LoadGivesTheRecordAContractPartOfItsOwnOnlyWhenItChanged) {
  const md::Instrument shared_with = SampleQuote();
  md::Instrument quote = shared_with;

  // These are the values already held, so the quote keeps pointing at the shared contract and no
  // copy is made.
  quote = LoadInto<FieldSerializer>(R"({"delivery_year":2024,"margin":3500.5})", quote);
  EXPECT_EQ(quote.contract, shared_with.contract);

  // The changed delivery_year gives the quote a contract of its own. The new values land there and
  // the underlying link is carried across, while the shared original still holds 2024 and 1.25.
  // "-" loads commission as NaN.
  quote = LoadInto<FieldSerializer>(R"({"delivery_year":2031,"commission":"-"})", quote);
  EXPECT_NE(quote.contract, shared_with.contract);
  EXPECT_EQ(quote.Contract().delivery_year, 2031);
  EXPECT_TRUE(std::isnan(quote.Contract().commission));
  EXPECT_EQ(quote.Contract().underlying, shared_with.Contract().underlying);
  EXPECT_EQ(shared_with.Contract().delivery_year, 2024);
  EXPECT_EQ(shared_with.Contract().commission, 1.25);
}

TEST(QuoteText, ComputedMembersAreReadButNeverStored) {
  // All three are computed members. The load accepts them without error, yet the record keeps its
  // own datetime, expire time and underlying.
  const md::Instrument quote = LoadInto<FieldSerializer>(
      R"({"datetime":"2030-01-01 00:00:00.000000","expire_datetime":5.0,"underlying_symbol":"X.y"})",
      SampleQuote());
  EXPECT_EQ(quote.datetime, SampleQuote().datetime);
  EXPECT_EQ(quote.Contract().expire_datetime, SampleQuote().Contract().expire_datetime);
  EXPECT_EQ(MemberText(LxKit2::QuoteToJson(quote), "underlying_symbol"), "\"SHFE.cu2412\"");
}

TEST(FuturesTradeText, TradeIdJoinsExchangeTradeIdAndOrderId) {
  const std::string text = LxKit2::RecordToJson(SampleFuturesTrade());
  // trade_id joins exchange_trade_id and order_id with '|'. On load it is not split back, so both
  // halves keep the record's values.
  EXPECT_EQ(MemberText(text, "trade_id"), "\"123|45\"");

  const future::Trade loaded = LoadInto<FieldSerializer>(R"({"trade_id":"9|9"})", SampleFuturesTrade());
  EXPECT_EQ(loaded.exchange_trade_id, "123");
  EXPECT_EQ(loaded.order_id, "45");
}

class SecuritiesAccountCurrency : public testing::TestWithParam<std::string> {};

TEST_P(SecuritiesAccountCurrency, IsAlwaysWrittenAsCny) {
  security::Account account = SampleSecuritiesAccount();
  account.currency = GetParam();
  // Whatever the record holds (CNY, HKD or empty), the written currency is CNY.
  EXPECT_EQ(MemberText(LxKit2::RecordToJson(account), "currency"), "\"CNY\"");
}

INSTANTIATE_TEST_SUITE_P(HeldCurrencies, SecuritiesAccountCurrency, testing::Values("CNY", "HKD", ""));

TEST(SecuritiesAccountCurrency, IsNeverStoredOnLoad) {
  FieldSerializer mapper;
  // A currency string is skipped without marking the load incomplete, while user_id from the same
  // text is stored.
  ASSERT_TRUE(mapper.Load(std::string_view{R"({"currency":"USD","user_id":"s9"})"}));
  security::Account account = SampleSecuritiesAccount();
  EXPECT_TRUE(mapper.ToVar(account));
  EXPECT_EQ(account.currency.str(), "HKD");
  EXPECT_EQ(account.user_id.str(), "s9");
  EXPECT_FALSE(mapper.Incomplete());

  // A null currency is skipped as well and ToVar still succeeds, but Incomplete then reports true.
  ASSERT_TRUE(mapper.Load(std::string_view{R"({"currency":null})"}));
  EXPECT_TRUE(mapper.ToVar(account));
  EXPECT_EQ(account.currency.str(), "HKD");
  EXPECT_TRUE(mapper.Incomplete());
}

struct StatusCase {
  std::uint8_t code;
  std::string json;
};

std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << int{c.code}; }

class FuturesOrderStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(FuturesOrderStatus, IsTheNameOfTheCodeOrEmpty) {
  future::Order order = SampleFuturesOrder();
  order.status = static_cast<future::OrderStatus>(GetParam().code);
  EXPECT_EQ(MemberText(LxKit2::RecordToJson(order), "status"), GetParam().json);
}

// Codes with no name, 0 and 9, write the empty string rather than leaving the member out.
INSTANTIATE_TEST_SUITE_P(Codes, FuturesOrderStatus,
                         testing::Values(StatusCase{1, "\"ALIVE\""}, StatusCase{2, "\"FINISHED\""},
                                         StatusCase{0, "\"\""}, StatusCase{9, "\"\""}));

TEST(FuturesOrderStatus, UnknownNameOnLoadLeavesTheCode) {
  // Neither DONE nor the lowercase buy is a name in its table, so both members keep the record's
  // codes and the load goes on.
  const future::Order order = LoadInto<FieldSerializer>(R"({"status":"DONE","direction":"buy"})",
                                                        SampleFuturesOrder());
  EXPECT_EQ(order.status, future::OrderStatus::Finished);
  EXPECT_EQ(order.direction, future::Direction::Sell);
}

TEST(SecuritiesOrderStatus, UnknownNameOnLoadEndsTheLoad) {
  FieldSerializer mapper;
  // For securities orders an unknown status makes ToVar fail. order_id, read before it, is already
  // stored, and the status stays Finished.
  ASSERT_TRUE(mapper.Load(std::string_view{R"({"order_id":"o-1","status":"DONE"})"}));
  security::Order order = SampleSecuritiesOrder();
  EXPECT_FALSE(mapper.ToVar(order));
  EXPECT_EQ(order.order_id, "o-1");
  EXPECT_EQ(order.status, security::kOrderStatusFinished);
}

// ---- contract arrays ----------------------------------------------------------------

TEST(InstrumentsToJsonArray, WritesOneContractObjectPerInstrumentInOrder) {
  // Each array element must be exactly the text InstrumentSerializer writes for that instrument
  // alone, with the same contract keys in the same order.
  md::Instrument second = SampleQuote();
  second.instrument_id = "cu2501";
  const std::string text = LxKit2::InstrumentsToJsonArray({SampleQuote(), second});

  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  ASSERT_TRUE(document.IsArray()) << text;
  ASSERT_EQ(document.Size(), 2u);
  EXPECT_EQ(Compact(document[0]), SaveWith<InstrumentSerializer>(SampleQuote()));
  EXPECT_EQ(KeysOf(Compact(document[1])), kContractKeys);
  EXPECT_STREQ(document[1]["instrument_id"].GetString(), "cu2501");
}

// No instruments give the two-character empty array, not an empty string.
TEST(InstrumentsToJsonArray, NoInstrumentsGiveAnEmptyArray) { EXPECT_EQ(LxKit2::InstrumentsToJsonArray({}), "[]"); }

}  // namespace
