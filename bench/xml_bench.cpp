// A message's way through the XML helper: parse the text, read one value with
// XPath and write the whole document back in the compact form, for a message
// of about 1 KB and one of about 1 MB. TinyXML's own compact printer
// (TiXmlPrinter in stream mode) over the same document is the floor: the
// same work with no wide texts, no XPath strings and no escaping of our own.
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <string>

#include "core/cstring.h"
#include "xml/compact_xml_printer.h"
#include "xml/xml_helper.h"
#include "xml/xpath/xpath_static.h"

namespace {

const char* const kValuePath = "//message/context";

// An envelope whose params hold rows of text with a few escaped characters,
// grown until the text reaches `bytes`. The rows are siblings, so the
// envelope nests four levels deep whatever its size.
std::string Message(std::size_t bytes) {
  std::string xml =
      "<message><sender>QOR_Client</sender><id>17</id><timestamp>123456</timestamp>"
      "<context>GameStatus</context><receivers><receiver><id>QOR_Game</id>"
      "<ensureRunning>0</ensureRunning><showWindowFlag>1</showWindowFlag></receiver>"
      "</receivers><params>";
  const std::string tail =
      "</params><transactionId>QOR_Client::17</transactionId>"
      "<transactionTimeout>0</transactionTimeout><isResponse>0</isResponse></message>";
  for (int row = 0; xml.size() + tail.size() < bytes; ++row) {
    xml += "<row n=\"" + std::to_string(row) + "\">Caf\xC3\xA9 &amp; &quot;Games&quot; &lt;" +
           std::to_string(row) + "&gt;</row>";
  }
  return xml + tail;
}

// The message of the case's size, once the helper has taken it whole: a
// text the helper refuses (not XML, or nested past its limit) would leave an
// empty document, and the case would measure nothing.
std::string CheckedMessage(benchmark::State& state) {
  std::string utf8 = Message(static_cast<std::size_t>(state.range(0)));
  qor::CXMLHelper helper;
  helper.SetXMLUtf8(utf8.c_str());
  std::string back;
  if (helper.GetXMLUtf8(back) != S_OK || back.size() < utf8.size() / 2) {
    state.SkipWithError("the message does not parse whole");
  }
  return utf8;
}

void SetSizeLabel(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(std::to_string(bytes) + " bytes");
}

void BM_HelperParseQuerySerialise(benchmark::State& state) {
  const std::string utf8 = CheckedMessage(state);
  const CStringW text = utf8.c_str();
  const CStringW path = kValuePath;
  for (auto _ : state) {
    qor::CXMLHelper helper;
    helper.SetXML(text.GetString());
    CStringW value;
    helper.GetSingleNodeValue(path.GetString(), value);
    CStringW out;
    helper.GetXML(out);
    benchmark::DoNotOptimize(out.GetString());
  }
  SetSizeLabel(state, utf8.size());
}
BENCHMARK(BM_HelperParseQuerySerialise)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The same steps on the bare document, with our printer.
void BM_DocumentParseQueryPrintToString(benchmark::State& state) {
  const std::string utf8 = CheckedMessage(state);
  for (auto _ : state) {
    TiXmlDocument document;
    document.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    benchmark::DoNotOptimize(TinyXPath::S_xpath_string(document.RootElement(), kValuePath));
    std::string out;
    qor::PrintToString(document, out);
    benchmark::DoNotOptimize(out.data());
  }
  SetSizeLabel(state, utf8.size());
}
BENCHMARK(BM_DocumentParseQueryPrintToString)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

// The floor: the same steps with TinyXML's own printer.
void BM_DocumentParseQueryTiXmlPrinter(benchmark::State& state) {
  const std::string utf8 = CheckedMessage(state);
  for (auto _ : state) {
    TiXmlDocument document;
    document.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
    benchmark::DoNotOptimize(TinyXPath::S_xpath_string(document.RootElement(), kValuePath));
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document.Accept(&printer);
    benchmark::DoNotOptimize(printer.CStr());
  }
  SetSizeLabel(state, utf8.size());
}
BENCHMARK(BM_DocumentParseQueryTiXmlPrinter)
    ->Arg(1 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMicrosecond);

// Printing alone, ours against TinyXML's, over one parsed document.
void BM_PrintToString(benchmark::State& state) {
  const std::string utf8 = CheckedMessage(state);
  TiXmlDocument document;
  document.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
  for (auto _ : state) {
    std::string out;
    qor::PrintToString(document, out);
    benchmark::DoNotOptimize(out.data());
  }
  SetSizeLabel(state, utf8.size());
}
BENCHMARK(BM_PrintToString)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_TiXmlPrinter(benchmark::State& state) {
  const std::string utf8 = CheckedMessage(state);
  TiXmlDocument document;
  document.Parse(utf8.c_str(), nullptr, TIXML_ENCODING_UTF8);
  for (auto _ : state) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document.Accept(&printer);
    benchmark::DoNotOptimize(printer.CStr());
  }
  SetSizeLabel(state, utf8.size());
}
BENCHMARK(BM_TiXmlPrinter)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
