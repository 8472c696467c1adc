/*
 * Sends the received params to the page under the action name fixed at construction; without a
 * controller nothing is sent.
 */
#include "handlers/relay_handlers.h"

#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {

bool RelayHandler::Execute(nlohmann::json& params) {
  if (GetController() != nullptr) {
    GetController()->NativeToJavaScript(
        nlohmann::json{{kActionJSONKey, m_pageAction}, {kParamsJSONKey, params}});
  }
  return true;
}

}  // namespace qor
