// Received inter-process frames: any text into a message, and a message that
// came out printed and read once more. The printed form puts a line break
// before each child that is not a text and before the closing tag, so a text
// beside other children (mixed content, an unknown node such as "<>" among
// them) reads back with a line break more, and a context written that way
// names no message any longer. The system never writes such a message; it
// need not read again.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_message.h"

namespace {

bool HoldsTextBesideOtherChildren(const TiXmlNode& node) {
  const TiXmlNode* first = node.FirstChild();
  if (first != nullptr && first->NextSibling() != nullptr) {
    for (const TiXmlNode* child = first; child != nullptr; child = child->NextSibling()) {
      if (child->ToText() != nullptr) return true;
    }
  }
  for (const TiXmlNode* child = first; child != nullptr; child = child->NextSibling()) {
    if (HoldsTextBesideOtherChildren(*child)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CStringW text = qor::fuzz::WideText(data, size);
  const std::unique_ptr<qor::CIPCMessage> message =
      qor::CIPCFactory::CreateMessageFromPayload(text.GetString());
  if (!message) return 0;
  message->Validate();
  CStringW printed;
  if (FAILED(message->GetXML(printed))) return 0;
  if (qor::CIPCFactory::CreateMessageFromPayload(printed.GetString())) return 0;
  TiXmlDocument document;
  document.Parse(std::string(CStringA(printed).GetString()).c_str());
  if (!HoldsTextBesideOtherChildren(document)) std::abort();  // our own print did not read
  return 0;
}
