// The API object's target-position agents: one per account, symbol and
// unit, the refusals before one is made, the update loop's steps over them,
// and a message callback that does not keep the API object alive.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../engine/extension/target_pos_texts.h"
#include "../../engine/trading/futures_counter_texts.h"
#include "accounts/accounts_local_sim.h"
#include "accounts/accounts_simulated_service.h"
#include "accounts/trading_unit.h"
#include "api/api_texts.h"
#include "api/quotes.h"
#include "backtest/target_pos_task.h"
#include "gxlib/time.h"
#include "test_api_fixture.h"

namespace {

using gxlib::extension::TargetPosAgent;
using LxKit2::AccountSelector;
using LxKit2::TargetPosRequest;

constexpr char kRebar[] = "SHFE.rb2405";
constexpr char kMeal[] = "DCE.m2405";

// Parses a UTC+8 wall-clock text into epoch nanoseconds; with no error out-pointer, a text that
// fails to parse gives 0.
int64_t At(const char* local_time) { return gxlib::StringToEpochNano(local_time, nullptr, 8, 0); }

// Reads system_clock directly, so the value follows real time even while the engine clock is
// frozen; the WaitUpdate deadlines below are this plus five seconds.
double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Wraps key in a callable that always returns it; an empty selector ({}) names no account at all.
AccountSelector Select(const std::string& key) {
  return {[key] { return key; }};
}

class TargetPosTaskApi : public api_test::ApiTest {
 protected:
  // The API object goes first, then the frozen clock that MakeApiOver set is released, so no later
  // test starts on 2024-03-11.
  void TearDown() override {
    api_.reset();
    gxlib::MockDateTime(0);
  }

  // An API object over local simulated accounts of these ids, on a frozen
  // clock inside SHFE's morning session. Ids are fresh per test, since the
  // engine and its accounts outlive the API objects.
  void MakeApi(const std::vector<std::string>& account_ids) {
    std::vector<std::shared_ptr<LxKit2::LxBaseAccount>> accounts;
    for (const std::string& id : account_ids) {
      // Suffix makes the id unique per test: "tp-a" in the first test becomes
      // "tp-a-OneAgentPerAccountSymbolAndUnitWhateverTheLaterSettings".
      accounts.push_back(std::make_shared<LxKit2::LxSim>(10'000'000.0, id + Suffix()));
    }
    MakeApiOver(std::move(accounts));
  }

  // Starts from the shared Arguments(), then silences printing, freezes the clock at 10:00 on a
  // Monday and hands over every account.
  void MakeApiOver(std::vector<std::shared_ptr<LxKit2::LxBaseAccount>> accounts) {
    LxKit2::ApiArguments arguments = Arguments();
    arguments.disable_print = true;
    arguments.mock_date_time = At("2024-03-11 10:00:00");
    arguments.accounts.assign(accounts.begin(), accounts.end());
    api_ = std::make_shared<LxKit2::LxPythonApi>(std::move(arguments), host_.Make());
  }

  static std::string Suffix() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("-") + test->name();
  }

  // The defaults ask for unit 0, the ACTIVE price mode, the default priority text and no named
  // account. No price callback is passed, unlike the failing-agent test, which supplies one.
  std::shared_ptr<TargetPosAgent> Get(const std::string& symbol, int32_t unit = 0,
                                      const std::string& mode = "ACTIVE", const std::string& priority = "今昨,开",
                                      AccountSelector selector = {}) {
    return LxKit2::GetTargetPosAgent(api_, TargetPosRequest{symbol, mode, priority, unit, nullptr}, selector);
  }

  // A record change of the module's own, which the next poll reports: the
  // frozen market writes nothing by itself.
  void ChangeARecord() {
    auto notice = std::make_shared<gxlib::future::Notice>();
    notice->user_key = "target-pos-test";
    // Each call takes a new notice id, so no two calls write the same record.
    notice->notice_id = ++notices_;
    std::lock_guard lock(gxlib::StoreMutex(*api_->engine));
    api_->engine->GetNodeDb()->ReplaceRecord<gxlib::future::Notice>(notice);
  }

  // api_->accounts is keyed by account key; this takes its first entry, which is the only one in
  // single-account tests.
  std::shared_ptr<LxKit2::LxBaseAccount> Account() const { return api_->accounts.begin()->second; }

  std::shared_ptr<LxKit2::LxPythonApi> api_;
  int64_t notices_ = 0;
};

