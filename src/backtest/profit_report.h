#pragma once
// One account's backtest statistics. The end of a backtest fills a fresh
// report per account and hands it to the account (LxSim shows it to Python as
// lxkit_stat) and to the web GUI; until then LxSim keeps an empty one, so a
// report is always there to read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace LxKit2 {

// Trading days in a year and the daily risk-free rate the statistics assume.
inline constexpr double kTradingDaysPerYear = 250.0;
inline constexpr double kDailyRiskFreeRate = 0.0001;

struct ProfitReport {
  std::string account_key;
  std::string start_date;  // "%04d-%02d-%02d", UTC+8
  std::string end_date;
  double start_balance = 0.0;
  double end_balance = 0.0;
  double commission = 0.0;
  int32_t open_times = 0;
  int32_t close_times = 0;
  bool finished = false;
  double annual_yield = 0.0;  // NaN when compounding the return over a year has no meaning
  double balance = 0.0;
  double init_balance = 0.0;
  double loss_value = 0.0;
  double loss_volumes = 0.0;
  double max_drawdown = 0.0;
  double profit_loss_ratio = 0.0;
  double profit_value = 0.0;
  double profit_volumes = 0.0;
  // Single precision by design: later readers (punchline, summary) see the
  // rounded values.
  float ror = 0.0f;
  float sharpe_ratio = 0.0f;
  float winning_rate = 0.0f;
  std::string lxkit_punchline;  // UTF-8

  // Derives the ratios, the punchline and `finished` from the matched volumes
  // and values, the balances and the daily returns (one per snapshot).
  void ComputeStatistics(std::vector<double> daily_returns);
};

// A report with every number 0, every text empty and `finished` false.
inline std::shared_ptr<ProfitReport> MakeProfitReport() { return std::make_shared<ProfitReport>(); }

// The comment sentence for a rate of return.
std::string MakePunchline(double rate_of_return);

// "胜率:50%, 盈亏额比例:2, ..." as printed after the report's statistics.
std::string SummaryLine(const ProfitReport& report);

}  // namespace LxKit2
