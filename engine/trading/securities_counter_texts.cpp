/*
 * Builds the texts the simulated securities counter gives for refused commands and order states,
 * and formats prices for them. Each function joins fixed Chinese wording with numbers turned to
 * text: share counts as plain integers, money through counter::FormatMoney, tick-checked prices
 * through counter::FormatGivenPrice and the other prices through FormatPrice. The functions keep
 * no state and may be called in any order.
 */
#include "securities_counter_texts.h"

#include <cmath>
#include <cstdio>

#include "counter_money.h"
#include "price_ticks.h"

namespace gxlib::securities_counter {
namespace {

using counter::FormatMoney;

// snprintf rounds to `decimals` places. For example, 2.34567 with 4 decimals gives "2.3457".
std::string FormatFixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Shares(int32_t volume) { return std::to_string(volume); }

}  // namespace

// Rounds to four decimals, then drops trailing zeros but never below two decimals. For example, 7
// becomes "7.0000" and then "7.00", and 0.1235 keeps all four digits.
std::string FormatPrice(double price) {
  std::string text = FormatFixed(price, 4);
  // Non-finite values print as "inf" or "nan" with no point. find would then return npos, and npos
  // + 3 would wrap around, so such text is returned untrimmed.
  if (!std::isfinite(price)) return text;
  // "10.5000" -> "10.50", "2.3450" -> "2.345": cents always shown, no noise after.
  const std::size_t point = text.find('.');
  while (text.size() > point + 3 && text.back() == '0') text.pop_back();
  return text;
}

std::string EmptyKeyText() { return "证券账户登录失败: 账户标识为空."; }

std::string UnknownBackendText(int32_t backend) { return "不支持的证券交易后端 " + std::to_string(backend) + "."; }

std::string RemoteBackendText(const std::string& backend_name, const std::string& address) {
  // An empty address is replaced by a fixed phrase, so the parentheses are never left empty.
  const std::string where = address.empty() ? "未配置地址" : address;
  return "证券交易后端 " + backend_name + " (" + where + ") 暂不支持连接: 该后端的网关协议尚未接入.";
}

std::string NotLoggedInText(const std::string& key) { return "证券账户 " + key + " 未登录."; }

std::string DirectionInvalidText(int32_t direction) {
  return "下单方向 " + std::to_string(direction) + " 错误, 只支持 0 (买入) 和 1 (卖出).";
}

std::string PriceTypeInvalidText(int32_t price_type) {
  return "价格类型 " + std::to_string(price_type) + " 错误, 只支持 0 (限价) 和 1 (市价).";
}

std::string VolumeInvalidText(int32_t volume) { return "下单股数 " + Shares(volume) + " 错误, 委托数量必须大于 0."; }

std::string BuyLotText(int32_t volume) {
  return "买入股数 " + Shares(volume) + " 错误, 买入数量必须是 100 股的整数倍.";
}

std::string LimitPriceInvalidText(double price) {
  return "委托价格 " + FormatPrice(price) + " 错误, 限价委托的价格必须大于 0.";
}

std::string DuplicateOrderIdText(const std::string& order_id) { return "委托单号 " + order_id + " 已存在."; }

std::string UnknownInstrumentText(const std::string& symbol) { return "证券代码 " + symbol + " 不存在."; }

std::string NotSecurityText(const std::string& symbol) {
  return symbol + " 不是股票、基金或债券, 不能在证券账户下单.";
}

std::string PriceOutsideLimitsText(double price, double lower_limit, double upper_limit) {
  return "委托价格 " + FormatPrice(price) + " 超出涨跌停价格范围 [" + FormatPrice(lower_limit) + ", " +
         FormatPrice(upper_limit) + "].";
}

std::string OffTickPriceText(const std::string& symbol, double price, double tick) {
  return "委托价格 " + counter::FormatGivenPrice(price) + " 不是 " + symbol + " 最小变动价位 " +
         counter::FormatGivenPrice(tick) + " 的整数倍.";
}

std::string SellableShortText(int32_t volume, int32_t sellable) {
  return "可卖股数不足: 委托卖出 " + Shares(volume) + " 股, 可卖 " + Shares(sellable) + " 股.";
}

std::string SellableTodayBoughtText(int32_t volume, int32_t sellable, int32_t bought_today) {
  return "可卖股数不足: 委托卖出 " + Shares(volume) + " 股, 可卖 " + Shares(sellable) + " 股; 当日买入的 " +
         Shares(bought_today) + " 股须到下一交易日才能卖出 (T+1).";
}

std::string FundsShortText(double needed, double available) {
  return "可用资金不足: 需要 " + FormatMoney(needed) + " 元 (含费用), 可用 " + FormatMoney(available) + " 元.";
}

std::string OrderNotFoundText(const std::string& order_id) { return "委托单 " + order_id + " 不存在."; }

std::string OrderFinishedText(const std::string& order_id) { return "委托单 " + order_id + " 已结束, 不能撤单."; }

}  // namespace gxlib::securities_counter
