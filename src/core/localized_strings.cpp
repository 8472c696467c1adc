/*
 * Keeps one process-wide map behind a reader-writer lock, so lookups can run side by side while a
 * replacement has the map to itself.
 */
#include "core/localized_strings.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qor {
namespace {

struct Table {
  std::shared_mutex mutex;
  LocalizedStringTable entries;
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace

void SetLocalizedStrings(LocalizedStringTable table) {
  Table& shared = TheTable();
  std::unique_lock lock(shared.mutex);
  shared.entries = std::move(table);
}

std::optional<std::string> FindLocalizedString(const std::string& key) {
  Table& shared = TheTable();
  std::shared_lock lock(shared.mutex);
  const auto found = shared.entries.find(key);
  if (found == shared.entries.end()) return std::nullopt;
  // Copied out under the lock, because a later replacement would invalidate a reference.
  return found->second;
}

}  // namespace qor
