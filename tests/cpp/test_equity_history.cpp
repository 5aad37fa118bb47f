// The equity history the page draws first: bounded however long the run,
// every trading day's settlement kept, the latest sample always last; and
// its recorder following one account's funds in the record store.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "frozen_clock.h"
#include "gui/equity_history.h"
#include "gxlib/records.h"
#include "gxlib/time.h"

namespace LxKit2 {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSecond;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

int64_t LocalTime(const char* text) { return gxlib::StringToEpochNano(text, nullptr, 8, 0); }

std::string DayText(int64_t time) {
  const gxlib::LocalDateTime local = gxlib::EpochNanoToLocalDateTime(time, 8);
  char text[40];  // room for any three numbers: optimised builds check it
  std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

// Three years of trading days with a sample every minute of a four-hour
// session: far more samples than the history may keep.
TEST(EquityHistory, ALongRunStaysBoundedAndKeepsEveryDailySettlement) {
  constexpr int kDays = 3 * 365;
  constexpr int kSamplesPerDay = 240;
  const int64_t first_open = LocalTime("2024-01-02 09:00:00");
  EquityHistory history;
  std::map<int64_t, double> settlements;  // settlement instant -> settled balance
  int64_t last_time = 0;
  double last_balance = 0.0;
  for (int day = 0; day < kDays; ++day) {
    const int64_t open = first_open + day * kDay;
    const std::string day_text = DayText(open);
    // Settled at the end of the day before: a figure no sample of the day carries.
    const double settled = 1'000'000.0 + day * 10.0 - 0.25;
    if (day > 0) settlements[open - kDay + 7 * 3600 * kSecond] = settled;
    for (int minute = 0; minute < kSamplesPerDay; ++minute) {
      last_time = open + minute * 60 * kSecond;
      last_balance = 1'000'000.0 + day * 10.0 + (minute % 7);
      history.Record(last_time, last_balance, settled, day_text);
    }
  }

  const std::vector<EquityPoint> points = history.Points();
  ASSERT_LE(points.size(), EquityHistory::kMaxOrdinaryPoints + settlements.size() + 1);
  ASSERT_GT(points.size(), settlements.size() + EquityHistory::kMaxOrdinaryPoints / 8);
  std::map<int64_t, double> kept_settlements;
  for (std::size_t index = 0; index < points.size(); ++index) {
    if (index > 0) {
      ASSERT_LE(points[index - 1].time, points[index].time) << index;
    }
    if (points[index].settlement) kept_settlements[points[index].time] = points[index].balance;
  }
  EXPECT_EQ(kept_settlements, settlements);
  EXPECT_EQ(points.front().time, first_open);
  EXPECT_EQ(points.front().balance, 1'000'000.0);
  EXPECT_EQ(points.back().time, last_time);
  EXPECT_EQ(points.back().balance, last_balance);
}

TEST(EquityHistory, ThinnedPointsSpreadOverTheWholeRun) {
  // One sample a second for thirty days of a live run without settlements:
  // every day keeps a share of the points, not only the first or last ones.
  const int64_t start = LocalTime("2024-03-01 00:00:00");
  EquityHistory history(1000);
  for (int64_t second = 0; second < 30 * 86'400; ++second) {
    history.Record(start + second * kSecond, 500.0 + static_cast<double>(second % 100), 500.0, "");
  }
  const std::vector<EquityPoint> points = history.Points();
  ASSERT_LE(points.size(), 1001u);
  std::vector<int> per_day(30, 0);
  for (const EquityPoint& point : points) ++per_day[static_cast<std::size_t>((point.time - start) / kDay)];
  for (int day = 0; day < 30; ++day) EXPECT_GE(per_day[static_cast<std::size_t>(day)], 5) << "day " << day;
}

TEST(EquityHistory, UndrawableBalancesAndClocksSetBackChangeNothingDrawn) {
  EquityHistory history;
  const int64_t start = LocalTime("2024-01-02 09:00:00");
  history.Record(start, 100.0, 100.0, "20240102");
  history.Record(start + kSecond, kNaN, 100.0, "20240102");
  history.Record(start - kDay, 101.0, 100.0, "20240102");  // the wall clock set back a day
  // The next day, settled at an undrawable figure: the day's last sample stays, no settlement is drawn.
  history.Record(start + kDay, 103.0, kNaN, "20240103");

  const std::vector<EquityPoint> points = history.Points();
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].time, start);
  EXPECT_EQ(points[1].time, start);
  EXPECT_EQ(points[1].balance, 101.0);
  EXPECT_EQ(points[2].time, start + kDay);
  for (const EquityPoint& point : points) EXPECT_FALSE(point.settlement);
}

