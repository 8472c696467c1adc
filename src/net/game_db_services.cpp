/*
 * Holds one atomic pointer; release on registering and acquire on reading let a reader see the
 * object's earlier writes.
 */
#include "net/game_db_services.h"

#include <atomic>

namespace qor {
namespace {

std::atomic<IGameDBServices*> g_gameDB{nullptr};

}  // namespace

IGameDBServices* SetGameDBServices(IGameDBServices* gameDB) {
  return g_gameDB.exchange(gameDB, std::memory_order_acq_rel);
}

IGameDBServices* GetGameDBServices() {
  return g_gameDB.load(std::memory_order_acquire);
}

}  // namespace qor
