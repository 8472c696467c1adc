// The envelope's fields and parameters are read from the document tree
// directly; these cases check that every reading gives what the general
// "//message/..." expressions give, for envelopes a peer could send: escaped
// text, CDATA, comments, missing and repeated fields, long values, non-ASCII
// text, wrapped and nested envelopes. The UTF-8 paths from and to the wire
// are checked against the wide ones the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/win32_compat.h"
#include "ipc/ipc_factory.h"
#include "ipc/ipc_message.h"
#include "ipc/ipc_messages.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

const std::wstring kLong(100000, L'v');

const std::vector<std::wstring> kEnvelopes = {
    L"<message><context>a&amp;b &lt;c&gt; &amp;lt; &amp;amp;</context>"
    L"<params><Item>&amp;amp;x</Item><Item>&amp;#39;</Item></params></message>",
    L"<message><sender><![CDATA[<raw> & stuff]]></sender>"
    L"<params><Item><![CDATA[x]]>tail</Item></params></message>",
    L"<message><sender><!-- c -->after</sender><context><!-- only --></context>"
    L"<params><!--x--><Item><!--y-->v</Item></params></message>",
    L"<message><params/></message>",
    L"<message/>",
    L"<message><sender/><sender>second</sender><id>1</id><id>2</id>"
    L"<params><Item>1</Item><Other>o</Other><Item>2</Item><Item>3</Item></params>"
    L"<params><Item>p2</Item><Item/><Item>p2b</Item></params></message>",
    L"<message><context>" + kLong + L"</context><params><Item>" + kLong +
        L"</Item></params></message>",
    L"<message><context>caf\u00E9 \u2603 \U0001F600</context>"
    L"<params><Item>\u65E5\u672C</Item></params></message>",
    L"<?xml version=\"1.0\"?><outer><message><context>x</context><id>7</id></message></outer>",
    L"<outer><x><message><sender>s</sender></message></x><y/></outer>",
    L"<message><params><Item><message><context>inner</context></message></Item></params>"
    L"<context>outer</context></message>",
    L"<message><context><b>bold</b>after</context><params><Item><b/></Item></params></message>",
    L"<message><context>  two  spaces \n line</context><sender>\n</sender></message>",
    L"<message><context></context><params><Item></Item><Item>x</Item></params></message>",
    L"<a/><message><context>second top</context></message>",
    L"<message><context>x</message>",
    L"<message><context>&#x263A;&#65;&#233;</context><transactionId>QOR_A::12</transactionId>"
    L"<transactionTimeout>0</transactionTimeout><isResponse>5</isResponse>"
    L"<timestamp>-1</timestamp></message>",
    L"<message a=\"1\"><context id=\"2\">v</context><params><Item n=\"3\">w</Item></params>"
    L"</message>",
    L"<message><context>a<b/>c</context><params><Item>a<b/>c</Item></params></message>",
    L"<message><transactionId></transactionId><transactionTimeout>250</transactionTimeout>"
    L"<isResponse>0</isResponse></message>",
};

const wchar_t* const kFields[] = {
    L"sender",    L"id", L"timestamp", L"context", L"transactionId", L"transactionTimeout",
    L"isResponse"};

