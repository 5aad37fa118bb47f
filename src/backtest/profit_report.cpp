#include "backtest/profit_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

namespace LxKit2 {
namespace {

// A rate at or below a threshold (within a millionth) gets its sentence; a
// rate above every threshold, or no number at all, the last one.
constexpr double kPunchlineTolerance = 0.000001;
// The summary line's annual yield when compounding it has no meaning (NaN).
constexpr const char* kAnnualYieldNotMeaningful = "无意义 (回测区间过短, 收益无法年化)";
constexpr std::array<std::pair<double, const char*>, 7> kPunchlines{{
    {-1.0, "幸好是模拟账户，不然你就亏完啦"},
    {-0.5, "触底反弹,与其执迷修改参数，不如改变策略思路去澜星官网策略库进修"},
    {-0.2, "越挫越勇，不如去澜星量化官网策略库进修"},
    {0.0, "不要灰心，少侠重新来过"},
    {0.2, "策略看来小有所成"},
    {0.5, "策略看来的得心应手"},
    {1.0, "策略看来春风得意，堪比当代柯维德"},
}};
constexpr const char* kBeyondEveryPunchline = "策略看来独孤求败，小心过拟合噢";

double Average(double total, double count) { return count == 0.0 ? 0.0 : total / count; }

double SharpeRatio(const std::vector<double>& daily_returns) {
  const std::size_t count = daily_returns.size();
  if (count < 2) return 0.0;
  // Equal returns have no deviation; summing them may leave a rounding
  // residue that would pass for one and give an absurd ratio.
  const auto [lowest, highest] = std::minmax_element(daily_returns.begin(), daily_returns.end());
  if (*lowest == *highest) return 0.0;
  double sum = 0.0;
  for (const double r : daily_returns) sum += r;
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (const double r : daily_returns) squares += (r - mean) * (r - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(count - 1));
  if (deviation == 0.0) return 0.0;
  return (mean - kDailyRiskFreeRate) * std::sqrt(kTradingDaysPerYear) / deviation;
}

}  // namespace

std::string MakePunchline(double rate_of_return) {
  for (const auto& [threshold, sentence] : kPunchlines) {
    if (rate_of_return - threshold < kPunchlineTolerance) return sentence;
  }
  return kBeyondEveryPunchline;
}

void ProfitReport::ComputeStatistics(std::vector<double> daily_returns) {
  const double matched = profit_volumes + loss_volumes;
  winning_rate = matched == 0.0 ? 0.0f : static_cast<float>(profit_volumes / matched);
  const double average_loss = Average(loss_value, loss_volumes);
  const double average_profit = Average(profit_value, profit_volumes);
  profit_loss_ratio = average_loss == 0.0 ? 0.0 : std::fabs(average_profit / average_loss);
  // An account that started with nothing has no rate of return to show;
  // one that ended with nothing or less lost all of it, also per year (a
  // fractional power of a negative growth has no value).
  const double growth = init_balance == 0.0 ? 1.0 : balance / init_balance;
  ror = static_cast<float>(growth - 1.0);
  lxkit_punchline = MakePunchline(static_cast<double>(ror));
  const std::size_t days = daily_returns.size();
  if (days == 0) {
    annual_yield = 0.0;
  } else if (growth <= 0.0) {
    annual_yield = -1.0;
  } else {
    // A short backtest with a large return compounds past any number a
    // double holds (a doubling in one day is 2^250 a year): such a yearly
    // figure means nothing, and the report says so instead of showing inf.
    const double yearly = std::pow(growth, kTradingDaysPerYear / static_cast<double>(days)) - 1.0;
    annual_yield = std::isfinite(yearly) ? yearly : std::numeric_limits<double>::quiet_NaN();
  }
  sharpe_ratio = static_cast<float>(SharpeRatio(daily_returns));
  finished = true;
}

std::string SummaryLine(const ProfitReport& report) {
  std::ostringstream line;
  line << "胜率:" << static_cast<double>(report.winning_rate) * 100 << "%, 盈亏额比例:" << report.profit_loss_ratio
       << ", 收益率:" << static_cast<double>(report.ror) * 100 << "%, 年化收益率:";
  if (std::isnan(report.annual_yield)) {
    line << kAnnualYieldNotMeaningful;
  } else {
    line << report.annual_yield * 100 << "%";
  }
  line << ", 最大回撤:" << report.max_drawdown * 100 << "%, 年化夏普率:" << report.sharpe_ratio;
  return line.str();
}

}  // namespace LxKit2
