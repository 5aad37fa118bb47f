/*
 * Builds the texts the simulated futures counter reports to the trader, one function per refusal
 * or notice. Each joins fixed Chinese phrases with the values of the command or account. Money
 * goes through FormatMoney, prices through FormatPrice or FormatGivenPrice, and other numbers
 * through the local Number helper. The functions keep no state between calls.
 */
#include "futures_counter_texts.h"

#include <cstdio>

#include "counter_money.h"
#include "gxlib/time.h"
#include "price_ticks.h"

namespace gxlib::futures_counter {

using counter::FormatMoney;
using counter::FormatPrice;

namespace {

// Prints with %g, the shorter of fixed or exponent form at six significant digits: 0.5 gives
// "0.5", 1234567 gives "1.23457e+06". Sixty-four bytes hold any %g result of a double.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string MarketClosedWaitingText(std::optional<int64_t> next_open) {
  std::string text = "当前不在合约的交易时间内, 委托单等待开盘";
  // Without a known next open, the text ends after the waiting phrase and names no time.
  if (!next_open) return text;
  // The open is shown in exchange time, with its instant broken into local fields at an offset of
  // 8 hours to match the UTC+8 the text names. tm_year counts from 1900 and tm_mon from 0, hence
  // the additions below.
  const LocalDateTime open = EpochNanoToLocalDateTime(*next_open, 8);
  char when[48];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d:%02d", open.tm_year + 1900, open.tm_mon + 1, open.tm_mday,
                open.tm_hour, open.tm_min, open.tm_sec);
  return text + ", 下次开盘时间: " + when + " (交易所时间 UTC+8)";
}

std::string EmptyKeyText() { return "登录失败, 账户为空"; }

std::string NotLoggedInText(const std::string& key) { return "账户 " + key + " 未登录"; }

std::string SymbolFormatText(const std::string& symbol) {
  return "合约代码 " + symbol + " 格式错误, 应为 交易所代码.合约代码";
}

std::string UnknownInstrumentText(const std::string& symbol) { return "合约 " + symbol + " 不存在"; }

std::string NotFutureText(const std::string& symbol) {
  return "合约 " + symbol + " 不是期货合约, 本地模拟交易暂不支持";
}

std::string ExpiredText(const std::string& symbol) { return "合约 " + symbol + " 已到期, 不能交易"; }

std::string NoVolumeMultipleText(const std::string& symbol) {
  return "合约 " + symbol + " 没有合约乘数, 不能交易";
}

// The caller chooses the decimals, and the same count formats the price and both limits so they
// line up.
std::string PriceOutsideLimitsText(const std::string& symbol, double price, double lower, double upper,
                                   int decimals) {
  return "委托价格 " + FormatPrice(price, decimals) + " 超出合约 " + symbol + " 的涨跌停价格范围 [" +
         FormatPrice(lower, decimals) + ", " + FormatPrice(upper, decimals) + "]";
}

std::string NoMarginText(const std::string& symbol) {
  return "合约 " + symbol + " 没有保证金数据, 请先设置保证金";
}

std::string NoCommissionText(const std::string& symbol) {
  return "合约 " + symbol + " 没有手续费数据, 请先设置手续费";
}

// The first figure is the total the order needs, margin plus commission, then its two parts: a
// margin of 1000 and a commission of 5 read as needing 1005.
std::string FundsShortText(double margin, double commission, double available) {
  return "可用资金不足, 开仓需要 " + FormatMoney(margin + commission) + " (保证金 " + FormatMoney(margin) +
         ", 手续费 " + FormatMoney(commission) + "), 可用资金 " + FormatMoney(available);
}

std::string PositionShortText(const std::string& symbol, int32_t volume, int32_t closable) {
  return "可平仓位不足, 合约 " + symbol + " 平仓 " + std::to_string(volume) + " 手, 可平 " +
         std::to_string(closable) + " 手";
}

std::string DuplicateOrderIdText(const std::string& order_id) { return "委托单号 " + order_id + " 已存在"; }

std::string TradingUnitFailedText(const std::string& reason) { return "交易单元登记失败, " + reason; }

std::string OrderNotFoundText(const std::string& order_id) {
  return "撤单失败, 委托单 " + order_id + " 不存在";
}

std::string OrderFinishedText(const std::string& order_id) {
  return "撤单失败, 委托单 " + order_id + " 已完成";
}

// The amount goes through Number rather than FormatMoney, so a NaN or infinite amount prints as %g
// writes it.
std::string TransferAmountText(double amount) { return "转账金额 " + Number(amount) + " 非法"; }

// The text names 0 (out) and 1 (in) as the only directions, and shows the number the command sent.
std::string TransferDirectionText(int direction) {
  return "转账方向 " + std::to_string(direction) + " 错误, 仅支持 0 (转出) 或 1 (转入)";
}

std::string TransferOverdrawnText(double amount, double balance) {
  return "转出金额 " + FormatMoney(amount) + " 超过账户权益 " + FormatMoney(balance);
}

std::string RateValueText(const std::string& what, double value) { return what + " " + Number(value) + " 非法"; }

std::string OffTickPriceText(const std::string& symbol, double price, double tick) {
  return "委托价格 " + counter::FormatGivenPrice(price) + " 不是合约 " + symbol + " 最小变动价位 " +
         counter::FormatGivenPrice(tick) + " 的整数倍";
}

std::string DayEndNoticeText(const std::string& order_id, const std::string& symbol, const std::string& trading_day) {
  return "交易日 " + trading_day + " 结束, 委托单 " + order_id + " (" + symbol + ") 未成交部分已撤单";
}

}  // namespace gxlib::futures_counter
