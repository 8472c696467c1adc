// XPath expressions of any form, parsed and run over a one-element document:
// the lexer and the grammar see every input, evaluation only what parses.
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "xml/xpath/xpath_processor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TiXmlDocument* document = [] {
    auto* parsed = new TiXmlDocument();
    parsed->Parse("<r/>");
    return parsed;
  }();
  const std::string expression = qor::fuzz::Bytes(data, size);
  TinyXPath::xpath_processor processor(document->RootElement(), expression.c_str());
  processor.er_compute_xpath();
  return 0;
}
