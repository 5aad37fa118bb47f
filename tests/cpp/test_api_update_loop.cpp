// The update loop: deadlines, the pause flag, the work after an update, and
// the condition wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/api_texts.h"
#include "test_api_fixture.h"

namespace {

using api_test::ApiTest;
using Clock = std::chrono::steady_clock;

// Wall-clock seconds since the epoch, the scale WaitUpdate deadlines use; the test at the deadline
// compares against it directly.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Elapsed time is taken on the steady clock, so a change to the wall clock cannot shorten or
// stretch a measured wait.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

class ApiUpdateLoop : public ApiTest {
 protected:
  // Each test gets a fresh module with printing off, so no test depends on console output.
  void SetUp() override {
    LxKit2::ApiArguments arguments = Arguments();
    arguments.disable_print = true;
    api_ = Make(std::move(arguments));
    // Every call of the console-tick hook counts as one poll; the tests read polls_ to tell
    // whether WaitUpdate polled at all, and how often.
    api_->loop_hooks.tick_console = [this] { ++polls_; };
  }

  // A record change of the module's own, which the next poll reports.
  void ChangeARecord() {
    // Builds a notice owned by the module, so the next poll has a change to report.
    auto notice = std::make_shared<gxlib::future::Notice>();
    notice->user_key = "loop-test";
    // A new notice_id on every call makes each written record differ from the one before, so
    // repeated calls in one test each count as a change.
    notice->notice_id = ++notices_;
    // The write is made under the engine's store mutex, the same lock that guards the node db the
    // engine polls.
    std::lock_guard lock(gxlib::StoreMutex(*api_->engine));
    api_->engine->GetNodeDb()->ReplaceRecord<gxlib::future::Notice>(notice);
  }

  std::unique_ptr<LxKit2::LxPythonApi> api_;
  int polls_ = 0;
  int64_t notices_ = 0;
};

// The parameter is a deadline: a negative value is an offset from now, and any other value is used
// as it stands.
class ApiEndedDeadlines : public ApiUpdateLoop, public testing::WithParamInterface<double> {};

TEST_P(ApiEndedDeadlines, ReturnFalseBeforeAnyPoll) {
  ChangeARecord();
  // -1.0 becomes a deadline one second ago and -3600.0 one an hour ago; NaN is passed unchanged,
  // and since every comparison with NaN is false, the test expects it to be taken as already
  // ended.
  EXPECT_FALSE(api_->WaitUpdate(GetParam() < 0 ? NowSeconds() + GetParam() : GetParam()));
  // The deadline is tested before the first poll, so the pending record change is never even
  // looked at.
  EXPECT_EQ(polls_, 0);
}

INSTANTIATE_TEST_SUITE_P(PastAndNotANumber, ApiEndedDeadlines,
                         testing::Values(-1.0, -3600.0, std::numeric_limits<double>::quiet_NaN()));

TEST_F(ApiUpdateLoop, FutureDeadlineEndsTheCallOnceItHasPassed) {
  const double deadline = NowSeconds() + 0.3;
  const auto start = Clock::now();
  // Each true return is one update; the loop keeps calling until a call returns false at the
  // deadline.
  while (api_->WaitUpdate(deadline)) {
  }
  EXPECT_GE(NowSeconds(), deadline);
  // Polls wait at most 100 ms, and the deadline is tested between them.
  EXPECT_LT(SecondsSince(start), 0.3 + 0.25);
}

// After each update the tools run; the trading-status drain follows only while
// trading_status_active reports true.
TEST_F(ApiUpdateLoop, UpdateRunsTheToolsThenTheTradingStatusDrainAndReturnsTrue) {
  std::vector<std::string> steps;
  bool trading_status_active = false;
  api_->loop_hooks.run_strategy_tools = [&] { steps.push_back("tools"); };
  api_->loop_hooks.trading_status_active = [&] { return trading_status_active; };
  api_->loop_hooks.drain_trading_status = [&] {
    steps.push_back("drain");
    // A drain that returns false found no new status, so it adds no update of its own.
    return false;
  };

  ChangeARecord();
  // A deadline of 0.0 is not a past deadline here: the call waits for an update, which the status
  // test below relies on to block for about 300 ms.
  EXPECT_TRUE(api_->WaitUpdate(0.0));
  EXPECT_EQ(steps, std::vector<std::string>{"tools"});

  steps.clear();
  trading_status_active = true;
  ChangeARecord();
  EXPECT_TRUE(api_->WaitUpdate(0.0));
  // Once the status is active, the drain runs after the tools in the same update.
  EXPECT_EQ(steps, (std::vector<std::string>{"tools", "drain"}));
}

TEST_F(ApiUpdateLoop, ChangedTradingStatusAloneIsAnUpdateAndWaitsBlockMeanwhile) {
  std::vector<std::string> steps;
  std::atomic<bool> status_arrived{false};
  api_->loop_hooks.run_strategy_tools = [&] { steps.push_back("tools"); };
  api_->loop_hooks.trading_status_active = [] { return true; };
  api_->loop_hooks.drain_trading_status = [&] {
    steps.push_back("drain");
    // exchange(false) reports the arrival once only, so a single status makes a single update.
    return status_arrived.exchange(false);
  };
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    status_arrived = true;
    // Waking the engine lets a blocking poll return at once instead of waiting out its timeout.
    api_->engine->Wake();
  });
  EXPECT_TRUE(api_->WaitUpdate(0.0));
  sender.join();
  // Subscriptions no longer keep the polls from blocking: a few polls of up
  // to 100 ms each, not thousands, waited for the status.
  EXPECT_LT(polls_, 20);
  // The last three steps are the drain that saw the status and made the update, then the tools and
  // the drain that follow every update.
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"drain", "tools", "drain"}));
}

