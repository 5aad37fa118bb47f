/*
 * Both waits poll the engine on the calling thread and call CheckInterrupt after every poll.
 */
#include "accounts/account_waits.h"

#include <stdexcept>

#include "accounts/wait_interrupt.h"

namespace LxKit2 {

void SendAndWait(const std::shared_ptr<gxlib::LxApi>& engine, const std::shared_ptr<gxlib::UserCommand>& command) {
  engine->SubmitCommand(command);
  while (!command->IsFinished()) {
    engine->Poll(true);
    CheckInterrupt();
  }
}

void WaitUntil(const std::shared_ptr<gxlib::LxApi>& engine, const std::function<bool()>& predicate,
               std::chrono::nanoseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (!predicate()) {
    // Time counts from entry, and the predicate is tested before the clock on each round.
    if (std::chrono::steady_clock::now() - start > limit) throw std::runtime_error(kDataWaitTimeoutText);
    engine->Poll(true);
    CheckInterrupt();
  }
}

}  // namespace LxKit2
