// The client's network answer for tests: registered as the client services
// for its lifetime (the one registered before comes back after it), connected
// unless a test says otherwise, without a messenger.
#pragma once

#include "ipc/client_services.h"

namespace qor::test {

class FakeNetwork : public IClientServices {
 public:
  FakeNetwork() : m_previous(SetClientServices(this)) {}
  ~FakeNetwork() { SetClientServices(m_previous); }
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;
  IIPCMessenger* GetMessenger() override { return nullptr; }
  bool IsNetworkConnected() override { return connected; }
  bool connected = true;

 private:
  IClientServices* m_previous;
};

}  // namespace qor::test
