// The XML helper's result codes and values: the order of its checks, what a
// missing node, a node without text and a failed parse give, the unescaping
// of values read and the 32-bit round trip of numbers.
#include "xml/xml_helper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/test_home.h"

namespace qor {
namespace {

const wchar_t* const kDocument =
    L"<r><a id=\"1\" hex=\"0x10\">text</a><empty/><pair><b>1</b><c>2</c></pair></r>";

CXMLHelper LoadedHelper(const wchar_t* xml) {
  CXMLHelper helper;
  EXPECT_EQ(helper.SetXML(xml), S_OK);
  return helper;
}

std::wstring HelperXml(const CXMLHelper& helper) {
  CStringW out;
  EXPECT_EQ(helper.GetXML(out), S_OK);
  return out.GetString();
}

// Every row runs on a fresh helper loaded with `xml` (none: a new helper).
// `out` starts as "?" so a row shows whether a failure left it alone.
TEST(XmlHelperTest, ResultCodes) {
  using Operation = std::function<HRESULT(CXMLHelper&, CStringW&)>;
  const struct {
    const char* what;
    const wchar_t* xml;
    Operation operation;
    HRESULT result;
    const wchar_t* out;
  } rows[] = {
      // A new helper has a document but no root element.
      {"new: GetXML", nullptr, [](CXMLHelper& h, CStringW& o) { return h.GetXML(o); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"new: value", nullptr,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//a", o); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"new: exists", nullptr, [](CXMLHelper& h, CStringW&) { return h.DoesNodeExist(L"//a"); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"new: set value", nullptr,
       [](CXMLHelper& h, CStringW&) { return h.SetSingleNodeValue(L"//a", L"x"); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"new: save", nullptr, [](CXMLHelper& h, CStringW&) { return h.SaveFile(L"/tmp/x"); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      // A null argument is found before the document is looked at, the last
      // argument first.
      {"new: null path", nullptr,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(nullptr, o); }, E_INVALIDARG,
       L"?"},
      {"new: null xml", nullptr,
       [](CXMLHelper& h, CStringW&) { return h.AppendChildElement(L"//a", nullptr); }, E_INVALIDARG,
       L"?"},
      {"new: SetXML null", nullptr, [](CXMLHelper& h, CStringW&) { return h.SetXML(nullptr); },
       E_INVALIDARG, L"?"},
      {"new: LoadFile null", nullptr, [](CXMLHelper& h, CStringW&) { return h.LoadFile(nullptr); },
       E_INVALIDARG, L"?"},
      {"new: LoadFile empty", nullptr, [](CXMLHelper& h, CStringW&) { return h.LoadFile(L""); },
       E_INVALIDARG, L"?"},
      {"new: LoadFile missing", nullptr,
       [](CXMLHelper& h, CStringW&) { return h.LoadFile(L"/nonexistent/quaxel.xml"); }, E_FAIL,
       L"?"},
      // A text cut short is not taken for a whole one: the part the parser
      // read is dropped.
      {"partial: value", L"<r><b>10",
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//b", o); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"partial: GetXML", L"<r><a/></b>", [](CXMLHelper& h, CStringW& o) { return h.GetXML(o); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"not xml: GetXML", L"plain text", [](CXMLHelper& h, CStringW& o) { return h.GetXML(o); },
       E_XML_NO_ROOT_ELEMENT, L"?"},
      {"declaration only", L"<?xml version=\"1.0\"?>",
       [](CXMLHelper& h, CStringW& o) { return h.GetXML(o); }, E_XML_NO_ROOT_ELEMENT, L"?"},
      // A missing node, and a malformed path, which selects nothing.
      {"missing: value", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//missing", o); },
       E_INVALIDARG, L"?"},
      {"malformed: value", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//[", o); }, E_INVALIDARG,
       L"?"},
      {"missing: node xml", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeXML(L"//missing", o); }, E_FAIL,
       L"?"},
      {"missing: set node xml", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.SetSingleNodeXML(L"//missing", L"<x/>"); }, E_FAIL,
       L"?"},
      {"missing: nodes", kDocument,
       [](CXMLHelper& h, CStringW&) {
         std::vector<CStringW> nodes;
         return h.GetNodesAsXML(L"//missing", nodes);
       },
       E_INVALIDARG, L"?"},
      {"missing: append element", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.AppendSingleElement(L"//missing", L"x"); }, E_FAIL,
       L"?"},
      {"missing: append child", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.AppendChildElement(L"//missing", L"<x/>"); }, E_FAIL,
       L"?"},
      {"missing: remove", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.RemoveElement(L"//missing"); }, E_FAIL, L"?"},
      {"missing: set value", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.SetSingleNodeValue(L"//missing", L"x"); }, E_FAIL,
       L"?"},
      {"missing: exists", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.DoesNodeExist(L"//missing"); }, S_FALSE, L"?"},
      {"missing: attribute", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeAttribute(L"//a", L"no", o); },
       E_FAIL, L"?"},
      // A null path.
      {"null: exists", kDocument, [](CXMLHelper& h, CStringW&) { return h.DoesNodeExist(nullptr); },
       S_FALSE, L"?"},
      {"null: node xml", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeXML(nullptr, o); }, E_INVALIDARG,
       L"?"},
      {"null: attribute name", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeAttribute(L"//a", nullptr, o); },
       E_INVALIDARG, L"?"},
      {"null: remove", kDocument, [](CXMLHelper& h, CStringW&) { return h.RemoveElement(nullptr); },
       E_INVALIDARG, L"?"},
      // The document itself has no parent to be replaced or removed from.
      {"document: remove", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.RemoveElement(L".."); }, E_FAIL, L"?"},
      {"document: replace", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.SetSingleNodeXML(L"..", L"<x/>"); }, E_FAIL, L"?"},
      // Values that are there.
      {"element without text", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//empty", o); }, S_OK, L""},
      {"element with elements", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//pair", o); }, S_OK, L""},
      {"text", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"/r/a", o); }, S_OK, L"text"},
      {"first text of several nodes", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeValue(L"//pair/*", o); }, S_OK, L"1"},
      {"attribute", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeAttribute(L"//a", L"id", o); }, S_OK,
       L"1"},
      {"exists", kDocument, [](CXMLHelper& h, CStringW&) { return h.DoesNodeExist(L"//pair/c"); },
       S_OK, L"?"},
      {"attribute exists", kDocument,
       [](CXMLHelper& h, CStringW&) { return h.DoesNodeExist(L"//a/@id"); }, S_OK, L"?"},
      {"node xml", kDocument,
       [](CXMLHelper& h, CStringW& o) { return h.GetSingleNodeXML(L"//pair", o); }, S_OK,
       L"<pair>\n<b>1</b>\n<c>2</c>\n</pair>"},
  };
  for (const auto& row : rows) {
    CXMLHelper helper;
    if (row.xml != nullptr) {
      ASSERT_EQ(helper.SetXML(row.xml), S_OK) << row.what;
    }
    CStringW out = L"?";
    EXPECT_EQ(row.operation(helper, out), row.result) << row.what;
    EXPECT_STREQ(out.GetString(), row.out) << row.what;
  }
}

