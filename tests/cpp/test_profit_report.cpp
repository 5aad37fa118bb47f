// The backtest report: statistics from matched volumes and daily returns, and
// the builder over a hand-made history in a real engine's history store.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../engine/core/engine.h"
#include "../../engine/trading/futures_history.h"
#include "backtest/backtest_settings.h"
#include "backtest/profit_report.h"
#include "backtest/profit_report_builder.h"
#include "gxlib/history_store.h"
#include "gxlib/records/md.h"
#include "gxlib/time.h"

namespace {

using gxlib::AccountHisRecord;
using LxKit2::ProfitReport;

// These lines are checked in more than one test. The first is shown for a return at or below -1,
// the second for exactly 0, and the third above 1 or for NaN.
constexpr const char* kDroppedLine = "幸好是模拟账户，不然你就亏完啦";
constexpr const char* kZeroLine = "不要灰心，少侠重新来过";
constexpr const char* kBeyondLine = "策略看来独孤求败，小心过拟合噢";

// Parses local time text at an offset of 8 hours into epoch nanoseconds;
// ZonedTimesCountFromTheirOwnOffset shows this equals an 8-hour zoned time.
int64_t At(const char* local_text) { return gxlib::StringToEpochNano(local_text, nullptr, 8, 0); }

// ---- statistics ---------------------------------------------------------

TEST(ProfitReportStatistics, PunchlineByThreshold) {
  // Each boundary return is paired with its line: -1.0 gets the same line as -1.5, and 1.0 still
  // gets its own line, not the one for above 1. The value 0.2 is passed as 0.2f widened, which is
  // the value a float ror of 0.2 carries.
  const struct {
    double ror;
    const char* sentence;
  } cases[] = {
      {-1.5, kDroppedLine},
      {-1.0, kDroppedLine},
      {-0.7, "触底反弹,与其执迷修改参数，不如改变策略思路去澜星官网策略库进修"},
      {-0.3, "越挫越勇，不如去澜星量化官网策略库进修"},
      {0.0, kZeroLine},
      {static_cast<double>(0.2f), "策略看来小有所成"},
      {0.4, "策略看来的得心应手"},
      {1.0, "策略看来春风得意，堪比当代柯维德"},
      {1.5, kBeyondLine},
      {std::numeric_limits<double>::quiet_NaN(), kBeyondLine},
  };
  for (const auto& c : cases) EXPECT_EQ(LxKit2::MakePunchline(c.ror), c.sentence) << c.ror;
}

// With init_balance set and no balance or returns, the report counts as a total loss: ror -1 and
// the first line, with every other figure at 0. It is still marked finished.
TEST(ProfitReportStatistics, EmptyHistoryLostEverything) {
  ProfitReport report;
  report.init_balance = 1'000'000;
  report.ComputeStatistics({});
  EXPECT_TRUE(report.finished);
  EXPECT_EQ(report.ror, -1.0f);
  EXPECT_EQ(report.lxkit_punchline, kDroppedLine);
  EXPECT_EQ(report.annual_yield, 0.0);
  EXPECT_EQ(report.sharpe_ratio, 0.0f);
  EXPECT_EQ(report.winning_rate, 0.0f);
  EXPECT_EQ(report.profit_loss_ratio, 0.0);
}

// The winning rate is profit_volumes / (profit_volumes + loss_volumes). The ratio is the average
// win divided by the size of the average loss, and it is 0 when either average is missing or zero.
// For example, 4 wins for 250 and 1 loss of -25 give 250 / 4 = 62.5 against 25, a ratio of 2.5,
// and 4 / 5 = 0.8 as the rate.
TEST(ProfitReportStatistics, RatiosFromMatchedVolumes) {
  const struct {
    double profit_volumes, profit_value, loss_volumes, loss_value;
    float winning_rate;
    double profit_loss_ratio;
  } cases[] = {
      {0, 0, 0, 0, 0.0f, 0.0},                                  // nothing matched
      {3, 30, 0, 0, 1.0f, 0.0},                                 // only winners: no average loss
      {0, 0, 2, -10, 0.0f, 0.0},                                // only losers
      {4, 250, 1, -25, 0.8f, 2.5},                              // 62.5 per winner, 25 per loser
      {1, 0, 3, -30, 0.25f, 0.0},                               // winners at zero
      {2, 10, 1, 0, static_cast<float>(2.0 / 3.0), 0.0},        // losers at zero: no average loss
  };
  for (const auto& c : cases) {
    ProfitReport report;
    // Both balances are 100, so only the volume fields differ from case to case.
    report.init_balance = report.balance = 100;
    report.profit_volumes = c.profit_volumes;
    report.profit_value = c.profit_value;
    report.loss_volumes = c.loss_volumes;
    report.loss_value = c.loss_value;
    report.ComputeStatistics({});
    EXPECT_EQ(report.winning_rate, c.winning_rate) << c.profit_volumes << "/" << c.loss_volumes;
    EXPECT_DOUBLE_EQ(report.profit_loss_ratio, c.profit_loss_ratio) << c.profit_volumes << "/" << c.loss_volumes;
  }
}

TEST(ProfitReportStatistics, YieldAndSharpeFromDailyReturns) {
  ProfitReport one;
  one.init_balance = 100;
  one.balance = 101;
  one.ComputeStatistics({0.01});
  EXPECT_DOUBLE_EQ(one.annual_yield, std::pow(1.01, 250.0) - 1);
  EXPECT_EQ(one.sharpe_ratio, 0.0f) << "one return has no deviation";

  ProfitReport many;
  many.init_balance = 100;
  many.balance = 121;
  many.ComputeStatistics(std::vector<double>(500, 0.001));
  EXPECT_DOUBLE_EQ(many.annual_yield, std::pow(1.21, 0.5) - 1);
  EXPECT_EQ(many.sharpe_ratio, 0.0f) << "equal returns have no deviation";

  // Sharpe is (mean - 0.0001) * sqrt(250) divided by the sample deviation with n - 1 = 3. Here the
  // mean is (0 + 0.2 - 0.25 + 0.04) / 4 = -0.0025, and the yield is 0.9^(250 / 4 = 62.5) - 1.
  const std::vector<double> returns{0.0, 0.2, -0.25, 0.04};
  double mean = 0;
  for (double r : returns) mean += r / 4;
  double squares = 0;
  for (double r : returns) squares += (r - mean) * (r - mean);
  ProfitReport mixed;
  mixed.init_balance = 100;
  mixed.balance = 90;
  mixed.ComputeStatistics(returns);
  EXPECT_EQ(mixed.sharpe_ratio, static_cast<float>((mean - 0.0001) * std::sqrt(250.0) / std::sqrt(squares / 3)));
  EXPECT_EQ(mixed.ror, static_cast<float>(0.9 - 1));
  EXPECT_DOUBLE_EQ(mixed.annual_yield, std::pow(0.9, 62.5) - 1);
}

// A zero starting balance gives ror 0 and yield 0 rather than NaN, along with the line for 0. A
// negative balance, whose ratio -0.2 has no real fractional power, is held at a yield of -1 with a
// finite Sharpe.
TEST(ProfitReportStatistics, NoInfinityOrNaNFromEmptyOrLostAccounts) {
  ProfitReport nothing;  // an account that started with 0
  nothing.ComputeStatistics({0.0, 0.0});
  EXPECT_EQ(nothing.ror, 0.0f);
  EXPECT_EQ(nothing.annual_yield, 0.0);
  EXPECT_EQ(nothing.lxkit_punchline, kZeroLine);

  ProfitReport overdrawn;
  overdrawn.init_balance = 100;
  overdrawn.balance = -20;
  overdrawn.ComputeStatistics({-1.2, 0.0, 0.0});
  EXPECT_EQ(overdrawn.annual_yield, -1.0) << "a lost account lost everything per year too";
  EXPECT_TRUE(std::isfinite(overdrawn.sharpe_ratio));
}

struct CompoundingCase {
  double growth;
  int days;
};

class ProfitReportCompoundingTest : public testing::TestWithParam<CompoundingCase> {};

// The exact power decides the outcome: if it overflows, annual_yield must be NaN rather than
// infinity, and the summary prints its not-meaningful wording in place of a percentage.
TEST_P(ProfitReportCompoundingTest, AnnualYieldIsNeverInfinite) {
  ProfitReport report;
  report.init_balance = 1'000;
  report.balance = 1'000 * GetParam().growth;
  report.ComputeStatistics(std::vector<double>(GetParam().days, 0.0));
  const double yearly = std::pow(GetParam().growth, 250.0 / GetParam().days) - 1;
  EXPECT_FALSE(std::isinf(report.annual_yield));
  if (std::isfinite(yearly)) {
    EXPECT_DOUBLE_EQ(report.annual_yield, yearly);
    EXPECT_EQ(LxKit2::SummaryLine(report).find("无意义"), std::string::npos);
  } else {
    // Too short for its return to compound into a number: shown as not meaningful.
    EXPECT_TRUE(std::isnan(report.annual_yield));
    EXPECT_NE(LxKit2::SummaryLine(report).find("年化收益率:无意义 (回测区间过短, 收益无法年化), 最大回撤:"),
              std::string::npos)
        << LxKit2::SummaryLine(report);
  }
}

// These values straddle the overflow edge. 17^250 is about 10^307.6 and still finite, while 18^250
// is about 10^313.8 and overflows. 10000^250 and 10000^125 overflow too, but 10000^(250 / 500) =
// 100 is finite.
INSTANTIATE_TEST_SUITE_P(Returns, ProfitReportCompoundingTest,
                         testing::Values(CompoundingCase{2.0, 1}, CompoundingCase{17.0, 1}, CompoundingCase{18.0, 1},
                                         CompoundingCase{10'000.0, 1}, CompoundingCase{10'000.0, 2},
                                         CompoundingCase{10'000.0, 500}));

// Rate, return, yield and drawdown are printed as percentages, so 0.5 becomes 50% and 0.05 becomes
// 5%. The ratio and the Sharpe value are printed as plain numbers.
TEST(ProfitReportStatistics, SummaryLineInItsExactForm) {
  ProfitReport report;
  report.winning_rate = 0.5f;
  report.profit_loss_ratio = 2;
  report.ror = 0.1f;
  report.annual_yield = 0.3;
  report.max_drawdown = 0.05;
  report.sharpe_ratio = 1.5f;
  EXPECT_EQ(LxKit2::SummaryLine(report),
            "胜率:50%, 盈亏额比例:2, 收益率:10%, 年化收益率:30%, 最大回撤:5%, 年化夏普率:1.5");
}

// ---- the builder over a hand-made history ---------------------------------

std::string TradeJson(const std::string& owner, const std::string& exchange, const std::string& instrument,
                      const char* direction, const char* offset, int volume, double price, int64_t time,
                      double commission) {
  // The owner fills both user_key and user_id, and seqno and ids are fixed. std::to_string prints
  // doubles with six decimals, so a price of 100.5 is written as 100.500000.
  return R"({"trade":{"user_key":")" + owner + R"(","seqno":1,"user_id":")" + owner + R"(","exchange_id":")" +
         exchange + R"(","instrument_id":")" + instrument + R"(","order_id":"o","exchange_trade_id":"t",)" +
         R"("direction":")" + direction + R"(","offset":")" + offset + R"(","volume":)" + std::to_string(volume) +
         R"(,"price":)" + std::to_string(price) + R"(,"trade_date_time":)" + std::to_string(time) +
         R"(,"commission":)" + std::to_string(commission) + "}}";
}

// available is half the balance, and the other figures are fixed; all of them reappear in the
// printed funds line, which shows 50 available for a balance of 100.
std::string AccountJson(double pre_balance, double balance) {
  return R"({"account":{"user_id":"u","currency":"CNY","pre_balance":)" + std::to_string(pre_balance) +
         R"(,"balance":)" + std::to_string(balance) + R"(,"available":)" + std::to_string(balance / 2) +
         R"(,"float_profit":1.5,"position_profit":2.25,"close_profit":-3,"option_market_value":0,)" +
         R"("margin":4,"commission":0.5,"risk_ratio":0.125}})";
}

class ReportBuilderTest : public testing::Test {
 protected:
  // The two instruments carry volume multiples 5 and 10, and close profits are scaled by them: the
  // cu trades below are worth price difference times 5.
  ReportBuilderTest() : engine_(std::make_shared<gxlib::Engine>(gxlib::LxApiOptions{}, nullptr)) {
    AddInstrument("SHFE.cu2405", 5);
    AddInstrument("DCE.m2405", 10);
    engine_->Poll(false);  // the instruments get their current-round records
  }

  void AddInstrument(const std::string& symbol, double multiplier) {
    auto instrument = std::make_shared<gxlib::md::Instrument>();
    instrument->symbol = symbol;
    instrument->volume_multiple = multiplier;
    engine_->GetNodeDb()->ReplaceRecord<gxlib::md::Instrument>(instrument);
  }

  void AddTrade(const std::string& json, int64_t time) {
    // Trades and snapshots are appended as text with their time and a null last field, the same
    // form KeptFillTest builds for fills kept as text.
    engine_->GetHistoryStore()->Append(AccountHisRecord{AccountHisRecord::kKindTrade, json, time, nullptr});
  }
  void AddSnapshot(const std::string& json, int64_t time) {
    engine_->GetHistoryStore()->Append(AccountHisRecord{AccountHisRecord::kKindSnapshot, json, time, nullptr});
  }
  // A snapshot of account "A" (and of "B", whose figures must not count).
  void AddDay(int day, double pre_balance, double balance) {
    // A day is 86,400,000,000,000 ns, so day n is 15:00 local time n days after 2023-01-03. B's
    // snapshot has a large balance so that mixing it into A's figures would show.
    const int64_t time = At("2023-01-03 15:00:00") + day * 86'400'000'000'000LL;
    AddSnapshot(R"({"datetime":)" + std::to_string(time) + R"(,"snaps":{"A":)" + AccountJson(pre_balance, balance) +
                    R"(,"B":)" + AccountJson(1, 1000) + "}}",
                time);
  }

  // Each build starts from a fresh report for the key, with an initial balance of 100. The builder
  // does all its work when constructed, and the temporary is then discarded. Printed lines go to
  // lines_, which is cleared first, and a silent build prints nothing.
  std::shared_ptr<ProfitReport> Build(const std::string& key, bool silent = false) {
    auto report = LxKit2::MakeProfitReport();
    report->account_key = key;
    report->init_balance = 100;
    lines_.clear();
    LxKit2::ProfitReportBuilder(engine_, silent, report, [this](const std::string& line) { lines_.push_back(line); });
    return report;
  }

  std::shared_ptr<gxlib::Engine> engine_;
  std::vector<std::string> lines_;
};

TEST_F(ReportBuilderTest, MatchesFirstInFirstOutWithinTheAccountsOwnTrades) {
  const int64_t t = At("2023-01-03 09:00:00");
  AddTrade(TradeJson("A", "SHFE", "cu2405", "kBuy", "kOpen", 2, 100, t + 1, 1), t + 1);
  AddTrade(TradeJson("B", "SHFE", "cu2405", "kBuy", "kOpen", 5, 1, t + 2, 9), t + 2);
  AddTrade(TradeJson("A", "SHFE", "cu2405", "kBuy", "kOpen", 2, 110, t + 3, 1), t + 3);
  AddTrade(TradeJson("A", "DCE", "m2405", "kSell", "kOpen", 1, 50, t + 4, 0.25), t + 4);
  // 2 from the first open (+20 each) and 1 from the second (+10), times 5.
  AddTrade(TradeJson("A", "SHFE", "cu2405", "kSell", "kClose", 3, 120, t + 5, 1.5), t + 5);
  AddTrade(TradeJson("B", "SHFE", "cu2405", "kSell", "kClose", 5, 1000, t + 6, 9), t + 6);
  // The last lot of the second open: -5, times 5.
  AddTrade(TradeJson("A", "SHFE", "cu2405", "kSell", "kCloseToday", 1, 105, t + 7, 0.5), t + 7);
  // A buy closes only the sell open; at the opening price it is a win of 0.
  AddTrade(TradeJson("A", "DCE", "m2405", "kBuy", "kClose", 1, 50, t + 8, 0.25), t + 8);
  // Nothing left to close: counted, but no profit or loss.
  AddTrade(TradeJson("A", "SHFE", "cu2405", "kSell", "kClose", 1, 90, t + 9, 0.5), t + 9);

  // A has three opens and four closes, counting the close with nothing left, and its commissions
  // sum to 5. The cu closes give 3 winning lots and the m close 1 more at zero, so 4 winning lots
  // in all, plus 1 losing lot of -25. B is matched on its own: 5 lots from 1 to 1000 at a multiple
  // of 5 give 999 * 5 * 5.
  const auto report = Build("A");
  EXPECT_EQ(report->open_times, 3);
  EXPECT_EQ(report->close_times, 4);
  EXPECT_DOUBLE_EQ(report->commission, 1 + 1 + 0.25 + 1.5 + 0.5 + 0.25 + 0.5);
  EXPECT_EQ(report->profit_volumes, 4);
  EXPECT_DOUBLE_EQ(report->profit_value, 2 * 20 * 5 + 1 * 10 * 5 + 0);
  EXPECT_EQ(report->loss_volumes, 1);
  EXPECT_DOUBLE_EQ(report->loss_value, -25);
  EXPECT_EQ(report->winning_rate, 0.8f);
  EXPECT_DOUBLE_EQ(report->profit_loss_ratio, (250.0 / 4) / 25);

  const auto other = Build("B");
  EXPECT_EQ(other->open_times, 1);
  EXPECT_EQ(other->close_times, 1);
  EXPECT_DOUBLE_EQ(other->profit_value, 5 * 999 * 5);
  EXPECT_EQ(other->loss_volumes, 0);
}

// Without an instrument record there is no multiple, so the close is counted but the rise from 10
// to 30 adds neither profit nor loss.
TEST_F(ReportBuilderTest, CloseOfAnUnknownInstrumentConsumesItsOpensButCountsNothing) {
  const int64_t t = At("2023-01-03 09:00:00");
  AddTrade(TradeJson("A", "DCE", "x9999", "kBuy", "kOpen", 1, 10, t + 1, 0), t + 1);
  AddTrade(TradeJson("A", "DCE", "x9999", "kSell", "kClose", 1, 30, t + 2, 0), t + 2);
  const auto report = Build("A");
  EXPECT_EQ(report->close_times, 1);
  EXPECT_EQ(report->profit_volumes, 0);
  EXPECT_EQ(report->loss_volumes, 0);
  EXPECT_EQ(report->profit_value, 0);
}

TEST_F(ReportBuilderTest, DrawdownAndReturnsFromTheAccountsSnapshots) {
  AddDay(0, 100, 100);
  AddDay(1, 100, 120);
  AddDay(2, 120, 90);
  AddDay(3, 90, 130);
  // A snapshot without account A (it was not settled then) is not A's.
  AddSnapshot(R"({"datetime":1,"snaps":{"B":)" + AccountJson(1, 1) + "}}", At("2023-01-10 15:00:00"));
  const auto report = Build("A");
  // Balances run 100, 120, 90, 130, and the drop from the peak of 120 to 90 is 0.25. Each daily
  // return is balance / pre_balance - 1. The snapshot without A is skipped, so there are 4 days,
  // giving a yield of 1.3^(250 / 4) - 1.
  EXPECT_DOUBLE_EQ(report->max_drawdown, 0.25);
  EXPECT_EQ(report->balance, 130);
  EXPECT_EQ(report->end_balance, 130);
  EXPECT_EQ(report->ror, static_cast<float>(1.3 - 1));
  const std::vector<double> returns{0.0, 0.2, 90.0 / 120 - 1, 130.0 / 90 - 1};
  EXPECT_DOUBLE_EQ(report->annual_yield, std::pow(1.3, 250.0 / 4) - 1);
  ProfitReport expected;
  expected.init_balance = 100;
  expected.balance = 130;
  expected.ComputeStatistics(returns);
  EXPECT_EQ(report->sharpe_ratio, expected.sharpe_ratio);
  EXPECT_NE(report->sharpe_ratio, 0.0f);
}

TEST_F(ReportBuilderTest, ZeroPeakAndZeroBaseContributeZero) {
  AddDay(0, 0, 0);
  AddDay(1, 0, 50);
  AddDay(2, 50, 40);
  const auto report = Build("A");
  // A pre_balance of 0 gives a return of 0 rather than infinity, and a peak of 0 gives no
  // drawdown; only the fall from 50 to 40 counts, which is 0.2. The deviation uses n - 1 = 2.
  EXPECT_DOUBLE_EQ(report->max_drawdown, 0.2);
  // Returns 0, 0 and -0.2.
  const double mean = -0.2 / 3;
  const double deviation = std::sqrt((2 * mean * mean + (-0.2 - mean) * (-0.2 - mean)) / 2);
  EXPECT_EQ(report->sharpe_ratio, static_cast<float>((mean - 0.0001) * std::sqrt(250.0) / deviation));
}

TEST_F(ReportBuilderTest, PrintsTradesFundsAndSummaryInTheirExactForm) {
  AddTrade(TradeJson("A", "SHFE", "cu2405", "kBuy", "kOpen", 2, 100.5, At("2023-01-03 09:00:00.123456"), 1.25),
           At("2023-01-03 09:00:00.123456"));
  AddDay(0, 100, 100);
  Build("A");
  // In order: the trades heading, one trade with microseconds and the price shortened to 100.5,
  // the funds heading, one funds line with six-decimal figures, and the summary.
  ASSERT_EQ(lines_.size(), 5u);
  EXPECT_EQ(lines_[0], " INFO - 模拟交易成交记录");
  EXPECT_EQ(lines_[1],
            " INFO - 时间: 2023-01-03 09:00:00.123456, 合约: SHFE.cu2405, 开平:OPEN, 方向:BUY, 手数:2, 价格:100.5, "
            "手续费:1.25");
  EXPECT_EQ(lines_[2], " INFO - 模拟交易账户资金");
  EXPECT_EQ(lines_[3],
            " INFO - 日期: 2023-01-03, 账户权益: 100.000000, 可用资金:50.000000, 浮动盈亏:1.500000, "
            "持仓盈亏:2.250000, 平仓盈亏:-3.000000, 市值:0.000000, 保证金:4.000000, 手续费:0.500000, "
            "风险度:0.125000");
  EXPECT_EQ(lines_[4], "胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0");

  // The loud build fills lines_, and the silent build then clears it and adds nothing. Its figures
  // must still match those of the loud build.
  const auto loud = Build("A");
  const auto silent = Build("A", true);
  EXPECT_TRUE(lines_.empty());
  EXPECT_EQ(silent->open_times, loud->open_times);
  EXPECT_EQ(silent->commission, loud->commission);
  EXPECT_EQ(silent->balance, loud->balance);
}

TEST_F(ReportBuilderTest, MalformedHistoryNeverFailsTheReport) {
  const int64_t t = At("2023-01-03 09:00:00");
  const std::string cases[] = {
      "not json",
      R"({"trade":5})",
      R"({"trade":{"user_key":"A","volume":"many","trade_date_time":1.5}})",
      R"({"trade":{"user_key":"A","direction":"kUp","offset":"kOpen","volume":1}})",
      R"({"trade":{"user_key":"A","trade_date_time":"soon","offset":"kClose"}})",
      R"({"trade":{"user_key":"A","seqno":1e20,"offset":"kClose","volume":true,"trade_date_time":1e30}})",
  };
  for (const std::string& json : cases) AddTrade(json, t);
  AddSnapshot(R"({"datetime":"today","snaps":{"A":{"account":{"balance":"rich","pre_balance":100}}}})", t);
  AddSnapshot(R"({"datetime":1.5,"snaps":{"A":{"account":[]}}})", t + 1);
  AddSnapshot(R"({"snaps":5})", t + 2);
  AddSnapshot(R"({"datetime":1e30,"snaps":{"A":{"account":{"balance":true,"pre_balance":"x"}}}})", t + 3);
  AddSnapshot(R"({"datetime":[1],"snaps":{"A":{"account":{"balance":50,"pre_balance":null}}}})", t + 4);
  const auto report = Build("A");
  // Loading stopped at the unknown direction, so that trade's offset is none: a close.
  EXPECT_EQ(report->open_times, 0);
  // Four records reach a close: two with no readable offset and two whose offset is kClose. The
  // only snapshot with a numeric balance is the last one, which gives 50.
  EXPECT_EQ(report->close_times, 4);
  EXPECT_EQ(report->balance, 50);
  EXPECT_TRUE(std::isfinite(report->max_drawdown));
  EXPECT_TRUE(std::isfinite(report->sharpe_ratio));
  EXPECT_TRUE(report->finished);
}

TEST_F(ReportBuilderTest, ReadsWhatTheSimulatedCounterWrites) {
  gxlib::future::Trade trade;
  trade.user_key = "A";
  trade.user_id = "A";
  trade.exchange_id = "SHFE";
  trade.instrument_id = "cu2405";
  trade.direction = gxlib::future::Direction::Sell;
  trade.offset = gxlib::future::Offset::CloseYesterday;
  trade.volume = 3;
  trade.price = 70'000;
  trade.trade_date_time = At("2023-01-03 10:00:00");
  trade.commission = 7.5;
  engine_->GetHistoryStore()->Append(
      gxlib::futures_counter::TradeHistoryRecord(std::make_shared<gxlib::future::Trade>(trade)));
  trade.user_key = "B";
  engine_->GetHistoryStore()->Append(
      gxlib::futures_counter::TradeHistoryRecord(std::make_shared<gxlib::future::Trade>(trade)));
  // B's copy of the same fill is not A's, so only one close is counted. CloseYesterday prints as
  // CLOSE, the time as six-digit microseconds, and the price as 70000.
  const auto report = Build("A");
  EXPECT_EQ(report->close_times, 1);
  EXPECT_EQ(report->commission, 7.5);
  ASSERT_GE(lines_.size(), 2u);
  EXPECT_EQ(lines_[1],
            " INFO - 时间: 2023-01-03 10:00:00.000000, 合约: SHFE.cu2405, 开平:CLOSE, 方向:SELL, 手数:3, 价格:70000, "
            "手续费:7.5");
}

// A fill kept as its trade record reads in the report exactly as its text
// did: the same lines and figures, whatever the offset, the direction or a
// number that is not finite.
struct KeptFillCase {
  const char* name;
  gxlib::future::Direction direction;
  gxlib::future::Offset offset;
  double price;
  double commission;
};

// Lets gtest name a case by its name field in failure messages.
void PrintTo(const KeptFillCase& c, std::ostream* out) { *out << c.name; }

class KeptFillTest : public ReportBuilderTest, public testing::WithParamInterface<KeptFillCase> {
 protected:
  // Two fills of account "A", an open and the case's, the same way.
  std::pair<std::shared_ptr<ProfitReport>, std::vector<std::string>> Report(bool as_records) {
    // Clearing the store makes each call see only its own two fills. The first pass of the loop
    // appends the open of 2 lots; the trade is then changed into the case's fill of 1 lot, one
    // minute later. With as_records false, each record is swapped for its HistoryJson text.
    engine_->GetHistoryStore()->Clear();
    gxlib::future::Trade trade;
    trade.user_key = "A";
    trade.user_id = "A";
    trade.investor_id = "A";
    trade.exchange_id = "SHFE";
    trade.instrument_id = "cu2405";
    trade.unit_id = 3;
    trade.order_id = "7";
    trade.exchange_order_id = "7";
    trade.confirmed = true;
    trade.direction = gxlib::future::Direction::Buy;
    trade.offset = gxlib::future::Offset::Open;
    trade.volume = 2;
    trade.price = 70'000;
    trade.trade_date_time = At("2023-01-03 09:00:00");
    trade.commission = 5;
    for (int i = 0; i < 2; ++i) {
      trade.seqno = i + 1;
      trade.exchange_trade_id = std::to_string(i + 1);
      auto record = gxlib::futures_counter::TradeHistoryRecord(std::make_shared<gxlib::future::Trade>(trade));
      if (!as_records) record = AccountHisRecord{record.kind, gxlib::futures_counter::HistoryJson(record), record.time, nullptr};
      engine_->GetHistoryStore()->Append(record);
      trade.direction = GetParam().direction;
      trade.offset = GetParam().offset;
      trade.volume = 1;
      trade.price = GetParam().price;
      trade.commission = GetParam().commission;
      trade.trade_date_time += 60'000'000'000LL;
    }
    auto report = Build("A");
    return {report, lines_};
  }
};

TEST_P(KeptFillTest, ReadsAsItsText) {
  // Text and records must give the same printed lines and counts. NaN figures are compared with
  // the lambda below.
  const auto [from_text, text_lines] = Report(false);
  const auto [from_records, record_lines] = Report(true);
  EXPECT_EQ(record_lines, text_lines);
  EXPECT_EQ(from_records->open_times, from_text->open_times);
  EXPECT_EQ(from_records->close_times, from_text->close_times);
  // NaN (a fill without a finite number) counts as equal to itself here.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  EXPECT_TRUE(same(from_records->commission, from_text->commission));
  EXPECT_TRUE(same(from_records->profit_value, from_text->profit_value));
  EXPECT_TRUE(same(from_records->loss_value, from_text->loss_value));
  EXPECT_TRUE(same(from_records->profit_volumes, from_text->profit_volumes));
  EXPECT_TRUE(same(from_records->loss_volumes, from_text->loss_volumes));
  EXPECT_EQ(text_lines.size(), 5u) << "two headings, both fills and the summary";
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Beyond the three close kinds, the cases cover a second open, an invalid direction or offset, an
// infinite price and a NaN commission.
INSTANTIATE_TEST_SUITE_P(
    Fills, KeptFillTest,
    testing::Values(
        KeptFillCase{"close", gxlib::future::Direction::Sell, gxlib::future::Offset::Close, 70'010.5, 2.25},
        KeptFillCase{"close_today", gxlib::future::Direction::Sell, gxlib::future::Offset::CloseToday, 69'990, 1},
        KeptFillCase{"close_yesterday", gxlib::future::Direction::Sell, gxlib::future::Offset::CloseYesterday,
                     70'000.1, 0.1},
        KeptFillCase{"open_again", gxlib::future::Direction::Buy, gxlib::future::Offset::Open, 70'000, 0},
        KeptFillCase{"no_direction", gxlib::future::Direction::Invalid, gxlib::future::Offset::Close, 70'000, 1},
        KeptFillCase{"no_offset", gxlib::future::Direction::Sell, gxlib::future::Offset::Invalid, 70'000, 1},
        KeptFillCase{"price_not_finite", gxlib::future::Direction::Sell, gxlib::future::Offset::Close, kInfinity, 1},
        KeptFillCase{"commission_nan", gxlib::future::Direction::Sell, gxlib::future::Offset::Close, 70'000, kNaN}),
    [](const testing::TestParamInfo<KeptFillCase>& info) { return std::string(info.param.name); });

// ---- backtest settings -----------------------------------------------------

TEST(BacktestSettings, TimesOutsideTheNanosecondRangeAreRefused) {
  // Signed 64-bit nanoseconds from 1970 reach only from 1677 to 2262, so years 1, 1600, 9999 and
  // 2300 are refused. The start_dt name is passed along with the time.
  const LxKit2::HostLocalTime cases[] = {{1, 1, 1}, {1600, 5, 1}, {9999, 12, 31, 23, 59, 59, 999999}, {2300, 1, 1}};
  for (const auto& time : cases) {
    EXPECT_THROW(LxKit2::HostLocalTimeToEpochNano(time, "start_dt"), std::invalid_argument) << time.year;
  }
  const LxKit2::HostLocalTime inside{2023, 1, 3, 9, 30, 0, 123456};
  // The microsecond field 123456 must become 123,456,000 ns within the second.
  EXPECT_EQ(LxKit2::HostLocalTimeToEpochNano(inside, "start_dt") % 1'000'000'000, 123'456'000);
}

TEST(BacktestSettings, ZonedTimesCountFromTheirOwnOffset) {
  const LxKit2::HostLocalTime morning{2023, 1, 3, 9, 30, 0, 123456};
  const int64_t beijing = gxlib::StringToEpochNano("2023-01-03 09:30:00.123456", nullptr, 8, 0);
  // Zone offsets are given in microseconds. Multiplying by 1000 turns them into nanoseconds: UTC+8
  // matches At, UTC is 8 hours later, and -5:30 is 13.5 hours later.
  constexpr int64_t kHourUs = 3'600'000'000;
  EXPECT_EQ(LxKit2::ZonedTimeToEpochNano(morning, 8 * kHourUs, "start_dt"), beijing);
  EXPECT_EQ(LxKit2::ZonedTimeToEpochNano(morning, 0, "start_dt"), beijing + 8 * kHourUs * 1'000);
  EXPECT_EQ(LxKit2::ZonedTimeToEpochNano(morning, -5 * kHourUs - 30 * 60'000'000LL, "start_dt"),
            beijing + (13 * kHourUs + 30 * 60'000'000LL) * 1'000);
  EXPECT_THROW(LxKit2::ZonedTimeToEpochNano({2300, 1, 1}, 0, "end_dt"), std::invalid_argument);
}

}  // namespace
