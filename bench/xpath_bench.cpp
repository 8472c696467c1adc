// XPath evaluation beside libxml2 evaluating the same expression over the
// same document in the same run (both parsed once, outside the timing):
// a catalogue of about 1 MB with the expression forms the XML helper builds
// (an absolute path searched with "//", a predicate on an attribute, a
// position number, the value read with "/text()", the last child of a name),
// XML-RPC replies of 1 KB, 100 KB and 1 MB read the way the envelope reads a
// member, and replies of 100 KB and 1 MB of integer members read by a
// member's name.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <tinyxml.h>

#include <memory>
#include <string>

#include "pair_ratio.h"
#include "xml/xpath/xpath_static.h"

namespace {

// One document in both engines.
class Twin {
 public:
  explicit Twin(const std::string& xml)
      : m_libxml(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "bench.xml", nullptr,
                               XML_PARSE_NONET)),
        m_context(xmlXPathNewContext(m_libxml)) {
    m_tinyxml.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    m_context->node = xmlDocGetRootElement(m_libxml);
  }
  ~Twin() {
    xmlXPathFreeContext(m_context);
    xmlFreeDoc(m_libxml);
  }
  Twin(const Twin&) = delete;
  Twin& operator=(const Twin&) = delete;

  const TiXmlElement* root() const { return m_tinyxml.RootElement(); }

  // The expression's value as a string, as libxml2 gives it.
  std::string LibxmlString(const char* expression) const {
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), m_context);
    xmlChar* text = xmlXPathCastToString(result);
    std::string value(reinterpret_cast<const char*>(text));
    xmlFree(text);
    xmlXPathFreeObject(result);
    return value;
  }

  // The first node the expression selects, as libxml2 gives it.
  const void* LibxmlFirstNode(const char* expression) const {
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression), m_context);
    const void* node =
        result != nullptr && result->nodesetval != nullptr && result->nodesetval->nodeNr > 0
            ? result->nodesetval->nodeTab[0]
            : nullptr;
    xmlXPathFreeObject(result);
    return node;
  }

 private:
  TiXmlDocument m_tinyxml;
  xmlDocPtr m_libxml;
  xmlXPathContextPtr m_context;
};

// A catalogue of games, each with an id, a name and a price.
std::string CatalogueXml(int& games) {
  std::string xml = "<catalogue>";
  for (int id = 1; xml.size() < 1000000; ++id) {
    games = id;
    const std::string number = std::to_string(id);
    xml += "<game id=\"" + number + "\"><name>Game " + number +
           "</name><price>9.99</price><tags><tag>a</tag></tags></game>";
  }
  return xml + "</catalogue>";
}

int g_games = 0;

const Twin& TheCatalogue() {
  static const Twin catalogue(CatalogueXml(g_games));
  return catalogue;
}

std::string ValueByAttributeExpression() {
  TheCatalogue();
  return "//game[@id=\"" + std::to_string(g_games / 2) + "\"]/name/text()";
}

void ValueByAttribute_quaxel(benchmark::State& state) {
  const std::string expression = ValueByAttributeExpression();
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::S_xpath_string(TheCatalogue().root(), expression.c_str()));
  }
  state.SetLabel(std::to_string(g_games) + " games");
}

void ValueByAttribute_baseline(benchmark::State& state) {
  const std::string expression = ValueByAttributeExpression();
  for (auto _ : state) {
    benchmark::DoNotOptimize(TheCatalogue().LibxmlString(expression.c_str()));
  }
}

const char kByPosition[] = "/catalogue/game[500]/price";

void NodeByPosition_quaxel(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::XNp_xpath_node(TheCatalogue().root(), kByPosition));
  }
}

void NodeByPosition_baseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheCatalogue().LibxmlFirstNode(kByPosition));
}

const char kLastByPosition[] = "/catalogue/game[last()]/price";

void NodeByLast_quaxel(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::XNp_xpath_node(TheCatalogue().root(), kLastByPosition));
  }
}

void NodeByLast_baseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheCatalogue().LibxmlFirstNode(kLastByPosition));
}

void AttributeOfFirstMatch_quaxel(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::XAp_xpath_attribute(TheCatalogue().root(), "//game/@id"));
  }
}

void AttributeOfFirstMatch_baseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheCatalogue().LibxmlFirstNode("//game/@id"));
}

