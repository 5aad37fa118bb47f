// What a strategy is told about its backtest window. The window is given in
// whatever zone the strategy's datetimes were in; the exchanges and every
// time the module prints run at UTC+8, so the window is shown there, and a
// window that holds no trading period at all (a weekend, a night without a
// night session, a start not before the end) is named rather than ending in
// an empty report without a word.
#include <set>
#include <string>

#include "api/logging.h"
#include "api/python_api.h"
#include "foundation/utilities.h"
#include "gui/subscribe_symbol.h"
#include "gxlib/backtest.h"
#include "gxlib/records/md.h"
#include "gxlib/trading_hours.h"

namespace LxKit2 {
namespace {

std::string WindowText(const gxlib::md::BackTestService& clock) {
  return FormatEpochNanoDateTime(clock.GetStartDateTime()) + " 至 " + FormatEpochNanoDateTime(clock.GetEndDateTime()) +
         " (交易所时间 UTC+8)";
}

}  // namespace

void LxPythonApi::AnnounceBacktestWindow() const {
  if (!backtest) return;
  const std::string text = "回测开始, 回测区间: " + WindowText(*options.backtest_service);
  LogInfo(text);
  PrintNotice(text);
}

void LxPythonApi::ReportWindowWithoutTradingTime() const {
  const gxlib::md::BackTestService& clock = *options.backtest_service;
  const int64_t start = clock.GetStartDateTime();
  const int64_t end = clock.GetEndDateTime();
  std::string text;
  if (start >= end) {
    text = "回测区间 " + WindowText(clock) + " 的起始时间不早于结束时间, 区间内没有交易时段.";
  } else {
    std::set<std::string> symbols;
    if (subscriptions) {
      for (const SubscribeEntry& entry : subscriptions->CollectAll()) symbols.insert(entry.symbol);
    }
    const auto node_db = engine ? engine->GetNodeDb() : nullptr;
    if (!node_db || symbols.empty()) return;
    std::string names;
    for (const std::string& symbol : symbols) {
      const auto node = node_db->FindNode<gxlib::md::Instrument>(symbol);
      if (!node || !node->latest) continue;
      if (gxlib::TradingHours(node->latest->TradingTime()).OverlapsSpan(start, end)) return;
      names += (names.empty() ? "" : ", ") + symbol;
    }
    if (names.empty()) return;
    text = "回测区间 " + WindowText(clock) + " 内没有 " + names + " 的交易时段, 区间内没有可成交的行情.";
  }
  LogInfo(text);
  PrintNotice(text);
}

}  // namespace LxKit2
