// Editing through the XML helper: nodes as XML, appended and replaced
// elements, removal, values written, copies and files, with the wire text
// each edit leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_home.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

// SetXML returns S_OK even for a text it refuses, so a typo in a test's document passes this check
// and only shows up later as E_XML_NO_ROOT_ELEMENT. The check is an EXPECT because a gtest ASSERT
// can only be used in a function returning void.
CXMLHelper Loaded(const wchar_t* xml) {
  CXMLHelper helper;
  EXPECT_EQ(helper.SetXML(xml), S_OK);
  return helper;
}

// A document without a root element makes GetXML fail, which counts as a test failure here. Tests
// that expect such a document call GetXML themselves.
std::wstring Xml(const CXMLHelper& helper) {
  CStringW out;
  EXPECT_EQ(helper.GetXML(out), S_OK);
  return out.GetString();
}

std::vector<std::wstring> Texts(const std::vector<CStringW>& nodes) {
  std::vector<std::wstring> texts;
  for (const CStringW& node : nodes) texts.emplace_back(node.GetString());
  return texts;
}

TEST(XmlHelperEditTest, NodesAsXmlTakeEveryFollowingSibling) {
  CXMLHelper helper = Loaded(L"<r><x/><a>1</a><!--c--><b k=\"v\"/>tail</r>");
  // The entry already in the list shows that results are added behind what the caller passed in.
  std::vector<CStringW> nodes = {L"kept"};
  // The path selects only <a>. The comment, <b> and the text come along because they follow it
  // under the same parent, while <x/> stands before it and is left out.
  ASSERT_EQ(helper.GetNodesAsXML(L"//a", nodes), S_OK);
  EXPECT_EQ(Texts(nodes), (std::vector<std::wstring>{L"kept", L"<a>1</a>", L"<!--c-->",
                                                     L"<b k=\"v\" />", L"tail"}));
}

// The parsed element goes behind the existing children, here after <a />. In the expected texts an
// element holding a single text stays on one line, while one with child elements is spread over
// several.
TEST(XmlHelperEditTest, AppendChildElementParsesTheText) {
  const struct {
    const wchar_t* xml;
    const wchar_t* document;
  } cases[] = {
      {L"<b x=\"1\">t</b>", L"<r>\n<a />\n<b x=\"1\">t</b>\n</r>\n"},
      {L"<b><c/>&amp;</b>", L"<r>\n<a />\n<b>\n<c />&amp;\n</b>\n</r>\n"},
      // A parse error keeps what was read before it.
      {L"<b><c>1</c>", L"<r>\n<a />\n<b>\n<c>1</c>\n</b>\n</r>\n"},
  };
  for (const auto& c : cases) {
    CXMLHelper helper = Loaded(L"<r><a/></r>");
    ASSERT_EQ(helper.AppendChildElement(L"/r", c.xml), S_OK) << c.xml;
    EXPECT_EQ(Xml(helper), c.document) << c.xml;
  }
}

// An element that the text gives no name would come out as "< />" and break
// the whole wire text, so nothing is appended or replaced.
TEST(XmlHelperEditTest, TextsWithoutAnElementAreRefused) {
  // In turn: nothing at all, text alone, a name starting with a digit, an empty name, and a
  // comment, which is a node but no element.
  for (const wchar_t* xml : {L"", L"plain", L"<1/>", L"<>", L"<!--c-->"}) {
    CXMLHelper helper = Loaded(L"<r><a>1</a></r>");
    EXPECT_EQ(helper.AppendChildElement(L"/r", xml), E_FAIL) << xml;
    // The target is a text node on purpose. With an element as target, a text such as "not xml"
    // succeeds and just empties that element.
    EXPECT_EQ(helper.SetSingleNodeXML(L"//a/text()", xml), E_FAIL) << xml;
    EXPECT_EQ(Xml(helper), L"<r>\n<a>1</a>\n</r>\n") << xml;
  }
}

