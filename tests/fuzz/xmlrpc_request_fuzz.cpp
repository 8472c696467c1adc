// Any Unicode text through the XML-RPC request builders: every three input
// bytes make one Unicode scalar value (any plane), and the text goes in as
// the method name, a string, a struct member's name and value and an array
// value. The body must end where its text ends, be UTF-8 without a NUL and
// parse back as one call with its four parameters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/cstring.h"
#include "net/web_service_request.h"
#include "xml/xml_helper.h"

namespace {

// Surrogates are no scalar values: they stand for the character after the
// planes' last one that is one.
std::wstring ScalarValues(const std::uint8_t* data, std::size_t size) {
  std::wstring text;
  for (std::size_t i = 0; i + 2 < size; i += 3) {
    std::uint32_t value = (static_cast<std::uint32_t>(data[i]) << 16) |
                          (static_cast<std::uint32_t>(data[i + 1]) << 8) | data[i + 2];
    value %= 0x110000u;
    if (value == 0 || (value >= 0xD800u && value <= 0xDFFFu)) value = 0x10FFFDu;
    text.push_back(static_cast<wchar_t>(value));
  }
  return text;
}

// Valid UTF-8 without a NUL: the string classes read anything else
// differently (a NUL ends the text, other bytes read as Latin-1).
bool IsUtf8WithoutNul(const std::string& bytes) {
  return std::string(CStringA(CStringW(bytes.c_str())).GetString()) == bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring wide = ScalarValues(data, size);
  const CStringW text(wide.c_str());
  qor::CWebServiceRequest request;
  request.Init(L"http://127.0.0.1/xmlrpc", text.IsEmpty() ? CStringW(L"m") : text);
  request.AddUnnamedStringParameter(text);
  request.AddNamedStringParameter(text.IsEmpty() ? CStringW(L"n") : text, text);
  std::vector<CWebArrayEntry> members{{text, text, false}, {L"count", 7}};
  request.AddUnnamedStructParameter(members);
  std::vector<CWebArrayEntry> values{{L"", text, false}};
  request.AddUnnamedArrayParameter(values);

  CStringA body;
  request.XmlRpcBody(body);
  const std::string bytes = body.GetString();
  if (!bytes.ends_with("</params></methodCall>") || !IsUtf8WithoutNul(bytes)) std::abort();
  qor::CXMLHelper parsed;
  parsed.SetXML(CStringW(body).GetString());
  if (parsed.DoesNodeExist(L"/methodCall/params/param[4]") != S_OK ||
      parsed.DoesNodeExist(L"/methodCall/params/param[5]") != S_FALSE) {
    std::abort();
  }
  return 0;
}
