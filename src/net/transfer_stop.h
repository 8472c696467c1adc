// The program-wide stop of every transfer in flight.
//
// While the program ends, no worker may wait for a server that does not
// answer: the client's shutdown raises this stop before it shuts its managers
// down, and every libcurl transfer of the program (file downloads, XML-RPC
// calls, plain GETs) reads it in its progress callback and ends as aborted at
// its next report, as a cancelled transfer does. A transfer that starts while
// the stop is raised ends the same way. The shutdown lowers it again once
// every worker has stopped, so a later start in the same process (tests) can
// use the network.
//
// Threads: raised and lowered on the main thread, read on any thread.
#pragma once

namespace qor {

void StopAllTransfers();
void AllowTransfers();
bool TransfersStopped();

}  // namespace qor