struct Reading {
  HRESULT result;
  std::wstring value;
  bool operator==(const Reading&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  return out << std::hex << reading.result << std::dec << " \""
             << CStringA(reading.value.c_str()).GetString() << "\"";
}

Reading General(const CXMLHelper& xml, const std::wstring& path) {
  CStringW text = L"untouched";
  const HRESULT result = xml.GetSingleNodeValue(path.c_str(), text);
  return {result, text.GetString()};
}

Reading Number(const Reading& text) {
  return {text.result, SUCCEEDED(text.result)
                           ? std::to_wstring(static_cast<unsigned int>(_wtoi(text.value.c_str())))
                           : L"untouched"};
}

// The message's reading of a field, in the same form as General gives it
// (numbers as the getters read them).
Reading Field(const CIPCMessage& message, const std::wstring& field) {
  CStringW text = L"untouched";
  unsigned int number = 0;
  HRESULT result = E_FAIL;
  if (field == L"sender") {
    std::wstring sender = L"untouched";
    result = message.GetSender(sender);
    return {result, sender};
  }
  if (field == L"context") {
    result = message.GetContext(text);
    return {result, text.GetString()};
  }
  if (field == L"transactionId") {
    transaction_id id(L"untouched", 0);
    result = message.GetTransactionId(&id);
    std::wstring out;
    id.GetString(out);
    return {result, out};
  }
  if (field == L"transactionTimeout") {
    result = message.GetTransactionTimeout(&number);
    return {result, SUCCEEDED(result) ? std::to_wstring(number) : L"untouched"};
  }
  if (field == L"isResponse") {
    signed char flag = 9;
    result = message.GetIsResponse(&flag);
    return {result, SUCCEEDED(result) ? std::to_wstring(flag) : L"untouched"};
  }
  result = field == L"id" ? message.GetId(&number) : message.GetTimestamp(&number);
  return {result, SUCCEEDED(result) ? std::to_wstring(number) : L"untouched"};
}

// What the general expression gives for a field, in the getters' form.
Reading ExpectedField(const CXMLHelper& xml, const std::wstring& field) {
  const Reading text = General(xml, L"//message/" + field);
  if (field == L"sender" || field == L"context") return text;
  if (field == L"transactionId") {
    if (FAILED(text.result)) return {text.result, L"untouched::0"};
    const transaction_id id =
        text.value.empty() ? transaction_id() : transaction_id(text.value.c_str());
    std::wstring out;
    id.GetString(out);
    return {text.result, out};
  }
  if (field == L"transactionTimeout") {
    if (FAILED(text.result)) return text;
    const auto ms = static_cast<unsigned int>(_wtol(text.value.c_str()));
    return ms == 0 ? Reading{E_FAIL, L"untouched"} : Reading{S_OK, std::to_wstring(ms)};
  }
  if (field == L"isResponse") {
    const Reading number = Number(text);
    if (FAILED(number.result)) return number;
    return {S_OK, number.value == L"0" ? L"0" : L"1"};
  }
  return Number(text);
}

TEST(IPCEnvelopeRead, FieldsReadAsTheGeneralExpressionsReadThem) {
  for (const std::wstring& text : kEnvelopes) {
    CIPCMessage message;
    ASSERT_EQ(S_OK, message.InitFromPayload(text.c_str()));
    CXMLHelper general;
    ASSERT_EQ(S_OK, general.SetXML(text.c_str()));
    for (const wchar_t* field : kFields) {
      EXPECT_EQ(ExpectedField(general, field), Field(message, field))
          << CStringA(field).GetString() << " of "
          << CStringA(text.substr(0, 300).c_str()).GetString();
    }
  }
}

TEST(IPCEnvelopeRead, ParametersReadAsTheGeneralExpressionsReadThem) {
  for (const std::wstring& text : kEnvelopes) {
    CIPCMessage message;
    ASSERT_EQ(S_OK, message.InitFromPayload(text.c_str()));
    CXMLHelper general;
    ASSERT_EQ(S_OK, general.SetXML(text.c_str()));
    for (const wchar_t* name : {L"Item", L"Other", L"b", L"Missing"}) {
      for (int index = 1; index <= 4; ++index) {
        CStringW value = L"untouched";
        const HRESULT result = message.GetParam(name, value, index);
        const Reading expected = General(general, L"//message/params/" + std::wstring(name) + L"[" +
                                                      std::to_wstring(index) + L"]");
        EXPECT_EQ(expected, (Reading{result, value.GetString()}))
            << CStringA(name).GetString() << "[" << index << "] of "
            << CStringA(text.substr(0, 300).c_str()).GetString();
      }
    }
  }
}

TEST(IPCEnvelopeRead, EditedEnvelopesReadAsTheGeneralExpressionsReadThem) {
  CClientConfigItemRequestMessage message;
  ASSERT_EQ(S_OK, message.Init(L"a&amp;b <c> \u00E9"));
  ASSERT_EQ(S_OK, message.AppendParam(L"Item", L""));
  ASSERT_EQ(S_OK, message.AppendParam(L"Item", L"third"));
  ASSERT_EQ(S_OK, message.SetParam(L"message", L"a parameter named like the envelope"));
  ASSERT_EQ(S_OK, message.SetSender(std::wstring(L"QOR_<A>")));
  CStringW text;
  ASSERT_EQ(S_OK, message.GetXML(text));
  CXMLHelper general;
  ASSERT_EQ(S_OK, general.SetXML(text.GetString()));
  for (const wchar_t* field : kFields) {
    EXPECT_EQ(ExpectedField(general, field), Field(message, field)) << CStringA(field).GetString();
  }
  for (int index = 1; index <= 4; ++index) {
    CStringW value = L"untouched";
    const HRESULT result = message.GetParam(L"Item", value, index);
    EXPECT_EQ(General(general, L"//message/params/Item[" + std::to_wstring(index) + L"]"),
              (Reading{result, value.GetString()}))
        << index;
  }
}

// Texts as they might come from the wire: valid UTF-8, bytes that are no
// UTF-8 (read as Latin-1), a NUL inside, character references the parser
// turns into bytes that are no strict UTF-8.
const std::vector<std::string> kWireTexts = {
    "<message><context>ClientConfigItemRequest</context><params><Item>caf\xC3\xA9</Item>"
    "</params></message>",
    "<message><context>ClientConfigItemRequest</context><params><Item>caf\xE9 \xFF</Item>"
    "</params></message>",
    "<message><context>ClientConfigItemRequest</context><params><Item>caf\xC3\xA9</Item>"
    "<Other>\xFF</Other></params></message>",
    std::string("<message><context>ClientConfigItemRequest</context><params><Item>a</Item>"
                "</params></message>\0<trailing/>",
                104),
    "<message><context>ClientConfigItemRequest</context><params><Item>&#xD800;&#x110000;</Item>"
    "</params></message>",
    "<message><context>Unknown</context></message>",
    "<message><context>ClientConfigItemRequest</context></message>",
    "not xml at all",
};

TEST(IPCEnvelopeRead, Utf8TextFromTheWireMakesTheMessageItsWideFormMakes) {
  for (const std::string& bytes : kWireTexts) {
    const std::unique_ptr<CIPCMessage> fromUtf8 =
        CIPCFactory::CreateMessageFromUtf8Payload(bytes.c_str());
    const std::unique_ptr<CIPCMessage> fromWide =
        CIPCFactory::CreateMessageFromPayload(CStringW(bytes.c_str()).GetString());
    ASSERT_EQ(fromWide == nullptr, fromUtf8 == nullptr) << bytes;
    if (fromWide == nullptr) continue;
    EXPECT_EQ(typeid(*fromWide), typeid(*fromUtf8)) << bytes;
    CStringW wide;
    CStringW utf8;
    EXPECT_EQ(S_OK, fromWide->GetXML(wide));
    EXPECT_EQ(S_OK, fromUtf8->GetXML(utf8));
    EXPECT_EQ(std::wstring(wide.GetString()), std::wstring(utf8.GetString())) << bytes;
    CStringW wideItem;
    CStringW utf8Item;
    EXPECT_EQ(fromWide->GetParam(L"Item", wideItem, 1), fromUtf8->GetParam(L"Item", utf8Item, 1));
    EXPECT_EQ(std::wstring(wideItem.GetString()), std::wstring(utf8Item.GetString())) << bytes;
  }
}

TEST(IPCEnvelopeRead, WireTextIsTheUtf8OfTheWideText) {
  for (const std::string& bytes : kWireTexts) {
    CIPCMessage message;
    ASSERT_EQ(S_OK, message.InitFromUtf8Payload(bytes.c_str()));
    CStringW wide;
    std::string wire = "untouched";
    const HRESULT result = message.GetWireText(wire);
    EXPECT_EQ(message.GetXML(wide), result) << bytes;
    if (FAILED(result)) {
      EXPECT_EQ("untouched", wire);
      continue;
    }
    EXPECT_EQ(std::string(static_cast<const char*>(wide)), wire) << bytes;
  }
}

}  // namespace
}  // namespace qor
