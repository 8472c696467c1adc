// The application's table of localized texts, looked up by key (the string
// classes' LoadString uses the decimal text of a numeric id as key). The table
// is empty until the application installs the one of its resources; lookups
// then find nothing and callers fall back to the key itself. Keys and values
// are UTF-8. Safe to use from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace qor {

using LocalizedStringTable = std::map<std::string, std::string, std::less<>>;

// Replaces the whole table.
void SetLocalizedStrings(LocalizedStringTable table);

// The text stored under key, if any.
std::optional<std::string> FindLocalizedString(const std::string& key);

}  // namespace qor
