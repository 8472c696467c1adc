// What the URL resolver asks of the game catalogue.
//
// The game catalogue sits above the web services, so the resolver reaches it
// through this small interface: the catalogue registers its game database
// here while it initialises and removes it when it shuts down; tests register
// a fake. With nothing registered every game counts as gone, and a resolved
// result is dropped.
//
// Registering and reading the pointer is safe on any thread; the services
// themselves are called on the main thread.
#pragma once

#include <vector>

#include "core/cstring.h"
#include "xml/xml_helper.h"

namespace qor {

// One game record, as the resolver sees it.
class IGameEntryServices {
 public:
  // The download addresses of the game's manifest have been resolved:
  // `baseUrl` is the preferred one and the first of `urlList`, followed by the
  // fallbacks; a negative `result` means none could be found (the list then
  // holds those read before the failure). Returns 0.
  virtual int BaseURLResolved(CStringW& gameId, CStringW& baseUrl, std::vector<CStringW>& urlList,
                              CXMLHelper& manifest, int result) = 0;

 protected:
  IGameEntryServices() = default;
  ~IGameEntryServices() = default;
  IGameEntryServices(const IGameEntryServices&) = default;
  IGameEntryServices& operator=(const IGameEntryServices&) = default;
};

// The game database, as the resolver sees it.
class IGameDBServices {
 public:
  // The record whose wrapping identifier equals `gameId`, or null when the
  // database holds none. Changes nothing.
  virtual IGameEntryServices* FindGame(const CStringW& gameId) = 0;

 protected:
  IGameDBServices() = default;
  ~IGameDBServices() = default;
  IGameDBServices(const IGameDBServices&) = default;
  IGameDBServices& operator=(const IGameDBServices&) = default;
};

// Registers the game database (null removes it) and returns the one
// registered before. It is borrowed: it stays alive while registered.
IGameDBServices* SetGameDBServices(IGameDBServices* gameDB);
// The registered game database, or null.
IGameDBServices* GetGameDBServices();

}  // namespace qor
