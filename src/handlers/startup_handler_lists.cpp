// The start-up sequence's advertisements and its price and deal lists.
#include "handlers/startup_handler.h"

namespace qor {

void StartupHandler::LoadAdManifest() {}

void StartupHandler::SendChainedHTTPWebServiceRequests() {}

}  // namespace qor
