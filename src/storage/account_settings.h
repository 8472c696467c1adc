// The account's built-in setting: the placeholder e-mail address
// (c_DummyEmail), an address of the store's own service that goes out with
// download and event requests when no address of the user may be used.
//
// It is a setting, the member "placeholder_email" of the JSON file
// kAccountSettingsFile among the program's resources, so that it lives
// outside the program's code. Loading is stateless; safe on any thread.
#pragma once

#include "core/cstring.h"

namespace qor {

inline constexpr char kAccountSettingsFile[] = "account.json";

// The placeholder address; empty (and a log line naming the file) when the
// file is missing, is not JSON or holds no such text.
CStringW LoadDummyEmailSetting();

}  // namespace qor
