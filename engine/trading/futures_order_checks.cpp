/*
 * Validates an insert command one field at a time and returns the text of the first check that
 * fails. When every check passes, it converts the command into the OrderTerms that matching uses.
 * CloseSourceOf picks which lot groups a closing order may draw from, based on the exchange.
 */
#include "futures_order_checks.h"

#include <cmath>
#include <set>

namespace gxlib::futures_counter {
namespace {

using future::Direction;
using future::Offset;
using future::PriceType;
using future::TimeCondition;
using future::VolumeCondition;

// A linear scan of a short list, where an empty list accepts nothing.
bool IsOneOf(uint8_t code, std::initializer_list<uint8_t> codes) {
  for (uint8_t accepted : codes) {
    if (code == accepted) return true;
  }
  return false;
}

template <class Enum>
uint8_t Code(Enum value) {
  return static_cast<uint8_t>(value);
}

}  // namespace

// The checks run in a fixed order, so a command with several faults gets only the first failing
// check's text.
std::variant<OrderTerms, std::string> CheckInsertTerms(const future::InsertOrder& command) {
  if (command.trading_unit < 0 || command.trading_unit > 99) {
    return std::string("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  if (command.volume < 1) {
    return "下单数量 " + std::to_string(command.volume) + " 错误, 请检查 volume 是否填写正确.";
  }
  if (!IsOneOf(command.direction, {Code(Direction::Buy), Code(Direction::Sell)})) {
    return std::string("下单方向错误, 仅支持 BUY 或 SELL.");
  }
  if (!IsOneOf(command.offset,
               {Code(Offset::Open), Code(Offset::Close), Code(Offset::CloseToday), Code(Offset::CloseYesterday)})) {
    return std::string("开平标志错误, 仅支持 OPEN, CLOSE, CLOSETODAY 或 CLOSEYESTERDAY.");
  }
  if (!IsOneOf(command.price_type,
               {Code(PriceType::Limit), Code(PriceType::Any), Code(PriceType::Best), Code(PriceType::FiveLevel)})) {
    return std::string("价格类型错误, 仅支持 LIMIT, ANY, BEST 或 FIVELEVEL.");
  }
  if (!IsOneOf(command.volume_condition,
               {Code(VolumeCondition::Any), Code(VolumeCondition::Min), Code(VolumeCondition::All)})) {
    return std::string("数量条件错误, 仅支持 ANY, MIN 或 ALL.");
  }
  // Accepts every code other than Invalid up to and including GFA. This relies on the accepted
  // codes lying between those two values.
  if (command.time_condition == Code(TimeCondition::Invalid) || command.time_condition > Code(TimeCondition::GFA)) {
    return std::string("时间条件错误, 仅支持 IOC, GFS, GFD, GTD, GTC 或 GFA.");
  }
  // Any price type other than LIMIT counts as market. A market order's limit price is neither
  // checked nor kept, and becomes kNoPrice.
  const bool market = command.price_type != Code(PriceType::Limit);
  if (!market && !std::isfinite(command.limit_price)) {
    return std::string("合约价格非法, 请检查价格是否填写正确.");
  }
  OrderTerms terms;
  terms.direction = static_cast<Direction>(command.direction);
  terms.market = market;
  terms.limit_price = market ? kNoPrice : command.limit_price;
  // MIN passes the check but sets neither flag, so it matches exactly like ANY.
  terms.all_or_nothing = command.volume_condition == Code(VolumeCondition::All);
  // Only IOC makes an order immediate; every other accepted time condition lets the unfilled part
  // rest.
  terms.immediate = command.time_condition == Code(TimeCondition::IOC);
  return terms;
}

CloseSource CloseSourceOf(const std::string& exchange_id, future::Offset offset) {
  static const std::set<std::string> kDayNamingExchanges = {"SHFE", "INE"};
  // On an exchange outside the set, every offset, OPEN included, may draw from both older and
  // today's lots.
  if (kDayNamingExchanges.count(exchange_id) == 0) return CloseSource{true, true};
  if (offset == Offset::CloseToday) return CloseSource{false, true};
  // CLOSE, CLOSEYESTERDAY and any other offset here draw only from the older lots.
  return CloseSource{true, false};
}

}  // namespace gxlib::futures_counter
