#pragma once
// The simulated clock of a backtest. It starts at the start instant and only
// moves when asked (UpdateDateTime), each time to the next instant at which
// the engine has market work, so a backtest visits every event and skips the
// quiet time between them. Once the clock has passed the end instant the
// backtest is finished.
//
// The engine attaches itself when it is created with this service in its
// options: from then on the engine clock (NowAsEpochNano) reports this
// service's time, and UpdateDateTime asks the engine for its next event.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace gxlib::md {

class BackTestService {
 public:
  static constexpr int32_t kStatusRunning = 2;
  static constexpr int32_t kStatusFinished = 3;

  // The earliest engine-clock instant at which the engine has work, or nothing.
  using NextEventSource = std::function<std::optional<int64_t>()>;

  static std::shared_ptr<BackTestService> Create(int64_t start_ns, int64_t end_ns);

  BackTestService(int64_t start_ns, int64_t end_ns);
  ~BackTestService();
  BackTestService(const BackTestService&) = delete;
  BackTestService& operator=(const BackTestService&) = delete;

  // Moves the clock to the engine's next event, at least 1 ns forward; with no
  // event left, or the next one after the end, past the end (status 3).
  // Nothing moves once the backtest has finished.
  void UpdateDateTime();
  // UpdateDateTime for a caller that has just asked the engine for its next
  // event itself (LxApi::IdleBetweenRounds): the clock moves as it would
  // to `next_event`, without asking again.
  void MoveToEvent(std::optional<int64_t> next_event);

  int64_t GetCurrentDateTime() const { return current_.load(std::memory_order_acquire); }
  int64_t GetStartDateTime() const { return start_; }
  int64_t GetEndDateTime() const { return end_; }
  int32_t GetStatus() const { return status_.load(std::memory_order_acquire); }

  // Bar steps: instruments whose only charts are K-lines shorter than a day
  // step bar by bar (see the market's BarStepper) instead of tick by tick.
  // Set before the engine runs.
  void SetBarSteps(bool bar_steps) { bar_steps_ = bar_steps; }
  bool BarSteps() const { return bar_steps_; }

  // Bar steps end the engine's round on the first tick of a bar: while the
  // market stands inside a bar it holds the round, and the engine's poll
  // moves the clock on to the next event and applies it within the same
  // round (the simulated counter still meets every applied tick in turn).
  // Polling thread only.
  void HoldRound(bool hold) { hold_round_ = hold; }
  bool RoundHeld() const { return hold_round_; }

  // Called by the engine: hands it the engine clock and takes the source of
  // the engine's next event. Detach gives the clock back.
  void Attach(NextEventSource next_event_source);
  void Detach();
  bool IsAttached() const;

 private:
  void PassEnd();

  const int64_t start_;
  const int64_t end_;
  std::atomic<int64_t> current_;
  std::atomic<int32_t> status_{kStatusRunning};
  mutable std::mutex source_mutex_;
  NextEventSource next_event_source_;
  bool attached_ = false;
  bool bar_steps_ = false;
  bool hold_round_ = false;
};

}  // namespace gxlib::md
