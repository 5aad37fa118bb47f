/*
 * Builds the parameter errors and the order, cancel and refusal messages of the target-position
 * agent. Messages about orders begin with Prefix, so each names its symbol. OrderText renders one
 * order as direction, offset, volume and price, and that text is nested inside the sent and
 * refused messages.
 */
#include "target_pos_texts.h"

#include <cstdio>

namespace gxlib::extension {
namespace {

const char* DirectionName(future::Direction direction) {
  // Anything other than Buy, Invalid included, shows as SELL.
  return direction == future::Direction::Buy ? "BUY" : "SELL";
}

const char* OffsetName(future::Offset offset) {
  switch (offset) {
    case future::Offset::Open:
      return "OPEN";
    case future::Offset::CloseToday:
      return "CLOSETODAY";
    // Close and every other value, Invalid included, show as CLOSE.
    default:
      return "CLOSE";
  }
}

// As many digits as the price has, so 3500 shows as 3500 and 0.05 as 0.05.
// (A stream with precision 15 writes the same; one is costly to make for
// every order a busy agent sends.)
std::string PriceText(double price) {
  char text[32];
  // A non-finite price, as PriceFunctionInvalidText may pass, prints as the C library spells it,
  // such as nan or inf.
  std::snprintf(text, sizeof text, "%.15g", price);
  return text;
}

// The trailing space lets each caller append its own words directly after the symbol.
std::string Prefix(const std::string& symbol) { return "目标持仓 " + symbol + " "; }

}  // namespace

std::string PriceModeInvalidText(const std::string& mode) {
  return "price 参数 " + mode + " 错误, 仅支持 \"ACTIVE\", \"PASSIVE\" 或返回委托价格的函数.";
}

std::string OffsetPriorityInvalidText(const std::string& priority) {
  return "offset_priority 参数 " + priority +
         " 错误, 只能由 \"今\", \"昨\", \"开\" 与分隔符 \",\" 组成, 每个字至多出现一次, 分组不能为空.";
}

std::string AgentIdentityMissingText() { return "目标持仓任务的账户与合约代码不能为空."; }

std::string OrderText(future::Direction direction, future::Offset offset, int32_t volume, double price) {
  // For example Buy, Open, 2 lots at 3500.0 gives "BUY OPEN 2 手 @ 3500".
  return std::string(DirectionName(direction)) + " " + OffsetName(offset) + " " + std::to_string(volume) + " 手 @ " +
         PriceText(price);
}

std::string OrderSentText(const std::string& symbol, int32_t target, const std::string& order) {
  // The target is the one given with the order's batch, so a message after a retarget still shows
  // the target the order was sent for.
  return Prefix(symbol) + "目标 " + std::to_string(target) + " 手, 下单 " + order;
}

std::string CancelForPriceText(const std::string& symbol, const std::string& order_id) {
  return Prefix(symbol) + "价格已变, 撤单 " + order_id;
}

std::string CancelForTargetText(const std::string& symbol, const std::string& order_id) {
  return Prefix(symbol) + "目标已变, 撤单 " + order_id;
}

std::string InsertRefusedText(const std::string& symbol, const std::string& order, const std::string& reason) {
  return Prefix(symbol) + "下单失败 (" + order + "): " + reason;
}

std::string CancelRefusedText(const std::string& symbol, const std::string& order_id, const std::string& reason) {
  return Prefix(symbol) + "撤单 " + order_id + " 失败: " + reason;
}

std::string PriceFunctionInvalidText(const std::string& symbol, future::Direction direction, double price) {
  // The price is shown as given, even when it is NaN or infinite, so the message shows exactly
  // what the function returned.
  return Prefix(symbol) + "的价格函数给出的 " + DirectionName(direction) + " 价格 " + PriceText(price) +
         " 不是有效价格, 未下单.";
}

}  // namespace gxlib::extension
