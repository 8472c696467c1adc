// What the lower layers ask of the application core (the client).
//
// The client is the central object of the application and sits above every
// subsystem that needs it, so those subsystems reach it through this small
// interface: the client registers itself here while it initialises its
// managers and removes itself when it shuts down. Tests register a fake.
// With nothing registered there is no client messenger and no network.
//
// Registering and reading the pointer is safe on any thread; the services
// themselves are called on the main thread.
#pragma once

namespace qor {

class IIPCMessenger;

class IClientServices {
 public:
  // The client's messenger (the client channel), through which the
  // configuration and the catalogue answer requests; null before it exists.
  virtual IIPCMessenger* GetMessenger() = 0;
  // True when the store can be reached (or the connection check is switched
  // off by the preferences).
  virtual bool IsNetworkConnected() = 0;

 protected:
  IClientServices() = default;
  ~IClientServices() = default;
  IClientServices(const IClientServices&) = default;
  IClientServices& operator=(const IClientServices&) = default;
};

// Registers the client (null removes it) and returns the one registered
// before. The client is borrowed: it stays alive while registered.
IClientServices* SetClientServices(IClientServices* client);
// The registered client, or null.
IClientServices* GetClientServices();

}  // namespace qor
