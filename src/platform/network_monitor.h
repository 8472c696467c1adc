// The network reachability of one host, asked of GIO's network monitor.
//
// Stands in for the reachability flags a store client reads before it talks
// to the store: whether the host can be reached now, and whether a connection
// must first be set up (a captive portal asks the user to sign in). Any
// thread; the call may block briefly while the monitor resolves the name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Flag bits of a reachability answer.
inline constexpr std::uint32_t kReachabilityReachable = 2;
inline constexpr std::uint32_t kReachabilityConnectionRequired = 4;
inline constexpr std::uint32_t kReachabilityConnectionOnTraffic = 8;

// The flags for the host (a name or an address) and port, or nothing when no
// network monitor is available to answer.
std::optional<std::uint32_t> NetworkReachabilityFlags(const std::string& host, std::uint16_t port);

}  // namespace platform
