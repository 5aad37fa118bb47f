#include "gxlib/backtest.h"

#include <algorithm>
#include <limits>

#include "gxlib/time.h"

namespace gxlib::md {
namespace {

int64_t OneAfter(int64_t instant) {
  return instant == std::numeric_limits<int64_t>::max() ? instant : instant + 1;
}

}  // namespace

std::shared_ptr<BackTestService> BackTestService::Create(int64_t start_ns, int64_t end_ns) {
  return std::make_shared<BackTestService>(start_ns, end_ns);
}

BackTestService::BackTestService(int64_t start_ns, int64_t end_ns)
    : start_(start_ns), end_(end_ns), current_(start_ns) {}

BackTestService::~BackTestService() { Detach(); }

void BackTestService::UpdateDateTime() {
  if (GetStatus() == kStatusFinished) return;
  NextEventSource source;
  {
    std::lock_guard lock(source_mutex_);
    source = next_event_source_;
  }
  // Asked outside the lock: the engine reads its services, which may ask the
  // clock for the time.
  MoveToEvent(source ? source() : std::nullopt);
}

void BackTestService::MoveToEvent(std::optional<int64_t> next) {
  if (GetStatus() == kStatusFinished) return;
  const int64_t current = GetCurrentDateTime();
  // A source that reports work at or before the current instant would hold
  // the clock still for ever; the clock always moves on.
  if (!next || std::max(*next, OneAfter(current)) > end_) {
    PassEnd();
    return;
  }
  current_.store(std::max(*next, OneAfter(current)), std::memory_order_release);
}

void BackTestService::PassEnd() {
  current_.store(std::max(GetCurrentDateTime(), OneAfter(end_)), std::memory_order_release);
  status_.store(kStatusFinished, std::memory_order_release);
}

void BackTestService::Attach(NextEventSource next_event_source) {
  {
    std::lock_guard lock(source_mutex_);
    next_event_source_ = std::move(next_event_source);
    attached_ = true;
  }
  SetClockSource([this] { return GetCurrentDateTime(); });
}

void BackTestService::Detach() {
  bool was_attached = false;
  {
    std::lock_guard lock(source_mutex_);
    was_attached = attached_;
    attached_ = false;
    next_event_source_ = nullptr;
  }
  if (was_attached) SetClockSource(nullptr);
}

bool BackTestService::IsAttached() const {
  std::lock_guard lock(source_mutex_);
  return attached_;
}

}  // namespace gxlib::md
