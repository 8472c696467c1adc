/*
 * Tests the flag bits in two steps, the second able to override the first.
 */
#include "net/network_reachability.h"

#include "platform/network_monitor.h"

namespace qor {

bool IsReachableFromFlags(std::optional<std::uint32_t> flags) {
  if (!flags) return false;
  bool reachable = (*flags & platform::kReachabilityReachable) != 0;
  if ((*flags & platform::kReachabilityConnectionRequired) != 0) {
    // Replaces the earlier answer: reachable and required without on-traffic gives false.
    reachable = (*flags & platform::kReachabilityConnectionOnTraffic) != 0;
  }
  return reachable;
}

}  // namespace qor
