/*
 * Keeps the host's interrupt check in an atomic function pointer. CheckInterrupt calls it when one
 * is set and otherwise does nothing.
 */
#include "accounts/wait_interrupt.h"

#include <atomic>

namespace LxKit2 {
namespace {

std::atomic<InterruptCheck> installed_check{nullptr};

}  // namespace

void SetInterruptCheck(InterruptCheck check) { installed_check.store(check); }

void CheckInterrupt() {
  if (const InterruptCheck check = installed_check.load(std::memory_order_relaxed)) check();
}

}  // namespace LxKit2