TEST(XmlHelperTest, SetXmlReplacesTheDocument) {
  CXMLHelper helper;
  ASSERT_EQ(helper.SetXML(L"<a/>"), S_OK);
  EXPECT_EQ(HelperXml(helper), L"<a />\n");
  ASSERT_EQ(helper.SetXML(L"<?xml version=\"1.0\"?><b>x</b>"), S_OK);
  EXPECT_EQ(HelperXml(helper), L"<?xml version=\"1.0\" ?>\n<b>x</b>\n");
  ASSERT_EQ(helper.SetXML(L"<b>cut"), S_OK);
  EXPECT_EQ(helper.GetDocument()->FirstChild(), nullptr);
}

// SetXML succeeds also for a text it refuses (not XML, or nested past the
// limit): its callers rely on that (an XML-RPC reply that is not XML still
// makes a call that succeeded; a purchase's game list skips such an element
// instead of stopping) and learn of the refusal from the next operation,
// which finds no root element.
TEST(XmlHelperTest, ARefusedTextLoadsAsAnEmptyDocumentWithoutAFailure) {
  std::wstring deep;
  for (int i = 0; i < 300; ++i) deep += L"<a>";
  for (int i = 0; i < 300; ++i) deep += L"</a>";
  for (const std::wstring& text :
       {std::wstring(L"not xml"), std::wstring(L"<b>cut"), std::wstring(L"<a><b></a>"), deep}) {
    SCOPED_TRACE(CStringA(text.c_str()).GetString());
    CXMLHelper helper;
    ASSERT_EQ(helper.SetXML(L"<kept/>"), S_OK);
    EXPECT_EQ(helper.SetXML(text.c_str()), S_OK);
    CStringW out;
    EXPECT_EQ(helper.GetXML(out), E_XML_NO_ROOT_ELEMENT);
    EXPECT_EQ(helper.GetSingleNodeValue(L"/a", out), E_XML_NO_ROOT_ELEMENT);
  }
}

