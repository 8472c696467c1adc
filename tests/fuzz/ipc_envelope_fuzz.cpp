// Received inter-process frames: any text into a message, and a message that
// came out printed and read once more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "fuzz_support.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CStringW text = qor::fuzz::WideText(data, size);
  const std::unique_ptr<qor::CIPCMessage> message =
      qor::CIPCFactory::CreateMessageFromPayload(text.GetString());
  if (!message) return 0;
  message->Validate();
  CStringW printed;
  if (FAILED(message->GetXML(printed))) return 0;
  if (!qor::CIPCFactory::CreateMessageFromPayload(printed.GetString())) std::abort();
  return 0;
}
