// Turns received text into message objects, and requests into responses.
//
// CIPCFactory has no state. Every message it creates is owned by the caller.
// Context names are matched exactly and case-sensitively against the classes
// of ipc_messages.h. Any thread may call it; the messages it returns belong
// to the calling thread.
#pragma once

#include <memory>

#include "core/result_codes.h"
#include "ipc/ipc_message.h"
#include "ipc/ipc_messenger.h"

namespace qor {

class CIPCFactory {
 public:
  // The message of the class the text's context names, loaded and validated;
  // null for null text, text without context, an unknown context (dropped
  // without a log line) or a message its class refuses. Failures other than
  // an unknown context write one line to the log file.
  static std::unique_ptr<CIPCMessage> CreateMessageFromPayload(const wchar_t* text);
  // The same for the UTF-8 text as it came from the wire (read as
  // CIPCMessage::InitFromUtf8Payload reads it).
  static std::unique_ptr<CIPCMessage> CreateMessageFromUtf8Payload(const char* text);
  // An empty object (no document) of the class named by the context; null for
  // a null or unknown name.
  static std::unique_ptr<CIPCMessage> CreateMessageFromContext(const wchar_t* name);
  // Makes `response` the answer to `request`: the request's transaction, the
  // request's sender as the only receiver, isResponse 1. Stops at the first
  // failure; E_INVALIDARG when either is null.
  static HRESULT FormatResponse(CIPCMessage* response, CIPCMessage* request);
  // The platform messenger registered under ownId with the handler; null when
  // either is null or it cannot be set up.
  static std::unique_ptr<IIPCMessenger> CreateMessenger(const wchar_t* ownId,
                                                        IIPCMessageHandler* handler);

 private:
  // The text is parsed once, by `reader`; the message of its class takes the
  // parsed document over and validates it.
  static std::unique_ptr<CIPCMessage> CreateMessageFromReader(CIPCMessage& reader, HRESULT loaded);
};

}  // namespace qor
