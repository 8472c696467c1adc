// The XML-RPC request without a network: the bytes of the request body for
// every builder, the readers on a reply fixture, URL parsing, the
// reachability decision and the trace masking.
#include "net/web_service_request.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "net/download.h"
#include "net/network_reachability.h"
#include "platform/network_monitor.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

// The tests here use no network: they build a body with the request's builders, or load a reply
// through the one-argument Init, and compare texts. These two constants are the fixed frame around
// the parameters. The method name "m" is part of the prefix, so a test that calls Params must pass
// L"m" to Init, or it gets the malformed-body text instead of its parameters.
constexpr char kBodyStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><methodCall><methodName>m</methodName><params>";
constexpr char kBodyEnd[] = "</params></methodCall>";

std::string Body(const CWebServiceRequest& request) {
  CStringA body;
  request.XmlRpcBody(body);
  return body.GetString();
}

// The parameter text between <params> and </params>.
std::string Params(const CWebServiceRequest& request) {
  const std::string body = Body(request);
  const std::string start = kBodyStart;
  const std::string end = kBodyEnd;
  // The size test rules out a prefix and suffix that overlap, so the length passed to substr below
  // cannot wrap around. A body of exactly both parts passes and gives an empty parameter text.
  if (body.rfind(start, 0) != 0 || body.size() < start.size() + end.size() ||
      body.compare(body.size() - end.size(), end.size(), end) != 0) {
    // A helper that returns a value cannot use the fatal ASSERT macros. The marker text makes the
    // caller's comparison fail instead and prints the whole body in the failure message.
    return "<malformed body: " + body + ">";
  }
  return body.substr(start.size(), body.size() - start.size() - end.size());
}

TEST(WebServiceRequestBodyTest, AMethodWithoutParametersHasEmptyParams) {
  CWebServiceRequest request;
  request.Init(L"http://127.0.0.1/xmlrpc", L"m");
  EXPECT_EQ(Body(request), std::string(kBodyStart) + kBodyEnd);
  CStringW wide;
  // The wide form has to narrow to the very bytes XmlRpcBody gives, so the two getters cannot
  // drift apart.
  EXPECT_EQ(request.GetRequestBody(wide), S_OK);
  EXPECT_EQ(std::string(CStringA(wide).GetString()), Body(request));
}

// One row of the builder table. `build` may make several calls but returns one result, so `result`
// is checked against that value alone; in the array-of-structs row it is the result of CloseArray.
// `params` is the text between the body's fixed start and end.
struct BuilderCase {
  const char* what;
  std::function<HRESULT(CWebServiceRequest&)> build;
  HRESULT result;
  std::string params;
};

