/*
 * Builds the status messages of the market-making strategy, each a fixed phrase with any number or
 * reason spliced in. Amounts and seconds given as double go through NumberText, while tick and lot
 * counts go through std::to_string. StoppedText falls back to a fixed phrase when no reason is
 * given.
 */
#include "market_maker_texts.h"

#include <cstdio>

namespace gxlib::extension {
namespace {

// Amounts and seconds with no trailing zeros: 10000 shows as 10000, 2.5 as 2.5.
std::string NumberText(double value) {
  char text[32];
  // %.15g keeps at most 15 significant digits and drops trailing zeros; its longest output, such
  // as -1.23456789012345e-308, is 22 characters, within the 32-byte buffer.
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

}  // namespace

std::string NotStartedText() { return "未启动: 等待启动"; }

std::string StartedText() { return "已启动: 等待行情更新"; }

std::string StoppedText(const std::string& reason) {
  // An empty reason picks the fixed phrase; the std::string on that branch gives both arms of ?:
  // the same type.
  return reason.empty() ? std::string("已停止: 做市已撤销") : "已停止: " + reason;
}

std::string QuoteSettingsMissingText() { return "暂停: 报价价差 quote_spread 与报价手数 quote_volume 须为正数"; }

std::string WaitingForQuoteText() { return "暂停: 等待行情"; }

std::string OutsideQuotingPeriodsText() { return "暂停: 当前不在做市时间段内"; }

std::string OneSidedBookText() { return "暂停: 单边行情"; }

std::string SpreadTooWideText(int64_t spread_ticks, int32_t limit_ticks) {
  return "暂停: 盘口价差 " + std::to_string(spread_ticks) + " 跳, 超过阈值 " + std::to_string(limit_ticks) + " 跳";
}

std::string NearPriceLimitText(int32_t limit_ticks) {
  return "暂停: 价格距涨跌停板不足 " + std::to_string(limit_ticks) + " 跳";
}

std::string NetPositionTooLargeText(int64_t net, int32_t limit) {
  return "暂停: 净持仓 " + std::to_string(net) + " 手, 超过阈值 " + std::to_string(limit) + " 手";
}

std::string CloseLossTooLargeText(double loss, double limit) {
  // Loss and limit are both formatted by NumberText, so a loss of 2.5 against 10000 shows as 2.5
  // and 10000.
  return "暂停: 当日平仓亏损 " + NumberText(loss) + ", 超过阈值 " + NumberText(limit);
}

std::string PauseAfterFillText(double seconds) { return "暂停: 报价成交, 暂停 " + NumberText(seconds) + " 秒"; }

std::string HedgeInstrumentUnknownText(const std::string& symbol) {
  return "暂停: 对冲合约 " + symbol + " 不存在";
}

std::string QuoteRefusedText(const std::string& reason) { return "暂停: 报价被拒绝, " + reason; }

}  // namespace gxlib::extension
