// The page's actions about the life of the application itself: its answers
// to the shutdown dialog, the end or the cancellation of the first-run
// wizard, the confirmation of an application-wide error and the note that a
// billboard was shown.
//
// The handlers are made once by the command table and run on the main
// thread; none of them answers the page. The delayed end is the client's
// timer 200.
#pragma once

#include <nlohmann/json.hpp>

#include "ui/handler.h"

namespace qor {

// "clientShutdownConfirmation": the application ends one second later.
class ShutdownConfirmationHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "clientShutdownCancellation": the pending end is called off.
class ShutdownCancelHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "wizardFinish": stores the wizard's answers, then runs "startup".
class WizardFinishHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "wizardCancel": sounds off, the application ends one second later.
class WizardCancelHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "setBillboardShown": records a billboard as shown.
class SetBillboardShownHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "confirmError": the user confirmed an application-wide error.
class ConfirmErrorHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
