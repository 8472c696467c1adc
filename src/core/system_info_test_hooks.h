// Test-only hooks of the system information. The program itself never calls
// these.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/hardware_profile.h"

namespace qor::testing {

// The folder that stands for "/" when the machine is described (a fixture
// tree with proc/ and sys/ inside); an empty path restores "/".
void SetSystemRootForTesting(const std::filesystem::path& root);

// Replaces the reading of hardware profiles, so the walks can be given
// dictionaries of any shape; an empty function restores the reading of the
// system root.
using HardwareProfileSource =
    std::function<std::optional<platform::HardwareProfile>(std::string_view dataType)>;
void SetHardwareProfileSourceForTesting(HardwareProfileSource source);

}  // namespace qor::testing
