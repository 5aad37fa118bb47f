#pragma once
// Futures records of the record store: logins, funds, positions, orders,
// trades, rates, bank transfers, notices and the option order kinds.
//
// Trading records begin with the user key (the account key of the account
// they belong to) and then the user id, and every record key begins with the
// user key, so the records of several accounts never share a key.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "gxlib/nstring.h"
#include "gxlib/records/md.h"

namespace gxlib::future {

enum class Direction : uint8_t {
  Invalid = 0,
  Buy = 1,
  Sell = 2,
};

enum class Offset : uint8_t {
  Invalid = 0,
  Open = 1,
  Close = 2,
  CloseToday = 3,
  CloseYesterday = 4,
  OpenAndClose = 5,
  CloseAndOpen = 6,
};

enum class PriceType : uint8_t {
  Invalid = 0,
  Limit = 1,
  Best = 2,
  FiveLevel = 3,
  Any = 4,
};

enum class VolumeCondition : uint8_t {
  Invalid = 0,
  Any = 1,
  Min = 2,
  All = 3,
};

enum class TimeCondition : uint8_t {
  Invalid = 0,
  IOC = 1,
  GFS = 2,
  GFD = 3,
  GTD = 4,
  GTC = 5,
  GFA = 6,
};

// Code 0 has no name; a record carrying it has no known status.
enum class OrderStatus : uint8_t {
  Alive = 1,
  Finished = 2,
};

// Whether an option exercise order exercises or gives up the right.
enum class ExecOrderAction : uint8_t {
  Invalid = 0,
  Exercise = 1,
  Abandon = 2,
};

// What the counter does with the position an option exercise leaves.
enum class OptionSelfCloseFlag : uint8_t {
  Invalid = 0,
  CloseSelfOptionPosition = 1,
  ReserveOptionPosition = 2,
  SellCloseSelfFuturePosition = 3,
  ReserveFuturePosition = 4,
};

// Per account: whether the counter session is up and whether the counter has
// sent the account's funds, positions, orders and trades. Trading waits for
// both.
struct LoginContent {
  NString user_key;
  NString user_id;
  NString broker_id;
  NString trading_day;  // "YYYYMMDD"
  bool logged_in = false;
  bool data_ready = false;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  bool IsTradeReady() const { return logged_in && data_ready; }

  static std::string GetKey(const LoginContent& record) { return record.user_key.str(); }
};

// Funds of one account, trading unit and currency. History snapshots load
// into this base alone, so all funds live here.
struct AccountBase {
  NString user_key;
  NString user_id;
  NString investor_id;
  NString currency = "CNY";
  int32_t unit_id = 0;  // trading unit; 0 for the account's book without a unit
  double pre_balance = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double close_profit = 0.0;
  double commission = 0.0;
  double premium = 0.0;
  double position_profit = 0.0;
  double float_profit = 0.0;
  double client_equity = 0.0;
  double balance = 0.0;
  double margin = 0.0;
  double frozen_margin = 0.0;
  double frozen_commission = 0.0;
  double frozen_premium = 0.0;
  double available = 0.0;
  double risk_ratio = 0.0;
  double market_value = 0.0;  // market value of the account's options

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string InvestorID() const { return investor_id.str(); }
  std::string Currency() const { return currency.str(); }
  double CloseProfit() const { return close_profit; }

  static std::string MakeKey(std::string_view user_key, int32_t unit_id, std::string_view currency) {
    return JoinRecordKey({user_key, std::to_string(unit_id), currency});
  }
  static std::string GetKey(const AccountBase& record) {
    return MakeKey(record.user_key, record.unit_id, record.currency);
  }
};

struct Account : AccountBase {};

// Everything the position accessors add up: one account and trading unit on
// one instrument, the long and the short side.
struct PositionBase {
  NString user_key;
  NString user_id;
  NString investor_id;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  md::InstrumentNodePtr instrument;  // empty when the store held no such instrument
  std::string instrument_key;        // the linked node's key; empty without a link

  int32_t volume_long_yd = 0;  // long volume at the start of the trading day
  int32_t volume_long_today = 0;
  int32_t volume_long_his = 0;
  int32_t volume_long_frozen_today = 0;
  int32_t volume_long_frozen_his = 0;
  double float_profit_long = 0.0;
  double position_profit_long = 0.0;
  double close_profit_long = 0.0;
  double margin_long = 0.0;

