#pragma once
// Securities account commands. Unlike the futures commands their codes are
// 0-based 32-bit values: direction 0 BUY, 1 SELL; price type 0 LIMIT, 1 ANY.
#include <cstdint>
#include <limits>
#include <string>

#include "gxlib/commands/user_command.h"

namespace gxlib::security {

namespace backend {
inline constexpr int32_t kSimulatedService = 1;
}  // namespace backend

class ReqLogin : public NumberedCommand<10001> {
 public:
  using NumberedCommand::NumberedCommand;

  int32_t backend = 0;  // one of security::backend; 0 names none
  std::string user_name;
  std::string password;
  std::string front_url;
  std::string broker_name;
};

class InsertOrder : public NumberedCommand<10002> {
 public:
  static constexpr int32_t kDirectionBuy = 0;
  static constexpr int32_t kDirectionSell = 1;
  static constexpr int32_t kPriceTypeLimit = 0;
  static constexpr int32_t kPriceTypeAny = 1;

  using NumberedCommand::NumberedCommand;

  std::string order_id;  // assigned by the engine when it takes the order
  std::string exchange_id;
  std::string instrument_id;
  int32_t direction = kDirectionBuy;
  int32_t price_type = kPriceTypeLimit;
  int32_t volume = 0;
  // A market order carries no price.
  double limit_price = std::numeric_limits<double>::quiet_NaN();
};

class CancelOrder : public NumberedCommand<10003> {
 public:
  using NumberedCommand::NumberedCommand;

  std::string order_id;
};

}  // namespace gxlib::security
