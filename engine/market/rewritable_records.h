#pragma once
// The last few records of one key that a writer handed to the store, so a
// record written every round can be written over instead of allocated: one
// that only this set still holds is reused (neither the store, nor a round's
// changed set, nor a reader on any thread can reach it any more); with none
// free a new one is made in the oldest slot.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/recycling_allocator.h"

namespace gxlib::market {

template <class Record>
class RewritableRecords {
 public:
  // A record the caller may write whole and then hand to the store; it keeps
  // whatever an earlier round wrote into it.
  std::shared_ptr<Record> Free() { return FreeStamped().record; }

  // Free, with a stamp the writer keeps beside the record: 0 on a record
  // made new, else what the writer set when it last wrote this one. A writer
  // that writes part of a record the same way every time (fixed contract
  // data under a quote) stamps the version of that part, and writes it
  // again only when the stamp differs.
  struct Stamped {
    std::shared_ptr<Record> record;
    std::uint64_t& stamp;
  };
  Stamped FreeStamped() {
    for (std::size_t slot = 0; slot < records_.size(); ++slot) {
      std::shared_ptr<Record>& kept = records_[slot];
      if (kept && kept.use_count() == 1) {
        // Orders this writer's writes after the last reader's reads on
        // another thread, whose release of its hold was seen here.
        std::atomic_thread_fence(std::memory_order_acquire);
        return Stamped{kept, stamps_[slot]};
      }
    }
    auto record = std::allocate_shared<Record>(RecyclingAllocator<Record>());
    const std::size_t slot = next_;
    records_[slot] = record;
    stamps_[slot] = 0;
    next_ = (next_ + 1) % records_.size();
    return Stamped{std::move(record), stamps_[slot]};
  }

 private:
  std::array<std::shared_ptr<Record>, 3> records_{};
  std::array<std::uint64_t, 3> stamps_{};
  std::size_t next_ = 0;  // the slot a new record takes
};

}  // namespace gxlib::market
