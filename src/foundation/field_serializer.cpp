/*
 * Maps each engine record type to its named JSON fields through one FieldSerializer::DefineStruct
 * overload per futures or securities record. Stored fields go through Process, values derived from
 * the record through ProcessComputed, and enumeration codes through the helpers that take a code
 * table. The quote overload reads its contract fields from a local copy. When SaveMode() is false,
 * it puts any changed contract values back into the record after all rows. QuoteToJson hands a
 * quote to RecordToJson.
 */
#include "foundation/field_serializer.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <utility>

#include "foundation/utilities.h"

namespace LxKit2 {

namespace md = gxlib::md;
namespace future = gxlib::future;
namespace security = gxlib::security;

namespace field_rows {

// Gives the empty text when the contract names no underlying or the underlying's node has no
// current record yet.
std::string UnderlyingSymbolOf(const md::Instrument& instrument) {
  const md::InstrumentNodePtr& underlying = instrument.Contract().underlying;
  if (!underlying || !underlying->current) return {};
  return underlying->current->Symbol();
}

// The conversion divides as a double, so 1,500,000,000 ns gives 1.5 s and 0 gives 0.
double EpochNanoToSeconds(std::int64_t epoch_nano) { return static_cast<double>(epoch_nano) / 1e9; }

// Copies the five contract fields a load may change, so the rows work on this copy instead of the
// record's contract.
LoadableContractFields::LoadableContractFields(const md::InstrumentContract& contract)
    : delivery_year(contract.delivery_year),
      delivery_month(contract.delivery_month),
      exercise_type(contract.exercise_type),
      margin(contract.margin),
      commission(contract.commission) {}

namespace {

// NaN stands for "no value", so two NaNs hold the same value.
bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

// A new contract is made only when some field differs, so an unchanged walk leaves
// instrument.contract as it was. SameValue treats two NaNs as equal, so a NaN margin or commission
// alone never counts as a change.
void LoadableContractFields::StoreChangesInto(md::Instrument& instrument) const {
  const md::InstrumentContract& held = instrument.Contract();
  const bool unchanged = delivery_year == held.delivery_year && delivery_month == held.delivery_month &&
                         exercise_type == held.exercise_type && SameValue(margin, held.margin) &&
                         SameValue(commission, held.commission);
  if (unchanged) return;
  // The held contract is reached only through a const reference, so the edits go into a copy that
  // then replaces instrument.contract.
  auto edited = std::make_shared<md::InstrumentContract>(held);
  edited->delivery_year = delivery_year;
  edited->delivery_month = delivery_month;
  edited->exercise_type = exercise_type;
  edited->margin = margin;
  edited->commission = commission;
  instrument.contract = std::move(edited);
}

}  // namespace field_rows

namespace {

using field_rows::ProcessCode;
using field_rows::ProcessComputed;
using field_rows::ProcessNamedCodeOnly;

// Holds the JSON keys of one order-book level. The keys count from 1 while the record's arrays
// count from 0.
struct BookLevelKeys {
  std::string_view ask_price;
  std::string_view ask_volume;
  std::string_view bid_price;
  std::string_view bid_volume;
};

// There is one row per level, and the rows must match kBookDepth. Extra rows do not compile, and
// missing rows would be empty string_views.
constexpr std::array<BookLevelKeys, md::Instrument::kBookDepth> kBookLevelKeys{{
    {"ask_price1", "ask_volume1", "bid_price1", "bid_volume1"},
    {"ask_price2", "ask_volume2", "bid_price2", "bid_volume2"},
    {"ask_price3", "ask_volume3", "bid_price3", "bid_volume3"},
    {"ask_price4", "ask_volume4", "bid_price4", "bid_volume4"},
    {"ask_price5", "ask_volume5", "bid_price5", "bid_volume5"},
}};

// Positions whose instrument is unknown to the store, or not yet in a
// committed round, have no cost: NaN keeps that visible instead of a 0.
double VolumeMultipleOfLinkedInstrument(const future::PositionBase& position) {
  if (!position.instrument || !position.instrument->current) return std::numeric_limits<double>::quiet_NaN();
  return position.instrument->current->VolumeMultiple();
}

// The volume is converted to double before multiplying, so large volumes cannot overflow an
// integer. A NaN price or multiple makes the cost NaN. For example, 3 lots at 3500.0 with multiple
// 10 give 105000.0.
double CostOf(std::int32_t volume, double price, double volume_multiple) {
  return (static_cast<double>(volume) * price) * volume_multiple;
}

// The securities counter has no other currency.
constexpr std::string_view kSecuritiesCurrency = "CNY";

}  // namespace

// The quote rows run in this order: time, five book levels, market prices and volumes, static
// instrument data, then the contract fields, which go through contract_fields.
void FieldSerializer::DefineStruct(md::Instrument& quote) {
  // Taken before any row runs: a load may replace the record's contract part.
  const md::InstrumentContract& contract = quote.Contract();
  // Every contract row below reads this copy, never the contract itself, so a change reaches the
  // record only through StoreChangesInto.
  field_rows::LoadableContractFields contract_fields(contract);
  const std::string underlying_symbol = field_rows::UnderlyingSymbolOf(quote);
  // Contract times are epoch nanoseconds, and the rows carry them as seconds in a double.
  const double expire_seconds = field_rows::EpochNanoToSeconds(contract.expire_datetime);
  const double last_exercise_seconds = field_rows::EpochNanoToSeconds(contract.last_exercise_datetime);

  // The row carries FormatEpochNanoDateTime's text of the nanosecond time, not the integer itself.
  ProcessComputed(*this, FormatEpochNanoDateTime(quote.datetime), "datetime");
  // Index level maps to the key suffix level + 1, so level 0 gives ask_price1 and bid_volume1.
  for (std::size_t level = 0; level < kBookLevelKeys.size(); ++level) {
    const BookLevelKeys& keys = kBookLevelKeys[level];
    Process(quote.ask_price[level], keys.ask_price);
    Process(quote.ask_volume[level], keys.ask_volume);
    Process(quote.bid_price[level], keys.bid_price);
    Process(quote.bid_volume[level], keys.bid_volume);
  }
  Process(quote.last_price, "last_price");
  Process(quote.highest, "highest");
  Process(quote.lowest, "lowest");
  Process(quote.open, "open");
  Process(quote.close, "close");
  Process(quote.average, "average");
  Process(quote.volume, "volume");
  Process(quote.amount, "amount");
  Process(quote.open_interest, "open_interest");
  Process(quote.settlement, "settlement");
  Process(quote.upper_limit, "upper_limit");
  Process(quote.lower_limit, "lower_limit");
  Process(quote.pre_open_interest, "pre_open_interest");
  Process(quote.pre_settlement, "pre_settlement");
  Process(quote.pre_close, "pre_close");
  Process(quote.price_tick, "price_tick");
  Process(quote.price_decs, "price_decs");
  Process(quote.volume_multiple, "volume_multiple");
  ProcessComputed(*this, underlying_symbol, "underlying_symbol");
  Process(quote.strike_price, "strike_price");
  // The record holds an 8-bit code and the row its text from the JSON copy of the table, for
  // example FUTURE for code 1.
  ProcessCode(*this, quote.product_class, "ins_class", JsonCopyOfProductClass());
  Process(quote.instrument_id, "instrument_id");
  Process(quote.instrument_name, "instrument_name");
  Process(quote.exchange_id, "exchange_id");
  Process(quote.expired, "expired");
  ProcessComputed(*this, expire_seconds, "expire_datetime");
  // The rows for delivery year, month, exercise type, margin and commission are the ones
  // StoreChangesInto may write back.
  Process(contract_fields.delivery_year, "delivery_year");
  Process(contract_fields.delivery_month, "delivery_month");
  ProcessComputed(*this, last_exercise_seconds, "last_exercise_datetime");
  ProcessNamedCodeOnly(*this, quote.option_class, "option_class", JsonCopyOfOptionClass());
  ProcessNamedCodeOnly(*this, contract_fields.exercise_type, "exercise_type", JsonCopyOfExerciseType());
  Process(quote.product_id, "product_id");
  Process(contract_fields.margin, "margin");
  Process(contract_fields.commission, "commission");

  // The write-back runs only when SaveMode() is false and after every row. The contract is
  // therefore replaced at most once per walk, and only when a value differs.
  if (!SaveMode()) contract_fields.StoreChangesInto(quote);
}

// Every futures account row is a stored field; nothing here is derived.
void FieldSerializer::DefineStruct(future::Account& account) {
  Process(account.currency, "currency");
  Process(account.pre_balance, "pre_balance");
  Process(account.balance, "balance");
  Process(account.available, "available");
  Process(account.float_profit, "float_profit");
  Process(account.position_profit, "position_profit");
  Process(account.close_profit, "close_profit");
  Process(account.frozen_margin, "frozen_margin");
  Process(account.margin, "margin");
  Process(account.frozen_commission, "frozen_commission");
  Process(account.commission, "commission");
  Process(account.frozen_premium, "frozen_premium");
  Process(account.premium, "premium");
  Process(account.deposit, "deposit");
  Process(account.withdraw, "withdraw");
  Process(account.risk_ratio, "risk_ratio");
  Process(account.market_value, "market_value");
  Process(account.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(future::Position& position) {
  // This multiple is taken once for the four cost rows and is NaN when the position's instrument
  // has no current record, so those costs come out NaN.
  const double volume_multiple = VolumeMultipleOfLinkedInstrument(position);

  Process(position.exchange_id, "exchange_id");
  Process(position.instrument_id, "instrument_id");
  // Deliberately the same four fields as the "volume_*" rows below.
  Process(position.volume_long_his, "pos_long_his");
  Process(position.volume_long_today, "pos_long_today");
  Process(position.volume_short_his, "pos_short_his");
  Process(position.volume_short_today, "pos_short_today");
  Process(position.volume_long_today, "volume_long_today");
  Process(position.volume_long_his, "volume_long_his");
  // The computed rows are the position's own totals, written beside the today and his parts they
  // come from.
  ProcessComputed(*this, position.VolumeLong(), "volume_long");
  Process(position.volume_long_frozen_today, "volume_long_frozen_today");
  Process(position.volume_long_frozen_his, "volume_long_frozen_his");
  ProcessComputed(*this, position.VolumeLongFrozen(), "volume_long_frozen");
  Process(position.volume_short_today, "volume_short_today");
  Process(position.volume_short_his, "volume_short_his");
  ProcessComputed(*this, position.VolumeShort(), "volume_short");
  Process(position.volume_short_frozen_today, "volume_short_frozen_today");
  Process(position.volume_short_frozen_his, "volume_short_frozen_his");
  ProcessComputed(*this, position.VolumeShortFrozen(), "volume_short_frozen");
  Process(position.open_price_long, "open_price_long");
  Process(position.open_price_short, "open_price_short");
  // Each cost row is the long or short total volume × the single price × the multiple. For
  // example, 2 long lots opened at 4000 with multiple 10 give 80000.
  ProcessComputed(*this, CostOf(position.VolumeLong(), position.open_price_long, volume_multiple),
                  "open_cost_long");
  ProcessComputed(*this, CostOf(position.VolumeShort(), position.open_price_short, volume_multiple),
                  "open_cost_short");
  Process(position.position_price_long, "position_price_long");
  Process(position.position_price_short, "position_price_short");
  ProcessComputed(*this, CostOf(position.VolumeLong(), position.position_price_long, volume_multiple),
                  "position_cost_long");
  ProcessComputed(*this, CostOf(position.VolumeShort(), position.position_price_short, volume_multiple),
                  "position_cost_short");
  Process(position.float_profit_long, "float_profit_long");
  Process(position.float_profit_short, "float_profit_short");
  ProcessComputed(*this, position.FloatProfit(), "float_profit");
  Process(position.position_profit_long, "position_profit_long");
  Process(position.position_profit_short, "position_profit_short");
  ProcessComputed(*this, position.PositionProfit(), "position_profit");
  Process(position.margin_long, "margin_long");
  Process(position.margin_short, "margin_short");
  ProcessComputed(*this, position.Margin(), "margin");
  Process(position.market_value_long, "market_value_long");
  Process(position.market_value_short, "market_value_short");
  // Here pos_long and pos_short repeat the volume_long and volume_short values under second keys,
  // as the pos_*_his rows do above. The pos row alone carries VolumeNet.
  ProcessComputed(*this, position.VolumeNet(), "pos");
  ProcessComputed(*this, position.VolumeLong(), "pos_long");
  ProcessComputed(*this, position.VolumeShort(), "pos_short");
  Process(position.last_price, "last_price");
  Process(position.unit_id, "unit_id");
}

// Direction, offset, price type, both conditions and status are written as texts through the JSON
// table copies.
void FieldSerializer::DefineStruct(future::Order& order) {
  Process(order.order_id, "order_id");
  Process(order.exchange_order_id, "exchange_order_id");
  Process(order.exchange_id, "exchange_id");
  Process(order.instrument_id, "instrument_id");
  ProcessCode(*this, order.direction, "direction", JsonCopyOfDirection());
  ProcessCode(*this, order.offset, "offset", JsonCopyOfOffset());
  Process(order.volume_orign, "volume_orign");
  Process(order.volume_left, "volume_left");
  Process(order.limit_price, "limit_price");
  ProcessCode(*this, order.price_type, "price_type", JsonCopyOfPriceType());
  ProcessCode(*this, order.volume_condition, "volume_condition", JsonCopyOfVolumeCondition());
  ProcessCode(*this, order.time_condition, "time_condition", JsonCopyOfTimeCondition());
  Process(order.insert_date_time, "insert_date_time");
  Process(order.last_msg, "last_msg");
  ProcessCode(*this, order.status, "status", JsonCopyOfOrderStatus());
  Process(order.user_id, "user_id");
  Process(order.trade_price, "trade_price");
  Process(order.unit_id, "unit_id");
}

void FieldSerializer::DefineStruct(future::Trade& trade) {
  // The ID joins the exchange trade ID, "|" and the order ID; for example, "123" and "A7" give
  // "123|A7". Trades of different orders with the same exchange trade ID therefore get different
  // IDs.
  ProcessComputed(*this, trade.exchange_trade_id + "|" + trade.order_id, "trade_id");
  Process(trade.order_id, "order_id");
  Process(trade.exchange_trade_id, "exchange_trade_id");
  Process(trade.exchange_id, "exchange_id");
  Process(trade.instrument_id, "instrument_id");
  ProcessCode(*this, trade.direction, "direction", JsonCopyOfDirection());
  ProcessCode(*this, trade.offset, "offset", JsonCopyOfOffset());
  Process(trade.price, "price");
  Process(trade.volume, "volume");
  Process(trade.trade_date_time, "trade_date_time");
  Process(trade.user_id, "user_id");
  Process(trade.commission, "commission");
}

// The securities account rows are stored fields except currency, which is the same constant text
// for every account.
void FieldSerializer::DefineStruct(security::Account& account) {
  Process(account.user_id, "user_id");
  // No record field backs this row, so ProcessComputed is given a std::string made from the
  // constant.
  ProcessComputed(*this, std::string(kSecuritiesCurrency), "currency");
  Process(account.available, "available");
  Process(account.available_his, "available_his");
  Process(account.buy_frozen_balance, "buy_frozen_balance");
  Process(account.buy_frozen_fee, "buy_frozen_fee");
  Process(account.buy_balance_today, "buy_balance_today");
  Process(account.buy_fee_today, "buy_fee_today");
  Process(account.sell_balance_today, "sell_balance_today");
  Process(account.sell_fee_today, "sell_fee_today");
  Process(account.deposit, "deposit");
  Process(account.withdraw, "withdraw");
  Process(account.drawable, "drawable");
  Process(account.market_value, "market_value");
  Process(account.asset, "asset");
  Process(account.asset_his, "asset_his");
  Process(account.dividend_balance_today, "dividend_balance_today");
  Process(account.cost, "cost");
  Process(account.hold_profit, "hold_profit");
  Process(account.float_profit_today, "float_profit_today");
  Process(account.real_profit_today, "real_profit_today");
  Process(account.profit_today, "profit_today");
  Process(account.profit_rate_today, "profit_rate_today");
}

void FieldSerializer::DefineStruct(security::Position& position) {
  Process(position.user_id, "user_id");
  Process(position.exchange_id, "exchange_id");
  Process(position.instrument_id, "instrument_id");
  Process(position.create_date, "create_date");
  Process(position.volume, "volume");
  Process(position.last_price, "last_price");
  Process(position.buy_volume_today, "buy_volume_today");
  Process(position.buy_balance_today, "buy_balance_today");
  Process(position.buy_fee_today, "buy_fee_today");
  Process(position.sell_volume_today, "sell_volume_today");
  Process(position.sell_balance_today, "sell_balance_today");
  Process(position.sell_fee_today, "sell_fee_today");
  Process(position.shared_volume_today, "shared_volume_today");
  Process(position.devidend_balance_today, "devidend_balance_today");
  Process(position.cost, "cost");
  Process(position.market_value, "market_value");
  Process(position.float_profit_today, "float_profit_today");
  Process(position.real_profit_today, "real_profit_today");
  Process(position.profit_today, "profit_today");
  Process(position.profit_rate_today, "profit_rate_today");
  Process(position.hold_profit, "hold_profit");
  Process(position.real_profit_total, "real_profit_total");
  Process(position.profit_total, "profit_total");
  Process(position.profit_rate_total, "profit_rate_total");
}

void FieldSerializer::DefineStruct(security::Order& order) {
  Process(order.user_id, "user_id");
  Process(order.exchange_id, "exchange_id");
  Process(order.instrument_id, "instrument_id");
  Process(order.order_id, "order_id");
  Process(order.volume_orign, "volume_orign");
  Process(order.volume_left, "volume_left");
  Process(order.limit_price, "limit_price");
  Process(order.insert_date_time, "insert_date_time");
  Process(order.status_msg, "status_msg");
  // Securities codes are 32-bit and count from 0, so they go through ProcessEnum with a table
  // built for this call instead of the JSON copies.
  ProcessEnum(order.direction, "direction", SecurityDirection());
  ProcessEnum(order.price_type, "price_type", SecurityPriceType());
  ProcessEnum(order.status, "status", SecurityOrderStatus());
}

// The securities trade_id is a stored field, unlike the futures trade's joined one, and only its
// direction is an enumeration.
void FieldSerializer::DefineStruct(security::Trade& trade) {
  Process(trade.user_id, "user_id");
  Process(trade.exchange_id, "exchange_id");
  Process(trade.instrument_id, "instrument_id");
  Process(trade.trade_id, "trade_id");
  Process(trade.order_id, "order_id");
  Process(trade.exchange_trade_id, "exchange_trade_id");
  Process(trade.price, "price");
  Process(trade.volume, "volume");
  Process(trade.fee, "fee");
  ProcessEnum(trade.direction, "direction", SecurityDirection());
  Process(trade.trade_date_time, "trade_date_time");
}

// A quote gets the same DefineStruct rows as any other record, and QuoteToJson returns the text
// RecordToJson makes of it.
std::string QuoteToJson(const md::Instrument& quote) { return RecordToJson(quote); }

}  // namespace LxKit2