// An XML-RPC reply of about `kilobytes` KB: one struct of string members;
// the member read is the last one.
std::string RpcReplyXml(int kilobytes) {
  std::string xml = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>";
  int member = 0;
  while (xml.size() < static_cast<std::size_t>(kilobytes) * 1000) {
    const std::string number = std::to_string(member++);
    xml += "<member><name>field" + number + "</name><value><string>value of field " + number +
           "</string></value></member>";
  }
  xml += "<member><name>X</name><value><string>the answer</string></value></member>";
  return xml + "</struct></value></param></params></methodResponse>";
}

const Twin& RpcReply(int kilobytes) {
  static const Twin small(RpcReplyXml(1));
  static const Twin medium(RpcReplyXml(100));
  static const Twin large(RpcReplyXml(1000));
  return kilobytes <= 1 ? small : kilobytes <= 100 ? medium : large;
}

const char kMember[] =
    "//methodResponse/params/param/value/struct/member/name[text()=\"X\"]/parent::*/value/string/"
    "text()";

void RpcMember_quaxel(benchmark::State& state) {
  const Twin& reply = RpcReply(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(TinyXPath::S_xpath_string(reply.root(), kMember));
  if (TinyXPath::S_xpath_string(reply.root(), kMember) != "the answer") {
    state.SkipWithError("wrong member value");
  }
}

void RpcMember_baseline(benchmark::State& state) {
  const Twin& reply = RpcReply(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(reply.LibxmlString(kMember));
  if (reply.LibxmlString(kMember) != "the answer") state.SkipWithError("wrong member value");
}

// An XML-RPC reply of about `kilobytes` KB whose struct holds integer members
// "k0", "k1", ...; the member read is "k500", near the start.
std::string IntMembersXml(int kilobytes) {
  std::string xml = "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>";
  for (int member = 0; xml.size() < static_cast<std::size_t>(kilobytes) * 1000; ++member) {
    const std::string number = std::to_string(member);
    xml += "<member><name>k" + number + "</name><value><int>" + number + "</int></value></member>";
  }
  return xml + "</struct></value></param></params></methodResponse>";
}

const Twin& IntMembers(int kilobytes) {
  static const Twin medium(IntMembersXml(100));
  static const Twin large(IntMembersXml(1000));
  return kilobytes <= 100 ? medium : large;
}

// Both engines walk every member; they differ in the answer: an element's
// string value is its name here (so [name='k500'] compares the names of the
// children called name and selects nothing), its text in libxml2.
const char kIntMember[] = "//member[name='k500']/value/int";

void IntMember_quaxel(benchmark::State& state) {
  const Twin& reply = IntMembers(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::S_xpath_string(reply.root(), kIntMember));
  }
  if (!TinyXPath::S_xpath_string(reply.root(), kIntMember).empty()) {
    state.SkipWithError("a member selected by the text of its name");
  }
}

void IntMember_baseline(benchmark::State& state) {
  const Twin& reply = IntMembers(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(reply.LibxmlString(kIntMember));
  if (reply.LibxmlString(kIntMember) != "500") state.SkipWithError("wrong member value");
}

// The last child of a name, relative to the root, as the catalogue reads it.
const char kLastChild[] = "game[last()]";

void LastChild_quaxel(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::XNp_xpath_node(TheCatalogue().root(), kLastChild));
  }
}

void LastChild_baseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TheCatalogue().LibxmlFirstNode(kLastChild));
}

BENCHMARK(ValueByAttribute_quaxel)->Unit(benchmark::kMillisecond);
BENCHMARK(ValueByAttribute_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(NodeByPosition_quaxel)->Unit(benchmark::kMicrosecond);
BENCHMARK(NodeByPosition_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(NodeByLast_quaxel)->Unit(benchmark::kMicrosecond);
BENCHMARK(NodeByLast_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(AttributeOfFirstMatch_quaxel)->Unit(benchmark::kMillisecond);
BENCHMARK(AttributeOfFirstMatch_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(RpcMember_quaxel)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RpcMember_baseline)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(IntMember_quaxel)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(IntMember_baseline)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LastChild_quaxel)->Unit(benchmark::kMicrosecond);
BENCHMARK(LastChild_baseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  const int status = qor::bench::RunPairs(argc, argv);
  xmlCleanupParser();
  return status;
}
