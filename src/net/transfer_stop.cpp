/*
 * Keeps the stop as one atomic flag, so worker threads can read it without a lock.
 */
#include "net/transfer_stop.h"

#include <atomic>

namespace qor {
namespace {

std::atomic<bool> g_transfersStopped{false};

}  // namespace

void StopAllTransfers() {
  g_transfersStopped = true;
}

void AllowTransfers() {
  g_transfersStopped = false;
}

bool TransfersStopped() {
  return g_transfersStopped;
}

}  // namespace qor
