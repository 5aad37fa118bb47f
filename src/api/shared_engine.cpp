#include "api/shared_engine.h"

#include <cstdlib>
#include <mutex>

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

}  // namespace

std::shared_ptr<gxlib::LxApi> GetSharedEngine(const gxlib::LxApiOptions& options, jotwell::Logger* logger) {
  auto& holder = EngineHolder();
  static std::once_flag exit_step_registered;
  std::call_once(exit_step_registered, [] { std::atexit(CloseSharedEngineAtExit); });
  if (!holder) holder = gxlib::LxApi::Create(options, logger);
  return holder;
}

}  // namespace LxKit2
