// The base of every page command handler, and the reply that handlers send.
//
// A handler is registered in the controller's command table under one or more
// action names (DefaultController::RegisterHandlers) and lives as long as the
// controller. Execute runs on the main thread, synchronously, once per action;
// it gets the message's "params" object and may change it.
//
// A handler that answers sends {"action": reply, "params": R} to the page, R
// holding its result members and "errorCode". When the request carried a
// non-empty string "callback_id", R carries the same text and the reply goes
// out wrapped as {"action": "js_callback", "params": {"action": reply,
// "params": R}}, so the page can route it to the waiting call.
#pragma once

#include <nlohmann/json.hpp>

#include "core/result_codes.h"

namespace qor {

class DefaultController;

enum class ReplyForm {
  kAsRequested,    // wrapped only when the request carried a callback id
  kAlwaysWrapped,  // the handlers whose page code always waits for a callback
};

// The reply envelope for a request's params: `result` (an object; anything
// else counts as empty) with "errorCode" set, and "callback_id" copied when
// the request holds a non-empty string there.
nlohmann::json BuildHandlerReply(const nlohmann::json& requestParams, const char* replyAction,
                                 nlohmann::json result, int errorCode,
                                 ReplyForm form = ReplyForm::kAsRequested);

class Handler {
 public:
  explicit Handler(DefaultController* controller) : m_controller(controller) {}
  virtual ~Handler() = default;
  // The page's name of a game's wrap id in an action's params.
  static constexpr char kWrappingIDJSONKey[] = "wrappingID";
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // True when the action was handled.
  virtual bool Execute(nlohmann::json& params) = 0;

 protected:
  DefaultController* GetController() const { return m_controller; }

  // Builds the reply (BuildHandlerReply) and sends it through the controller;
  // the controller's result (S_OK), or E_FAIL without a controller.
  HRESULT SendReply(const nlohmann::json& requestParams, const char* replyAction,
                    nlohmann::json result, int errorCode,
                    ReplyForm form = ReplyForm::kAsRequested) const;

 private:
  DefaultController* const m_controller;  // not owned; outlives the handler
};

}  // namespace qor
