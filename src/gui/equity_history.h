#pragma once
// The run's equity curve, kept beside the web data document so that a page
// opened at any time (after the run, or late in it) can draw the whole run:
// the data document carries only the funds of the moment it was built.
//
// The history stays bounded however long the run: ordinary samples are
// thinned on a time grid whose step doubles whenever they outgrow their
// allowance, while the settled balance of every trading day is always kept.
// Each sample costs a constant amount of work on average.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gxlib/node_db.h"

namespace LxKit2 {

struct EquityPoint {
  int64_t time = 0;  // ns since the Unix epoch, on the engine clock
  double balance = 0.0;
  bool settlement = false;  // a trading day's settled balance, never thinned away
};

class EquityHistory {
 public:
  static constexpr std::size_t kMaxOrdinaryPoints = 3000;

  explicit EquityHistory(std::size_t max_ordinary_points = kMaxOrdinaryPoints);

  // One look at the account's funds. `trading_day` is the counter's trading
  // day ("YYYYMMDD", empty when unknown); when it moves on, the day before
  // has been settled and `pre_balance` is its settled balance. A balance
  // that is not a finite number cannot be drawn and is passed over. Times
  // that go back (a wall clock set back) are taken as the last time seen.
  void Record(int64_t time, double balance, double pre_balance, std::string_view trading_day);

  // The points in time order; the latest sample is always the last one.
  std::vector<EquityPoint> Points() const;

 private:
  void AddSample(int64_t time, double balance);
  void AddSettlement(int64_t reveal_time, double settled_balance);
  void Commit(const EquityPoint& point);
  void Thin();
  int64_t LastTime() const;

  std::size_t max_ordinary_points_;
  std::vector<EquityPoint> points_;
  // The latest sample when the grid did not take it: shown last, then
  // replaced by the next sample.
  std::optional<EquityPoint> pending_;
  std::size_t ordinary_count_ = 0;
  int64_t last_ordinary_time_ = 0;
  int64_t spacing_ = 0;  // ns between ordinary points
  std::string trading_day_;
};

// The history as the page reads it: {"points":[[time ns, balance, 1 for a
// settlement else 0], ...]}.
std::string EquityHistoryJson(const std::vector<EquityPoint>& points);

// Follows one futures account's funds in the record store and keeps its
// history. Samples are taken in the engine's rounds (on the thread that
// polls the engine); the answer may be asked for from any thread.
class EquityRecorder {
 public:
  EquityRecorder(std::shared_ptr<gxlib::MainNodeDb> node_db, std::string account_key);
  ~EquityRecorder();
  EquityRecorder(const EquityRecorder&) = delete;
  EquityRecorder& operator=(const EquityRecorder&) = delete;

  // The answer of the page's history route.
  std::string Json() const;

 private:
  void Sample(const gxlib::future::Account& funds);

  std::shared_ptr<gxlib::MainNodeDb> node_db_;
  std::string account_key_;
  std::string callback_key_;
  gxlib::NodeDbViewPtr<gxlib::future::Account> funds_view_;
  gxlib::ContentNodePtr<gxlib::future::LoginContent> login_;  // the engine's thread only
  mutable std::mutex mutex_;
  EquityHistory history_;
};

}  // namespace LxKit2
