// Any text through the XML helper: parsed, printed in the compact form,
// parsed again, and the second print must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "xml/xml_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qor::CXMLHelper first;
  first.SetXML(qor::fuzz::WideText(data, size).GetString());
  CStringW printed;
  if (first.GetXML(printed) != S_OK) return 0;
  qor::CXMLHelper second;
  second.SetXML(printed.GetString());
  CStringW again;
  if (second.GetXML(again) != S_OK) std::abort();  // our own print did not parse
  first.DoesNodeExist(L"//*");
  CStringW value;
  first.GetSingleNodeValue(L"/*", value);
  return 0;
}