TEST(EquityHistory, TheAnswerListsTimeBalanceAndSettlementMark) {
  const std::vector<EquityPoint> points{{1'704'157'200'000'000'000, 1'000'000.0, false},
                                        {1'704'182'400'000'000'000, 999'990.5, true}};
  EXPECT_EQ(EquityHistoryJson(points),
            "{\"points\":[[1704157200000000000,1000000.0,0],[1704182400000000000,999990.5,1]]}");
  EXPECT_EQ(EquityHistoryJson({}), "{\"points\":[]}");
}

class EquityRecorderTest : public ::testing::Test {
 protected:
  void Write(const std::string& key, double balance, double pre_balance, const std::string& trading_day) {
    auto funds = std::make_shared<gxlib::future::Account>();
    funds->user_key = gxlib::NString(key);
    funds->balance = balance;
    funds->pre_balance = pre_balance;
    node_db->ReplaceRecord<gxlib::future::Account>(std::move(funds));
    auto login = std::make_shared<gxlib::future::LoginContent>();
    login->user_key = gxlib::NString(key);
    login->trading_day = gxlib::NString(trading_day);
    login->logged_in = login->data_ready = true;
    node_db->ReplaceRecord<gxlib::future::LoginContent>(std::move(login));
  }

  std::vector<std::vector<double>> Answer(const EquityRecorder& recorder) {
    rapidjson::Document answer;
    answer.Parse(recorder.Json().c_str());
    std::vector<std::vector<double>> points;
    for (const auto& point : answer["points"].GetArray()) {
      points.push_back({static_cast<double>(point[0].GetInt64()), point[1].GetDouble(), point[2].GetDouble()});
    }
    return points;
  }

  std::shared_ptr<gxlib::MainNodeDb> node_db = std::make_shared<gxlib::MainNodeDb>();
};

TEST_F(EquityRecorderTest, FollowsTheAccountsFundsRoundByRoundWithItsSettlements) {
  const int64_t morning = LocalTime("2024-01-02 09:00:00");
  const int64_t night = LocalTime("2024-01-02 21:00:00");
  const int64_t settlement = LocalTime("2024-01-02 16:00:00");
  std::unique_ptr<EquityRecorder> recorder;
  {
    test_support::FrozenClock clock(morning);
    Write("sim-1", 1000.0, 1000.0, "20240102");
    node_db->CommitRound();
    // Made after the first round: the funds it finds are where the curve starts.
    recorder = std::make_unique<EquityRecorder>(node_db, "sim-1");
  }
  {
    test_support::FrozenClock clock(morning + 60 * kSecond);
    Write("sim-1", 1010.0, 1000.0, "20240102");
    Write("other", 5.0, 5.0, "20240102");  // another account's funds are not drawn
    node_db->CommitRound();
  }
  {
    test_support::FrozenClock clock(night);
    Write("sim-1", 1030.0, 1020.0, "20240103");
    node_db->CommitRound();
  }
  const std::vector<std::vector<double>> expected{
      {static_cast<double>(morning), 1000.0, 0},
      {static_cast<double>(morning + 60 * kSecond), 1010.0, 0},
      {static_cast<double>(settlement), 1020.0, 1},
      {static_cast<double>(night), 1030.0, 0},
  };
  EXPECT_EQ(Answer(*recorder), expected);

  // Released, it follows nothing more.
  recorder.reset();
  Write("sim-1", 2000.0, 1020.0, "20240103");
  node_db->CommitRound();
}

}  // namespace
}  // namespace LxKit2
