// Interrupted waits: every wait of the API object asks the installed check
// once per pass, an interrupt unwinds the wait as WaitInterrupted (never as
// a failure text), and the API object stays closable; an interrupted
// constructor closes what it built.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "accounts/account_waits.h"
#include "accounts/wait_interrupt.h"
#include "api/api_texts.h"
#include "test_api_fixture.h"

namespace {

using api_test::ApiTest;

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Passes left before the check interrupts; negative: never.
int passes_left = -1;
int checks = 0;

void CountingCheck() {
  ++checks;
  if (passes_left >= 0 && passes_left-- == 0) throw LxKit2::WaitInterrupted{};
}

class WaitInterrupts : public ApiTest {
 protected:
  void SetUp() override {
    passes_left = -1;
    checks = 0;
    LxKit2::SetInterruptCheck(&CountingCheck);
  }
  void TearDown() override { LxKit2::SetInterruptCheck(nullptr); }

  std::unique_ptr<LxKit2::LxPythonApi> MakeQuiet() {
    LxKit2::ApiArguments arguments = Arguments();
    arguments.disable_print = true;
    return Make(std::move(arguments));
  }

  static void InterruptAfter(int passes) {
    passes_left = passes;
    checks = 0;
  }
};

struct WaitCase {
  const char* name;
  std::function<void(LxKit2::LxPythonApi&)> wait;
};

class EveryWait : public WaitInterrupts, public testing::WithParamInterface<WaitCase> {};

TEST_P(EveryWait, EndsWithTheInterruptAndLeavesTheApiClosable) {
  const auto api = MakeQuiet();
  // The start-up's own record changes are taken first, so the waits below
  // find nothing to return for.
  for (int round = 0; round < 100 && api->WaitUpdate(NowSeconds() + 0.2); ++round) {
  }
  InterruptAfter(3);
  EXPECT_THROW(GetParam().wait(*api), LxKit2::WaitInterrupted);
  EXPECT_EQ(checks, 4) << "one check per pass";
  LxKit2::SetInterruptCheck(nullptr);
  EXPECT_NO_THROW(api->RunOnce(false)) << "the engine goes on after the interrupt";
  api->Close();
  EXPECT_TRUE(api->IsClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EveryWait,
    testing::Values(
        WaitCase{"UpdateWithoutDeadline", [](LxKit2::LxPythonApi& api) { api.WaitUpdate(0.0); }},
        WaitCase{"UpdateWithAFarDeadline", [](LxKit2::LxPythonApi& api) { api.WaitUpdate(4e9); }},
        WaitCase{"Condition", [](LxKit2::LxPythonApi& api) { api.RunUntil([] { return false; }); }},
        WaitCase{"QuoteCondition", [](LxKit2::LxPythonApi& api) { api.RunUntilQuoted([] { return false; }); }},
        WaitCase{"AccountCondition",
                 [](LxKit2::LxPythonApi& api) { LxKit2::WaitUntil(api.engine, [] { return false; }); }}),
    [](const auto& info) { return info.param.name; });

TEST_F(WaitInterrupts, AnInterruptedConstructorClosesWhatItBuilt) {
  InterruptAfter(0);
  EXPECT_THROW(MakeQuiet(), LxKit2::WaitInterrupted) << "not turned into a failure text";
  LxKit2::SetInterruptCheck(nullptr);
  const auto api = MakeQuiet();
  EXPECT_FALSE(api->IsClosed()) << "a later API object starts as usual";
}

}  // namespace
