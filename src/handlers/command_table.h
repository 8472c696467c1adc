// The command table: which handler answers each page action.
//
// Every action name of the page bridge has its row here, in registration
// order. A row names how its handler is made, or nothing while the action has
// no handler yet; the controller then finds no handler for that name. A row
// may instead share the handler made for an earlier action ("ExternalLink"
// answers with the object of "openUrl").
//
// The process links RegisterCommandTable as the controller's command-table
// registrar (SetCommandTableRegistrar) before the controller's Init. Main
// thread only.
#pragma once

#include <memory>
#include <span>

#include "ui/default_controller.h"

namespace qor {

using HandlerMaker = std::shared_ptr<Handler> (*)(DefaultController* controller);

struct CommandTableRow {
  const char* action;
  HandlerMaker make;       // null: no handler yet
  const char* sharesWith;  // or the earlier action whose handler this one uses
};

// The rows of the page bridge, one per action name, in registration order.
std::span<const CommandTableRow> CommandTable();

// Registers a handler for every row that has one, in order.
void RegisterCommandTable(DefaultController& controller, std::span<const CommandTableRow> rows);
// The registrar of the page bridge's own table.
void RegisterCommandTable(DefaultController& controller);

}  // namespace qor
