// The engine's poll loop driven by real polls over a scripted service: rounds,
// command outcomes and callbacks, blocking waits and their hooks, posted work,
// time-outs and close; and the history store and trading-unit bookkeeping.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../engine/core/engine.h"
#include "../../engine/core/service_factories.h"
#include "gxlib/time.h"

namespace {

using gxlib::Engine;
using gxlib::EngineContext;
using gxlib::UserCommand;
using Session = gxlib::md::Session;

// Served by the scripted service: writes the session named by its key, then
// finishes at once, after `delay_ns` of engine time, or never.
class ProbeCommand : public gxlib::NumberedCommand<77001> {
 public:
  using NumberedCommand::NumberedCommand;
  // Engine-time nanoseconds between taking the probe and finishing it; 0 finishes it inside
  // Accept.
  int64_t delay_ns = 0;
  // When set, the probe is kept in held and left running, so only a time-out, Close or a test step
  // finishes it.
  bool never = false;
  bool refuse = false;  // the service throws while taking it
};

// A number no service serves.
class StrayCommand : public gxlib::NumberedCommand<12345> {};

// Builds a session record with the given id, which becomes the node key that FindSession looks up.
std::shared_ptr<const Session> MakeSession(const std::string& id, uint8_t status = Session::kStatusUp) {
  auto session = std::make_shared<Session>();
  session->session_id = id;
  session->status = status;
  return session;
}

// A service driven by a script: events at engine-clock instants, and the
// probe command. Everything it does happens inside polls, as a real one.
class ScriptedService : public gxlib::EngineService {
 public:
  using Event = std::function<void(EngineContext&)>;

  bool Accept(const std::shared_ptr<UserCommand>& command, EngineContext& context) override {
    // Anything that is not a probe is declined with false, so a StrayCommand reaches no service
    // and the engine reports it as unknown.
    auto probe = std::dynamic_pointer_cast<ProbeCommand>(command);
    if (!probe) return false;
    // The engine turns this exception into kCommandErrorServiceFailed and uses its message as
    // error_text.
    if (probe->refuse) throw std::invalid_argument("probe refused: bad fields");
    if (probe->never) {
      held.push_back(probe);
      return true;
    }
    // Captures the shared_ptr, so the probe stays alive until a delayed event runs; the session
    // record is written before the command finishes.
    const auto finish = [probe](EngineContext& ctx) {
      ctx.node_db.ReplaceRecord<Session>(MakeSession(probe->key));
      gxlib::FinishCommand(*probe);
    };
    // With delay 0 the record and the finish happen during the poll that hands the command out;
    // otherwise at context.now plus the delay.
    if (probe->delay_ns == 0) {
      finish(context);
    } else {
      Schedule(context.now + probe->delay_ns, finish);
    }
    return true;
  }

  std::optional<int64_t> NextEventTime(const EngineContext&) override {
    // Throws only while the hook says so, which lets a test fail the engine while it is blocked.
    if (next_event_throws && next_event_throws()) throw std::runtime_error("next event unknown");
    if (events.empty()) return std::nullopt;
    // The multimap is ordered by time, so the first key is the earliest pending event.
    return events.begin()->first;
  }

  void ApplyDue(EngineContext& context) override {
    ++apply_calls;
    // Events due at or before now all run in one call; one scheduled at 0 runs in the first poll.
    while (!events.empty() && events.begin()->first <= context.now) {
      // The event is moved out and erased before it runs, because it may schedule further events
      // into the same multimap.
      Event event = std::move(events.begin()->second);
      events.erase(events.begin());
      event(context);
    }
  }

  void Close(EngineContext&) override { closed = true; }

  // Events at equal times run in the order they were scheduled, since emplace puts a new one after
  // existing equal keys.
  void Schedule(int64_t at, Event event) { events.emplace(at, std::move(event)); }