  int32_t volume_short_yd = 0;
  int32_t volume_short_today = 0;
  int32_t volume_short_his = 0;
  int32_t volume_short_frozen_today = 0;
  int32_t volume_short_frozen_his = 0;
  double float_profit_short = 0.0;
  double position_profit_short = 0.0;
  double close_profit_short = 0.0;
  double margin_short = 0.0;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string InvestorID() const { return investor_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }

  int32_t VolumeLong() const { return volume_long_today + volume_long_his; }
  int32_t VolumeShort() const { return volume_short_today + volume_short_his; }
  int32_t VolumeNet() const { return VolumeLong() - VolumeShort(); }
  int32_t VolumeLongFrozen() const { return volume_long_frozen_today + volume_long_frozen_his; }
  int32_t VolumeShortFrozen() const { return volume_short_frozen_today + volume_short_frozen_his; }
  double FloatProfit() const { return float_profit_long + float_profit_short; }
  double PositionProfit() const { return position_profit_long + position_profit_short; }
  double CloseProfit() const { return close_profit_long + close_profit_short; }
  double Margin() const { return margin_long + margin_short; }

  static std::string MakeKey(std::string_view user_key, int32_t unit_id, std::string_view symbol) {
    return JoinRecordKey({user_key, std::to_string(unit_id), symbol});
  }
  static std::string GetKey(const PositionBase& record) {
    return MakeKey(record.user_key, record.unit_id, record.Symbol());
  }
};

struct Position : PositionBase {
  double open_price_long = 0.0;
  double position_price_long = 0.0;  // against the previous settlement price
  double market_value_long = 0.0;    // option buyer's side
  double open_price_short = 0.0;
  double position_price_short = 0.0;
  double market_value_short = 0.0;  // option writer's side
  double last_price = 0.0;
};

// What every kind of order shares: its identity, its volumes and its status.
struct OrderBase {
  NString user_key;
  NString user_id;
  NString investor_id;
  NString exchange_id;
  NString instrument_id;
  std::string order_id;
  int32_t unit_id = 0;
  md::InstrumentNodePtr instrument;
  int32_t volume_orign = 0;  // volume ordered
  int32_t volume_left = 0;   // volume not yet traded
  // Volume of the trade records the engine holds for this order. An order
  // whose fills are not all matched by trade records is not trade-ready yet.
  int32_t trade_volume_received = 0;
  OrderStatus status = OrderStatus::Alive;
  std::string exchange_order_id;  // empty until the exchange accepted the order
  int64_t insert_date_time = 0;   // epoch ns
  std::string last_msg;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string InvestorID() const { return investor_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }
  int32_t VolumeTraded() const { return volume_orign - volume_left; }
  bool IsTradeReady() const { return trade_volume_received >= VolumeTraded(); }

  static std::string MakeKey(std::string_view user_key, std::string_view order_id) {
    return JoinRecordKey({user_key, order_id});
  }
  static std::string GetKey(const OrderBase& record) { return MakeKey(record.user_key, record.order_id); }
};

struct Order : OrderBase {
  Direction direction = Direction::Invalid;
  Offset offset = Offset::Invalid;
  PriceType price_type = PriceType::Invalid;
  double limit_price = kNoPrice;  // none for market orders
  VolumeCondition volume_condition = VolumeCondition::Invalid;
  TimeCondition time_condition = TimeCondition::Invalid;
  double trade_price = kNoPrice;  // average fill price; none before a fill
};

struct TradeBase {
  NString user_key;
  NString user_id;
  NString investor_id;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  md::InstrumentNodePtr instrument;
  std::string exchange_trade_id;
  std::string order_id;           // the order that traded
  std::string exchange_order_id;  // the exchange's number of that order

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string InvestorID() const { return investor_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }

  static std::string MakeKey(std::string_view user_key, std::string_view exchange_trade_id) {
    return JoinRecordKey({user_key, exchange_trade_id});
  }
  static std::string GetKey(const TradeBase& record) {
    return MakeKey(record.user_key, record.exchange_trade_id);
  }
};

struct Trade : TradeBase {
  int32_t seqno = 0;  // the counter's running number of the trade
  Direction direction = Direction::Invalid;
  Offset offset = Offset::Invalid;
  // Set once the counter reported the trade for good; trades loaded from
  // backtest history always are.
  bool confirmed = false;
  int32_t volume = 0;
  double price = kNoPrice;
  int64_t trade_date_time = 0;  // epoch ns
  double commission = 0.0;
};

// Margin and commission rates of one account on one instrument.
struct RateBase {
  NString user_key;
  NString exchange_id;
  NString instrument_id;

  std::string UserKey() const { return user_key.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }

