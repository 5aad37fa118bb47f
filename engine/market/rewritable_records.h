#pragma once
// The last few records of one key that a writer handed to the store, so a
// record written every round can be written over instead of allocated: one
// that only this set still holds is reused (neither the store, nor a round's
// changed set, nor a reader on any thread can reach it any more); with none
// free a new one is made in the oldest slot.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

#include "foundation/recycling_allocator.h"

namespace gxlib::market {

template <class Record>
class RewritableRecords {
 public:
  // A record the caller may write whole and then hand to the store; it keeps
  // whatever an earlier round wrote into it.
  std::shared_ptr<Record> Free() {
    for (std::shared_ptr<Record>& kept : records_) {
      if (kept && kept.use_count() == 1) {
        // Orders this writer's writes after the last reader's reads on
        // another thread, whose release of its hold was seen here.
        std::atomic_thread_fence(std::memory_order_acquire);
        return kept;
      }
    }
    auto record = std::allocate_shared<Record>(RecyclingAllocator<Record>());
    records_[next_] = record;
    next_ = (next_ + 1) % records_.size();
    return record;
  }

 private:
  std::array<std::shared_ptr<Record>, 3> records_{};
  std::size_t next_ = 0;  // the slot a new record takes
};

}  // namespace gxlib::market