  std::multimap<int64_t, Event> events;
  std::vector<std::shared_ptr<ProbeCommand>> held;
  // Empty by default, which means NextEventTime never throws.
  std::function<bool()> next_event_throws;
  // Counts ApplyDue calls.
  int apply_calls = 0;
  bool closed = false;
};

class EngineCore : public ::testing::Test {
 protected:
  void SetUp() override {
    gxlib::MockDateTime(0);
    // Default options with a null second argument; the scripted service is added as the only
    // service for these tests.
    engine = std::make_shared<Engine>(gxlib::LxApiOptions{}, nullptr);
    service = std::make_shared<ScriptedService>();
    engine->AddService(service);
  }

  std::shared_ptr<ProbeCommand> Probe(const std::string& key) { return std::make_shared<ProbeCommand>(key); }

  // Returns null when no node with that id exists yet, which several tests check directly.
  gxlib::ContentNodePtr<Session> FindSession(const std::string& id) {
    return engine->GetNodeDb()->FindNode<Session>(id);
  }

  std::shared_ptr<Engine> engine;
  std::shared_ptr<ScriptedService> service;
};

TEST_F(EngineCore, PollEndsTheRoundAndRunsCallbacksOfThatRound) {
  auto view = engine->GetNodeDb()->CreateView<Session>();
  std::vector<std::string> round_calls;
  view->SetCallback("probe", [&](const auto& node, bool) {
    // Fails if a view callback runs before the round has advanced current to the new record.
    ASSERT_NE(node->current, nullptr) << "snapshots advance before the round's callbacks";
    round_calls.push_back(node->key);
  });
  int command_calls = 0;
  auto probe = Probe("s1");
  engine->SubmitCommandWithCallback(probe, [&](const auto& command) {
    ++command_calls;
    EXPECT_TRUE(command->IsFinished());
    EXPECT_NE(FindSession("s1")->current, nullptr) << "the command callback sees the round's end";
  });
  EXPECT_FALSE(probe->IsFinished());
  EXPECT_TRUE(view->KeyMap().empty());

  // Poll returns true because the round changed a record.
  EXPECT_TRUE(engine->Poll(false));
  EXPECT_TRUE(probe->Succeeded());
  EXPECT_EQ(command_calls, 1);
  EXPECT_EQ(round_calls, std::vector<std::string>{"s1"});
  ASSERT_EQ(view->KeyMap().count("s1"), 1u);
  const auto node = FindSession("s1");
  // After the first round, current and latest point at the same record and previous is still null.
  EXPECT_EQ(node->current, node->latest);
  EXPECT_EQ(node->previous, nullptr);

  // A second round without changes returns false, and previous catches up with current.
  EXPECT_FALSE(engine->Poll(false)) << "a round without changes";
  EXPECT_EQ(node->previous, node->current);
  EXPECT_EQ(command_calls, 1);
  EXPECT_EQ(round_calls.size(), 1u);
}

TEST_F(EngineCore, ReplacesMadeBetweenPollsBelongToTheNextRound) {
  // A replace made outside Poll takes effect only at the end of the next round.
  engine->GetNodeDb()->ReplaceRecord<Session>(MakeSession("module"));
  EXPECT_TRUE(engine->Poll(false));
  EXPECT_NE(FindSession("module")->current, nullptr);
  EXPECT_FALSE(engine->Poll(false));
}

struct OutcomeCase {
  const char* name;
  std::function<std::shared_ptr<UserCommand>()> make;
  int error_code;
  std::string error_text;
};

class EngineCommandOutcome : public EngineCore, public ::testing::WithParamInterface<OutcomeCase> {};

// Each row must reach its final error code and text within one non-blocking poll.
TEST_P(EngineCommandOutcome, FinishesInTheFirstPoll) {
  const auto command = GetParam().make();
  engine->SubmitCommand(command);
  engine->Poll(false);
  EXPECT_TRUE(command->IsFinished());
  EXPECT_EQ(command->error_code, GetParam().error_code);
  EXPECT_EQ(command->error_text, GetParam().error_text);
}

// Served finishes cleanly; an unserved number gets kCommandErrorUnknown naming 12345; a throwing
// service gets kCommandErrorServiceFailed with the exception text.
INSTANTIATE_TEST_SUITE_P(
    Commands, EngineCommandOutcome,
    ::testing::Values(
        OutcomeCase{"Served", [] { return std::make_shared<ProbeCommand>("s"); }, 0, ""},
        OutcomeCase{"UnknownNumber", [] { return std::make_shared<StrayCommand>(); }, gxlib::kCommandErrorUnknown,
                    "unknown command 12345"},
        OutcomeCase{"ServiceThrows",
                    [] {
                      auto probe = std::make_shared<ProbeCommand>("s");
                      probe->refuse = true;
                      return probe;
                    },
                    gxlib::kCommandErrorServiceFailed, "probe refused: bad fields"}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineCore, CommandsServicesSubmitAreHandedOutInTheSamePoll) {
  auto stray = std::make_shared<StrayCommand>();
  // The command is submitted from inside ApplyDue through the context, not through the engine.
  service->Schedule(0, [&](EngineContext& context) { context.submit(stray); });
  engine->Poll(false);
  EXPECT_TRUE(stray->IsFinished());
  EXPECT_EQ(stray->error_text, "unknown command 12345");
}

// One callback throws: Poll passes the exception on only after the round's records are in place,
// and the callbacks it did not reach wait for the next poll.
TEST_F(EngineCore, CallbackExceptionLeavesPollOnceTheRoundIsConsistent) {
  bool second_ran = false;
  engine->SubmitCommandWithCallback(Probe("a"), [](const auto&) { throw std::runtime_error("callback failed"); });
  engine->SubmitCommandWithCallback(Probe("b"), [&](const auto&) { second_ran = true; });

  try {
    engine->Poll(false);
    // Reached only if Poll returned normally.
    FAIL() << "the callback's exception must leave Poll";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "callback failed");
  }
  // Both sessions are current although the first callback threw, so the round's records were
  // applied before callbacks ran.
  EXPECT_NE(FindSession("a")->current, nullptr);
  EXPECT_NE(FindSession("b")->current, nullptr);
  EXPECT_FALSE(second_ran);

  EXPECT_NO_THROW(engine->Poll(false));
  EXPECT_TRUE(second_ran) << "the next poll runs the callbacks left over";
}

TEST_F(EngineCore, BlockingPollIsWokenByADueEvent) {
  // An event 50 ms ahead of the clock: the blocking poll waits for it and returns true once it is
  // applied.
  service->Schedule(gxlib::NowAsEpochNano() + 50'000'000,
                    [](EngineContext& context) { context.node_db.ReplaceRecord<Session>(MakeSession("tick")); });
  EXPECT_TRUE(engine->Poll(true));
  ASSERT_NE(FindSession("tick"), nullptr);
  EXPECT_NE(FindSession("tick")->current, nullptr);
}

TEST_F(EngineCore, BlockingPollWithNothingDueIsBounded) {
  // An event an hour ahead: the blocking poll still returns within the five-second limit checked
  // below, and leaves the event pending.
  service->Schedule(gxlib::NowAsEpochNano() + 3'600'000'000'000, [](EngineContext&) {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine->Poll(true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(service->events.size(), 1u);
}

TEST_F(EngineCore, PostedWorkRunsInsideThePollAndWakesABlockedOne) {
  const auto poll_thread = std::this_thread::get_id();
  std::thread::id ran_on;
  // Posts from another thread after 20 ms, so the first blocking poll is most likely already
  // waiting when the work arrives.
  auto poster = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return engine->Post([&] {
      ran_on = std::this_thread::get_id();
      engine->GetNodeDb()->ReplaceRecord<Session>(MakeSession("posted"));
    });
  });
  bool changed = false;
  // Bounded at 50 polls so a lost wake-up fails the test instead of hanging it.
  for (int i = 0; i < 50 && !changed; ++i) changed = engine->Poll(true);
  EXPECT_TRUE(poster.get());
  EXPECT_TRUE(changed);
  // Posted work runs on the thread that polls, not on the thread that posted it.
  EXPECT_EQ(ran_on, poll_thread);
}

TEST_F(EngineCore, IoThreadReachesRecordsThroughPost) {
  std::thread::id io_thread;
  // The handler runs on the engine's io thread and reaches the node store only by posting back to
  // the polling thread.
  boost::asio::post(engine->GetIoContext(), [&] {
    io_thread = std::this_thread::get_id();
    engine->Post([&] { engine->GetNodeDb()->ReplaceRecord<Session>(MakeSession("io")); });
  });
  for (int i = 0; i < 50 && !FindSession("io"); ++i) engine->Poll(true);
  ASSERT_NE(FindSession("io"), nullptr);
  EXPECT_NE(io_thread, std::this_thread::get_id());
}

TEST_F(EngineCore, ExceptionOfAnIoHandlerLeavesTheNextPoll) {
  std::promise<void> thrown;
  boost::asio::post(engine->GetIoContext(), [&] {
    // Set before the throw, so waiting on it below guarantees the handler has run.
    thrown.set_value();
    throw std::runtime_error("io handler failed");
  });
  thrown.get_future().wait();
  bool raised = false;
  for (int i = 0; i < 50 && !raised; ++i) {
    try {
      // The io handler's exception comes out of a later Poll on this thread.
      engine->Poll(true);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "io handler failed");
      raised = true;
    }
  }
  EXPECT_TRUE(raised);
  bool io_alive = false;
  // A fresh round trip through the io thread shows it still runs handlers after the failure.
  boost::asio::post(engine->GetIoContext(), [&] { engine->Post([&] { io_alive = true; }); });
  for (int i = 0; i < 50 && !io_alive; ++i) engine->Poll(true);
  EXPECT_TRUE(io_alive) << "the io thread goes on after a failed handler";
}

TEST_F(EngineCore, StoreMutexIsHeldWhileApplyingAndFreeInCallbacks) {
  const auto lockable_elsewhere = [&] {
    // Tries the lock from another thread and waits for the answer; an empty optional below would
    // mean the step never ran.
    return std::async(std::launch::async, [&] {
             std::unique_lock lock(gxlib::StoreMutex(*engine), std::try_to_lock);
             return lock.owns_lock();
           })
        .get();
  };
  std::optional<bool> while_applying;
  std::optional<bool> in_callback;
  service->Schedule(0, [&](EngineContext&) { while_applying = lockable_elsewhere(); });
  engine->SubmitCommandWithCallback(Probe("m"), [&](const auto&) { in_callback = lockable_elsewhere(); });
  engine->Poll(false);
  // false: the store mutex is held while services apply due events; true: it is free during
  // command callbacks.
  EXPECT_EQ(while_applying, false);
  EXPECT_EQ(in_callback, true);
}

struct HookCase {
  const char* name;
  // Whether Poll is asked to block.
  bool block;
  // Schedules an event at 0, so Poll has work at once and never waits.
  bool work_due;
  // Makes NextEventTime throw while the hooks report the lock released.
  bool throw_while_blocked;
  std::vector<std::string> hooks;
};

class EngineBlockingHooks : public EngineCore, public ::testing::WithParamInterface<HookCase> {};

TEST_P(EngineBlockingHooks, ComeInPairsOnThePollingThread) {
  const auto& row = GetParam();
  std::vector<std::string> calls;
  std::vector<std::thread::id> threads;
  bool released = false;
  // The first hook runs before the blocking wait and the second after it; both record their
  // thread.
  engine->SetBlockingHooks(
      [&] {
        released = true;
        calls.push_back("release");
        threads.push_back(std::this_thread::get_id());
      },
      [&] {
        released = false;
        calls.push_back("acquire");
        threads.push_back(std::this_thread::get_id());
      });
  // Throws only between release and acquire, so it tests that acquire still runs when the wait
  // ends in an exception.
  service->next_event_throws = [&] { return row.throw_while_blocked && released; };
  if (row.work_due) service->Schedule(0, [](EngineContext&) {});

  if (row.throw_while_blocked) {
    EXPECT_THROW(engine->Poll(row.block), std::runtime_error);
  } else {
    engine->Poll(row.block);
  }
  EXPECT_EQ(calls, row.hooks);
  for (const auto& thread : threads) EXPECT_EQ(thread, std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
    Hooks, EngineBlockingHooks,
    ::testing::Values(HookCase{"NotBlocking", false, false, false, {}},
                      HookCase{"WorkDue", true, true, false, {}},
                      HookCase{"QuietWait", true, false, false, {"release", "acquire"}},
                      HookCase{"ExceptionWhileBlocked", true, false, true, {"release", "acquire"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(EngineCore, CommandStillRunningAtItsDeadlineTimesOut) {
  auto probe = Probe("slow");
  probe->never = true;
  // With never set only the deadline can finish the probe; blocking polls wake up for the 30 ms
  // deadline.
  probe->timeout_ms = 30;
  int callbacks = 0;
  engine->SubmitCommandWithCallback(probe, [&](const auto&) { ++callbacks; });
  for (int i = 0; i < 100 && !probe->IsFinished(); ++i) engine->Poll(true);
  ASSERT_TRUE(probe->IsFinished());
  EXPECT_EQ(probe->error_code, gxlib::kCommandErrorTimedOut);
  EXPECT_EQ(probe->error_text, "command timed out");
  EXPECT_EQ(callbacks, 1);

  // The service finishing it late changes nothing.
  service->Schedule(0, [&](EngineContext&) { gxlib::FinishCommand(*service->held.front()); });
  engine->Poll(false);
  EXPECT_EQ(probe->error_text, "command timed out");
  EXPECT_EQ(callbacks, 1);
}

TEST_F(EngineCore, CloseFinishesPendingCommandsAndLeavesRecordsReadable) {
  // Kept is served and applied first, so its record must still be readable after Close.
  engine->SubmitCommand(Probe("kept"));
  engine->Poll(false);
  auto view = engine->GetNodeDb()->CreateView<Session>();
  auto pending = Probe("pending");
  pending->never = true;
  int pending_callbacks = 0;
  engine->SubmitCommandWithCallback(pending, [&](const auto&) { ++pending_callbacks; });
  engine->Poll(false);
  auto queued = Probe("queued");
  // Queued is submitted but no poll follows, so it is still waiting in the queue when Close runs.
  engine->SubmitCommand(queued);

  // Close calls the service's Close, then finishes pending and queued commands with
  // kCommandErrorEngineClosed and runs their callbacks.
  engine->Close();
  EXPECT_TRUE(service->closed);
  for (const auto& command : {pending, queued}) {
    EXPECT_TRUE(command->IsFinished());
    EXPECT_EQ(command->error_code, gxlib::kCommandErrorEngineClosed);
    EXPECT_EQ(command->error_text, "engine closed");
  }
  EXPECT_EQ(pending_callbacks, 1);
  EXPECT_EQ(view->KeyMap().count("kept"), 1u);
  EXPECT_EQ(FindSession("queued"), nullptr) << "a command queued at close is never handed out";

  // After Close, Post refuses work and a blocking Poll returns false.
  EXPECT_FALSE(engine->Post([] {}));
  EXPECT_FALSE(engine->Poll(true));
  int late_callbacks = 0;
  auto late = Probe("late");
  // A submit after Close finishes the command and runs its callback before returning, without
  // handing it to any service.
  engine->SubmitCommandWithCallback(late, [&](const auto&) { ++late_callbacks; });
  EXPECT_EQ(late->error_text, "engine closed");
  EXPECT_EQ(late_callbacks, 1);
  EXPECT_EQ(FindSession("late"), nullptr);
  // A second Close does not throw.
  EXPECT_NO_THROW(engine->Close());
}

TEST(EngineCoreFactories, CreateAddsTheServicesOfRegisteredFactories) {
  // Static, so the registration is made once; the factory returns null unless config_dir is the
  // test's, and null adds no service.
  static const gxlib::ServiceRegistration registration{
      "engine-core-test", gxlib::kServiceRankExtension,
      [](Engine& engine) -> std::shared_ptr<gxlib::EngineService> {
        if (engine.Options().config_dir != "engine-core-test") return nullptr;
        return std::make_shared<ScriptedService>();
      }};
  // A second registration under the same name is refused.
  EXPECT_THROW(gxlib::RegisterServiceFactory("engine-core-test", 0, [](Engine&) { return nullptr; }),
               std::invalid_argument);

  for (const bool wanted : {true, false}) {
    gxlib::LxApiOptions options;
    options.config_dir = wanted ? "engine-core-test" : "";
    auto api = gxlib::LxApi::Create(options, nullptr);
    auto probe = std::make_shared<ProbeCommand>("from-factory");
    api->SubmitCommand(probe);
    api->Poll(false);
    // With the matching config_dir the scripted service serves the probe; without it no service
    // takes the number and the probe does not succeed.
    EXPECT_EQ(probe->Succeeded(), wanted);
    api->Close();
  }
}

// --- history store ------------------------------------------------------------

gxlib::AccountHisRecord HisRecord(int32_t kind, int64_t time, std::string json = "{}") {
  return gxlib::AccountHisRecord{kind, std::move(json), time, nullptr};
}

// Grouping predicate taking the previous record and the current one; it keeps the current record
// in the previous group only when the current one is a trade.
bool SecondIsTrade(const gxlib::AccountHisRecord&, const gxlib::AccountHisRecord& record) {
  return record.kind == gxlib::AccountHisRecord::kKindTrade;
}

std::vector<int64_t> TimesOf(const std::vector<gxlib::AccountHisRecord>& records) {
  std::vector<int64_t> times;
  for (const auto& record : records) times.push_back(record.time);
  return times;
}

TEST(EngineHistoryStore, FetchReturnsTheRangeInTimeOrder) {
  gxlib::HistoryStore store;
  // Two kind-3 records share time 10; a kind-8 record at 10 is appended after them.
  for (const int64_t time : {30, 10, 20, 10, 40}) store.Append(HisRecord(3, time, std::to_string(time)));
  store.Append(HisRecord(8, 10, "late"));
  std::vector<gxlib::AccountHisRecord> out{HisRecord(3, 999)};
  // Fetch replaces what out held, the 999 record included, with records from 10 to 30 with both
  // ends included.
  store.Fetch(out, 10, 30);
  EXPECT_EQ(TimesOf(out), (std::vector<int64_t>{10, 10, 10, 20, 30}));
  EXPECT_EQ(out[2].json, "late") << "records of one instant keep their order of arrival";
  // No record falls in 41 to 100, so out is left empty.
  store.Fetch(out, 41, 100);
  EXPECT_TRUE(out.empty());
}

TEST(EngineHistoryStore, SelectGroupsCutsWhereThePredicateFailsAndKeepsEveryRecord) {
  // Times 1 to 5 with kinds 3, 8, 3, 3, 8.
  const std::vector<gxlib::AccountHisRecord> records{HisRecord(3, 1), HisRecord(8, 2), HisRecord(3, 3),
                                                     HisRecord(3, 4), HisRecord(8, 5)};
  std::vector<gxlib::AccountHisRecordGroup> groups;
  gxlib::HistoryStore::SelectGroups(groups, records, gxlib::HistoryStore::kOrderByTime, SecondIsTrade);
  // A group starts wherever the predicate rejects a record: record 2 opens a group that records 3
  // and 4 join, and record 5 opens the last one.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(TimesOf(groups[0].records), (std::vector<int64_t>{1}));
  EXPECT_EQ(TimesOf(groups[1].records), (std::vector<int64_t>{2, 3, 4}));
  EXPECT_EQ(TimesOf(groups[2].records), (std::vector<int64_t>{5}));
}

TEST(EngineHistoryStore, SelectRecordsOrdersThenFilters) {
  const std::vector<gxlib::AccountHisRecord> records{HisRecord(8, 9), HisRecord(3, 1), HisRecord(8, 4)};
  std::vector<gxlib::AccountHisRecord> out;
  const auto snapshot = [](const auto&, const auto& record) { return record.kind == 8; };
  // Sorting by time gives 1, 4, 9, and the kind-8 filter keeps 4 and 9.
  gxlib::HistoryStore::SelectRecords(out, records, gxlib::HistoryStore::kOrderByTime, snapshot);
  EXPECT_EQ(TimesOf(out), (std::vector<int64_t>{4, 9}));
  // As given keeps the input order 9, 1, 4 and filters to 9, 4; out is overwritten, not appended
  // to.
  gxlib::HistoryStore::SelectRecords(out, records, gxlib::HistoryStore::kOrderAsGiven, snapshot);
  EXPECT_EQ(TimesOf(out), (std::vector<int64_t>{9, 4}));
  // An order code that is neither of the two constants is refused.
  EXPECT_THROW(gxlib::HistoryStore::SelectRecords(out, records, 7, snapshot), std::invalid_argument);
}

// --- trading units --------------------------------------------------------------

class EngineTradingUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the fixture address make the directory unique per test, so parallel runs
    // do not share a file.
    directory = std::filesystem::temp_directory_path() /
                ("lxkit2-units-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // The data subdirectory is not created here.
    path = (directory / "data" / "trade_unit.db").string();
  }
  // Removes the directory and everything written under it.
  void TearDown() override { std::filesystem::remove_all(directory); }

  std::filesystem::path directory;
  std::string path;
};

TEST_F(EngineTradingUnits, UnitsSurviveInTheFileAndDeletionTellsListeners) {
  {
    // The first service is destroyed at the end of this block, before the second one reads the
    // same file.
    gxlib::TradingUnitService units(path);
    units.AddTradingUnit("acc", 5);
    units.AddTradingUnit("acc", 2);
    units.AddTradingUnit("other", 7);
  }
  gxlib::TradingUnitService units(path);
  // Units come back sorted, 2 then 5, although 5 was added first.
  EXPECT_EQ(units.GetTradingUnits("acc"), (std::vector<int32_t>{2, 5}));
  std::vector<std::pair<std::string, int32_t>> deleted;
  units.AddDeleteListener([&](const std::string& account, int32_t unit) { deleted.emplace_back(account, unit); });

  units.DeleteTradingUnit("acc", 5);
  units.DeleteTradingUnit("acc", 9);  // not in use: nobody is told
  EXPECT_EQ(units.GetTradingUnits("acc"), (std::vector<int32_t>{2}));
  // kEveryUnit deletes all of the account's units, and listeners hear each one, here unit 7.
  units.DeleteTradingUnit("other", gxlib::TradingUnitService::kEveryUnit);
  EXPECT_EQ((std::vector<std::pair<std::string, int32_t>>{{"acc", 5}, {"other", 7}}), deleted);
  // Fresh services read the file again, showing that the deletions were written back.
  EXPECT_EQ(gxlib::TradingUnitService(path).GetTradingUnits("acc"), (std::vector<int32_t>{2}));
  EXPECT_TRUE(gxlib::TradingUnitService(path).GetTradingUnits("other").empty());
}

TEST_F(EngineTradingUnits, RefusesUnitsOutsideTheRangeAndMalformedFiles) {
  gxlib::TradingUnitService units("");
  // 0, -1 and 100 are refused, while 2, 5, 7 and 9 are accepted in the test above.
  for (const int32_t unit : {0, 100, -1}) EXPECT_THROW(units.AddTradingUnit("acc", unit), std::invalid_argument);
  EXPECT_THROW(units.DeleteTradingUnit("acc", 100), std::invalid_argument);

  std::filesystem::create_directories(directory);
  const auto broken = directory / "broken.db";
  std::ofstream(broken) << "3\tacc\nx\tacc\n";
  try {
    gxlib::TradingUnitService reading(broken.string());
    FAIL() << "a malformed line must be refused";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "malformed trading-unit file " + broken.string() + " at line 2");
  }
}

TEST_F(EngineCore, ChartStoreTasksRunOnceAtTheEndOfTheRound) {
  int kline_tasks = 0;
  int tick_tasks = 0;
  // Tasks queued on the kline and tick stores run when the round ends, not when they are appended.
  engine->GetKlineStore()->Pending().Append([&] { ++kline_tasks; });
  engine->GetTickStore()->Pending().Append([&] { ++tick_tasks; });
  EXPECT_EQ(kline_tasks + tick_tasks, 0);
  engine->Poll(false);
  EXPECT_EQ(kline_tasks, 1);
  EXPECT_EQ(tick_tasks, 1);
  engine->Poll(false);
  // A second round finds no queued tasks, so the total stays at 2.
  EXPECT_EQ(kline_tasks + tick_tasks, 2);
}

// A service that sleeps while it has nothing scheduled: it counts the
// questions it is asked and applies what it was given.
class SleepyService : public gxlib::EngineService {
 public:
  bool Accept(const std::shared_ptr<UserCommand>&, EngineContext&) override { return false; }
  // With nothing due the service goes to sleep and answers with no time; the engine then stops
  // asking until it is woken.
  std::optional<int64_t> NextEventTime(const EngineContext&) override {
    ++questions;
    if (due.empty()) {
      SleepUntilWoken();
      return std::nullopt;
    }
    return due.front();
  }
  void ApplyDue(EngineContext& context) override {
    // Assumes due is ordered earliest first; it stops at the first entry that is not yet due.
    while (!due.empty() && due.front() <= context.now) {
      due.erase(due.begin());
      ++applied;
    }
  }
  // Work heard of outside the engine's calls, as a listener hears a tick.
  void GiveWork(int64_t at) {
    // Wake is called after the push, so the next question finds the new entry.
    due.push_back(at);
    Wake();
  }

  std::vector<int64_t> due;
  int questions = 0;
  int applied = 0;
};

struct WakeCase {
  const char* name;
  // Gives the sleeping service work due at once, or only wakes it.
  std::function<void(Engine&, SleepyService&)> wake;
  // Whether the wake brings work due at once, so ApplyDue should apply exactly one entry.
  bool gives_work;
};

class EngineSleepingService : public EngineCore, public ::testing::WithParamInterface<WakeCase> {};

TEST_P(EngineSleepingService, IsLeftAloneUntilWokenAndThenRunsInTheSamePoll) {
  auto sleepy = std::make_shared<SleepyService>();
  engine->AddService(sleepy);
  // The first poll asks, finds nothing due and puts the service to sleep.
  engine->Poll(false);
  ASSERT_TRUE(sleepy->Asleep());
  const int asked = sleepy->questions;
  for (int i = 0; i < 3; ++i) engine->Poll(false);
  // The engine reports no next event while its only timed source sleeps.
  EXPECT_FALSE(engine->NextEventTime().has_value());
  EXPECT_EQ(sleepy->questions, asked) << "asleep: never asked";

  GetParam().wake(*engine, *sleepy);
  engine->Poll(false);
  EXPECT_GT(sleepy->questions, asked);
  // The question and the apply happen in the same poll as the wake.
  EXPECT_EQ(sleepy->applied, GetParam().gives_work ? 1 : 0) << "the work is applied in the poll that follows";
  engine->Poll(false);
  EXPECT_TRUE(sleepy->Asleep()) << "nothing left: asleep again at the next question";
}

INSTANTIATE_TEST_SUITE_P(
    Wakers, EngineSleepingService,
    ::testing::Values(
        WakeCase{"CommandOffered",
                 [](Engine& engine, SleepyService&) { engine.SubmitCommand(std::make_shared<StrayCommand>()); },
                 false},
        WakeCase{"PostedWork",
                 [](Engine& engine, SleepyService& sleepy) {
                   // Reaches into the service without waking it itself.
                   engine.Post([&sleepy] { sleepy.due.push_back(gxlib::NowAsEpochNano()); });
                 },
                 true},
        WakeCase{"ItsOwnListener",
                 [](Engine&, SleepyService& sleepy) { sleepy.GiveWork(gxlib::NowAsEpochNano()); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineCoreOptions, TradingUnitFileComesFromTheOptions) {
  gxlib::LxApiOptions options;
  options.trading_unit_db_path = "/nonexistent-lxkit2-test/trade_unit.db";
  // Building an engine with a file in a directory that does not exist does not throw.
  Engine engine(options, nullptr);
  // The trading-unit service keeps the path exactly as given in the options.
  EXPECT_EQ(engine.GetTradingUnitService()->Path(), options.trading_unit_db_path);
}

}  // namespace
