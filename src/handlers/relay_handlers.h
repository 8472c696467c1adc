// Actions that hand their message straight back to the page: the params go
// out exactly as received, under the action's own name ("Event" goes out as
// "pluginEvent"). Mostly a plug-in's messages for the page, which the host
// callback turned into actions (with "pluginName" added); "Content" carries a
// game's data from the interface message handler. Main thread only.
#pragma once

#include <nlohmann/json.hpp>

#include "ui/handler.h"
#include "ui/page_vocabulary.h"

namespace qor {

inline constexpr char kPluginEvent[] = "pluginEvent";

class RelayHandler : public Handler {
 public:
  RelayHandler(DefaultController* controller, const char* pageAction)
      : Handler(controller), m_pageAction(pageAction) {}
  bool Execute(nlohmann::json& params) override;

 private:
  const char* const m_pageAction;
};

#define QOR_RELAY_HANDLER(Name, pageAction)                                                \
  class Name : public RelayHandler {                                                       \
   public:                                                                                 \
    explicit Name(DefaultController* controller) : RelayHandler(controller, pageAction) {} \
  }

QOR_RELAY_HANDLER(PluginEventHandler, kPluginEvent);
QOR_RELAY_HANDLER(PrepareToStreamHandler, kAction_PrepareToStream);
QOR_RELAY_HANDLER(ErrorMessageHandler, kAction_ErrorMessage);
QOR_RELAY_HANDLER(DisplayWaitHandler, kAction_DisplayWait);
QOR_RELAY_HANDLER(RefreshHandler, kAction_Refresh);
QOR_RELAY_HANDLER(ResumeHandler, kResumeAction);
QOR_RELAY_HANDLER(PurchaseCompleteHandler, kPurchaseCompleteAction);
QOR_RELAY_HANDLER(ContentHandler, kContentAction);

#undef QOR_RELAY_HANDLER

}  // namespace qor