TEST(WebServiceRequestBodyTest, EachBuilderAppendsItsExactBytes) {
  using Entries = std::vector<CWebArrayEntry>;
  const std::vector<BuilderCase> cases = {
      {"unnamed string", [](auto& r) { return r.AddUnnamedStringParameter(L"abc"); }, S_OK,
       "<param><value><string>abc</string></value></param>"},
      {"unnamed string, raw text escaped",
       [](auto& r) { return r.AddUnnamedStringParameter(L"a&b<c>\"d'(e)"); }, S_OK,
       "<param><value><string>a&amp;b&#60;c&#62;&#34;d&#39;&#40;e&#41;</string></value></param>"},
      {"unnamed string, e-mail as on the wire",
       [](auto& r) { return r.AddUnnamedStringParameter(L"jos\u00e9@example.com"); }, S_OK,
       "<param><value><string>jos&#233;@example.com</string></value></param>"},
      {"unnamed int", [](auto& r) { return r.AddUnnamedIntParameter(-42); }, S_OK,
       "<param><value><int>-42</int></value></param>"},
      {"named string", [](auto& r) { return r.AddNamedStringParameter(L"n", L"v"); }, S_OK,
       "<param><name>n</name><value><string>v</string></value></param>"},
      {"named int", [](auto& r) { return r.AddNamedIntParameter(L"n", 2147483647); }, S_OK,
       "<param><name>n</name><value><int>2147483647</int></value></param>"},
      {"unnamed array",
       [](auto& r) {
         // Array elements have no name in the expected bytes, so both entries carry an empty one.
         // The form with text and a flag makes a string element, the form with a number an int
         // element.
         Entries e{{L"", L"s", false}, {L"", 7}};
         return r.AddUnnamedArrayParameter(e);
       },
       S_OK,
       "<param><value><array><data><value><string>s</string></value><value><int>7</int></value>"
       "</data></array></value></param>"},
      {"named array",
       [](auto& r) {
         Entries e{{L"", 1}};
         return r.AddNamedArrayParameter(L"ids", e);
       },
       S_OK,
       "<param><name>ids</name><value><array><data><value><int>1</int></value></data></array>"
       "</value></param>"},
      {"unnamed struct: int, array and string members",
       [](auto& r) {
         // The flag `true` marks the text as ready-made array content: it goes between
         // <array><data> and its closing tags without escaping. With `false` the text is a plain
         // string, so a&b becomes a&amp;b.
         Entries e{{L"i", 3}, {L"a", L"<value><int>1</int></value>", true}, {L"s", L"a&b", false}};
         return r.AddUnnamedStructParameter(e);
       },
       S_OK,
       "<param><value><struct><member><name>i</name><value><int>3</int></value></member>"
       "<member><name>a</name><value><array><data><value><int>1</int></value></data></array>"
       "</value></member><member><name>s</name><value><string>a&amp;b</string></value></member>"
       "</struct></value></param>"},
      {"unnamed struct: escaped text is not escaped twice",
       [](auto& r) {
         // This input gives the same bytes as the raw text a&b in the case above. An unnamed
         // struct therefore cannot carry the literal text "&amp;"; AddStructure, further down,
         // can.
         Entries e{{L"s", L"a&amp;b", false}};
         return r.AddUnnamedStructParameter(e);
       },
       S_OK,
       "<param><value><struct><member><name>s</name><value><string>a&amp;b</string></value>"
       "</member></struct></value></param>"},
      {"named struct: an array entry is a string member",
       [](auto& r) {
         // The flag `true` has a different effect here than in an unnamed struct: the named
         // builder escapes <x/> to &#60;x/&#62; and wraps it in <string>, so array markup passed
         // this way arrives as text.
         Entries e{{L"a", L"<x/>", true}, {L"i", 0}};
         return r.AddNamedStructParameter(L"st", e);
       },
       S_OK,
       "<param><name>st</name><value><struct><member><name>a</name><value><string>&#60;x/&#62;"
       "</string></value></member><member><name>i</name><value><int>0</int></value></member>"
       "</struct></value></param>"},
      {"array of structs",
       [](auto& r) {
         // AddUnnamedArrayStructParameter writes just a <value> with its struct. The surrounding
         // <param><value><array><data> comes from OpenArray and its closing tags from CloseArray,
         // so the calls must stay in this order.
         Entries first{{L"k", L"v", false}};
         Entries second{{L"n", 2}};
         r.OpenArray();
         r.AddUnnamedArrayStructParameter(first);
         r.AddUnnamedArrayStructParameter(second);
         return r.CloseArray();
       },
       S_OK,
       "<param><value><array><data><value><struct><member><name>k</name><value><string>v"
       "</string></value></member></struct></value><value><struct><member><name>n</name><value>"
       "<int>2</int></value></member></struct></value></data></array></value></param>"},
      {"structure: raw text escaped once, not unescaped",
       [](auto& r) {
         // AddStructure takes its text as raw: the ampersand of a&amp;b is escaped again, giving
         // a&amp;amp;b, where AddUnnamedStructParameter leaves the same input as it is.
         Entries e{{L"s", L"a&amp;b", false}, {L"i", -1}};
         return r.AddStructure(e);
       },
       S_OK,
       "<value><struct><member><name>s</name><value><string>a&amp;amp;b</string></value>"
       "</member><member><name>i</name><value><int>-1</int></value></member></struct></value>"},
      {"open and close struct",
       [](auto& r) {
         // Unlike OpenArray, this pair writes no <param> around its value, and neither does
         // AddStructure. Both produce a bare <value>.
         r.OpenStruct();
         return r.CloseStruct();
       },
       S_OK, "<value><struct></struct></value>"},
  };
  for (const BuilderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Builders append to what the request already holds, so each case needs a request of its own;
    // a shared one would carry the parameters of earlier cases into the comparison.
    CWebServiceRequest request;
    request.Init(L"http://127.0.0.1/xmlrpc", L"m");
    EXPECT_EQ(c.build(request), c.result);
    EXPECT_EQ(Params(request), c.params);
  }
}