// The first request fixes mode and priority: a second one for the same account, symbol and unit
// returns the same agent, so the map stays at two entries. Entries are keyed "<account
// key>-<symbol>-<unit>", as the last check spells out with "sim1-SHFE.cu2201-0".
TEST_F(TargetPosTaskApi, OneAgentPerAccountSymbolAndUnitWhateverTheLaterSettings) {
  MakeApi({"tp-a"});
  const auto first = Get(kRebar, 0, "PASSIVE", "今昨,开");
  const auto again = Get(kRebar, 0, "ACTIVE", "开");
  const auto other = Get(kMeal);
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  const std::string key = Account()->Key();
  ASSERT_EQ(api_->target_pos_agents.size(), 2u);
  EXPECT_EQ(api_->target_pos_agents.at(key + "-" + kRebar + "-0"), first);
  EXPECT_EQ(api_->target_pos_agents.at(key + "-" + kMeal + "-0"), other);
  EXPECT_EQ(LxKit2::TargetPosAgentKey("sim1", "SHFE.cu2201", 0), "sim1-SHFE.cu2201-0");
}

// One way of asking for an agent that must be refused, with the exception type and exact text
// expected.
struct Refusal {
  const char* name;
  int32_t unit;
  const char* symbol;
  const char* mode;
  const char* priority;
  bool runtime_error;  // else invalid_argument
  // A string rather than a pointer, so texts built at run time from the symbol, mode or priority
  // can be held.
  std::string text;
};

class TargetPosTaskRefusal : public TargetPosTaskApi, public testing::WithParamInterface<Refusal> {};

// std::invalid_argument derives from std::logic_error, not std::runtime_error, so each refusal
// lands in exactly one catch. Either way no agent may be stored, and the strategy-tools loop hook
// must stay off.
TEST_P(TargetPosTaskRefusal, RefusesWithItsTextAndStoresNothing) {
  MakeApi({"tp-r"});
  const Refusal& refusal = GetParam();
  try {
    Get(refusal.symbol, refusal.unit, refusal.mode, refusal.priority);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_FALSE(refusal.runtime_error);
    EXPECT_EQ(error.what(), refusal.text);
  } catch (const std::runtime_error& error) {
    EXPECT_TRUE(refusal.runtime_error);
    EXPECT_EQ(error.what(), refusal.text);
  }
  EXPECT_TRUE(api_->target_pos_agents.empty());
  EXPECT_FALSE(api_->loop_hooks.run_strategy_tools);
}

