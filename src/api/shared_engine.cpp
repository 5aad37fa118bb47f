#include "api/shared_engine.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "api/api_texts.h"
#include "gxlib/backtest.h"

namespace LxKit2 {
namespace {

std::shared_ptr<gxlib::LxApi>& EngineHolder() {
  static std::shared_ptr<gxlib::LxApi> holder;
  return holder;
}

// Registered after the holder exists, so it runs before the holder is destroyed.
void CloseSharedEngineAtExit() {
  auto& holder = EngineHolder();
  if (holder) {
    holder->Close();
    holder.reset();
  }
}

// The clock of the latest backtest engine; attached while that engine is open.
std::weak_ptr<gxlib::md::BackTestService>& LatestBacktestClock() {
  static std::weak_ptr<gxlib::md::BackTestService> clock;
  return clock;
}

// A clock that has moved or finished belongs to a backtest that already ran;
// it only ever moves forward.
bool HasRun(const gxlib::md::BackTestService& clock) {
  return clock.IsAttached() || clock.GetStatus() == gxlib::md::BackTestService::kStatusFinished ||
         clock.GetCurrentDateTime() != clock.GetStartDateTime();
}

}  // namespace

std::shared_ptr<gxlib::LxApi> CreateBacktestEngine(const gxlib::LxApiOptions& options, jotwell::Logger* logger) {
  const auto& clock = options.backtest_service;
  if (!clock) throw std::invalid_argument("CreateBacktestEngine needs a backtest clock");
  if (const auto running = LatestBacktestClock().lock(); running && running->IsAttached()) {
    throw std::invalid_argument(kBacktestRunningText);
  }
  if (HasRun(*clock)) throw std::invalid_argument(kBacktestUsedText);
  auto engine = gxlib::LxApi::Create(options, logger);
  LatestBacktestClock() = clock;
  return engine;
}

std::shared_ptr<gxlib::LxApi> GetSharedEngine(const gxlib::LxApiOptions& options, jotwell::Logger* logger) {
  auto& holder = EngineHolder();
  static std::once_flag exit_step_registered;
  std::call_once(exit_step_registered, [] { std::atexit(CloseSharedEngineAtExit); });
  if (!holder) holder = gxlib::LxApi::Create(options, logger);
  return holder;
}

}  // namespace LxKit2
