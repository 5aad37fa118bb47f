// The end of a backtest: one statistics report per account, handed to the
// account and to the web GUI, then the API object closes and the strategy's
// wait_update ends in BacktestFinished.
#include "accounts/accounts_local_sim.h"
#include "api/backtest_finished.h"
#include "api/python_api.h"
#include "backtest/profit_report.h"
#include "backtest/profit_report_builder.h"
#include "foundation/utilities.h"
#include "gxlib/backtest.h"
#include "gxlib/records/future.h"

namespace LxKit2 {
namespace {

constexpr const char* kReportCurrency = "CNY";

// Balance of the account's own book (trading unit 0) in CNY; 0.0 when the
// account never logged in, so there is no such record.
double AccountBalance(gxlib::MainNodeDb& node_db, const std::string& account_key) {
  const auto node = node_db.FindNode<gxlib::future::Account>(gxlib::future::AccountBase::MakeKey(account_key, 0, kReportCurrency));
  return node && node->latest ? node->latest->balance : 0.0;
}

}  // namespace

void LxPythonApi::EndBacktest() {
  const auto live_engine = RequireEngine();
  const gxlib::md::BackTestService& clock = *options.backtest_service;
  ReportWindowWithoutTradingTime();
  const ProfitReportBuilder::LinePrinter print = [this](const std::string& line) {
    if (host_.print) host_.print({line});
  };
  for (const auto& [key, account] : accounts) {
    auto report = MakeProfitReport();
    report->account_key = key;
    report->start_date = FormatEpochNanoDate(clock.GetStartDateTime());
    report->end_date = FormatEpochNanoDate(clock.GetEndDateTime());
    report->start_balance = account->InitBalance();
    report->init_balance = account->InitBalance();
    report->end_balance = AccountBalance(*live_engine->GetNodeDb(), key);
    if (clock.GetStartDateTime() >= clock.GetEndDateTime()) {
      // An empty window ends before anything can trade, but the counter's
      // closing snapshot is then taken at the login, before the opening
      // transfer sets the account to its initial balance: the report stays
      // with the opening balance instead of reading that snapshot.
      report->balance = report->init_balance;
      report->end_balance = report->init_balance;
      report->ComputeStatistics({});
      if (!disable_print) print(SummaryLine(*report));
    } else {
      ProfitReportBuilder builder(live_engine, disable_print, report, print);
    }
    if (account->Kind() == account_kind::kLxSim) std::static_pointer_cast<LxSim>(account)->SetProfitReport(report);
    if (loop_hooks.serve_backtest_report) loop_hooks.serve_backtest_report(report);
  }
  Close();
  throw BacktestFinished();
}

}  // namespace LxKit2