// Units 100 and -1 share the range text. Unit 3 on a local simulated account, which has no default
// unit, is a runtime_error instead. The last three refuse an unknown symbol, an unknown price mode
// and a priority text the agent does not take.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetPosTaskRefusal,
    testing::Values(
        Refusal{"UnitAbove99", 100, kRebar, "ACTIVE", "今昨,开", false, LxKit2::kTradingUnitRangeText},
        Refusal{"NegativeUnit", -1, kRebar, "ACTIVE", "今昨,开", false, LxKit2::kTradingUnitRangeText},
        Refusal{"UnitWithoutDefault", 3, kRebar, "ACTIVE", "今昨,开", true, LxKit2::kTradingUnitDisabledText},
        Refusal{"UnknownSymbol", 0, "SHFE.xx2405", "ACTIVE", "今昨,开", false,
                LxKit2::UnknownSymbolText("SHFE.xx2405")},
        Refusal{"PriceMode", 0, kRebar, "BEST", "今昨,开", false, gxlib::extension::PriceModeInvalidText("BEST")},
        Refusal{"Priority", 0, kRebar, "ACTIVE", "平今", false,
                gxlib::extension::OffsetPriorityInvalidText("平今")}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Unit 0 and the account's default unit 3 key separate agents, and a different unit such as 7 is
// accepted as well. Unit 100 is still out of range, leaving three agents.
TEST_F(TargetPosTaskApi, WithADefaultUnitUnitsZeroAndOwnAreTwoAgents) {
  // The simulated futures service, served in-process, takes a default unit.
  MakeApiOver({std::make_shared<LxKit2::LxNz>(3, "")});
  const auto whole = Get(kRebar, 0);
  const auto unit = Get(kRebar, 3);
  EXPECT_NE(whole, unit);
  const std::string key = Account()->Key();
  EXPECT_EQ(api_->target_pos_agents.at(key + "-" + kRebar + "-0"), whole);
  EXPECT_EQ(api_->target_pos_agents.at(key + "-" + kRebar + "-3"), unit);
  const auto other_unit = Get(kRebar, 7);
  EXPECT_EQ(api_->target_pos_agents.at(key + "-" + kRebar + "-7"), other_unit);
  EXPECT_THROW(Get(kRebar, 100), std::invalid_argument);
  EXPECT_EQ(api_->target_pos_agents.size(), 3u);
}

// With two accounts, an empty selector is refused, as is a name that matches no key; naming the
// second account's key succeeds, and the agent key starts with it.
TEST_F(TargetPosTaskApi, SeveralAccountsNeedTheAccountNamed) {
  MakeApi({"tp-m1", "tp-m2"});
  const auto text_of = [&](AccountSelector selector) -> std::string {
    try {
      Get(kRebar, 0, "ACTIVE", "今昨,开", std::move(selector));
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "accepted";
  };
  EXPECT_EQ(text_of({}), LxKit2::kAccountRequiredText);
  EXPECT_EQ(text_of(Select("nobody")), LxKit2::kUnknownAccountText);
  // The key of the second map entry, so the selector names a real account.
  const std::string second = std::next(api_->accounts.begin())->first;
  EXPECT_EQ(text_of(Select(second)), "accepted");
  EXPECT_EQ(api_->target_pos_agents.count(second + "-" + kRebar + "-0"), 1u);
}

// The inner catch checks the text and rethrows, so EXPECT_THROW still sees the runtime_error.
TEST_F(TargetPosTaskApi, AClosedApiObjectMakesNoAgent) {
  MakeApi({"tp-c"});
  api_->Close();
  EXPECT_THROW(
      {
        try {
          Get(kRebar);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), LxKit2::kApiClosedText);
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(TargetPosTaskApi, WaitUpdateStepsTheAgentsToTheirTargets) {
  MakeApi({"tp-w"});
  const auto agent = Get(kRebar);
  // A net short of two from a flat start.
  agent->SetTargetVolume(-2);
  const auto position = Account()->GetPosition(kRebar, 0);
  // Each round writes a record so WaitUpdate has a change to return on; 20 rounds bound the wait
  // if the agent never gets there.
  for (int i = 0; i < 20 && position->latest->VolumeNet() != -2; ++i) {
    ChangeARecord();
    api_->WaitUpdate(NowSeconds() + 5);
  }
  // Two short today and a single order: the agent reached -2 with one order for both lots.
  EXPECT_EQ(position->latest->volume_short_today, 2);
  EXPECT_EQ(Account()->GetOrders(0).size(), 1u);
}

TEST_F(TargetPosTaskApi, AFailingAgentEndsWaitUpdateWithItsMessage) {
  MakeApi({"tp-f"});
  const auto quote = LxKit2::GetQuote(*api_, kRebar)->latest;
  // Far above the upper limit, e.g. 4100 for an upper limit of 4000 and a tick of 1, so every
  // insert is refused.
  const double too_high = quote->upper_limit + 100 * quote->price_tick;
  const auto agent = LxKit2::GetTargetPosAgent(
      api_, TargetPosRequest{kRebar, "ACTIVE", "今昨,开", 0, [&](gxlib::future::Direction) { return too_high; }}, {});
  agent->SetTargetVolume(1);
  std::vector<std::string> failures;
  // Five rounds, each with a fresh record change; a failing WaitUpdate throws runtime_error and
  // its text is kept.
  for (int i = 0; i < 5; ++i) {
    ChangeARecord();
    try {
      api_->WaitUpdate(NowSeconds() + 5);
    } catch (const std::runtime_error& error) {
      failures.push_back(error.what());
    }
  }
  // Each refusal fails the one step that finds it; the steps between send again.
  const std::string text = gxlib::extension::InsertRefusedText(
      kRebar, gxlib::extension::OrderText(gxlib::future::Direction::Buy, gxlib::future::Offset::Open, 1, too_high),
      gxlib::futures_counter::PriceOutsideLimitsText(kRebar, too_high, quote->lower_limit, quote->upper_limit,
                                                     quote->price_decs));
  // Exactly two failures over five rounds, both with the same text.
  EXPECT_EQ(failures, (std::vector<std::string>{text, text}));
}

TEST_F(TargetPosTaskApi, TheMessageCallbackDoesNotKeepTheApiObjectAlive) {
  MakeApi({"tp-l"});
  const auto agent = Get(kRebar);
  // The engine is kept so it can still be polled after the API object is dropped; the weak pointer
  // shows that the drop really destroyed that object.
  const std::shared_ptr<gxlib::LxApi> engine = api_->engine;
  std::weak_ptr<LxKit2::LxPythonApi> weak = api_;
  api_.reset();
  EXPECT_TRUE(weak.expired());
  // The agent still works and reports to a callback whose API object is gone.
  agent->SetTargetVolume(1);
  for (int i = 0; i < 5; ++i) {
    // The engine is polled directly, since no API object is left to call WaitUpdate on; Message()
    // is printed if a run fails.
    engine->Poll(false);
    EXPECT_NE(agent->Run(), TargetPosAgent::kRunFailed) << agent->Message();
  }
}

}  // namespace