TEST(XmlHelperEditTest, SetSingleNodeXmlReplacesTheNode) {
  const struct {
    const wchar_t* path;
    const wchar_t* xml;
    const wchar_t* document;
  } cases[] = {
      {L"//receivers",
       L"<receivers><receiver><id>QOR_Client</id><ensureRunning>1</ensureRunning>"
       L"</receiver></receivers>",
       L"<m>\n<receivers>\n<receiver>\n<id>QOR_Client</id>\n<ensureRunning>1</ensureRunning>\n"
       L"</receiver>\n</receivers>\n<params />\n</m>\n"},
      {L"//receivers", L"<receivers></receivers>", L"<m>\n<receivers />\n<params />\n</m>\n"},
      {L"//receivers", L"<other a=\"1\"/>", L"<m>\n<other a=\"1\" />\n<params />\n</m>\n"},
      {L"/m", L"<n>x</n>", L"<n>x</n>\n"},
      // A text that does not start an element keeps the node's name and
      // empties it.
      {L"//receivers", L"not xml", L"<m>\n<receivers />\n<params />\n</m>\n"},
  };
  for (const auto& c : cases) {
    // <params/> behind the target shows that the replacement takes the old node's place instead of
    // moving to the end. The old <receiver/> must vanish with its parent in each row.
    CXMLHelper helper = Loaded(L"<m><receivers><receiver/></receivers><params/></m>");
    ASSERT_EQ(helper.SetSingleNodeXML(c.path, c.xml), S_OK) << c.xml;
    EXPECT_EQ(Xml(helper), c.document) << c.xml;
  }
}

TEST(XmlHelperEditTest, RemoveElement) {
  CXMLHelper helper = Loaded(L"<r><a/><b>1</b><b>2</b></r>");
  // The path matches both <b> elements, but one call removes just the first match, so <b>2</b>
  // stays.
  ASSERT_EQ(helper.RemoveElement(L"//b"), S_OK);
  EXPECT_EQ(Xml(helper), L"<r>\n<a />\n<b>2</b>\n</r>\n");
  // Without its text the element has no children left and is written in the short form.
  ASSERT_EQ(helper.RemoveElement(L"//b/text()"), S_OK);
  EXPECT_EQ(Xml(helper), L"<r>\n<a />\n<b />\n</r>\n");
  // The root may be removed too. What is left has no root element, so the result is checked
  // through GetXML's code.
  ASSERT_EQ(helper.RemoveElement(L"/r"), S_OK);
  CStringW out;
  EXPECT_EQ(helper.GetXML(out), E_XML_NO_ROOT_ELEMENT);
}

TEST(XmlHelperEditTest, AppendSingleElementTakesOnlyElementNames) {
  // Hyphen, dot, colon and digits are fine after the first character, and letters outside ASCII
  // may also start a name.
  const wchar_t* const accepted[] = {L"a", L"_x", L"a-b.c:d", L"A1", L"caf\u00e9", L"\u65e5"};
  for (const wchar_t* name : accepted) {
    CXMLHelper helper = Loaded(L"<r/>");
    ASSERT_EQ(helper.AppendSingleElement(L"/r", name), S_OK) << name;
    EXPECT_EQ(Xml(helper), std::wstring(L"<r>\n<") + name + L" />\n</r>\n");
  }
  // A name is written between angle brackets unescaped, so a blank, quote or bracket in it would
  // change the markup. Digit, hyphen and colon are refused only as the first character. The code
  // is E_INVALIDARG, unlike the E_FAIL for a path that matches nothing.
  const wchar_t* const refused[] = {L"",   L"a b", L"a><evil", L"1a",  L"-a",
                                    L"a/", L":a",  L"a&b",     L"a\"", L"a\n"};
  for (const wchar_t* name : refused) {
    CXMLHelper helper = Loaded(L"<r/>");
    EXPECT_EQ(helper.AppendSingleElement(L"/r", name), E_INVALIDARG) << name;
    EXPECT_EQ(Xml(helper), L"<r />\n") << name;
  }
}

// A null value counts as empty text, and the text node stays: the result is <a></a>, not <a />. A
// CDATA section becomes ordinary escaped text. Only the leading text is replaced, so <b/> behind
// it survives.
TEST(XmlHelperEditTest, SetSingleNodeValueWritesTheText) {
  const struct {
    const wchar_t* xml;
    const wchar_t* value;
    const wchar_t* document;
  } cases[] = {
      {L"<a/>", L"x", L"<a>x</a>\n"},
      {L"<a>old</a>", L"new", L"<a>new</a>\n"},
      {L"<a>old</a>", nullptr, L"<a></a>\n"},
      {L"<a><![CDATA[old]]></a>", L"<new>", L"<a>&lt;new&gt;</a>\n"},
      {L"<a>old<b/></a>", L"new", L"<a>new\n<b />\n</a>\n"},
      {L"<a/>", L"line\nbreak & \"quote\"", L"<a>line&#x0A;break &amp; &quot;quote&quot;</a>\n"},
  };
  for (const auto& c : cases) {
    CXMLHelper helper = Loaded(c.xml);
    ASSERT_EQ(helper.SetSingleNodeValue(L"/a", c.value), S_OK) << c.xml;
    EXPECT_EQ(Xml(helper), c.document) << c.xml;
  }
}

