/*
 * Caps connections per listener at one eighth of the soft open-file limit, clamped to 64..2048; an
 * unknown or unlimited limit gives 2048.
 */
#include "gxlib/listener_limits.h"

#include <sys/resource.h>

#include <algorithm>

namespace gxlib {

std::size_t MaxConnectionsPerListener() {
  constexpr std::size_t kFewest = 64;
  constexpr std::size_t kMost = 2048;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return std::clamp(static_cast<std::size_t>(limit.rlim_cur / 8), kFewest, kMost);
}

}  // namespace gxlib
