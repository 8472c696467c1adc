// What the lower layers ask of the page controller: sending a message to the
// page (the messages' names are in catalogue/page_messages.h).
//
// The controller of the web UI sits far above local storage, so the objects
// here that tell the page about a change (the account) hold it through this
// interface; the application core hands them the controller when it
// initialises them. Main thread only.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/result_codes.h"

namespace qor {

class IPageController {
 public:
  // Sends the message {"action": name, "params": {...}} to the page.
  virtual HRESULT NativeToJavaScript(const nlohmann::json& message) = 0;

 protected:
  IPageController() = default;
  ~IPageController() = default;
  IPageController(const IPageController&) = default;
  IPageController& operator=(const IPageController&) = default;
};

}  // namespace qor