// The value of an element's first child that is no text would be that child's
// name or comment, written out as it stands: the value is refused instead.
TEST(XmlHelperEditTest, SetSingleNodeValueLeavesNonTextChildrenAlone) {
  // Both documents do hold a text, but only as the second child. The helper must not go on to look
  // for it.
  const wchar_t* const documents[] = {L"<a><b/>text</a>", L"<a><!--c-->text</a>"};
  for (const wchar_t* xml : documents) {
    CXMLHelper helper = Loaded(xml);
    const std::wstring before = Xml(helper);
    // Each value would break out of one of the two places: the first closes a tag if taken as an
    // element name, the second ends a comment.
    EXPECT_EQ(helper.SetSingleNodeValue(L"/a", L"x><evil/"), E_FAIL) << xml;
    EXPECT_EQ(helper.SetSingleNodeValue(L"/a", L"--><evil/><!--"), E_FAIL) << xml;
    EXPECT_EQ(Xml(helper), before) << xml;
  }
}

// A value is text however it looks: it cannot add a node to the wire text,
// also when it starts like a character reference.
TEST(XmlHelperEditTest, ValuesCannotInjectMarkup) {
  const wchar_t* const values[] = {
      L"</a><evil/><a>",
      L"&#x<evil/>;",
      L"&#x41<evil/>",
      L"]]><evil/>",
  };
  for (const wchar_t* value : values) {
    CXMLHelper sender = Loaded(L"<m><a/></m>");
    ASSERT_EQ(sender.SetSingleNodeValue(L"//a", value), S_OK);
    // Parsing the sender's output again is the real check, since markup that slipped through would
    // only become a node on the receiving side.
    CXMLHelper receiver = Loaded(Xml(sender).c_str());
    // S_FALSE means that the document was searched and had no match. A wire text that failed to
    // parse would give E_XML_NO_ROOT_ELEMENT instead.
    EXPECT_EQ(receiver.DoesNodeExist(L"//evil"), S_FALSE) << Xml(sender);
    CStringW read;
    ASSERT_EQ(receiver.GetSingleNodeValue(L"//a", read), S_OK);
    EXPECT_STREQ(read.GetString(), value);
  }
}

// The envelope of an inter-process message as it goes on the wire.
TEST(XmlHelperEditTest, AnEnvelopeInItsWireForm) {
  CXMLHelper helper = Loaded(
      L"<message><sender></sender><id></id><timestamp></timestamp><context></context>"
      L"<receivers></receivers><params></params><transactionId></transactionId>"
      L"<transactionTimeout>0</transactionTimeout><isResponse>0</isResponse></message>");
  // Only the context changes. The elements sent in as empty pairs come out in the short form, and
  // the order of the children stays.
  ASSERT_EQ(helper.SetSingleNodeValue(L"//message/context", L"Shutdown"), S_OK);
  EXPECT_EQ(Xml(helper),
            L"<message>\n<sender />\n<id />\n<timestamp />\n<context>Shutdown</context>\n"
            L"<receivers />\n<params />\n<transactionId />\n"
            L"<transactionTimeout>0</transactionTimeout>\n<isResponse>0</isResponse>\n"
            L"</message>\n");
}

TEST(XmlHelperEditTest, CopiesOwnTheirDocuments) {
  const CXMLHelper original = Loaded(L"<?xml version=\"1.0\"?><r a=\"1\"><v>x</v></r>");
  CXMLHelper copy(original);
  // Changing the copy and then reading both shows that no nodes are shared. A shared document
  // would show "changed" in the original too.
  ASSERT_EQ(copy.SetSingleNodeValue(L"//v", L"changed"), S_OK);
  EXPECT_EQ(Xml(copy), L"<?xml version=\"1.0\" ?>\n<r a=\"1\">\n<v>changed</v>\n</r>\n");
  EXPECT_EQ(Xml(original), L"<?xml version=\"1.0\" ?>\n<r a=\"1\">\n<v>x</v>\n</r>\n");

  CXMLHelper assigned = Loaded(L"<other/>");
  assigned = original;
  ASSERT_EQ(assigned.RemoveElement(L"//v"), S_OK);
  EXPECT_EQ(Xml(original), L"<?xml version=\"1.0\" ?>\n<r a=\"1\">\n<v>x</v>\n</r>\n");
  EXPECT_NE(assigned.GetDocument(), original.GetDocument());

  // Self-assignment must not drop the document before copying from it. The earlier removal of <v>
  // has to survive as well, hence the bare <r a="1" />.
  CXMLHelper& self = assigned;
  assigned = self;
  EXPECT_EQ(Xml(assigned), L"<?xml version=\"1.0\" ?>\n<r a=\"1\" />\n");
}

