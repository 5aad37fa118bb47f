#pragma once
// Securities records of the record store. The securities counter counts its
// direction, price type and order status from 0 in 32 bits, unlike the
// futures codes, so they stay plain integers with the named values below.
#include <cstdint>
#include <string>
#include <string_view>

#include "gxlib/nstring.h"
#include "gxlib/records/md.h"

namespace gxlib::security {

inline constexpr int32_t kDirectionBuy = 0;
inline constexpr int32_t kDirectionSell = 1;

inline constexpr int32_t kPriceTypeLimit = 0;
inline constexpr int32_t kPriceTypeAny = 1;

inline constexpr int32_t kOrderStatusAlive = 0;
inline constexpr int32_t kOrderStatusFinished = 1;

// See future::LoginContent: trading waits for both flags.
struct LoginContent {
  NString user_key;
  NString user_id;
  NString trading_day;  // "YYYYMMDD"
  bool logged_in = false;
  bool data_ready = false;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  bool IsTradeReady() const { return logged_in && data_ready; }

  static std::string GetKey(const LoginContent& record) { return record.user_key.str(); }
};

struct Order {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  std::string order_id;
  int32_t direction = kDirectionBuy;
  int32_t volume_orign = 0;  // shares ordered
  int32_t price_type = kPriceTypeLimit;
  double limit_price = kNoPrice;  // none for market orders
  int64_t insert_date_time = 0;   // epoch ns
  int32_t status = kOrderStatusAlive;
  int32_t volume_left = 0;
  std::string status_msg;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }

  static std::string MakeKey(std::string_view user_key, std::string_view order_id) {
    return JoinRecordKey({user_key, order_id});
  }
  static std::string GetKey(const Order& record) { return MakeKey(record.user_key, record.order_id); }
};

struct Trade {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  std::string trade_id;  // the counter's own number of the trade
  std::string order_id;  // the order that traded
  std::string exchange_trade_id;
  int32_t direction = kDirectionBuy;
  int32_t volume = 0;  // shares
  double price = kNoPrice;
  double fee = 0.0;
  int64_t trade_date_time = 0;  // epoch ns

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }
  // The amount of money that changed hands, fees aside.
  double balance() const { return price * volume; }

  static std::string MakeKey(std::string_view user_key, std::string_view trade_id) {
    return JoinRecordKey({user_key, trade_id});
  }
  static std::string GetKey(const Trade& record) { return MakeKey(record.user_key, record.trade_id); }
};

// One holding. Fields named "today" cover the running trading day, those
// named "his" the time before it.
struct Position {
  NString user_key;
  NString user_id;
  NString exchange_id;
  NString instrument_id;
  int32_t unit_id = 0;
  std::string create_date;  // "YYYYMMDD" of the first purchase
  int32_t volume_his = 0;
  int32_t volume = 0;
  double last_price = kNoPrice;
  int32_t buy_volume_today = 0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  int32_t sell_volume_today = 0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  int32_t shared_volume_today = 0;  // bonus shares received today
  double devidend_balance_today = 0.0;
  int32_t buy_volume_his = 0;
  double buy_balance_his = 0.0;
  double buy_fee_his = 0.0;
  int32_t sell_volume_his = 0;
  double sell_balance_his = 0.0;
  double sell_fee_his = 0.0;
  double cost_his = 0.0;
  double cost = 0.0;
  double market_value_his = 0.0;
  double market_value = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;
  double hold_profit = 0.0;
  double real_profit_total = 0.0;
  double real_profit_total_his = 0.0;
  double profit_total = 0.0;
  double profit_rate_total = 0.0;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string ExchangeID() const { return exchange_id.str(); }
  std::string InstrumentID() const { return instrument_id.str(); }
  std::string Symbol() const { return JoinSymbol(exchange_id, instrument_id); }

  static std::string MakeKey(std::string_view user_key, std::string_view symbol) {
    return JoinRecordKey({user_key, symbol});
  }
  static std::string GetKey(const Position& record) { return MakeKey(record.user_key, record.Symbol()); }
};

struct Account {
  NString user_key;
  NString user_id;
  NString currency = "CNY";
  int32_t unit_id = 0;
  double available = 0.0;
  double available_his = 0.0;
  double buy_frozen_balance = 0.0;
  double buy_frozen_fee = 0.0;
  double buy_balance_today = 0.0;
  double buy_fee_today = 0.0;
  double sell_balance_today = 0.0;
  double sell_fee_today = 0.0;
  double deposit = 0.0;
  double withdraw = 0.0;
  double drawable = 0.0;
  double market_value = 0.0;
  double asset = 0.0;
  double asset_his = 0.0;
  double dividend_balance_today = 0.0;
  double cost = 0.0;
  double hold_profit = 0.0;
  double float_profit_today = 0.0;
  double real_profit_today = 0.0;
  double profit_today = 0.0;
  double profit_rate_today = 0.0;

  std::string UserKey() const { return user_key.str(); }
  std::string UserID() const { return user_id.str(); }
  std::string Currency() const { return currency.str(); }

  static std::string MakeKey(std::string_view user_key, std::string_view currency) {
    return JoinRecordKey({user_key, currency});
  }
  static std::string GetKey(const Account& record) { return MakeKey(record.user_key, record.currency); }
};

// A bank account bound to the securities account for transfers.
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
  double amount = 0.0;  // positive into the securities account
  int64_t datetime = 0;  // epoch ns
  int32_t error_id = 0;  // 0 for a transfer that went through
  std::string error_msg;

  static std::string GetKey(const TransferLog& record) {
    return JoinRecordKey({record.user_key, std::to_string(record.serial_id)});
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

}  // namespace gxlib::security
