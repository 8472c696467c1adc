// A localized string of the client core, for handlers that must not include
// the client's header beside the page vocabulary (both name some page
// messages).
#pragma once

#include "core/cstring.h"

namespace qor {

// The localized string `id` of the current language; empty while no client
// core is registered.
CStringW ClientResourceString(int id);

}  // namespace qor
