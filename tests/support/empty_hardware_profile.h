#pragma once

// A machine whose hardware profile lists nothing of any kind (no sound device,
// no video card): preferences and system information read it instead of the
// real machine's, so a test does not depend on the machine it runs on.

#include <optional>
#include <string>
#include <string_view>

#include "core/system_info_test_hooks.h"

namespace qor::test {

inline void UseEmptyHardwareProfile() {
  testing::SetHardwareProfileSourceForTesting(
      [](std::string_view dataType) -> std::optional<platform::HardwareProfile> {
        platform::ProfileDictionary profile;
        profile.texts["_dataType"] = std::string(dataType);
        return platform::HardwareProfile{profile};
      });
}

}  // namespace qor::test
