// The compact XML text byte for byte: it is the wire form of every message,
// so each case pins exact output.
#include "xml/compact_xml_printer.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace qor {
namespace {

std::string Print(const TiXmlNode& node) {
  std::string out;
  PrintToString(node, out);
  return out;
}

std::string PrintParsed(const char* xml) {
  TiXmlDocument document;
  document.Parse(xml, nullptr, TIXML_ENCODING_UTF8);
  EXPECT_FALSE(document.Error()) << document.ErrorDesc() << " in " << xml;
  return Print(document);
}

TEST(CompactXmlPrinterTest, DocumentsParsedFromText) {
  const struct {
    const char* xml;
    const char* printed;
  } cases[] = {
      {"<r/>", "<r />\n"},
      {"<a id=\"1\"/>", "<a id=\"1\" />\n"},
      {"<a id='1' b=\"2\"></a>", "<a id=\"1\" b=\"2\" />\n"},
      {"<a>x&amp;y</a>", "<a>x&amp;y</a>\n"},
      {"<a><b/><c>t</c></a>", "<a>\n<b />\n<c>t</c>\n</a>\n"},
      {"<a>t<b/></a>", "<a>t\n<b />\n</a>\n"},
      {"<a><b>1</b>tail</a>", "<a>\n<b>1</b>tail\n</a>\n"},
      {"<a><b><c/></b></a>", "<a>\n<b>\n<c />\n</b>\n</a>\n"},
      // A single comment child takes the line breaks of the general rule.
      {"<a><!--c--></a>", "<a>\n<!--c-->\n</a>\n"},
      {"<!--top--><a/>", "<!--top-->\n<a />\n"},
      {"<?xml version=\"1.0\"?><a/>", "<?xml version=\"1.0\" ?>\n<a />\n"},
      {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<a />\n"},
      {"<!DOCTYPE a><a/>", "<!DOCTYPE a>\n<a />\n"},
      // CDATA comes out as ordinary escaped text.
      {"<a><![CDATA[x<y & 'z']]></a>", "<a>x&lt;y &amp; &apos;z&apos;</a>\n"},
      {"<a q='say \"hi\"' p=\"it's\"/>", "<a q='say &quot;hi&quot;' p=\"it&apos;s\" />\n"},
      {"<a n=\"caf\xC3\xA9\">\xE6\x97\xA5\xE6\x9C\xAC</a>",
       "<a n=\"caf\xC3\xA9\">\xE6\x97\xA5\xE6\x9C\xAC</a>\n"},
      // Character references are decoded by the parser; only control
      // characters come back as references.
      {"<a>1&#x0A;2&#x09;3&#x0D;&#233;</a>", "<a>1&#x0A;2&#x09;3&#x0D;\xC3\xA9</a>\n"},
      // What the parser reads as literal text stays text.
      {"<a>&amp;#xE9;|&amp;#233;</a>", "<a>&#xE9;|&amp;#233;</a>\n"},
      {"<a/><b/>", "<a />\n<b />\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintParsed(c.xml), c.printed) << c.xml;
  }
}

TEST(CompactXmlPrinterTest, AnEmptyDocumentPrintsNothing) {
  std::string out = "kept";
  PrintToString(TiXmlDocument(), out);
  EXPECT_EQ(out, "kept");
}

TEST(CompactXmlPrinterTest, AppendsWithoutClearing) {
  TiXmlElement element("a");
  std::string out = "<x>";
  PrintToString(element, out);
  PrintToString(element, out);
  EXPECT_EQ(out, "<x><a /><a />");
}

// Escaping of text values as the DOM holds them (raw bytes, not markup).
TEST(CompactXmlPrinterTest, EscapesTextByteByByte) {
  const struct {
    const char* raw;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"x&y", "x&amp;y"},
      {"<b>", "&lt;b&gt;"},
      {"\"'", "&quot;&apos;"},
      {"a\nb", "a&#x0A;b"},
      {"\t", "&#x09;"},
      {"\r", "&#x0D;"},
      {"\x01\x1F", "&#x01;&#x1F;"},
      {"\x7F", "\x7F"},
      {" ", " "},
      {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},
      // A well-formed hexadecimal reference passes through; nothing else
      // does.
      {"&#xE9;", "&#xE9;"},
      {"&#xe9;&#x1F600;", "&#xe9;&#x1F600;"},
      {"a&#x41;b", "a&#x41;b"},
      {"&&#x41;", "&amp;&#x41;"},
      {"&#233;", "&amp;#233;"},
      {"&#X41;", "&amp;#X41;"},
      {"&#x;", "&amp;#x;"},
      {"&#xE9", "&amp;#xE9"},
      {"&#x", "&amp;#x"},
      {"&#", "&amp;#"},
      {"&", "&amp;"},
      {"&#xG1;", "&amp;#xG1;"},
      // A reference cannot carry markup with it.
      {"&#x<b>evil</b>;", "&amp;#x&lt;b&gt;evil&lt;/b&gt;;"},
      {"&#x41 <evil/>;", "&amp;#x41 &lt;evil/&gt;;"},
      {"&#x41<evil/>", "&amp;#x41&lt;evil/&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Print(TiXmlText(c.raw)), c.escaped) << c.raw;
  }
}

TEST(CompactXmlPrinterTest, QuotesAttributesByTheirValue) {
  const struct {
    const char* value;
    const char* printed;
  } cases[] = {
      {"", "<a v=\"\" />"},
      {"it's", "<a v=\"it&apos;s\" />"},
      {"say \"hi\"", "<a v='say &quot;hi&quot;' />"},
      {"both \" and '", "<a v='both &quot; and &apos;' />"},
      {"a<b>&c", "<a v=\"a&lt;b&gt;&amp;c\" />"},
      {"line\nbreak", "<a v=\"line&#x0A;break\" />"},
  };
  for (const auto& c : cases) {
    TiXmlElement element("a");
    element.SetAttribute("v", c.value);
    EXPECT_EQ(Print(element), c.printed) << c.value;
  }
}

TEST(CompactXmlPrinterTest, KeepsTheAttributeOrder) {
  TiXmlElement element("a");
  element.SetAttribute("z", "1");
  element.SetAttribute("b", "2");
  element.SetAttribute("m", "3");
  EXPECT_EQ(Print(element), "<a z=\"1\" b=\"2\" m=\"3\" />");
}

TEST(CompactXmlPrinterTest, Declarations) {
  const struct {
    const char* version;
    const char* encoding;
    const char* standalone;
    const char* printed;
  } cases[] = {
      {"1.0", "", "", "<?xml version=\"1.0\" ?>"},
      {"", "UTF-8", "", "<?xml encoding=\"UTF-8\" ?>"},
      {"", "", "no", "<?xml standalone=\"no\" ?>"},
      {"", "", "", "<?xml ?>"},
      // A value read from outside cannot end the declaration early.
      {"1.0\" ?><a/><?x", "", "", "<?xml version=\"1.0&quot; ?&gt;&lt;a/&gt;&lt;?x\" ?>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Print(TiXmlDeclaration(c.version, c.encoding, c.standalone)), c.printed);
  }
}

// Element names, comments and unknown nodes are written as stored.
TEST(CompactXmlPrinterTest, WritesNamesAndCommentsAsStored) {
  TiXmlComment comment("a & b");
  TiXmlUnknown unknown;
  unknown.SetValue("!x <y>");
  EXPECT_EQ(Print(comment), "<!--a & b-->");
  EXPECT_EQ(Print(unknown), "<!x <y>>");
}

TEST(CompactXmlPrinterTest, PrintsACdataTextEscaped) {
  TiXmlText text("]]><a/>");
  text.SetCDATA(true);
  EXPECT_EQ(Print(text), "]]&gt;&lt;a/&gt;");
}

// What a peer reads back from the text: every byte of a value survives except
// a well-formed hexadecimal reference, which a parser decodes.
TEST(CompactXmlPrinterTest, ValuesSurviveAPrintAndParse) {
  const struct {
    const char* raw;
    const char* read;
  } cases[] = {
      {"x&y<z>\"q'", "x&y<z>\"q'"},           {"tab\there\nline\rcr", "tab\there\nline\rcr"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},         {"&#233;", "&#233;"},
      {"&#x<b>evil</b>;", "&#x<b>evil</b>;"}, {"&#xE9;", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    TiXmlElement element("a");
    element.LinkEndChild(new TiXmlText(c.raw));
    element.SetAttribute("v", c.raw);
    const std::string printed = Print(element);
    TiXmlDocument document;
    document.Parse(printed.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(document.Error()) << printed;
    const TiXmlElement* root = document.RootElement();
    ASSERT_NE(root->FirstChild(), nullptr) << printed;
    EXPECT_STREQ(root->GetText(), c.read) << printed;
    EXPECT_STREQ(root->Attribute("v"), c.read) << printed;
    EXPECT_EQ(root->FirstChild()->NextSibling(), nullptr) << printed;
  }
}

}  // namespace
}  // namespace qor
