// The two interfaces between a messenger and the rest of the application.
//
// A messenger (IIPCMessenger) is one endpoint of the messaging: it owns a
// channel name, sends messages to receivers by name and hands every message it
// receives to its handler (IIPCMessageHandler) on the main thread. Only the
// parts the message factory needs are declared here; the sending, the
// transactions and the socket transport belong to the messenger itself.
#pragma once

#include "core/result_codes.h"

namespace qor {

class CIPCMessage;

// Receives the messages of one messenger. The message belongs to the
// messenger and is deleted when the call returns; a handler that needs it
// later keeps a copy. Handlers are never deleted through this interface.
class IIPCMessageHandler {
 public:
  virtual HRESULT HandleMessage(CIPCMessage* message) = 0;

 protected:
  ~IIPCMessageHandler() = default;
};

// One messaging endpoint, owned by whoever created it (CIPCFactory) and
// destroyed through this interface.
class IIPCMessenger {
 public:
  virtual ~IIPCMessenger() = default;
};

}  // namespace qor
