// What the controller asks of the main window: to hand one message to the
// page. The window writes the message as JSON text and calls the page's
// script function with it. Main thread only; the controller borrows the
// window, which outlives every page-bound message.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace qor {

class JavaScriptInvoker {
 public:
  virtual ~JavaScriptInvoker() = default;
  // `message` is one envelope {"action": name, "params": members}.
  virtual void InvokeJavaScript(const nlohmann::json& message) = 0;

 protected:
  JavaScriptInvoker() = default;
  JavaScriptInvoker(const JavaScriptInvoker&) = default;
  JavaScriptInvoker& operator=(const JavaScriptInvoker&) = default;
};

}  // namespace qor
