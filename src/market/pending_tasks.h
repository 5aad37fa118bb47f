#pragma once
// Work the chart stores defer to the end of the engine's round: freeing the
// arrays that merges replaced and re-pointing the windows that still read
// them. Deferring keeps every pointer handed out during a round readable
// until the round is over.
//
// Header-only on purpose: the engine library calls it too, and it cannot link
// against the module's objects.
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace gxlib {

class PendingTasks {
 public:
  using Task = std::function<void()>;

  void Append(Task task) { tasks_.push_back(std::move(task)); }

  // Runs every task once, in the order appended, including tasks that the
  // running tasks append. The engine calls it at the end of every round, on
  // the polling thread. A task that throws leaves the tasks after it queued
  // for the next call.
  void RunPendingTasks() {
    while (!tasks_.empty()) {
      std::vector<Task> batch;
      batch.swap(tasks_);
      for (std::size_t index = 0; index < batch.size(); ++index) {
        try {
          batch[index]();
        } catch (...) {
          tasks_.insert(tasks_.begin(), std::make_move_iterator(batch.begin() + static_cast<std::ptrdiff_t>(index) + 1),
                        std::make_move_iterator(batch.end()));
          throw;
        }
      }
    }
  }

  bool Empty() const { return tasks_.empty(); }
  std::size_t Size() const { return tasks_.size(); }

 private:
  std::vector<Task> tasks_;
};

}  // namespace gxlib
