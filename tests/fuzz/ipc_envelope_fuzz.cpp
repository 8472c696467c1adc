// Received inter-process frames: any text into a message, and a message that
// came out printed and read once more. The printed form puts a line break
// before each child that is not a text and before the closing tag, so a text
// beside other children (mixed content, an unknown node such as "<>" among
// them) reads back with a line break more, and a context written that way
// names no message any longer. The system never writes such a message; it
// need not read again.
//
// A frame as it comes off the wire takes the UTF-8 road: it must give the
// message the wide road gives, parameters read as UTF-8 must be the wide
// ones converted, and the parse that takes long texts out must build the tree
// TinyXML builds from the whole text.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/xml_nesting.h"
#include "fuzz_support.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_message.h"
#include "xml/compact_xml_printer.h"
#include "xml/xml_helper.h"

namespace {

// The helper's parse against TinyXML's own over the same text.
void CompareParses(const std::string& text) {
  if (!qor::XmlNestsWithin(text)) return;  // the helper refuses it, TinyXML would recurse
  qor::CXMLHelper helper;
  helper.SetXMLUtf8(text.c_str());
  TiXmlDocument plain;
  plain.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  std::string ours;
  std::string theirs;
  if (helper.GetDocument()->RootElement() != nullptr) {
    qor::PrintToString(*helper.GetDocument(), ours);
  }
  if (!plain.Error() && plain.RootElement() != nullptr) qor::PrintToString(plain, theirs);
  if (ours != theirs) std::abort();
}

// Both roads into a message, and the parameters read both ways.
void CompareRoads(const std::string& text) {
  const std::unique_ptr<qor::CIPCMessage> narrow =
      qor::CIPCFactory::CreateMessageFromUtf8Payload(text.c_str());
  const std::unique_ptr<qor::CIPCMessage> wide =
      qor::CIPCFactory::CreateMessageFromPayload(CStringW(text.c_str()).GetString());
  if (!narrow != !wide) std::abort();
  if (!narrow) return;
  CStringW narrowXml;
  CStringW wideXml;
  if (narrow->GetXML(narrowXml) != wide->GetXML(wideXml) || narrowXml != wideXml) std::abort();
  for (const wchar_t* name : {L"Data", L"Data2", L"Item", L"Name", L"Value", L"ErrorCode"}) {
    for (int index = 1; index <= 2; ++index) {
      CStringW value;
      std::string utf8;
      const HRESULT wideResult = wide->GetParam(name, value, index);
      if (narrow->GetParamUtf8(name, utf8, index) != wideResult) std::abort();
      if (SUCCEEDED(wideResult) && utf8 != CStringA(value).GetString()) std::abort();
    }
  }
}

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
  // A received frame is read up to its first NUL.
  const std::string frame = qor::fuzz::Bytes(data, size).c_str();
  CompareParses(frame);
  CompareRoads(frame);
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
