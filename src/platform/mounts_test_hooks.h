// Test-only hooks of the mount list and the removable-media folders. The
// program itself never calls these.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qor::testing {

// Replaces the reading of /proc/self/mountinfo by MountedVolumePaths, so
// tests can say which volumes are mounted; an empty function restores the
// reading of the system's list.
using MountListSource = std::function<std::vector<std::string>()>;
void SetMountListSourceForTesting(MountListSource source);

// The folder that stands for "/" when the removable-media folders are
// located, so tests can install onto "<root>/media/<user>/<name>" without
// touching the machine's /media; an empty path restores "/".
void SetMediaSystemRootForTesting(const std::filesystem::path& root);

}  // namespace qor::testing