TEST(WebServiceRequestBodyTest, BuildersRefuseEmptyListsAndAppendNothing) {
  using Builder = std::function<HRESULT(CWebServiceRequest&, std::vector<CWebArrayEntry>&)>;
  // Wrapping each builder in a lambda gives them one signature, whether or not they take a name. A
  // new builder that takes an entry list belongs in this table too.
  const std::vector<Builder> builders = {
      [](auto& r, auto& e) { return r.AddUnnamedArrayParameter(e); },
      [](auto& r, auto& e) { return r.AddNamedArrayParameter(L"n", e); },
      [](auto& r, auto& e) { return r.AddUnnamedStructParameter(e); },
      [](auto& r, auto& e) { return r.AddNamedStructParameter(L"n", e); },
      [](auto& r, auto& e) { return r.AddUnnamedArrayStructParameter(e); },
      [](auto& r, auto& e) { return r.AddStructure(e); },
  };
  for (std::size_t i = 0; i < builders.size(); ++i) {
    SCOPED_TRACE(i);
    CWebServiceRequest request;
    request.Init(L"http://127.0.0.1/xmlrpc", L"m");
    std::vector<CWebArrayEntry> empty;
    EXPECT_EQ(builders[i](request, empty), E_INVALIDARG);
    // An empty parameter text shows that the list is checked before the opening tags are written.
    // A builder that wrote <param> first and then refused would leave a broken body behind.
    EXPECT_EQ(Params(request), "");
  }
}

// Texts that try to close the string and open markup of their own stay text:
// the body still parses as one string value holding exactly that text.
TEST(WebServiceRequestBodyTest, InjectionAttemptsStayText) {
  // The first text would end its string and add a second parameter with an int, the second tries
  // CDATA, comment and processing-instruction marks, and the third declares an entity and refers
  // to it.
  const wchar_t* attempts[] = {
      L"</string></value></param><param><value><int>1</int></value></param><param><value>"
      L"<string>",
      L"]]><!-- --><?pi?>",
      L"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;",
  };
  for (const wchar_t* attempt : attempts) {
    SCOPED_TRACE(CStringA(attempt).GetString());
    CWebServiceRequest request;
    request.Init(L"http://127.0.0.1/xmlrpc", L"m");
    // The same text serves as name and as value, here and in the struct below, so the escaping of
    // both positions is exercised.
    request.AddNamedStringParameter(attempt, attempt);
    std::vector<CWebArrayEntry> members{{attempt, attempt, false}};
    request.AddUnnamedStructParameter(members);

    CStringW body;
    request.GetRequestBody(body);
    CXMLHelper parsed;
    ASSERT_EQ(parsed.SetXML(body.GetString()), S_OK);
    CStringW value;
    // XPath counts from 1: param[1] is the named string and param[2] the struct. Reading the text
    // back through a parser proves more than comparing bytes, because the escapes have to resolve
    // to the original characters.
    ASSERT_EQ(parsed.GetSingleNodeValue(L"/methodCall/params/param[1]/value/string", value), S_OK);
    EXPECT_EQ(value, CStringW(attempt));
    ASSERT_EQ(parsed.GetSingleNodeValue(L"/methodCall/params/param[1]/name", value), S_OK);
    EXPECT_EQ(value, CStringW(attempt));
    ASSERT_EQ(parsed.GetSingleNodeValue(
                  L"/methodCall/params/param[2]/value/struct/member/value/string", value),
              S_OK);
    EXPECT_EQ(value, CStringW(attempt));
    // On CXMLHelper this call returns an HRESULT, and S_FALSE is a success code, so a SUCCEEDED
    // check could not tell "absent" from "present". A third <param> or an <int> element could come
    // only from text that had turned into markup.
    EXPECT_EQ(parsed.DoesNodeExist(L"/methodCall/params/param[3]"), S_FALSE);
    EXPECT_EQ(parsed.DoesNodeExist(L"//int"), S_FALSE);
  }
}

TEST(WebServiceRequestBodyTest, TheBodyHoldsOnlyWhatXmlCanCarry) {
  CWebServiceRequest request;
  request.Init(L"http://127.0.0.1/xmlrpc", L"m");
  // The literals are split after \x01 because a hex escape takes every hex digit that follows:
  // "\x01c" would be one character. The carriage return must become &#13;, since an XML parser
  // turns a bare one into a line feed. The characters 0x01, 0x1B and 0xFFFE are not allowed in
  // XML, and each becomes U+FFFD, the bytes EF BF BD; the tab stays.
  request.AddUnnamedStringParameter(
      L"a\rb\x01"
      L"c\x1B\xFFFE\tz");
  EXPECT_EQ(Params(request),
            "<param><value><string>a&#13;b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD\tz</string></value></param>");
}

// The first <string> element at or below the node, depth first.
const xmlNode* FirstString(const xmlNode* node) {
  // The loop walks the siblings and the recursion goes down into the children, which visits
  // elements in document order. Text, comments and other nodes are passed over. A null node, such
  // as the child list of an empty element, ends the walk with null.
  for (; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    if (xmlStrEqual(node->name, BAD_CAST "string")) return node;
    if (const xmlNode* found = FirstString(node->children)) return found;
  }
  return nullptr;
}

