// The backtest clock driven as the module drives it: poll, and when a poll
// changed nothing, finish at status 3 or move the clock on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../engine/core/engine.h"
#include "gxlib/backtest.h"
#include "gxlib/time.h"

namespace {

using gxlib::EngineContext;
using gxlib::md::BackTestService;
using Session = gxlib::md::Session;

// Backtest times are epoch nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;
// 1.7e9 seconds is 1.7e18 ns, well inside int64_t (about 9.22e18).
constexpr int64_t kStart = 1'700'000'000 * kSecond;
// The backtest spans 100 seconds.
constexpr int64_t kEnd = kStart + 100 * kSecond;

// Market events at fixed instants; each one it applies writes a record, as
// a tick does, and notes the engine clock it saw.
class EventService : public gxlib::EngineService {
 public:
  // A std::set keeps the instants sorted and each one once, so begin() is always the earliest
  // pending event.
  explicit EventService(std::set<int64_t> instants) : pending(std::move(instants)) {}

  bool Accept(const std::shared_ptr<gxlib::UserCommand>&, EngineContext&) override { return false; }

  // The earliest pending instant, or nullopt once every event has been applied.
  std::optional<int64_t> NextEventTime(const EngineContext&) override {
    if (pending.empty()) return std::nullopt;
    return *pending.begin();
  }

  // Applies every pending instant at or before context.now, earliest first, removing each one so
  // it runs once only.
  void ApplyDue(EngineContext& context) override {
    while (!pending.empty() && *pending.begin() <= context.now) {
      visited.push_back(*pending.begin());
      // Records the engine clock at each application, so tests can check it equals the backtest's
      // own time.
      clock_seen.push_back(gxlib::NowAsEpochNano());
      pending.erase(pending.begin());
      auto session = std::make_shared<Session>();
      // The same key is written each time with the instant as its message, so every application is
      // a real record change.
      session->session_id = "tick";
      session->message = std::to_string(visited.back());
      context.node_db.ReplaceRecord<Session>(session);
    }
  }

  // Instants not yet applied; events after the end stay here.
  std::set<int64_t> pending;
  // Instants applied, in the order the engine applied them.
  std::vector<int64_t> visited;
  // Engine clock readings taken at each application, one per entry of visited.
  std::vector<int64_t> clock_seen;
};

// An engine with a backtest clock and the event service; the clock attaches to the engine here and
// detaches on Close.
struct Backtest {
  Backtest(int64_t start, int64_t end, std::set<int64_t> events)
      : service(BackTestService::Create(start, end)), events(std::make_shared<EventService>(std::move(events))) {
    gxlib::LxApiOptions options;
    options.backtest_service = service;
    engine = std::make_shared<gxlib::Engine>(options, nullptr);
    engine->AddService(this->events);
  }

  // How the loop treats a round with nothing to do at the clock: polled
  // like any other, skipped by a clock move of its own before the poll, or
  // skipped inside the poll (the module's way).
  enum class IdleRounds { kPolled, kMovedThenPolled, kMovedInsideThePoll };

  // The module's update loop without a strategy; bounded so a clock that
  // never finishes fails instead of hanging.
  int RunToEnd(IdleRounds idle_rounds = IdleRounds::kPolled) {
    // Counts polls that changed something; each applied event writes a record, so this is one per
    // applied round.
    int updates = 0;
    // 10,000 passes is far more than the small event sets here need.
    for (int pass = 0; pass < 10'000; ++pass) {
      std::optional<int64_t> next_event;
      const bool running = service->GetStatus() == BackTestService::kStatusRunning;
      // kMovedThenPolled: when the round is idle, the clock jumps to the next event and the pass
      // ends without a poll.
      if (idle_rounds == IdleRounds::kMovedThenPolled && running && engine->IdleBetweenRounds(next_event)) {
        service->MoveToEvent(next_event);
      } else if (idle_rounds == IdleRounds::kMovedInsideThePoll && running ? engine->PollAfterIdleMove()
                                                                           : engine->Poll(false)) {
        ++updates;
      } else if (service->GetStatus() == BackTestService::kStatusFinished) {
        return updates;
      } else {
        // Nothing happened at this instant, so the clock moves on to the next event, or past the
        // end when there is none.
        service->UpdateDateTime();
      }
    }
    ADD_FAILURE() << "the backtest never finished";
    return updates;
  }

