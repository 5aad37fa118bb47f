#pragma once
// Futures account commands. The enumerated codes are plain bytes with the
// values of the futures record code tables (Direction, Offset, PriceType,
// VolumeCondition, TimeCondition); 0 is INVALID in every one of them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gxlib/commands/user_command.h"

namespace gxlib::future {

// Trading back ends a futures login can name.
namespace backend {
inline constexpr uint8_t kCtp = 1;
inline constexpr uint8_t kCtpMini = 2;
inline constexpr uint8_t kJees = 4;
inline constexpr uint8_t kRohon = 5;
inline constexpr uint8_t kYida = 15;
inline constexpr uint8_t kGateway = 16;  // relay gateway and the simulated futures service
inline constexpr uint8_t kLocalSimulator = 17;
}  // namespace backend

class ReqLogin : public NumberedCommand<1> {
 public:
  using NumberedCommand::NumberedCommand;

  uint8_t backend = 0;  // one of future::backend; 0 names none
  std::string user_name;
  std::string password;
  std::string broker_id;                // direct counters
  std::vector<std::string> front_list;  // direct counters' front addresses
  std::string product_info;             // sent to a direct counter
  std::string app_id;
  std::string auth_code;
  std::string terminal_product_info;  // sent through the gateway
  std::string client_mac;
  std::string front_url;    // gateway address
  std::string broker_name;  // broker text of a gateway login
};

class InsertOrder : public NumberedCommand<3> {
 public:
  using NumberedCommand::NumberedCommand;

  std::string order_id;  // assigned by the engine when it takes the order
  std::string exchange_id;
  std::string instrument_id;
  uint8_t direction = 0;
  uint8_t offset = 0;
  int32_t volume = 0;
  uint8_t price_type = 0;
  // A market order carries no price.
  double limit_price = std::numeric_limits<double>::quiet_NaN();
  uint8_t volume_condition = 0;
  uint8_t time_condition = 0;
  uint8_t order_flag = 0;
  int32_t trading_unit = 0;  // 0: the account's book without a unit
};

class CancelOrder : public NumberedCommand<4> {
 public:
  using NumberedCommand::NumberedCommand;

  std::string order_id;
};

class TransferMoney : public NumberedCommand<11> {
 public:
  static constexpr uint8_t kOut = 0;  // withdraw from the account
  static constexpr uint8_t kIn = 1;   // deposit into the account

  using NumberedCommand::NumberedCommand;

  double amount = 0.0;
  uint8_t direction = kOut;
};

class QueryMarginRate : public NumberedCommand<13> {
 public:
  using NumberedCommand::NumberedCommand;

  std::string exchange_id;
  std::string instrument_id;
};

class SetMarginRate : public NumberedCommand<30> {
 public:
  using NumberedCommand::NumberedCommand;

  std::string symbol;  // full symbol, "EXCHANGE.INSTRUMENT"
  // Per contract unit; NaN, like in the rate record, means not set.
  double margin = std::numeric_limits<double>::quiet_NaN();
};

class SetCommissionRate : public NumberedCommand<31> {
 public:
  static constexpr std::size_t kOpen = 0;
  static constexpr std::size_t kClose = 1;
  static constexpr std::size_t kCloseToday = 2;

  using NumberedCommand::NumberedCommand;

  std::string symbol;  // full symbol, "EXCHANGE.INSTRUMENT"
  // Per contract unit, indexed by kOpen, kClose, kCloseToday. Entries left
  // NaN are not set, so one command can change a single commission and keep
  // the others.
  std::array<double, 3> rates{std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::quiet_NaN()};
};

}  // namespace gxlib::future
