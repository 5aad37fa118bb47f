#pragma once
// An allocator for the node-based sets that the record store fills and empties
// every round. Freed single-object blocks are kept on a per-thread free list
// and handed out again, so that the steady state of a replace or a round end
// does not reach the global heap.
#include <cstddef>
#include <memory>
#include <new>

namespace gxlib {

namespace detail {

template <std::size_t BlockSize, std::size_t Alignment>
class BlockPool {
  static_assert(Alignment <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "over-aligned blocks are not pooled");

 public:
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  ~BlockPool() {
    while (head_ != nullptr) {
      FreeBlock* next = head_->next;
      ::operator delete(static_cast<void*>(head_));
      head_ = next;
    }
  }
  void* Take() {
    if (head_ == nullptr) {
      return ::operator new(BlockSize);
    }
    FreeBlock* block = head_;
    head_ = block->next;
    --size_;
    return block;
  }
  void Give(void* memory) {
    if (size_ >= kMaxKeptBlocks) {
      ::operator delete(memory);
      return;
    }
    auto* block = static_cast<FreeBlock*>(memory);
    block->next = head_;
    head_ = block;
    ++size_;
  }
  // Memory taken or given back while the thread's pool is already destroyed
  // (records released by static destructors at exit) goes straight to the
  // heap. The thread's slot is trivially destructible, so it stays readable
  // until the thread ends.
  static void* TakeForThisThread() {
    BlockPool* pool = ForThisThread();
    return pool != nullptr ? pool->Take() : ::operator new(BlockSize);
  }
  static void GiveForThisThread(void* memory) {
    BlockPool* pool = ForThisThread();
    if (pool != nullptr) {
      pool->Give(memory);
    } else {
      ::operator delete(memory);
    }
  }

 private:
  struct FreeBlock {
    FreeBlock* next;
  };
  // The thread's pool as its blocks see it. Trivially destructible and
  // constant-initialised, so reading it is one thread-local access with no
  // guard: a replace takes and gives back several blocks, and each access to
  // a thread-local with a destructor (the pool itself) costs a guard check
  // and a look-up of its own.
  struct ThreadSlot {
    BlockPool* pool = nullptr;
    bool gone = false;  // the thread is ending and its pool was freed
  };
  static ThreadSlot& Slot() {
    static constinit thread_local ThreadSlot slot;
    return slot;
  }

  static BlockPool* ForThisThread() {
    ThreadSlot& slot = Slot();
    if (slot.pool != nullptr || slot.gone) {
      return slot.pool;
    }
    return MakeForThisThread();
  }

  // The first use on a thread: the pool is made, and freed when the thread
  // ends. Memory taken or given back after that goes to the global heap.
  static BlockPool* MakeForThisThread() {
    struct Owner {
      BlockPool pool;
      ~Owner() {
        ThreadSlot& slot = Slot();
        slot.pool = nullptr;
        slot.gone = true;
      }
    };
    thread_local Owner owner;
    Slot().pool = &owner.pool;
    return &owner.pool;
  }

  BlockPool() = default;

  static constexpr std::size_t kMaxKeptBlocks = 1 << 16;
  FreeBlock* head_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace detail

template <class T>
class RecyclingAllocator {
 public:
  using value_type = T;

  RecyclingAllocator() noexcept = default;
  template <class U>
  RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count == 1) {
      return static_cast<T*>(Pool::TakeForThisThread());
    }
    return std::allocator<T>{}.allocate(count);
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    if (count == 1) {
      Pool::GiveForThisThread(memory);
      return;
    }
    std::allocator<T>{}.deallocate(memory, count);
  }

  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator&) { return true; }

 private:
  static constexpr std::size_t kBlockSize = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);
  static constexpr std::size_t kAlignment = alignof(T) < alignof(void*) ? alignof(void*) : alignof(T);
  using Pool = detail::BlockPool<kBlockSize, kAlignment>;
};

}  // namespace gxlib
