#pragma once
// Freezes the engine clock at one instant for a scope and lets it run again
// at the end.
#include <cstdint>

#include "gxlib/time.h"

namespace test_support {

class FrozenClock {
 public:
  explicit FrozenClock(int64_t at) { gxlib::MockDateTime(at); }
  ~FrozenClock() { gxlib::MockDateTime(0); }
  FrozenClock(const FrozenClock&) = delete;
  FrozenClock& operator=(const FrozenClock&) = delete;
};

}  // namespace test_support
