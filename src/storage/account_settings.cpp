/*
 * Reads the placeholder address from a bundled JSON file and turns each kind of failure into one
 * log line and an empty text.
 */
#include "storage/account_settings.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "platform/folders.h"

namespace qor {

CStringW LoadDummyEmailSetting() {
  const std::filesystem::path file = platform::FindBundleResource("account", "json");
  std::ifstream in(file);
  // With exceptions switched off, bad JSON yields a discarded value, which is no object and so
  // takes the same path as a missing file.
  const nlohmann::json document =
      file.empty() || !in ? nlohmann::json() : nlohmann::json::parse(in, nullptr, false);
  const auto found = document.is_object() ? document.find("placeholder_email") : document.end();
  if (found == document.end() || !found->is_string() ||
      found->get_ref<const std::string&>().empty()) {
    LogQorErrorString(L"CAccount - no placeholder e-mail in %s",
                      CStringW(kAccountSettingsFile).GetString());
    return CStringW();
  }
  return CStringW(found->get_ref<const std::string&>().c_str());
}

}  // namespace qor
