#include "storage/persistence_path_query.h"

#include <time.h>

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "core/text_utils.h"
#include "storage/persistence_manager.h"
#include "storage/persistence_types.h"
#include "storage/persistent_value.h"
#include "storage/qx_persistence.h"

namespace qor {
namespace {

struct PathPrefix {
  std::string_view prefix;
  ePersistentDataType type;
};

// Longer prefixes come before the shorter ones they begin with.
constexpr PathPrefix kPathPrefixes[] = {
    {"/Machine/Client/Config", ePersistentDataType_ConfigData},
    {"/Machine/Client", ePersistentDataType_ClientData},
    {"/Machine/Persistence/GameDB", ePersistentDataType_GameData},
    {"/Machine/Persistence/Upsells", ePersistentDataType_UpsellData},
    {"/Machine/Persistence/Updates", ePersistentDataType_UpdateData},
    {"/Machine/Persistence/Events", ePersistentDataType_EventData},
    {"/Machine/Persistence/Install", ePersistentDataType_InstallData},
    {"/Machine/Persistence", ePersistentDataType_PersistenceData},
};

// The path with its prefix replaced by the tree's top-level key; nothing when
// it begins with no prefix.
std::optional<std::string> ReplacePrefix(const std::string& path) {
  for (const PathPrefix& entry : kPathPrefixes) {
    if (path.starts_with(entry.prefix)) {
      return gKeysForDataTypes[entry.type] + path.substr(entry.prefix.size());
    }
  }
  return std::nullopt;
}

// Every component between separators, empty ones included.
std::vector<std::string> SplitKeepingEmpty(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    components.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return components;
    start = slash + 1;
  }
}

// "YYYY-MM-DD hh:mm:ss +0000"; false when the date lies beyond what the
// calendar functions can express.
bool FormatUtcDate(const PersistentDate& date, std::string& out) {
  const time_t seconds = date.seconds;
  tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d +0000", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  out = text;
  return true;
}

// The value's text and kind, tested in the order text, number, date, binary.
bool Describe(const PersistentValue& found, std::string& value, std::string& kind) {
  if (const std::string* text = found.AsText()) {
    value = *text;
    kind = kPersistenceStringDataType;
  } else if (const std::optional<std::uint64_t> number = found.AsNumber()) {
    value = std::to_string(*number);
    kind = kPersistenceNumberDataType;
  } else if (const PersistentDate* date = found.AsDate()) {
    if (!FormatUtcDate(*date, value)) return false;
    kind = kPersistenceDateDataType;
  } else if (const PersistentData* data = found.AsData()) {
    std::string bytes(data->begin(), data->end());
    BinaryToHexString(bytes.data(), bytes.size(), value);
    kind = kPersistenceBinaryDataType;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool CPersistenceManager::GetValueAtPathAsString(std::string path, std::string& value,
                                                 std::string& kind) {
  value.clear();
  kind.clear();
  if (path.empty()) return false;
  const std::optional<std::string> storePath = ReplacePrefix(path);
  if (!storePath) return false;
  const std::vector<std::string> components = SplitKeepingEmpty(*storePath);

  std::lock_guard<PersistenceLock> lock(*m_lock);
  const PersistentValue* found = Store().objectForKey(components.front());
  // Holds the dictionary that `found` lies in while the walk goes on.
  PersistentDictionaryPtr container;
  for (std::size_t i = 1; found != nullptr && i < components.size(); ++i) {
    container = found->AsDictionary();
    found = container ? container->Find(components[i]) : nullptr;
  }
  if (found == nullptr) return false;
  if (Describe(*found, value, kind)) return true;
  value.clear();
  kind.clear();
  return false;
}

}  // namespace qor