TEST(XmlHelperTest, WhiteSpaceInsideTextsIsKept) {
  const struct {
    const wchar_t* written;
    const wchar_t* read;
  } cases[] = {
      {L"two  spaces", L"two  spaces"},
      {L"line1\nline2\n\tindented", L"line1\nline2\n\tindented"},
      {L" edges ", L" edges "},
      {L"a\r\nb", L"a\r\nb"},
      // TinyXML drops a text of white space alone while it parses (it takes
      // it for the indentation between elements): it reads back empty.
      {L" \t\n", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CStringA(c.written).GetString());
    CXMLHelper written = LoadedHelper(L"<r><v/></r>");
    ASSERT_EQ(written.SetSingleNodeValue(L"/r/v", c.written), S_OK);
    const CXMLHelper read = LoadedHelper(HelperXml(written).c_str());
    CStringW value;
    EXPECT_EQ(read.GetSingleNodeValue(L"/r/v", value), S_OK);
    EXPECT_EQ(std::wstring(value.GetString()), c.read);
  }
}

// Documents nested deeper than the recursive parser can take are refused
// whole, as a text that does not parse is; 256 levels still parse.
TEST(XmlHelperTest, TextsNestedTooDeeplyLeaveAnEmptyDocument) {
  const auto nested = [](int depth, const wchar_t* open, const wchar_t* close) {
    std::wstring text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const struct {
    int depth;
    const wchar_t* open;
    const wchar_t* close;
    bool parses;
  } cases[] = {
      {100000, L"<a>", L"</a>", false},
      {257, L"<a x='/>'>", L"</a>", false},
      {256, L"<a>", L"</a>", true},
      {300, L"<!-- <a> --><a/>", L"", true},
  };
  const std::filesystem::path file = test::TestHome() / "deep.xml";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    const std::wstring text = nested(c.depth, c.open, c.close);
    CXMLHelper helper;
    EXPECT_EQ(helper.SetXML(text.c_str()), S_OK);
    EXPECT_EQ(helper.GetDocument()->RootElement() != nullptr, c.parses);
    std::ofstream(file) << CStringA(text.c_str()).GetString();
    EXPECT_EQ(helper.LoadFile(CStringW(file.c_str()).GetString()), c.parses ? S_OK : E_FAIL);
    EXPECT_EQ(helper.GetDocument()->RootElement() != nullptr, c.parses);
  }
  std::filesystem::remove(file);
}

TEST(XmlHelperTest, ValuesCrossAsWideText) {
  CXMLHelper helper = LoadedHelper(L"<r><a/></r>");
  const wchar_t* const value = L"caf\u00e9 \u65e5\u672c \U0001F600";
  ASSERT_EQ(helper.SetSingleNodeValue(L"//a", value), S_OK);
  CStringW out;
  ASSERT_EQ(helper.GetSingleNodeValue(L"//a", out), S_OK);
  EXPECT_STREQ(out.GetString(), value);
  EXPECT_EQ(HelperXml(helper), std::wstring(L"<r>\n<a>") + value + L"</a>\n</r>\n");
}

// Values read are unescaped with the system's table, repeating until nothing
// changes: escaped forms stored as literal text read back as their
// characters, so such a text does not survive a write and a read.
TEST(XmlHelperTest, ReadingUnescapesWhatTheTextHolds) {
  const struct {
    const wchar_t* xml;
    const wchar_t* read;
  } cases[] = {
      {L"<a>&amp;#39;a&amp;#39;</a>", L"'a'"}, {L"<a>a &amp;lt; b</a>", L"a < b"},
      {L"<a>&amp;amp;lt;</a>", L"<"},          {L"<a>&amp;quot;x&amp;quot;</a>", L"\"x\""},
      {L"<a>x &amp; y</a>", L"x & y"},         {L"<a>&lt;b&gt;</a>", L"<b>"},
  };
  for (const auto& c : cases) {
    CStringW out;
    ASSERT_EQ(LoadedHelper(c.xml).GetSingleNodeValue(L"/a", out), S_OK) << c.xml;
    EXPECT_STREQ(out.GetString(), c.read) << c.xml;
  }

  CXMLHelper helper = LoadedHelper(L"<a/>");
  ASSERT_EQ(helper.SetSingleNodeValue(L"/a", L"a &lt; b"), S_OK);
  EXPECT_EQ(HelperXml(helper), L"<a>a &amp;lt; b</a>\n");
  CStringW out;
  ASSERT_EQ(helper.GetSingleNodeValue(L"/a", out), S_OK);
  EXPECT_STREQ(out.GetString(), L"a < b");
}