// The text of the body's first <string>, as libxml2 reads the whole body; a
// body libxml2 refuses reads as nullopt.
std::optional<std::string> FirstStringAsLibxml2ReadsIt(const std::string& body) {
  // The deleter frees the tree on each return path. Nodes found in it belong to the document, so
  // their text has to be copied out before this function returns. The options forbid network
  // access and keep parse errors off stderr, since a refused body is an expected outcome here.
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadMemory(body.data(), static_cast<int>(body.size()), "body.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
      &xmlFreeDoc);
  if (!document) return std::nullopt;
  const xmlNode* string = FirstString(xmlDocGetRootElement(document.get()));
  if (string == nullptr) return "<no string element>";
  // libxml2 allocates this text for the caller, so it is copied into the result and then released
  // with xmlFree. References are already resolved in it: &#60; reads as <.
  xmlChar* text = xmlNodeGetContent(string);
  std::string result(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return result;
}

// A character outside the Basic Multilingual Plane is one element of the wide
// text but two UTF-16 units: the body ends where the text ends, with nothing
// read past it, and an independent parser reads the character back.
TEST(WebServiceRequestBodyTest, CharactersOutsideTheBasicPlaneEndWithTheBody) {
  // The second text shows the counting: 4 + 3 + 4 = 11 wide elements, but 14 UTF-16 units, as each
  // of the three symbols takes two. A length taken in one unit and used in the other would be off
  // by three. The third text puts escaped characters between two characters from either end of the
  // range above U+FFFF.
  const struct {
    const wchar_t* text;
    const char* utf8;
  } cases[] = {
      {L"\U0001F3AE", "\xF0\x9F\x8E\xAE"},
      {L"win \U0001F600\U0001F600\U0001F600 big",
       "win \xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80 big"},
      {L"\U0010FFFD<&>\U00010000", "\xF4\x8F\xBF\xBD&#60;&amp;&#62;\xF0\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    CWebServiceRequest request;
    request.Init(L"http://127.0.0.1/xmlrpc", L"m");
    request.AddUnnamedStringParameter(c.text);
    EXPECT_EQ(Params(request),
              std::string("<param><value><string>") + c.utf8 + "</string></value></param>");
    const std::optional<std::string> read = FirstStringAsLibxml2ReadsIt(Body(request));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, std::string(CStringA(c.text).GetString()));
  }
}

TEST(WebServiceRequestBodyTest, ClearParametersEmptiesTheParameterText) {
  CWebServiceRequest request;
  request.Init(L"http://127.0.0.1/xmlrpc", L"m");
  request.AddUnnamedIntParameter(1);
  // The parameters go but the method name stays: Params accepts the body only if the start with
  // "m" is still in place. The request can then be filled again without a new Init.
  EXPECT_EQ(request.ClearParameters(), S_OK);
  EXPECT_EQ(Params(request), "");
}

// Readers -------------------------------------------------------------------------

constexpr wchar_t kReply[] =
    L"<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
    L"<member><name>a</name><value><struct>"
    L"<member><name>b</name><value><string>inner &amp; text</string></value></member>"
    L"<member><name>n</name><value><int>-5</int></value></member>"
    L"</struct></value></member>"
    L"<member><name>big</name><value><int>4294967295</int></value></member>"
    L"<member><name>yes</name><value><boolean>1</boolean></value></member>"
    L"<member><name>no</name><value><boolean>0</boolean></value></member>"
    L"<member><name>list</name><value><array><data>"
    L"<value><int>1</int></value><value><string>two</string></value>"
    L"</data></array></value></member>"
    L"</struct></value></param></params></methodResponse>";

// Init with one argument loads a text as if it were the reply of a finished call, so the readers
// run without Execute. A test that needs another reply calls it again, which replaces the document
// loaded here.
class WebServiceRequestReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_request.Init(CStringW(kReply)), S_OK); }
  CWebServiceRequest m_request;
};

TEST_F(WebServiceRequestReaderTest, FormedXPathNamesEachMemberInOrder) {
  CStringW path;
  // Each member name adds one step that finds the <name> with that text, goes back up to its
  // <member> and down into its <value>. The type comes first in the argument list but last in the
  // path.
  EXPECT_EQ(CWebServiceRequest::GetFormedXPath(path, L"string", L"a", L"b"), S_OK);
  EXPECT_EQ(path, CStringW(L"//methodResponse/params/param/value/"
                           L"struct/member/name[text() = \"a\"]/parent::*/value/"
                           L"struct/member/name[text() = \"b\"]/parent::*/value/string"));
  // A null name ends the list, so "ignored" never reaches the path. With no names left, the path
  // points at the reply's top-level value.
  EXPECT_EQ(CWebServiceRequest::GetFormedXPath(path, L"int", nullptr, L"ignored"), S_OK);
  EXPECT_EQ(path, CStringW(L"//methodResponse/params/param/value/int"));
  CStringW untouched(L"x");
  EXPECT_EQ(CWebServiceRequest::GetFormedXPath(untouched, nullptr, L"a"), E_FAIL);
  EXPECT_EQ(untouched, CStringW(L"x"));
}

