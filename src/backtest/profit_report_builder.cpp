#include "backtest/profit_report_builder.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <rapidjson/document.h>

#include "backtest/profit_report_parser.h"
#include "foundation/enum_tables.h"
#include "foundation/utilities.h"
#include "gxlib/records/md.h"
#include "gxlib/time.h"

namespace LxKit2 {
namespace {

using gxlib::AccountHisRecord;
using TradeDirection = gxlib::future::Direction;
using gxlib::future::Offset;
using gxlib::future::Trade;

constexpr int kLocalHourOffset = 8;
constexpr const char* kTradesHeading = " INFO - 模拟交易成交记录";
constexpr const char* kFundsHeading = " INFO - 模拟交易账户资金";

// The member `name` of `value`, or null when `value` is no object or lacks it.
rapidjson::Value* MemberOf(rapidjson::Value* value, const char* name) {
  if (value == nullptr || !value->IsObject()) return nullptr;
  const auto member = value->FindMember(name);
  return member == value->MemberEnd() ? nullptr : &member->value;
}

// The history's instants are 64-bit integers; anything else reads as 0 so
// that no accessor meets a value of the wrong kind.
int64_t InstantOf(const rapidjson::Value* value) {
  return value != nullptr && value->IsInt64() ? value->GetInt64() : 0;
}

// Volume multiple of the instrument's current-round record; none when the
// store lacks the instrument or it has no current-round record yet.
std::optional<double> VolumeMultipleOf(gxlib::MainNodeDb& node_db, const std::string& symbol) {
  const auto node = node_db.FindNode<gxlib::md::Instrument>(symbol);
  if (!node || !node->current) return std::nullopt;
  return node->current->VolumeMultiple();
}

// A fill kept as its trade record, as the report reads it: what the
// history's text of it carries (engine/trading/futures_history.cpp) and
// nothing more, so a fill reads alike either way. The text knows buy and
// sell, open, close today and close; a number that is not finite is null
// there, which leaves a fill's default (no price, no commission).
TradeDirection HistoryDirectionOf(const Trade& record) {
  return record.direction == TradeDirection::Buy ? TradeDirection::Buy : TradeDirection::Sell;
}

Offset HistoryOffsetOf(const Trade& record) {
  return record.offset == Offset::Open || record.offset == Offset::CloseToday ? record.offset : Offset::Close;
}

const Trade& DefaultTrade() {
  static const Trade fill;
  return fill;
}

double HistoryPriceOf(const Trade& record) {
  return std::isfinite(record.price) ? record.price : DefaultTrade().price;
}

double HistoryCommissionOf(const Trade& record) {
  return std::isfinite(record.commission) ? record.commission : DefaultTrade().commission;
}

// The whole fill in its history form, for its printed line.
Trade HistoryTradeOf(const Trade& record) {
  Trade trade;
  trade.user_key = record.user_key;
  trade.seqno = record.seqno;
  trade.user_id = record.user_id;
  trade.exchange_id = record.exchange_id;
  trade.instrument_id = record.instrument_id;
  trade.order_id = record.order_id;
  trade.exchange_trade_id = record.exchange_trade_id;
  trade.direction = HistoryDirectionOf(record);
  trade.offset = HistoryOffsetOf(record);
  trade.volume = record.volume;
  trade.price = HistoryPriceOf(record);
  trade.trade_date_time = record.trade_date_time;
  trade.commission = HistoryCommissionOf(record);
  return trade;
}

// A fill of the history read from its text. A partly loaded text is used
// all the same: what it lacks keeps the engine's defaults.
Trade ParsedHistoryTrade(const AccountHisRecord& record) {
  ProfitReportParser parser;
  parser.Load(record.json);
  rapidjson::Value none;
  rapidjson::Value* found = MemberOf(&parser.JsonDocument(), "trade");
  Trade trade;
  parser.ToVar(trade, found != nullptr ? *found : none);
  return trade;
}

}  // namespace

std::string TradeLine(const Trade& trade) {
  std::ostringstream line;
  line << " INFO - 时间: " << FormatEpochNanoDateTime(trade.trade_date_time) << ", 合约: " << trade.Symbol()
       << ", 开平:" << EnumName(LxKit2::Offset, static_cast<std::uint8_t>(trade.offset))
       << ", 方向:" << EnumName(LxKit2::Direction, static_cast<std::uint8_t>(trade.direction))
       << ", 手数:" << trade.volume << ", 价格:" << trade.price << ", 手续费:" << trade.commission;
  return line.str();
}

std::string SnapshotLine(int64_t datetime, const gxlib::future::AccountBase& account) {
  std::ostringstream line;
  line << std::fixed << std::setprecision(6) << " INFO - 日期: " << FormatEpochNanoDate(datetime)
       << ", 账户权益: " << account.balance << ", 可用资金:" << account.available
       << ", 浮动盈亏:" << account.float_profit << ", 持仓盈亏:" << account.position_profit
       << ", 平仓盈亏:" << account.close_profit << ", 市值:" << account.market_value
       << ", 保证金:" << account.margin << ", 手续费:" << account.commission << ", 风险度:" << account.risk_ratio;
  return line.str();
}

ProfitReportBuilder::ProfitReportBuilder(std::shared_ptr<gxlib::LxApi> engine, bool silent,
                                         std::shared_ptr<ProfitReport> report, LinePrinter print)
    : engine_(std::move(engine)), silent_(silent), report_(std::move(report)), print_(std::move(print)) {
  if (!engine_ || !report_) throw std::invalid_argument("ProfitReportBuilder needs an engine and a report");
  account_key_ = report_->account_key;
  history_store_ = engine_->GetHistoryStore();
  Build();
}

void ProfitReportBuilder::Build() {
  // The history comes in time order, the order the report reads it in.
  const std::vector<AccountHisRecord> records = FetchAll();
  LoadTrades(records);
  LoadAccountHistory(records);
  MatchTrades();
  report_->ComputeStatistics(daily_returns_);
  Print(SummaryLine(*report_));
}

bool ProfitReportBuilder::Printing() const { return !silent_ && print_; }

void ProfitReportBuilder::Print(const std::string& line) const {
  if (Printing()) print_(line);
}

std::vector<AccountHisRecord> ProfitReportBuilder::FetchAll() const {
  // The two dates at UTC+8 cover all the history there is.
  const int64_t from = gxlib::StringToEpochNano("1970/01/01", nullptr, kLocalHourOffset, 0);
  const int64_t to = gxlib::StringToEpochNano("2099/12/31", nullptr, kLocalHourOffset, 0);
  std::vector<AccountHisRecord> records;
  history_store_->Fetch(records, from, to);
  return records;
}

// Fills carry their account's key; texts written before it was recorded
// fall back on the user id, which the local simulator sets to the key.
bool ProfitReportBuilder::IsOwnTrade(const Trade& trade) const {
  const std::string& owner = trade.user_key.str().empty() ? trade.user_id.str() : trade.user_key.str();
  return owner == account_key_;
}

// A backtest fills thousands of times: a fill kept as its record is read
// where it lies, and only its printed line, when one is printed, takes a
// copy of it in its history form.
void ProfitReportBuilder::LoadTrades(const std::vector<AccountHisRecord>& records) {
  Print(kTradesHeading);
  for (const AccountHisRecord& record : records) {
    if (record.kind != AccountHisRecord::kKindTrade) continue;
    if (record.trade) {
      const Trade& kept = *record.trade;
      if (!IsOwnTrade(kept)) continue;
      if (Printing()) Print(TradeLine(HistoryTradeOf(kept)));
      AddFill(ReportFill{kept.Symbol(), HistoryDirectionOf(kept), kept.volume, HistoryPriceOf(kept)},
              HistoryOffsetOf(kept), HistoryCommissionOf(kept));
    } else {
      const Trade parsed = ParsedHistoryTrade(record);
      if (!IsOwnTrade(parsed)) continue;
      if (Printing()) Print(TradeLine(parsed));
      AddFill(ReportFill{parsed.Symbol(), parsed.direction, parsed.volume, parsed.price}, parsed.offset,
              parsed.commission);
    }
  }
  report_->open_times = static_cast<int32_t>(opening_fills_.size());
  report_->close_times = static_cast<int32_t>(closing_fills_.size());
}

void ProfitReportBuilder::AddFill(ReportFill fill, gxlib::future::Offset offset, double commission) {
  report_->commission += commission;
  if (offset == Offset::Open) {
    opening_fills_.push_back(std::move(fill));
  } else {
    closing_fills_.push_back(std::move(fill));
  }
}

void ProfitReportBuilder::LoadAccountHistory(const std::vector<AccountHisRecord>& records) {
  Print(kFundsHeading);
  double peak = 0.0;
  for (const AccountHisRecord& record : records) {
    if (record.kind != AccountHisRecord::kKindSnapshot) continue;
    ProfitReportParser parser;
    parser.Load(record.json);
    rapidjson::Value* root = &parser.JsonDocument();
    rapidjson::Value* own = MemberOf(MemberOf(MemberOf(root, "snaps"), account_key_.c_str()), "account");
    // A snapshot taken when this account was not settled is not its own.
    if (own == nullptr || !own->IsObject()) continue;
    gxlib::future::AccountBase account;
    parser.ToVar(account, *own);
    const double balance = account.balance;
    if (balance > peak) peak = balance;
    // A peak of 0 (nothing yet) has no drawdown, and a day that started from
    // nothing no return: both count as 0 rather than an infinity or NaN.
    const double drawdown = peak > 0.0 ? (peak - balance) / peak : 0.0;
    if (drawdown > report_->max_drawdown) report_->max_drawdown = drawdown;
    report_->balance = balance;
    report_->end_balance = balance;
    const double daily_return = account.pre_balance != 0.0 ? balance / account.pre_balance - 1.0 : 0.0;
    daily_returns_.push_back(std::isfinite(daily_return) ? daily_return : 0.0);
    if (Printing()) Print(SnapshotLine(InstantOf(MemberOf(root, "datetime")), account));
  }
}

void ProfitReportBuilder::MatchTrades() {
  gxlib::MainNodeDb& node_db = *engine_->GetNodeDb();
  // The opening fills not yet closed, oldest first, per symbol and side: a
  // close consumes them from the front, so each fill is looked at once
  // however long the history.
  std::map<std::pair<std::string, TradeDirection>, std::deque<ReportFill*>> open_fills;
  for (ReportFill& open : opening_fills_) {
    if (open.volume > 0) open_fills[{open.symbol, open.direction}].push_back(&open);
  }
  for (const ReportFill& close : closing_fills_) {
    const std::string& symbol = close.symbol;
    // Without its instrument a close's money result cannot be known; its
    // opening fills are consumed all the same so later closes match the
    // fills they really close.
    const std::optional<double> multiplier = VolumeMultipleOf(node_db, symbol);
    const TradeDirection wanted =
        close.direction == TradeDirection::Sell ? TradeDirection::Buy : TradeDirection::Sell;
    const auto fills = open_fills.find({symbol, wanted});
    if (fills == open_fills.end()) continue;
    std::deque<ReportFill*>& queue = fills->second;
    int32_t remaining = close.volume;
    while (remaining > 0 && !queue.empty()) {
      ReportFill& open = *queue.front();
      const int32_t matched = std::min(open.volume, remaining);
      remaining -= matched;
      open.volume -= matched;
      if (open.volume <= 0) queue.pop_front();
      if (!multiplier) continue;
      const double unit = close.direction == TradeDirection::Sell ? close.price - open.price : open.price - close.price;
      const double value = matched * unit * *multiplier;
      if (unit >= 0.0) {
        report_->profit_volumes += matched;
        report_->profit_value += value;
      } else {
        report_->loss_volumes += matched;
        report_->loss_value += value;
      }
    }
  }
}

}  // namespace LxKit2
