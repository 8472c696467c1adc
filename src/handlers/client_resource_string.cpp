/*
 * Fetches a localized string from the registered message services when those are a CClient, and
 * otherwise returns empty text.
 */
#include "handlers/client_resource_string.h"

#include "app/client.h"

namespace qor {

CStringW ClientResourceString(int id) {
  CStringW text;
  if (auto* client = dynamic_cast<CClient*>(GetClientMessageServices())) {
    client->GetResourceString(id, text);
  }
  return text;
}

}  // namespace qor