// Numbers are written with "%d" of their 32 bits and read with _wtol.
TEST(XmlHelperTest, UnsignedValuesKeepTheir32Bits) {
  const struct {
    unsigned int value;
    const wchar_t* text;
  } cases[] = {
      {0u, L"0"},           {1u, L"1"}, {2147483647u, L"2147483647"}, {2147483648u, L"-2147483648"},
      {4294967295u, L"-1"},
  };
  for (const auto& c : cases) {
    CXMLHelper helper = LoadedHelper(L"<r><n>old</n></r>");
    ASSERT_EQ(helper.SetSingleNodeValue(L"//n", c.value), S_OK);
    CStringW text;
    ASSERT_EQ(helper.GetSingleNodeValue(L"//n", text), S_OK);
    EXPECT_STREQ(text.GetString(), c.text);
    unsigned int read = 12345;
    ASSERT_EQ(helper.GetSingleNodeValue(L"//n", read), S_OK);
    EXPECT_EQ(read, c.value);
  }
}

TEST(XmlHelperTest, NumbersReadTakeTheirBaseFromTheText) {
  const struct {
    const wchar_t* text;
    unsigned int value;
  } cases[] = {
      {L"42", 42u},
      {L"  42", 42u},
      {L"010", 8u},
      {L"08", 0u},
      {L"0x10", 16u},
      {L"-1", 4294967295u},
      {L"4294967295", 4294967295u},
      {L"4294967296", 0u},
      {L"abc", 0u},
      {L"", 0u},
      {L"12abc", 12u},
  };
  for (const auto& c : cases) {
    CXMLHelper helper = LoadedHelper(L"<r><n/></r>");
    ASSERT_EQ(helper.SetSingleNodeValue(L"//n", c.text), S_OK);
    unsigned int value = 12345;
    ASSERT_EQ(helper.GetSingleNodeValue(L"//n", value), S_OK) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    int signedValue = 12345;
    ASSERT_EQ(helper.GetSingleNodeValue(L"//n", signedValue), S_OK) << c.text;
    EXPECT_EQ(signedValue, static_cast<int>(c.value)) << c.text;
  }
}

TEST(XmlHelperTest, FailedNumberReadsLeaveTheOutputAlone) {
  CXMLHelper helper = LoadedHelper(kDocument);
  unsigned int value = 7;
  int signedValue = 7;
  EXPECT_EQ(helper.GetSingleNodeValue(L"//missing", value), E_INVALIDARG);
  EXPECT_EQ(helper.GetSingleNodeValue(L"//missing", signedValue), E_INVALIDARG);
  EXPECT_EQ(helper.GetSingleNodeAttribute(L"//a", L"missing", value), E_FAIL);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(signedValue, 7);
  ASSERT_EQ(helper.GetSingleNodeAttribute(L"//a", L"hex", value), S_OK);
  EXPECT_EQ(value, 16u);
}

// Time stamps are not kept in XML: writing one writes the empty text and
// reading one only reports whether the node is there.
TEST(XmlHelperTest, TimeStampsAreNotStored) {
  CXMLHelper helper = LoadedHelper(L"<r><t>2020</t></r>");
  CQORTimeStamp stamp;
  stamp.time.tm_year = 99;
  stamp.nanoseconds = 5;
  EXPECT_EQ(helper.GetSingleNodeValue(L"//t", stamp), S_OK);
  EXPECT_EQ(stamp.time.tm_year, 99);
  EXPECT_EQ(stamp.nanoseconds, 5);
  EXPECT_EQ(helper.GetSingleNodeValue(L"//missing", stamp), E_INVALIDARG);
  EXPECT_EQ(helper.SetSingleNodeValue(L"//t", stamp), S_OK);
  EXPECT_EQ(HelperXml(helper), L"<r>\n<t></t>\n</r>\n");
}

}  // namespace
}  // namespace qor
