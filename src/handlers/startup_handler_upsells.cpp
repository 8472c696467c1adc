// The start-up sequence's store promotions.
#include "handlers/startup_handler.h"

namespace qor {

void StartupHandler::GetUpsells() {}

void StartupHandler::OnCallback(int /*taskId*/) {}

}  // namespace qor