TEST_F(WebServiceRequestReaderTest, AMemberNameNeverEndsItsLiteral) {
  ASSERT_EQ(m_request.Init(CStringW(
                L"<methodResponse><params><param><value><struct>"
                L"<member><name>other</name><value><string>theirs</string></value></member>"
                L"<member><name>q\"uote</name><value><string>double</string></value></member>"
                L"<member><name>it's</name><value><string>single</string></value></member>"
                L"<member><name>b\"o'th</name><value><string>both</string></value></member>"
                L"</struct></value></param></params></methodResponse>")),
            S_OK);
  // XPath 1.0 has no escape inside a literal, so a name with a double quote needs single quotes
  // around it and the other way round. The last two names are therefore looked up whole and match
  // no member, which gives E_INVALIDARG. Had they ended their literal, they would have read
  // "theirs" from the member "other".
  const struct {
    const wchar_t* name;
    HRESULT result;
    const wchar_t* value;
  } cases[] = {
      {L"q\"uote", S_OK, L"double"},
      {L"it's", S_OK, L"single"},
      {L"b\"o'th", E_FAIL, L"kept"},  // no XPath literal holds both quotes
      {L"\"] | //member[name = \"other", E_INVALIDARG, L"kept"},
      {L"x\" or \"1\"=\"1", E_INVALIDARG, L"kept"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CStringA(c.name).GetString());
    CStringW text(L"kept");
    EXPECT_EQ(m_request.GetString(text, c.name), c.result);
    EXPECT_EQ(text, CStringW(c.value));
  }
  CStringW path(L"x");
  // The failure already arises while the path is built, before a document is involved, which is
  // why GetString gives E_FAIL for such a name and not the E_INVALIDARG of a member that is
  // absent.
  EXPECT_EQ(CWebServiceRequest::GetFormedXPath(path, L"int", L"a'\""), E_FAIL);
}

TEST_F(WebServiceRequestReaderTest, AReplyNestedTooDeeplyReadsNothing) {
  std::wstring reply = L"<methodResponse><params><param><value>";
  // Each round opens three elements, so the reply is about 300000 levels deep. Init still returns
  // S_OK, as it does for other text that cannot be read; the refusal shows in the readers, and
  // IsFault answers false.
  for (int i = 0; i < 100000; ++i) reply += L"<array><data><value>";
  reply += L"<string>x</string>";
  for (int i = 0; i < 100000; ++i) reply += L"</value></data></array>";
  reply += L"</value></param></params></methodResponse>";
  EXPECT_EQ(m_request.Init(CStringW(reply.c_str())), S_OK);
  CStringW text;
  EXPECT_TRUE(FAILED(m_request.GetString(text)));
  std::vector<CStringW> values;
  EXPECT_TRUE(FAILED(m_request.GetArray(values)));
  EXPECT_FALSE(m_request.IsFault());
  int code = 0;
  EXPECT_TRUE(FAILED(m_request.GetFaultData(&code, text)));
}

