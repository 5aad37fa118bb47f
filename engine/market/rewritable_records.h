#pragma once
// The last few records of one key that a writer handed to the store, so a
// record written every round can be written over instead of allocated: one
// that only this set still holds is reused (neither the store, nor a round's
// changed set, nor a reader on any thread can reach it any more); with none
// free a new one is made in the oldest slot. `kSlots` is the number kept: it
// must exceed the records of the key that others hold at once, or every
// write makes a new record.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "foundation/recycling_allocator.h"

namespace gxlib::market {

template <class Record, std::size_t kSlots = 3>
class RewritableRecords {
 public:
  // A record the caller may write and then hand to the store; it keeps
  // whatever an earlier round wrote into it. `write_fixed` writes the fields
  // that every record of the key shares while `version` stays the same (its
  // texts, a quote's contract data): it runs on a record made now and on one
  // last handed out under another version, as any other holds them already.
  template <class WriteFixed>
  std::shared_ptr<Record> Free(std::uint64_t version, WriteFixed&& write_fixed) {
    for (std::size_t slot = 0; slot < records_.size(); ++slot) {
      std::shared_ptr<Record>& kept = records_[slot];
      if (kept && kept.use_count() == 1) {
        // Orders this writer's writes after the last reader's reads on
        // another thread, whose release of its hold was seen here.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (versions_[slot] != version) {
          write_fixed(*kept);
          versions_[slot] = version;
        }
        return kept;
      }
    }
    auto record = std::allocate_shared<Record>(RecyclingAllocator<Record>());
    write_fixed(*record);
    records_[next_] = record;
    versions_[next_] = version;
    next_ = (next_ + 1) % records_.size();
    return record;
  }
  // For fields that stay the same for good.
  template <class WriteFixed>
  std::shared_ptr<Record> Free(WriteFixed&& write_fixed) {
    return Free(0, std::forward<WriteFixed>(write_fixed));
  }
  // For a writer that writes the whole record every time.
  std::shared_ptr<Record> Free() {
    return Free(0, [](Record&) {});
  }

 private:
  std::array<std::shared_ptr<Record>, kSlots> records_{};
  std::array<std::uint64_t, kSlots> versions_{};  // the version each record was last handed out under
  std::size_t next_ = 0;  // the slot a new record takes
};

}  // namespace gxlib::market