  std::shared_ptr<BackTestService> service;
  std::shared_ptr<EventService> events;
  std::shared_ptr<gxlib::Engine> engine;
};

TEST(BacktestClock, StartsRunningAtTheStart) {
  const auto service = BackTestService::Create(kStart, kEnd);
  EXPECT_EQ(service->GetStatus(), BackTestService::kStatusRunning);
  EXPECT_EQ(service->GetCurrentDateTime(), kStart);
  EXPECT_EQ(service->GetStartDateTime(), kStart);
  EXPECT_EQ(service->GetEndDateTime(), kEnd);
  // Not attached: no engine has taken this service as its clock.
  EXPECT_FALSE(service->IsAttached());
}

TEST(BacktestClock, VisitsEveryEventUpToTheEndThenFinishes) {
  const std::vector<int64_t> inside{kStart, kStart + 1, kStart + 30 * kSecond, kEnd};
  // kEnd + 1 and kEnd + kSecond lie after the end and must never be applied.
  Backtest backtest(kStart, kEnd, {kStart, kStart + 1, kStart + 30 * kSecond, kEnd, kEnd + 1, kEnd + kSecond});
  // Four updates, one for each event from kStart up to and including kEnd.
  EXPECT_EQ(backtest.RunToEnd(), 4);
  EXPECT_EQ(backtest.events->visited, inside);
  EXPECT_EQ(backtest.events->clock_seen, inside) << "the engine clock is the backtest's";
  EXPECT_EQ(backtest.service->GetStatus(), BackTestService::kStatusFinished);
  // Finishing leaves the clock past the end, not at it.
  EXPECT_GT(backtest.service->GetCurrentDateTime(), kEnd);
  EXPECT_EQ(backtest.events->pending.size(), 2u) << "events after the end are never applied";
}

TEST(BacktestClock, WithoutEventsPassesTheEndAtOnce) {
  Backtest backtest(kStart, kEnd, {});
  // With no events, one move reaches kEnd + 1, the first instant after the end, and finishes.
  backtest.service->UpdateDateTime();
  EXPECT_EQ(backtest.service->GetStatus(), BackTestService::kStatusFinished);
  EXPECT_EQ(backtest.service->GetCurrentDateTime(), kEnd + 1);
  backtest.service->UpdateDateTime();
  EXPECT_EQ(backtest.service->GetCurrentDateTime(), kEnd + 1) << "a finished clock stands still";
}

TEST(BacktestClock, StartAfterTheEndVisitsNothingAndNeverGoesBack) {
  // Start and end are swapped, so the run starts at kEnd with the end at kStart.
  Backtest backtest(kEnd, kStart, {kEnd});
  EXPECT_EQ(backtest.RunToEnd(), 0);
  EXPECT_TRUE(backtest.events->visited.empty());
  EXPECT_EQ(backtest.service->GetStatus(), BackTestService::kStatusFinished);
  // The clock stays at its start instead of moving back to the earlier end, and the event at kEnd
  // is never applied.
  EXPECT_EQ(backtest.service->GetCurrentDateTime(), kEnd);
}

TEST(BacktestClock, MovesOnEvenWhenTheSourceReportsThePast) {
  const auto service = BackTestService::Create(kStart, kEnd);
  // The attached source reports one second before the start.
  service->Attach([] { return std::optional<int64_t>(kStart - kSecond); });
  service->UpdateDateTime();
  // The clock still moves forward by 1 ns, from kStart to kStart + 1.
  EXPECT_EQ(service->GetCurrentDateTime(), kStart + 1);
  EXPECT_EQ(service->GetStatus(), BackTestService::kStatusRunning);
  service->Detach();
}

TEST(BacktestClock, EngineClockFollowsTheBacktestUntilClose) {
  gxlib::MockDateTime(0);
  Backtest backtest(kStart, kEnd, {kStart + 5 * kSecond});
  EXPECT_TRUE(backtest.service->IsAttached());
  // Once the engine exists, the process clock reads the backtest's current time.
  EXPECT_EQ(gxlib::NowAsEpochNano(), kStart);
  backtest.service->UpdateDateTime();
  // One move jumps straight to the only event, five seconds on.
  EXPECT_EQ(gxlib::NowAsEpochNano(), kStart + 5 * kSecond);
  backtest.engine->Close();
  // Close detaches the backtest from the engine.
  EXPECT_FALSE(backtest.service->IsAttached());
  EXPECT_GT(gxlib::NowAsEpochNano(), kEnd) << "the wall clock again";
}

TEST(BacktestClock, BlockingPollDoesNotWaitForTheBacktestsNextEvent) {
  // The next event is one backtest second ahead; a blocking poll must not wait for it in real
  // time.
  Backtest backtest(kStart, kEnd, {kStart + kSecond});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(backtest.engine->Poll(true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Nothing was applied, since only UpdateDateTime or an idle move advances the clock.
  EXPECT_TRUE(backtest.events->visited.empty()) << "the backtest clock only moves when asked";
}

class SkippedIdleRounds : public ::testing::TestWithParam<Backtest::IdleRounds> {};

TEST_P(SkippedIdleRounds, VisitWhatPollingEveryRoundVisits) {
  // kStart, kStart + 1 and kStart + 2 are adjacent nanoseconds, so a skipping loop that overshot
  // by even 1 ns would miss one.
  const std::set<int64_t> events{kStart, kStart + 1, kStart + 2, kStart + 30 * kSecond, kEnd, kEnd + 1};
  Backtest polled(kStart, kEnd, events);
  const int polled_updates = polled.RunToEnd();
  const std::vector<int64_t> polled_visits = polled.events->visited;
  const std::vector<int64_t> polled_clock = polled.events->clock_seen;
  // The first engine is closed before the second is built, since each engine's backtest attaches
  // as the process clock.
  polled.engine->Close();
  Backtest skipping(kStart, kEnd, events);
  // Skipping idle rounds must give the same updates, visits and clock readings as polling every
  // round.
  EXPECT_EQ(skipping.RunToEnd(GetParam()), polled_updates);
  EXPECT_EQ(skipping.events->visited, polled_visits);
  EXPECT_EQ(skipping.events->clock_seen, polled_clock);
  EXPECT_EQ(skipping.service->GetStatus(), BackTestService::kStatusFinished);
}

INSTANTIATE_TEST_SUITE_P(Ways, SkippedIdleRounds,
                         ::testing::Values(Backtest::IdleRounds::kMovedThenPolled,
                                           Backtest::IdleRounds::kMovedInsideThePoll));

// What keeps the round after a finished one from being idle, with the
// next event a second ahead.
struct IdleCase {
  // Used as the test-name suffix by the generator below.
  const char* name;
  // Runs after the first poll has applied the event at kStart.
  std::function<void(Backtest&)> arrange;
  // Whether the round is expected to be idle.
  bool idle;
};

class BacktestIdleRound : public ::testing::TestWithParam<IdleCase> {};

TEST_P(BacktestIdleRound, IsIdleOnlyWithNothingToDo) {
  Backtest backtest(kStart, kEnd, {kStart, kStart + kSecond});
  // This poll applies the event at kStart and leaves the one at kStart + kSecond pending.
  ASSERT_TRUE(backtest.engine->Poll(false)) << "the event at the start";
  GetParam().arrange(backtest);
  // Set to -1 so the check can show the value is left alone when the round is not idle.
  std::optional<int64_t> next_event = -1;
  EXPECT_EQ(backtest.engine->IdleBetweenRounds(next_event), GetParam().idle);
  // When idle, the next event is reported; otherwise next_event keeps its -1.
  EXPECT_EQ(next_event, GetParam().idle ? std::optional<int64_t>(kStart + kSecond) : std::optional<int64_t>(-1));
  backtest.engine->Close();
}

TEST_P(BacktestIdleRound, MovesTheClockInsideThePollOnlyWhenIdle) {
  Backtest backtest(kStart, kEnd, {kStart, kStart + kSecond});
  ASSERT_TRUE(backtest.engine->Poll(false)) << "the event at the start";
  GetParam().arrange(backtest);
  const bool idle = GetParam().idle;
  backtest.engine->PollAfterIdleMove();
  // An idle round moves the clock to the next event inside the poll; otherwise the clock stays at
  // kStart.
  EXPECT_EQ(backtest.service->GetCurrentDateTime(), idle ? kStart + kSecond : kStart);
  EXPECT_EQ(backtest.events->pending.count(kStart + kSecond), idle ? 0u : 1u)
      << "the next event is applied in this poll only when the round was idle";
  backtest.engine->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BacktestIdleRound,
    ::testing::Values(
        IdleCase{"nothing", [](Backtest&) {}, true},
        IdleCase{"posted_work", [](Backtest& b) { b.engine->Post([] {}); }, false},
        IdleCase{"submitted_command",
                 [](Backtest& b) { b.engine->SubmitCommand(std::make_shared<gxlib::NumberedCommand<77002>>()); },
                 false},
        IdleCase{"record_replaced_between_rounds",
                 [](Backtest& b) {
                   auto session = std::make_shared<Session>();
                   session->session_id = "module";
                   b.engine->GetNodeDb()->ReplaceRecord<Session>(session);
                 },
                 false},
        IdleCase{"round_end_task", [](Backtest& b) { b.engine->RoundEndTasks().Append([] {}); }, false},
        IdleCase{"event_due_at_the_clock", [](Backtest& b) { b.events->pending.insert(kStart); }, false}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

TEST(BacktestClock, AnEngineOutsideABacktestIsNeverIdleBetweenRounds) {
  gxlib::Engine engine(gxlib::LxApiOptions{}, nullptr);
  std::optional<int64_t> next_event;
  // Without a backtest there is no clock to move, so no round is idle.
  EXPECT_FALSE(engine.IdleBetweenRounds(next_event));
  engine.Close();
}

}  // namespace
