// The page's actions about updates: accepting and ignoring game updates,
// asking the store for the game update list, and checking for, installing and
// cancelling an update of the application itself, and asking which page
// resource version the store offers.
//
// Each handler is made once by the command table, lives as long as the
// controller and runs on the main thread with the action's "params". The work
// belongs to the game update manager (CUpdateManager) and the application's
// own update (CAutoUpdate); a handler without its manager does nothing. Every
// Execute returns true.
#pragma once

#include <nlohmann/json.hpp>

#include "ui/handler.h"

namespace qor {

// "installUpdates": selects the listed updates ("wrappingIDs") and asks the
// game-play manager which game runs; its answer starts the downloads or takes
// the selection back.
class InstallUpdatesHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "ignoreUpdate": drops the update of "wrappingID".
class IgnoreUpdateHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "checkForGameUpdates": asks the store for the update list now.
class CheckForGameUpdatesHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "checkForQXUpdates": asks whether a newer application exists.
class CheckForQXUpdatesHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "installQXUpdate": downloads the newer application.
class InstallQXUpdateHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "cancelQXUpdate": stops the application's update.
class CancelQXUpdateHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// "checkWebUpdateRequest": which page resource version is installed and which
// the store offers for the brand and locale; replies "checkWebUpdateResponse"
// with "errorCode" (0 when both are known) and "current" and "available".
// Compares nothing and downloads nothing.
class QorCheckWebUpdateHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

}  // namespace qor
