#pragma once
// Turns the engine's history of a finished backtest into one account's
// report: reads the account's fills and daily snapshots, prints them (unless
// silent), matches every closing fill against the opening fills it closes
// (first in, first out), and lets the report compute its statistics.
//
// Only the account's own fills and snapshots count: the history holds every
// account of the backtest.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backtest/profit_report.h"
#include "gxlib/api.h"
#include "gxlib/history_store.h"
#include "gxlib/records/future.h"

namespace LxKit2 {

class ProfitReportBuilder {
 public:
  // Prints one line (Python's print in the module).
  using LinePrinter = std::function<void(const std::string&)>;

  // Reads the history and fills `report` before returning; `report` must
  // carry its account key, balances and dates already.
  ProfitReportBuilder(std::shared_ptr<gxlib::LxApi> engine, bool silent, std::shared_ptr<ProfitReport> report,
                      LinePrinter print);

 private:
  // What matching reads of one of the account's fills, in its history form.
  struct ReportFill {
    std::string symbol;
    gxlib::future::Direction direction;
    int32_t volume;  // what is left to match
    double price;
  };

  void Build();
  void LoadTrades(const std::vector<gxlib::AccountHisRecord>& records);
  void AddFill(ReportFill fill, gxlib::future::Offset offset, double commission);
  void LoadAccountHistory(const std::vector<gxlib::AccountHisRecord>& records);
  void MatchTrades();
  bool Printing() const;
  void Print(const std::string& line) const;
  std::vector<gxlib::AccountHisRecord> FetchAll() const;
  bool IsOwnTrade(const gxlib::future::Trade& trade) const;

  std::shared_ptr<gxlib::LxApi> engine_;
  std::string account_key_;
  bool silent_;
  gxlib::HistoryStore* history_store_;
  std::vector<ReportFill> opening_fills_;
  std::vector<ReportFill> closing_fills_;
  std::vector<double> daily_returns_;
  std::shared_ptr<ProfitReport> report_;
  LinePrinter print_;
};

// The printed line of one fill and of one account snapshot.
std::string TradeLine(const gxlib::future::Trade& trade);
std::string SnapshotLine(int64_t datetime, const gxlib::future::AccountBase& account);

}  // namespace LxKit2