// An exception thrown by a tool leaves WaitUpdate unchanged: same type, same message.
TEST_F(ApiUpdateLoop, FailingToolEndsTheCallWithItsError) {
  api_->loop_hooks.run_strategy_tools = [] { throw std::runtime_error("agent failed"); };
  ChangeARecord();
  EXPECT_THROW(
      {
        try {
          api_->WaitUpdate(0.0);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "agent failed");
          // Rethrown after the message check, so EXPECT_THROW still sees the exception.
          throw;
        }
      },
      std::runtime_error);
}

// While paused, the call keeps polling even though its deadline is already a second past, and the
// record change never reaches the tools.
TEST_F(ApiUpdateLoop, PausedStrategyStaysInsidePastItsDeadlineAndRunsNoTools) {
  int tool_runs = 0;
  api_->loop_hooks.run_strategy_tools = [&] { ++tool_runs; };
  api_->paused = true;
  std::thread resume([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    api_->paused = false;
  });
  ChangeARecord();
  const auto start = Clock::now();
  // The deadline is one second past, yet the call returns only after the other thread clears the
  // pause about 300 ms later.
  const bool result = api_->WaitUpdate(NowSeconds() - 1.0);
  const double waited = SecondsSince(start);
  resume.join();
  EXPECT_FALSE(result);
  // 0.25 leaves slack below the 300 ms sleep of the resuming thread.
  EXPECT_GE(waited, 0.25);
  EXPECT_GT(polls_, 1);
  EXPECT_EQ(tool_runs, 0);
}

TEST_F(ApiUpdateLoop, RunUntilTestsTheConditionBeforeTheTimeLimit) {
  // A condition that is already true returns even with a zero limit, because the condition is
  // tested before the limit.
  EXPECT_NO_THROW(api_->RunUntil([] { return true; }, std::chrono::nanoseconds(0)));
  try {
    api_->RunUntil([] { return false; }, std::chrono::milliseconds(50));
    ADD_FAILURE() << "no time-out";
  } catch (const std::runtime_error& error) {
    // A condition that never holds ends in a runtime_error carrying the module's data-wait timeout
    // text.
    EXPECT_STREQ(error.what(), LxKit2::kDataWaitTimeoutText);
  }
  int calls = 0;
  // With the default limit the condition is retried until it holds; calls == 3 shows RunUntil
  // stops at the first true.
  EXPECT_NO_THROW(api_->RunUntil([&] { return ++calls == 3; }));
  EXPECT_EQ(calls, 3);
}

// The market-data session counts as ready only when the record keyed "md_session" has kStatusUp in
// a committed round.
TEST(ApiMdSession, ReadyOnlyWithStatusOneInTheCurrentRound) {
  gxlib::MainNodeDb node_db;
  EXPECT_FALSE(LxKit2::IsMdSessionReady(node_db));
  const auto write = [&node_db](uint8_t status, const char* key) {
    auto session = std::make_shared<gxlib::md::Session>();
    session->session_id = key;
    session->status = status;
    node_db.ReplaceRecord<gxlib::md::Session>(session);
  };
  write(gxlib::md::Session::kStatusUp, "md_session");
  EXPECT_FALSE(LxKit2::IsMdSessionReady(node_db));  // no current-round snapshot yet
  // Committing the round makes the written record part of the current snapshot.
  node_db.CommitRound();
  EXPECT_TRUE(LxKit2::IsMdSessionReady(node_db));
  write(gxlib::md::Session::kStatusDown, "md_session");
  node_db.CommitRound();
  EXPECT_FALSE(LxKit2::IsMdSessionReady(node_db));
  // An up session under another key does not count; "md_session" is still down.
  write(gxlib::md::Session::kStatusUp, "other_session");
  node_db.CommitRound();
  EXPECT_FALSE(LxKit2::IsMdSessionReady(node_db));
}

}  // namespace
