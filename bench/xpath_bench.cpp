// XPath evaluation over a document of about 1 MB, with the expression forms
// the XML helper builds: an absolute path searched with "//", a predicate on
// an attribute, a position number, and the value read with "/text()".
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <string>

#include "xml/xpath/xpath_static.h"

namespace {

// A catalogue of games, each with an id, a name and a price.
class Catalogue {
 public:
  Catalogue() {
    std::string xml = "<catalogue>";
    for (int id = 1; xml.size() < 1000000; ++id) {
      m_games = id;
      const std::string number = std::to_string(id);
      xml += "<game id=\"" + number + "\"><name>Game " + number +
             "</name><price>9.99</price><tags><tag>a</tag></tags></game>";
    }
    xml += "</catalogue>";
    m_document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  }
  const TiXmlElement* root() const { return m_document.RootElement(); }
  int games() const { return m_games; }

 private:
  TiXmlDocument m_document;
  int m_games = 0;
};

const Catalogue& TheCatalogue() {
  static const Catalogue catalogue;
  return catalogue;
}

void BM_ValueByAttribute(benchmark::State& state) {
  const Catalogue& catalogue = TheCatalogue();
  const std::string expression =
      "//game[@id=\"" + std::to_string(catalogue.games() / 2) + "\"]/name/text()";
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::S_xpath_string(catalogue.root(), expression.c_str()));
  }
  state.SetLabel(std::to_string(catalogue.games()) + " games");
}
BENCHMARK(BM_ValueByAttribute)->Unit(benchmark::kMillisecond);

void BM_NodeByPosition(benchmark::State& state) {
  const Catalogue& catalogue = TheCatalogue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        TinyXPath::XNp_xpath_node(catalogue.root(), "/catalogue/game[500]/price"));
  }
}
BENCHMARK(BM_NodeByPosition)->Unit(benchmark::kMillisecond);

void BM_AttributeOfFirstMatch(benchmark::State& state) {
  const Catalogue& catalogue = TheCatalogue();
  for (auto _ : state) {
    benchmark::DoNotOptimize(TinyXPath::XAp_xpath_attribute(catalogue.root(), "//game/@id"));
  }
}
BENCHMARK(BM_AttributeOfFirstMatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
