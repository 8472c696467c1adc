// Test-only hook of the mount list. The program itself never calls this.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qor::testing {

// Replaces the reading of /proc/self/mountinfo by MountedVolumePaths, so
// tests can say which volumes are mounted; an empty function restores the
// reading of the system's list.
using MountListSource = std::function<std::vector<std::string>()>;
void SetMountListSourceForTesting(MountListSource source);

}  // namespace qor::testing
