// Whether the store's web host counts as reachable, decided from the
// platform's reachability flags (platform/network_monitor.h).
//
// The decision is a pure function so that every combination of flags can be
// tested without a network. Any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace qor {

// The host whose reachability decides whether the application is online.
inline constexpr char kStoreWebServiceHost[] = "store.keldringames.com";
inline constexpr std::uint16_t kStoreWebServicePort = 443;

// Flags that could not be read give false. Otherwise reachable makes the
// answer true, unless a connection is required first: then only a connection
// that is set up by traffic itself counts.
bool IsReachableFromFlags(std::optional<std::uint32_t> flags);

}  // namespace qor