TEST_F(WebServiceRequestReaderTest, ScalarReadersFollowTheMemberPath) {
  CStringW text;
  EXPECT_EQ(m_request.GetString(text, L"a", L"b"), S_OK);
  EXPECT_EQ(text, CStringW(L"inner & text"));
  int n = 0;
  EXPECT_EQ(m_request.GetInt(&n, L"a", L"n"), S_OK);
  EXPECT_EQ(n, -5);
  unsigned big = 0;
  // The value is 2^32 - 1, above the largest int, so it comes through whole only if it is read as
  // unsigned.
  EXPECT_EQ(m_request.GetDWORD(big, L"big"), S_OK);
  EXPECT_EQ(big, 4294967295u);
  bool flag = false;
  EXPECT_EQ(m_request.GetBool(&flag, L"yes"), S_OK);
  EXPECT_TRUE(flag);
  // The flag is still true from the read before, so this shows that a 0 is really written to the
  // output.
  EXPECT_EQ(m_request.GetBool(&flag, L"no"), S_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(m_request.GetBool(nullptr, L"yes"), E_INVALIDARG);
  EXPECT_EQ(m_request.GetInt(nullptr, L"a", L"n"), E_INVALIDARG);

  // The static readers follow the same member paths in a document the caller supplies, with no
  // request object.
  CXMLHelper copy;
  copy.SetXML(kReply);
  EXPECT_EQ(CWebServiceRequest::GetStringFromXMLHelper(copy, text, L"a", L"b"), S_OK);
  EXPECT_EQ(CWebServiceRequest::GetDWORDFromXMLHelper(copy, big, L"a", L"n"), S_OK);
  // A negative int is accepted as a DWORD and wraps: -5 becomes 2^32 - 5 = 4294967291.
  EXPECT_EQ(big, static_cast<unsigned>(-5));
  EXPECT_EQ(CWebServiceRequest::GetBoolFromXMLHelper(copy, &flag, L"yes"), S_OK);
  EXPECT_TRUE(flag);
}

TEST_F(WebServiceRequestReaderTest, FailedReadsLeaveTheOutputUntouched) {
  CStringW text(L"keep");
  EXPECT_TRUE(FAILED(m_request.GetString(text, L"missing")));
  EXPECT_EQ(text, CStringW(L"keep"));
  // The type is part of the path. The member a/n exists, but its value holds <int>, so a search
  // that ends in <string> finds nothing.
  EXPECT_TRUE(FAILED(m_request.GetString(text, L"a", L"n")));  // an int, not a string
  int n = 9;
  EXPECT_TRUE(FAILED(m_request.GetInt(&n, L"a", L"b")));
  EXPECT_EQ(n, 9);
  std::vector<CStringW> values{L"kept"};
  // The member "a" holds a struct, not an array. The failed read neither clears the vector nor
  // adds to it.
  EXPECT_TRUE(FAILED(m_request.GetArray(values, L"a")));
  EXPECT_EQ(values.size(), 1u);
}

TEST_F(WebServiceRequestReaderTest, ArraysGiveOneCompactTextPerValue) {
  std::vector<CStringW> values{L"first"};
  EXPECT_EQ(m_request.GetArray(values, L"list"), S_OK);
  // GetArray appends: the entry that was there stays first and the two values follow it, 1 + 2 =
  // 3. A caller that reuses a vector has to clear it first.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[1], CStringW(L"<value>\n<int>1</int>\n</value>"));
  EXPECT_EQ(values[2], CStringW(L"<value>\n<string>two</string>\n</value>"));

  std::vector<CStringW> byPath;
  // The path is used as given and may select any nodes, not just array values; here it finds the
  // two members of "a", named b and n.
  EXPECT_EQ(m_request.GetArrayByXPath(
                byPath, L"//member/name[text() = \"a\"]/parent::*/value/struct/member"),
            S_OK);
  EXPECT_EQ(byPath.size(), 2u);
}

TEST_F(WebServiceRequestReaderTest, NodesFaultsAndTheWholeDocument) {
  // The request's own version answers with a bool, unlike CXMLHelper::DoesNodeExist, whose "found"
  // is S_OK, that is 0. Swapping one for the other in a condition would turn the answer round.
  EXPECT_TRUE(m_request.DoesNodeExist(L"//member/name"));
  EXPECT_FALSE(m_request.DoesNodeExist(L"//nothing"));
  EXPECT_FALSE(m_request.IsFault());
  int code = 7;
  CStringW text(L"keep");
  EXPECT_TRUE(FAILED(m_request.GetFaultData(&code, text)));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(text, CStringW(L"keep"));
  EXPECT_EQ(m_request.GetFaultData(nullptr, text), E_INVALIDARG);

  CStringW xml;
  EXPECT_EQ(m_request.GetResponseXml(xml), S_OK);
  EXPECT_GE(xml.Find(L"<name>big</name>"), 0);

  // A fault stands directly under <methodResponse>, outside <params>, so the normal member paths
  // do not reach it and GetFaultData is needed. The same request object reads it after the new
  // Init.
  ASSERT_EQ(m_request.Init(CStringW(
                L"<methodResponse><fault><value><struct>"
                L"<member><name>faultCode</name><value><int>98</int></value></member>"
                L"<member><name>faultString</name><value><string>x</string></value></member>"
                L"</struct></value></fault></methodResponse>")),
            S_OK);
  EXPECT_TRUE(m_request.IsFault());
  EXPECT_EQ(m_request.GetFaultData(&code, text), S_OK);
  EXPECT_EQ(code, 98);
  EXPECT_EQ(text, CStringW(L"x"));
}

TEST_F(WebServiceRequestReaderTest, TextThatDoesNotParseLeavesAnEmptyDocument) {
  // S_OK does not mean the text was well formed; a caller finds out from the readers. The check
  // for //params shows that no half-built tree is kept from the part before the error.
  EXPECT_EQ(m_request.Init(CStringW(L"<methodResponse><params>")), S_OK);
  CStringW text;
  EXPECT_TRUE(FAILED(m_request.GetString(text)));
  EXPECT_FALSE(m_request.DoesNodeExist(L"//params"));
}

// URLs ----------------------------------------------------------------------------

TEST(WebServiceRequestUrlTest, CrackUrlSplitsTheParts) {
  struct Case {
    const wchar_t* url;
    const wchar_t* host;
    const wchar_t* path;
    const wchar_t* file;
    int port;
    bool secure;
    const wchar_t* extra;
  };
  // The scheme may be in either case, while the host keeps the case it came in. Port 0 means the
  // URL named none; no default such as 443 is filled in. The file is what follows the last slash,
  // so it is empty for "/dir/", a missing path becomes "/", and the extra part runs from the first
  // ? or # to the end with its marks. An IPv6 host keeps its brackets.
  const Case cases[] = {
      {L"http://127.0.0.1:8080/xmlrpc", L"127.0.0.1", L"/xmlrpc", L"xmlrpc", 8080, false, L""},
      {L"HTTPS://Store.Example.com/a/b/svc.php?x=1&y=2#top", L"Store.Example.com", L"/a/b/svc.php",
       L"svc.php", 0, true, L"?x=1&y=2#top"},
      {L"https://example.com", L"example.com", L"/", L"", 0, true, L""},
      {L"http://example.com/dir/#frag", L"example.com", L"/dir/", L"", 0, false, L"#frag"},
      {L"http://[::1]:9/x", L"[::1]", L"/x", L"x", 9, false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringA(c.url).GetString());
    CStringW host, path, file, extra;
    // Both outputs start at values the case does not expect, so a CrackUrl that forgot to write
    // one would fail here.
    int port = -1;
    bool secure = !c.secure;
    ASSERT_EQ(CWebServiceRequest::CrackUrl(c.url, host, path, file, &port, &secure, extra), S_OK);
    EXPECT_EQ(host, CStringW(c.host));
    EXPECT_EQ(path, CStringW(c.path));
    EXPECT_EQ(file, CStringW(c.file));
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(secure, c.secure);
    EXPECT_EQ(extra, CStringW(c.extra));
    // The port and the secure flag are optional: null skips them, where GetInt and GetBool refuse
    // a null output.
    EXPECT_EQ(CWebServiceRequest::CrackUrl(c.url, host, path, file, nullptr, nullptr, extra), S_OK);
  }
}

TEST(WebServiceRequestUrlTest, CrackUrlRefusesWhatDoesNotParse) {
  // In order: empty, no scheme, no host, a port above 65535, and a space in the host. A refused
  // URL leaves the outputs checked below as they were.
  for (const wchar_t* url :
       {L"", L"no scheme/path", L"http://", L"http://host:99999/", L"http://exa mple.com/"}) {
    SCOPED_TRACE(CStringA(url).GetString());
    CStringW host(L"h"), path, file, extra;
    int port = 5;
    EXPECT_EQ(CWebServiceRequest::CrackUrl(url, host, path, file, &port, nullptr, extra), E_FAIL);
    EXPECT_EQ(host, CStringW(L"h"));
    EXPECT_EQ(port, 5);
  }
}

// Reachability ----------------------------------------------------------------------

TEST(NetworkReachabilityTest, DecisionTable) {
  constexpr std::uint32_t R = ::platform::kReachabilityReachable;
  constexpr std::uint32_t C = ::platform::kReachabilityConnectionRequired;
  constexpr std::uint32_t T = ::platform::kReachabilityConnectionOnTraffic;
  // The table amounts to this rule: online if R is set without C, or if C and T are set together.
  // So R | C is offline because a connection must first be made, while C | T is online even
  // without R. T alone is not enough, other bits change nothing, and missing flags count as
  // offline.
  const struct {
    std::optional<std::uint32_t> flags;
    bool online;
  } cases[] = {
      {std::nullopt, false}, {0u, false},          {R, true},         {R | C, false},
      {R | C | T, true},     {C | T, true},        {C, false},        {T, false},
      {R | T, true},         {R | 1u | 16u, true}, {1u | 16u, false},
  };
  for (const auto& c : cases) {
    // The trace shows -1 for missing flags, which keeps that case apart from flags of 0.
    SCOPED_TRACE(c.flags ? static_cast<int>(*c.flags) : -1);
    EXPECT_EQ(IsReachableFromFlags(c.flags), c.online);
  }
}

// Callbacks and traces ------------------------------------------------------------------

TEST(WebServiceRequestCallbackTest, OnWriteKeepsEveryChunkByteForByte) {
  CWriteData record;
  // The first chunk needs its length spelled out: built from the pointer alone, it would stop at
  // the zero byte after three characters and not test binary data. The empty chunk must return 0,
  // which is its full size and so no error.
  const std::string chunks[] = {std::string("<a>\0\xff", 5), "", std::string(70000, 'x'),
                                "\r\n</a>"};
  std::string expected;
  for (const std::string& chunk : chunks) {
    std::string copy = chunk;
    EXPECT_EQ(CWebServiceRequest::OnWrite(copy.data(), 1, copy.size(), &record), copy.size());
    expected += chunk;
  }
  EXPECT_EQ(record.response, expected);
  char byte = 'x';
  // libcurl takes any count other than the bytes it offered as a write error and ends the
  // transfer, so returning 0 for one byte reports the failure.
  EXPECT_EQ(CWebServiceRequest::OnWrite(nullptr, 1, 1, &record), 0u);
  EXPECT_EQ(CWebServiceRequest::OnWrite(&byte, 1, 1, nullptr), 0u);
}

TEST(WebServiceRequestCallbackTest, OnProgressStopsOnlyAfterShutdown) {
  CWebServiceRequest request;
  CProgressData record;
  // libcurl hands the callback just this record, so the pointer is the way back to the request
  // whose cancel flag is read. A non-zero return makes libcurl abort the transfer, which is how
  // Shutdown ends a call that is running. Without a record the transfer goes on.
  record.request = &request;
  EXPECT_EQ(CWebServiceRequest::OnProgress(&record, 0, 0, 0, 0), 0);
  EXPECT_EQ(request.Shutdown(), S_OK);
  EXPECT_TRUE(request.GetCancelFlag());
  EXPECT_NE(CWebServiceRequest::OnProgress(&record, 0, 0, 0, 0), 0);
  EXPECT_EQ(CWebServiceRequest::OnProgress(nullptr, 0, 0, 0, 0), 0);
}

TEST(WebServiceRequestCallbackTest, TraceLinesNameTheRecordTypeAndMaskSecrets) {
  CWebServiceRequest request;
  request.Init(L"http://127.0.0.1/xmlrpc", L"m");
  request.SetDebugOutputLevel(1);
  std::vector<CWebArrayEntry> members{{L"email", L"Jos\u00e9.Doe@example.com", false},
                                      {L"game", L"g1", false}};
  request.AddUnnamedStructParameter(members);
  // The parentheses are escaped in the body, so the token appears there as a&#40;b&#41;c. The
  // masking has to catch that form, and the list of secrets below looks for it.
  request.AddNamedStringParameter(L"access_token", L"a(b)c");
  request.AddUnnamedStringParameter(L"refresh-xyz");
  // Nothing in the body marks this unnamed value as secret, so the request must be told about it
  // before the trace is written.
  request.MaskInTraces(L"refresh-xyz");

  CStringA body;
  request.XmlRpcBody(body);
  // This address was never a parameter of the request, so it can be masked only by its shape, not
  // by comparing with known values.
  std::string data = std::string(body.GetString()) + " from other@example.org";
  test::SystemLogCapture log;
  EXPECT_EQ(
      CWebServiceRequest::OnDebug(nullptr, CURLINFO_DATA_OUT, data.data(), data.size(), &request),
      0);
  std::string empty;
  // The number 9 has no name among the record types, so the trace gives it as a number. A line is
  // written even though there is no data.
  CWebServiceRequest::OnDebug(nullptr, static_cast<curl_infotype>(9), empty.data(), 0, &request);
  std::string notUtf8 = "\xff\xfe";
  CWebServiceRequest::OnDebug(nullptr, CURLINFO_TEXT, notUtf8.data(), notUtf8.size(), &request);

  const std::vector<std::string> lines = log.Texts();
  std::string joined;
  for (const std::string& line : lines) joined += line + "\n";
  EXPECT_NE(joined.find(" CWebServiceRequest::OnDebug curl_infotype=CURLINFO_DATA_OUT data="),
            std::string::npos);
  EXPECT_NE(joined.find(" CWebServiceRequest::OnDebug curl_infotype=default  type=9 data="),
            std::string::npos);
  EXPECT_NE(joined.find("<name>game</name><value><string>g1</string>"), std::string::npos);
  for (const char* secret : {"Doe", "example.com", "example.org", "a&#40;b&#41;c", "refresh-xyz"}) {
    EXPECT_EQ(joined.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(joined.find("***"), std::string::npos);
  EXPECT_EQ(joined.find("CURLINFO_TEXT"), std::string::npos);  // not UTF-8: not logged
}

}  // namespace
}  // namespace qor