  static std::string MakeKey(std::string_view user_key, std::string_view instrument_id) {
    return JoinRecordKey({user_key, instrument_id});
  }
  static std::string GetKey(const RateBase& record) { return MakeKey(record.user_key, record.instrument_id); }
};

struct Rate : RateBase {
  double long_margin_ratio_by_money = kNoPrice;
  double long_margin_ratio_by_volume = kNoPrice;
  double short_margin_ratio_by_money = kNoPrice;
  double short_margin_ratio_by_volume = kNoPrice;
  double open_commission_ratio_by_money = kNoPrice;
  double open_commission_ratio_by_volume = kNoPrice;
  double close_commission_ratio_by_money = kNoPrice;
  double close_commission_ratio_by_volume = kNoPrice;
  double close_today_commission_ratio_by_money = kNoPrice;
  double close_today_commission_ratio_by_volume = kNoPrice;

  // The rates the strategy asks for: margin as a share of the contract value.
  double LongMarginRate() const { return long_margin_ratio_by_money; }
  double ShortMarginRate() const { return short_margin_ratio_by_money; }
};

// A bank account bound to the futures account for transfers.
struct Bank {
  NString user_key;
  NString bank_id;
  std::string bank_name;

  static std::string GetKey(const Bank& record) { return JoinRecordKey({record.user_key, record.bank_id}); }
};

struct TransferLog {
  NString user_key;
  int64_t serial_id = 0;  // the counter's running number of the transfer
  NString bank_id;
  NString currency = "CNY";
  double amount = 0.0;  // positive into the futures account
  int64_t datetime = 0;  // epoch ns
  int32_t error_id = 0;  // 0 for a transfer that went through
  std::string error_msg;

  static std::string GetKey(const TransferLog& record) {
    return JoinRecordKey({record.user_key, std::to_string(record.serial_id)});
  }
};

struct BankBalance {
  NString user_key;
  NString bank_id;
  NString currency = "CNY";
  double balance = 0.0;
  double fetch_amount = 0.0;  // what may be transferred out today

  static std::string GetKey(const BankBalance& record) {
    return JoinRecordKey({record.user_key, record.bank_id, record.currency});
  }
};

// A message of the counter or the engine to the account's user.
struct Notice {
  static constexpr uint8_t kLevelInfo = 1;
  static constexpr uint8_t kLevelWarning = 2;
  static constexpr uint8_t kLevelError = 3;

  NString user_key;
  int64_t notice_id = 0;  // running number per account
  uint8_t level = kLevelInfo;
  int32_t code = 0;
  std::string content;
  int64_t datetime = 0;  // epoch ns

  std::string UserKey() const { return user_key.str(); }

  static std::string GetKey(const Notice& record) {
    return JoinRecordKey({record.user_key, std::to_string(record.notice_id)});
  }
};

// Exercise or abandonment of an option position.
struct ExecOrder : OrderBase {
  ExecOrderAction action = ExecOrderAction::Invalid;
  Offset offset = Offset::Invalid;
  bool keep_future_position = false;  // keep the future an exercise delivers
};

// How the counter treats the positions that an option exercise leaves, per
// account and option.
struct OptionSelfClose {
  NString user_key;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  OptionSelfCloseFlag flag = OptionSelfCloseFlag::Invalid;
  OrderStatus status = OrderStatus::Alive;
  std::string last_msg;

  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }

  static std::string GetKey(const OptionSelfClose& record) {
    return JoinRecordKey({record.user_key, std::to_string(record.unit_id), record.Symbol()});
  }
};

// A market maker's two-sided quote: one order on each side under one id.
struct Quote : OrderBase {
  double bid_price = kNoPrice;
  int32_t bid_volume = 0;
  Offset bid_offset = Offset::Invalid;
  std::string bid_order_id;
  double ask_price = kNoPrice;
  int32_t ask_volume = 0;
  Offset ask_offset = Offset::Invalid;
  std::string ask_order_id;
};

// A position the account combined from two legs for a margin discount.
struct CusCombinePosition {
  NString user_key;
  NString exchange_id;
  NString combine_id;  // the exchange's combination instrument
  int32_t unit_id = 0;
  Direction direction = Direction::Invalid;
  int32_t volume = 0;
  int32_t volume_frozen = 0;
  NString leg1_symbol;
  NString leg2_symbol;
  double margin = 0.0;

  std::string Symbol() const { return JoinSymbol(exchange_id, combine_id); }

  static std::string GetKey(const CusCombinePosition& record) {
    return JoinRecordKey({record.user_key, std::to_string(record.unit_id), record.Symbol()});
  }
};

}  // namespace gxlib::future
