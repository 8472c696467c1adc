// Expected wire texts of messages, built line by line.
#pragma once

#include <string>

#include "core/cstring.h"
#include "ipc/ipc_message.h"

namespace qor::test {

// One receiver entry as it stands on the wire.
inline std::wstring ReceiverLines(const std::wstring& id, int ensureRunning, int showWindow = 0) {
  return L"<receiver>\n<id>" + id + L"</id>\n<ensureRunning>" + std::to_wstring(ensureRunning) +
         L"</ensureRunning>\n<showWindowFlag>" + std::to_wstring(showWindow) +
         L"</showWindowFlag>\n</receiver>";
}

// The whole envelope: `receivers` and `params` are the inner lines (each
// ending "\n") or empty for an empty element.
inline std::wstring Envelope(const std::wstring& context, const std::wstring& receivers = L"",
                             const std::wstring& params = L"") {
  std::wstring text =
      L"<message>\n<sender />\n<id />\n<timestamp />\n<context>" + context + L"</context>\n";
  text +=
      receivers.empty() ? L"<receivers />\n" : L"<receivers>\n" + receivers + L"\n</receivers>\n";
  text += params.empty() ? L"<params />\n" : L"<params>\n" + params + L"</params>\n";
  text +=
      L"<transactionId />\n<transactionTimeout>0</transactionTimeout>\n"
      L"<isResponse>0</isResponse>\n</message>\n";
  return text;
}

inline std::wstring WireText(const CIPCMessage& message) {
  CStringW text;
  if (FAILED(message.GetXML(text))) return L"<no text>";
  return text.GetString();
}

}  // namespace qor::test