class XmlHelperFileTest : public ::testing::Test {
 protected:
  static std::filesystem::path Path(const char* name) { return test::TestHome() / name; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // helper opens the file. Writing to the same path again replaces the old content.
  static void Write(const std::filesystem::path& path, const char* text) {
    std::ofstream(path) << text;
  }
};

TEST_F(XmlHelperFileTest, SavesAndLoads) {
  const std::filesystem::path path = Path("saved.xml");
  const CXMLHelper saved = Loaded(L"<r><a k=\"v\">caf\u00e9</a></r>");
  ASSERT_EQ(CXMLHelper(saved).SaveFile(path.wstring().c_str()), S_OK);
  CXMLHelper loaded;
  ASSERT_EQ(loaded.LoadFile(path.wstring().c_str()), S_OK);
  EXPECT_EQ(Xml(loaded), Xml(saved));
}

TEST_F(XmlHelperFileTest, LoadFileReplacesTheDocument) {
  const std::filesystem::path path = Path("plain.xml");
  // The line breaks and indentation between the elements are dropped while parsing, so the output
  // has the helper's own layout.
  Write(path, "<?xml version=\"1.0\"?>\n<config>\n  <site>1</site>\n</config>\n");
  CXMLHelper helper = Loaded(L"<old/>");
  ASSERT_EQ(helper.LoadFile(path.wstring().c_str()), S_OK);
  EXPECT_EQ(Xml(helper), L"<?xml version=\"1.0\" ?>\n<config>\n<site>1</site>\n</config>\n");

  // A file without a root element loads; only operations that need one fail.
  Write(path, "<!--nothing-->");
  ASSERT_EQ(helper.LoadFile(path.wstring().c_str()), S_OK);
  CStringW out;
  EXPECT_EQ(helper.GetXML(out), E_XML_NO_ROOT_ELEMENT);
}

TEST_F(XmlHelperFileTest, AFileThatDoesNotParseLeavesAnEmptyDocument) {
  const std::filesystem::path path = Path("cut.xml");
  Write(path, "<config><site>1</site><lang>");
  CXMLHelper helper = Loaded(L"<old/>");
  // Unlike SetXML, LoadFile reports a text that does not parse. The old document is gone all the
  // same, and the <site> read before the cut is not kept.
  EXPECT_EQ(helper.LoadFile(path.wstring().c_str()), E_FAIL);
  EXPECT_EQ(helper.GetDocument()->FirstChild(), nullptr);
}

// A folder opens for reading like a file but has no size TinyXML can use.
TEST_F(XmlHelperFileTest, LoadFileReadsOnlyRegularFiles) {
  CXMLHelper helper = Loaded(L"<old/>");
  EXPECT_EQ(helper.LoadFile(test::TestHome().wstring().c_str()), E_FAIL);
  EXPECT_EQ(helper.LoadFile(L"/dev/null"), E_FAIL);
  // These paths are turned down before the old document is touched, whereas a regular file that
  // fails to parse empties it.
  EXPECT_EQ(Xml(helper), L"<old />\n");
}

TEST_F(XmlHelperFileTest, SaveFileReportsAFileThatCannotBeWritten) {
  // A root element is needed here, because saving without one already fails with
  // E_XML_NO_ROOT_ELEMENT.
  CXMLHelper helper = Loaded(L"<r/>");
  EXPECT_EQ(helper.SaveFile(test::TestHome().wstring().c_str()), E_FAIL);
  EXPECT_EQ(helper.SaveFile(L"/nonexistent/quaxel.xml"), E_FAIL);
  // /dev/full opens normally and fails only when data is written, so checking the open alone would
  // miss it.
  EXPECT_EQ(helper.SaveFile(L"/dev/full"), E_FAIL);
}

}  // namespace
}  // namespace qor
