/*
 * Builds the console notice lines an account posts: fixed Chinese labels around the account key,
 * order fields and engine error texts. Enum fields become names through the shared enum tables.
 * Prices are printed with printf's %f, so 3.5 shows as 3.500000.
 */
#include "accounts/account_notice_texts.h"

#include <cstdint>
#include <cstdio>

#include "foundation/enum_tables.h"

namespace LxKit2 {
namespace {

template <class Code>
const std::string& NameOf(const EnumNameTable& table, Code code) {
  // The code is narrowed to uint8_t before the look-up, so the tables are indexed by that byte
  // value.
  return EnumName(table, static_cast<uint8_t>(code));
}

std::string PriceText(double price) {
  char text[64];
  // Always six decimals; a negative snprintf result gives an empty text instead of a negative
  // length turned into a huge size.
  const int length = std::snprintf(text, sizeof text, "%f", price);
  return std::string(text, static_cast<std::size_t>(length < 0 ? 0 : length));
}

}  // namespace

std::string ConnectionNoticeText(const std::string& account_key) {
  return "通知: 账户 " + account_key + " 与交易服务器的网络连接已建立.";
}

std::string EngineNoticeText(const std::string& account_key, const std::string& content) {
  return "通知: 账户 " + account_key + " " + content;
}

std::string OrderChangeNoticeText(const std::string& account_key, const gxlib::future::Order& snapshot,
                                  const gxlib::future::Order& latest) {
  // Volumes, price, offset and direction come from the round's snapshot, while the status comes
  // from the latest record, so the line pairs the newest status with the snapshot's quantities.
  std::string text = "通知: 账户 " + account_key + ", 订单号:" + snapshot.order_id + ", 合约代码:" + snapshot.Symbol() +
                     ", 开平:" + NameOf(Offset, snapshot.offset) + ", 方向:" + NameOf(Direction, snapshot.direction) +
                     ", 委托数量:" + std::to_string(snapshot.volume_orign) +
                     ", 未成交数量:" + std::to_string(snapshot.volume_left) + ", 价格:" + PriceText(snapshot.limit_price) +
                     ", 状态:" + NameOf(OrderStatus, latest.status);
  // Whether the label appears depends on the snapshot's message, but the text printed after it is
  // the latest record's message.
  if (!snapshot.last_msg.empty()) text += ", 信息:" + latest.last_msg;
  return text;
}

std::string FuturesInsertFailedNoticeText(const std::string& account_key, const std::string& order_id,
                                          const std::string& error_text) {
  return "通知: 账户:" + account_key + " 下单失败, 委托单编号:" + order_id + ", " + error_text;
}

std::string SecuritiesInsertFailedNoticeText(const std::string& placeholder_order_id, const std::string& error_text) {
  return "通知: 下单失败, 委托单ID:" + placeholder_order_id + ", " + error_text;
}

std::string SecuritiesCancelFailedNoticeText(const std::string& order_id, const std::string& error_text) {
  return "通知: 撤单失败, 委托单号:" + order_id + ", " + error_text;
}

}  // namespace LxKit2
