// Test-only hook of the property-list writer: lets a test see each write and
// make one of its steps fail, as a full disk or a crash would. The program
// itself never calls this.
#pragma once

#include <filesystem>
#include <string>

#include "storage/persistent_value.h"

namespace qor::testing {

enum class PlistWriteStep {
  kWrite,   // the bytes into the temporary file
  kSync,    // flushing the temporary file to disk
  kRename,  // putting the temporary file in place
};

// Called before each step of a write to `target`; returning true makes that
// step fail.
using PlistWriteHook = bool (*)(const std::filesystem::path& target, PlistWriteStep step);

// Installs the hook and returns the previous one; nullptr removes it.
PlistWriteHook SetPlistWriteHookForTesting(PlistWriteHook hook);

// The store's XML built through libplist's tree, the way every store was
// written before the direct writer; the writer falls back on it for the
// values it declines. Tests hold the direct writer's text against it.
std::string SerializePlistXmlThroughTree(const PersistentDictionary& root);

// Whether a load may read the plain XML shape straight into the store's
// values (the default) or must always parse through libplist's tree; the
// previous setting.
bool SetDirectPlistReadingForTesting(bool enabled);

}  // namespace qor::testing
