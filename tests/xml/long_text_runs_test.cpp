// The parse that takes long texts out before TinyXML reads the rest builds
// the tree TinyXML builds from the whole text, wherever a long text stands
// and whatever the text around it holds.
#include "xml/long_text_runs.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

#include "xml/compact_xml_printer.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

// The helper's document and TinyXML's own, both printed ("" for none).
std::pair<std::string, std::string> BothParses(const std::string& text) {
  CXMLHelper helper;
  EXPECT_EQ(S_OK, helper.SetXMLUtf8(text.c_str()));
  std::string ours;
  if (helper.GetDocument()->RootElement() != nullptr) PrintToString(*helper.GetDocument(), ours);
  TiXmlDocument plain;
  plain.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  std::string theirs;
  if (!plain.Error() && plain.RootElement() != nullptr) PrintToString(plain, theirs);
  return {ours, theirs};
}

TEST(LongTextRunsTest, TheTreeIsTinyXmlsOwn) {
  const std::string run(LongTextRuns::kLongRun + 50, 'x');
  const std::string spaces(LongTextRuns::kLongRun + 50, ' ');
  const struct {
    const char* what;
    std::string text;
    bool takenOut;
  } cases[] = {
      {"a text", "<a>" + run + "</a>", true},
      {"texts beside elements", "<a>" + run + "<b>" + run + "</b>" + run + "</a>", true},
      {"after a declaration", "<?xml version=\"1.0\" ?><a>" + run + "</a>", true},
      {"white space around", "<a>\n  " + run + "  \n</a>", true},
      {"non-ASCII", "<a>" + run + "caf\xc3\xa9 \xf0\x9f\x98\x80</a>", true},
      {"only white space", "<a>" + spaces + "</a>", false},
      {"a reference", "<a>" + run + "&amp;</a>", false},
      {"a carriage return", "<a>" + run + "\r\n</a>", false},
      {"no UTF-8", "<a>" + run + "\xe9</a>", false},
      {"outside the root", "<a>x</a>" + run, false},
      {"a comment", "<a><!-- c -->" + run + "</a>", false},
      {"a CDATA section", "<a><![CDATA[" + run + "]]></a>", false},
      {"'>' inside quotes", "<a b=\"x>y\">" + run + "</a>", false},
      {"an unknown tag", "<a>< b>" + run + "</a>", false},
      {"a marker byte", "<a>\x01" + run + "</a>", false},
      {"a broken document", "<a>" + run + "</b>", true},
      {"an unclosed tag", "<a>" + run + "<b", false},
      {"self-closing elements", "<a><b/>" + run + "<c x='1'/></a>", true},
  };
  for (const auto& c : cases) {
    LongTextRuns runs;
    EXPECT_EQ(c.takenOut, runs.Extract(c.text)) << c.what;
    const auto [ours, theirs] = BothParses(c.text);
    EXPECT_EQ(theirs, ours) << c.what;
  }
}

}  // namespace
}  // namespace qor
