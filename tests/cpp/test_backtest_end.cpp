// The end of a backtest as the update loop reaches it: one report per
// account, handed to the account and to the web GUI's hook, then close and
// BacktestFinished.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "accounts/accounts_local_sim.h"
#include "api/api_texts.h"
#include "api/backtest_finished.h"
#include "gxlib/backtest.h"
#include "gxlib/time.h"
#include "test_api_fixture.h"

namespace {

using api_test::ApiTest;

int64_t At(const char* local_text) { return gxlib::StringToEpochNano(local_text, nullptr, 8, 0); }

class BacktestEnd : public ApiTest {
 protected:
  // Runs a ten-minute backtest of the given accounts to its end; returns the
  // exception's text.
  std::string RunBacktest(std::vector<std::shared_ptr<LxKit2::LxSim>> sims, bool disable_print) {
    LxKit2::ApiArguments arguments = Arguments();
    // The fixture's default accounts are dropped, so only the given simulators take part.
    arguments.accounts.clear();
    for (const auto& sim : sims) arguments.accounts.emplace_back(std::static_pointer_cast<LxKit2::LxBaseAccount>(sim));
    // The report dates asserted below, 2026-12-14 and 2026-12-16, come from this start and end.
    arguments.backtest = gxlib::md::BackTestService::Create(At("2026-12-14 09:00:00"), At("2026-12-16 09:10:00"));
    arguments.disable_print = disable_print;
    api_ = Make(std::move(arguments));
    // Collects every report the module hands to the web GUI hook, in order.
    api_->loop_hooks.serve_backtest_report = [this](const std::shared_ptr<LxKit2::ProfitReport>& report) {
      served_.push_back(report);
    };
    // Each WaitUpdate(0) waits for one update; the loop ends only when BacktestFinished is thrown.
    for (int pass = 0; pass < 1'000'000; ++pass) {
      try {
        api_->WaitUpdate(0);
      } catch (const LxKit2::BacktestFinished& finished) {
        // Returns the message of BacktestFinished.
        return finished.what();
      }
    }
    ADD_FAILURE() << "the backtest never finished";
    return {};
  }

  bool Printed(const std::string& line) const {
    // Matches whole lines captured by the fixture's host, not substrings.
    return std::find(host_.lines.begin(), host_.lines.end(), line) != host_.lines.end();
  }

  std::unique_ptr<LxKit2::LxPythonApi> api_;
  std::vector<std::shared_ptr<LxKit2::ProfitReport>> served_;
};

TEST_F(BacktestEnd, FillsEachAccountsReportThenClosesAndThrows) {
  auto rich = std::make_shared<LxKit2::LxSim>(20'000'000.0, "end-rich");
  auto poor = std::make_shared<LxKit2::LxSim>(5'000'000.0, "end-poor");
  // Both accounts are reported even though printing is on and output is checked below.
  EXPECT_EQ(RunBacktest({rich, poor}, false), "回测结束!");
  EXPECT_TRUE(api_->IsClosed());
  // A closed module refuses further updates with a runtime_error.
  EXPECT_THROW(api_->WaitUpdate(0), std::runtime_error);

  ASSERT_EQ(served_.size(), 2u);
  // "end-poor" sorts before "end-rich" in byte order, so poor is served first although rich was
  // created first; the served pointer is the account's own report.
  EXPECT_EQ(served_[0], poor->GetProfitReport()) << "accounts in key order";
  EXPECT_EQ(served_[1], rich->GetProfitReport());
  for (const auto& [sim, balance] : {std::pair{poor, 5'000'000.0}, std::pair{rich, 20'000'000.0}}) {
    const LxKit2::ProfitReport& report = *sim->GetProfitReport();
    EXPECT_EQ(report.account_key, sim->Key());
    EXPECT_EQ(report.start_date, "2026-12-14");
    EXPECT_EQ(report.end_date, "2026-12-16");
    EXPECT_EQ(report.start_balance, balance);
    EXPECT_EQ(report.init_balance, balance);
    // The trailing message is the test's own explanation of why the end balance equals the start
    // balance.
    EXPECT_EQ(report.end_balance, balance) << "no trades: the last snapshot is the opening balance";
    EXPECT_EQ(report.balance, balance);
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.ror, 0.0f);
  }
  EXPECT_TRUE(Printed(" INFO - 模拟交易成交记录"));
  EXPECT_TRUE(Printed(" INFO - 模拟交易账户资金"));
  // The daily line for the poor account at its opening balance of 5,000,000, with every other
  // amount zero.
  EXPECT_TRUE(Printed(" INFO - 日期: 2026-12-14, 账户权益: 5000000.000000, 可用资金:5000000.000000, 浮动盈亏:0.000000, "
                      "持仓盈亏:0.000000, 平仓盈亏:0.000000, 市值:0.000000, 保证金:0.000000, 手续费:0.000000, "
                      "风险度:0.000000"));
  EXPECT_TRUE(Printed("胜率:0%, 盈亏额比例:0, 收益率:0%, 年化收益率:0%, 最大回撤:0%, 年化夏普率:0"));
}

TEST_F(BacktestEnd, SilentBacktestPrintsNoReport) {
  auto sim = std::make_shared<LxKit2::LxSim>(10'000'000.0, "end-silent");
  EXPECT_EQ(RunBacktest({sim}, true), "回测结束!");
  // The report is completed and marked finished even when nothing is printed.
  EXPECT_TRUE(sim->GetProfitReport()->finished);
  EXPECT_FALSE(Printed(" INFO - 模拟交易成交记录"));
  // No line carries the summary statistics.
  for (const std::string& line : host_.lines) EXPECT_EQ(line.find("胜率:"), std::string::npos) << line;
}

TEST_F(BacktestEnd, ClockReturnsToTheProcessOnceTheBacktestCloses) {
  // A fixed process time well after the backtest's dates.
  gxlib::MockDateTime(At("2026-12-20 10:00:00"));
  auto sim = std::make_shared<LxKit2::LxSim>(10'000'000.0, "end-clock");
  RunBacktest({sim}, true);
  // After the backtest closes, the process clock reads the mocked time again, not the backtest's
  // last instant.
  EXPECT_EQ(gxlib::NowAsEpochNano(), At("2026-12-20 10:00:00"));
  // Clears the mock so later tests read the real clock.
  gxlib::MockDateTime(0);
}

}  // namespace
