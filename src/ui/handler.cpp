/*
 * Builds the answer to a page request and sends it through the controller, adding the callback id
 * and the outer wrapping that the request or the handler's form calls for.
 */
#include "ui/handler.h"

#include <utility>

#include "ui/default_controller.h"
#include "ui/page_vocabulary.h"

namespace qor {

nlohmann::json BuildHandlerReply(const nlohmann::json& requestParams, const char* replyAction,
                                 nlohmann::json result, int errorCode, ReplyForm form) {
  if (!result.is_object()) result = nlohmann::json::object();
  // Replaces an error code the handler may have put into its result.
  result[kErrorCodeJSONKey] = errorCode;

  bool hasCallbackId = false;
  if (requestParams.is_object()) {
    const auto found = requestParams.find(kCallbackIdJSONKey);
    if (found != requestParams.end() && found->is_string() &&
        !found->get_ref<const std::string&>().empty()) {
      result[kCallbackIdJSONKey] = *found;
      hasCallbackId = true;
    }
  }

  nlohmann::json reply = {{kActionJSONKey, replyAction}, {kParamsJSONKey, std::move(result)}};
  // A callback id forces the wrapping whatever the form; without one, only kAlwaysWrapped does,
  // and the reply then has no id copied from the request.
  if (!hasCallbackId && form == ReplyForm::kAsRequested) return reply;
  return {{kActionJSONKey, kEvalCallbackJSONKey}, {kParamsJSONKey, std::move(reply)}};
}

HRESULT Handler::SendReply(const nlohmann::json& requestParams, const char* replyAction,
                           nlohmann::json result, int errorCode, ReplyForm form) const {
  if (m_controller == nullptr) return E_FAIL;
  return m_controller->NativeToJavaScript(
      BuildHandlerReply(requestParams, replyAction, std::move(result), errorCode, form));
}

}  // namespace qor
