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

// A value of 100000 characters, used as both the context and a parameter of one envelope below. It
// has to be defined before that list: objects at namespace scope in one source file are
// initialised in order of definition, so a list placed above it would join a string that isn't
// constructed yet.
const std::wstring kLong(100000, L'v');

// No expected values stand beside these texts, because the tests work them out with CXMLHelper
// from the same text. A new case therefore needs just its envelope. Both readers must load each
// text with S_OK, even the one whose context element is never closed; what such a text then yields
// is part of the comparison.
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

// Each name needs its own handling in both Field and ExpectedField. A name that Field doesn't know
// falls through to the timestamp getter, so adding one here alone would compare the wrong value.
const wchar_t* const kFields[] = {
    L"sender",    L"id", L"timestamp", L"context", L"transactionId", L"transactionTimeout",
    L"isResponse"};

// The result code and the text are compared together, so a reading that fails with another code,
// or writes to its output while failing, counts as a difference.
struct Reading {
  HRESULT result;
  std::wstring value;
  bool operator==(const Reading&) const = default;
};

// GoogleTest finds this operator through the namespace and uses it to print mismatches. The code
// is printed in hex, as 80070057 for E_INVALIDARG, and the stream is set back to decimal since it
// goes on being used afterwards.
std::ostream& operator<<(std::ostream& out, const Reading& reading) {
  return out << std::hex << reading.result << std::dec << " \""
             << CStringA(reading.value.c_str()).GetString() << "\"";
}

// The output starts as "untouched", so a failed lookup that leaves it alone can be told from a
// lookup that succeeds with empty text. Field starts its own outputs with the same word, which is
// what makes the two sides comparable.
Reading General(const CXMLHelper& xml, const std::wstring& path) {
  CStringW text = L"untouched";
  const HRESULT result = xml.GetSingleNodeValue(path.c_str(), text);
  return {result, text.GetString()};
}

// Turns a text reading into the form of the unsigned getters: parsed as a signed number, then
// cast. The timestamp "-1" becomes "4294967295", and text with no leading digits becomes "0". A
// failed reading keeps its code and carries "untouched".
Reading Number(const Reading& text) {
  return {text.result, SUCCEEDED(text.result)
                           ? std::to_wstring(static_cast<unsigned int>(_wtoi(text.value.c_str())))
                           : L"untouched"};
}

// The message's reading of a field, in the same form as General gives it
// (numbers as the getters read them).
Reading Field(const CIPCMessage& message, const std::wstring& field) {
  // The text output needs a starting marker because it is returned on failure too. The number
  // doesn't, since it is turned into text only after a success.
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
    // If the getter leaves this id alone, GetString gives "untouched::0", the exact text
    // ExpectedField returns for a failed lookup.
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
    // The getter is expected to give 0 or 1, so a 9 in the output would reveal a success that
    // wrote nothing. The call to to_wstring promotes the signed char to int and so prints digits,
    // not a character.
    signed char flag = 9;
    result = message.GetIsResponse(&flag);
    return {result, SUCCEEDED(result) ? std::to_wstring(flag) : L"untouched"};
  }
  // Whatever wasn't matched above is read here, with "id" going to GetId and the rest to
  // GetTimestamp. With the names in kFields, the rest is "timestamp" alone.
  result = field == L"id" ? message.GetId(&number) : message.GetTimestamp(&number);
  return {result, SUCCEEDED(result) ? std::to_wstring(number) : L"untouched"};
}

// What the general expression gives for a field, in the getters' form.
Reading ExpectedField(const CXMLHelper& xml, const std::wstring& field) {
  const Reading text = General(xml, L"//message/" + field);
  // These two getters return text, so the general reading is already in their form, including
  // "untouched" after a failure.
  if (field == L"sender" || field == L"context") return text;
  if (field == L"transactionId") {
    // Matches the marker id in Field, whose owner is "untouched" and whose number is 0.
    if (FAILED(text.result)) return {text.result, L"untouched::0"};
    // The text goes through transaction_id and back, because the getter returns a parsed id and
    // not the raw text. "QOR_A::12" comes out the same, while an empty element stands for the
    // default id.
    const transaction_id id =
        text.value.empty() ? transaction_id() : transaction_id(text.value.c_str());
    std::wstring out;
    id.GetString(out);
    return {text.result, out};
  }
  if (field == L"transactionTimeout") {
    if (FAILED(text.result)) return text;
    const auto ms = static_cast<unsigned int>(_wtol(text.value.c_str()));
    // A timeout of zero means there is none, so a field that is present but reads as 0 fails with
    // E_FAIL and not with the lookup's code. The envelope with "0" takes this path; the one with
    // "250" gives S_OK and "250".
    return ms == 0 ? Reading{E_FAIL, L"untouched"} : Reading{S_OK, std::to_wstring(ms)};
  }
  if (field == L"isResponse") {
    const Reading number = Number(text);
    if (FAILED(number.result)) return number;
    // The getter reduces the number to a flag: the envelope whose isResponse is 5 must read as
    // "1".
    return {S_OK, number.value == L"0" ? L"0" : L"1"};
  }
  return Number(text);
}

TEST(IPCEnvelopeRead, FieldsReadAsTheGeneralExpressionsReadThem) {
  for (const std::wstring& text : kEnvelopes) {
    // The same text is parsed twice, once by the message and once by a plain CXMLHelper, so
    // neither side can see the other's tree. A fresh pair for each envelope keeps one case from
    // affecting the next.
    CIPCMessage message;
    ASSERT_EQ(S_OK, message.InitFromPayload(text.c_str()));
    CXMLHelper general;
    ASSERT_EQ(S_OK, general.SetXML(text.c_str()));
    for (const wchar_t* field : kFields) {
      // The failure text is cut to 300 characters because the envelope built from kLong is over
      // 200000 long.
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
    // In these envelopes "b" appears inside Item or context but never directly under params, so
    // finding it would mean the message searches too deep. "Missing" appears nowhere and tests the
    // failure path.
    for (const wchar_t* name : {L"Item", L"Other", L"b", L"Missing"}) {
      // Indexes start at 1, and 4 is one past the longest run of Items. In the envelope with two
      // params elements the expression counts within each one separately, so Item[4] matches
      // nothing. A reading that carried on counting from the first params into the second would
      // wrongly return "p2" there.
      for (int index = 1; index <= 4; ++index) {
        CStringW value = L"untouched";
        const HRESULT result = message.GetParam(name, value, index);
        const Reading expected = General(general, L"//message/params/" + std::wstring(name) + L"[" +
                                                      std::to_wstring(index) + L"]");
        // The extra parentheses around the Reading are required: the preprocessor doesn't treat
        // braces as grouping, so the comma inside them would otherwise split the macro's
        // arguments.
        EXPECT_EQ(expected, (Reading{result, value.GetString()}))
            << CStringA(name).GetString() << "[" << index << "] of "
            << CStringA(text.substr(0, 300).c_str()).GetString();
      }
    }
  }
}

// Here the message's tree is the result of edits and not of parsing. Its printed text is parsed
// into the general helper, so the test also shows that the edited tree and its own text agree.
TEST(IPCEnvelopeRead, EditedEnvelopesReadAsTheGeneralExpressionsReadThem) {
  CClientConfigItemRequestMessage message;
  // The value looks like an escape and a tag but is plain text, so it has to be escaped when
  // printed for the two readings to match.
  ASSERT_EQ(S_OK, message.Init(L"a&amp;b <c> \u00E9"));
  ASSERT_EQ(S_OK, message.AppendParam(L"Item", L""));
  ASSERT_EQ(S_OK, message.AppendParam(L"Item", L"third"));
  // This makes "//message" match two elements, the envelope and a parameter inside it. The direct
  // reading must still pick the same fields as the expression does.
  ASSERT_EQ(S_OK, message.SetParam(L"message", L"a parameter named like the envelope"));
  ASSERT_EQ(S_OK, message.SetSender(std::wstring(L"QOR_<A>")));
  CStringW text;
  ASSERT_EQ(S_OK, message.GetXML(text));
  CXMLHelper general;
  ASSERT_EQ(S_OK, general.SetXML(text.GetString()));
  for (const wchar_t* field : kFields) {
    EXPECT_EQ(ExpectedField(general, field), Field(message, field)) << CStringA(field).GetString();
  }
  // The loop runs one index past the parameter "third", so the failure for a missing entry is
  // compared as well.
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
    // Both roads take a pointer and stop at the first NUL. Of the 104 bytes in the text with a NUL
    // inside, only the 92 before it are read, and the trailing element must not show up in either
    // message.
    const std::unique_ptr<CIPCMessage> fromUtf8 =
        CIPCFactory::CreateMessageFromUtf8Payload(bytes.c_str());
    const std::unique_ptr<CIPCMessage> fromWide =
        CIPCFactory::CreateMessageFromPayload(CStringW(bytes.c_str()).GetString());
    // Refusing a text is a valid outcome as long as both roads refuse it. This has to be an
    // ASSERT, since the lines below dereference both pointers.
    ASSERT_EQ(fromWide == nullptr, fromUtf8 == nullptr) << bytes;
    if (fromWide == nullptr) continue;
    // With a dereferenced pointer to a class that has virtual functions, typeid gives the class of
    // the object itself, so this checks that both roads chose the same message class.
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
    // Loading succeeds even for "not xml at all"; a text that can't be used shows itself later,
    // when something is read from it.
    ASSERT_EQ(S_OK, message.InitFromUtf8Payload(bytes.c_str()));
    CStringW wide;
    std::string wire = "untouched";
    const HRESULT result = message.GetWireText(wire);
    EXPECT_EQ(message.GetXML(wide), result) << bytes;
    // On failure GetWireText must leave the caller's string as it was. There is no text to compare
    // then, so the loop goes on to the next case.
    if (FAILED(result)) {
      EXPECT_EQ("untouched", wire);
      continue;
    }
    // The reference is the wide text passed through CStringW's own conversion to narrow
    // characters, which the direct wire text must match byte for byte.
    EXPECT_EQ(std::string(static_cast<const char*>(wide)), wire) << bytes;
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// The general steps of the edits, on a plain document: what the message did
// before its envelope was edited in the tree.
HRESULT GeneralSetParam(CXMLHelper& xml, const std::wstring& name, const std::wstring& value) {
  const std::wstring path = L"//message/params/" + name;
  // The element has to exist before its value can be set by path, so a missing one is appended
  // first. Only S_OK counts as found; any other result leads to the append.
  if (xml.DoesNodeExist(path.c_str()) != S_OK) {
    if (const HRESULT result = xml.AppendSingleElement(L"//message/params", name.c_str());
        FAILED(result)) {
      return result;
    }
  }
  const HRESULT result = xml.SetSingleNodeValue(path.c_str(), value.c_str());
  // Setting an empty value is followed by removing the text node, so that the element prints in
  // its short empty form. The result is ignored because there may be no text node to remove.
  if (SUCCEEDED(result) && value.empty()) (void)xml.RemoveElement((path + L"/text()").c_str());
  return result;
}

HRESULT GeneralAppendParam(CXMLHelper& xml, const std::wstring& name, const std::wstring& value) {
  // Looks for the first index that isn't taken. With two Items present it tries 1 and 2, finds 3
  // free and stops, leaving the path at the place the new element will have.
  int index = 1;
  std::wstring path;
  for (;; ++index) {
    path = L"//message/params/" + name + L"[" + std::to_wstring(index) + L"]";
    if (xml.DoesNodeExist(path.c_str()) != S_OK) break;
  }
  if (const HRESULT result = xml.AppendSingleElement(L"//message/params", name.c_str());
      FAILED(result)) {
    return result;
  }
  // The element just appended is already empty, so there is no value to set.
  if (value.empty()) return S_OK;
  return xml.SetSingleNodeValue(path.c_str(), value.c_str());
}

// Prints each receiver entry and parses it again as a document of its own, so the "//receiver/..."
// lookups can't reach into a neighbouring entry.
HRESULT GeneralReceivers(const CXMLHelper& xml, std::vector<message_receiver>& out) {
  std::vector<CStringW> entries;
  HRESULT result = xml.GetNodesAsXML(L"//message/receivers/receiver", entries);
  if (FAILED(result)) return result;
  for (const CStringW& entry : entries) {
    CXMLHelper reader;
    CStringW id;
    unsigned int ensureRunning = 0;
    unsigned int showWindowFlag = 0;
    result = reader.SetXML(entry.GetString());
    if (SUCCEEDED(result)) result = reader.GetSingleNodeValue(L"//receiver/id", id);
    // The two required values are read in turn, and the first failure is the one kept for this
    // entry.
    if (SUCCEEDED(result)) {
      result = reader.GetSingleNodeValue(L"//receiver/ensureRunning", ensureRunning);
    }
    // An incomplete entry is skipped, but its code stays in result. The function therefore returns
    // the outcome of the last entry: a good one followed by a bad one gives a failure with one
    // receiver in the list.
    if (FAILED(result)) continue;
    (void)reader.GetSingleNodeValue(L"//receiver/showWindowFlag", showWindowFlag);
    // The cast keeps the low 16 bits, so 4294967295 becomes 65535. If the flag was absent, its
    // lookup result was dropped and the value is still 0.
    out.emplace_back(id.GetString(), ensureRunning != 0,
                     static_cast<unsigned short>(showWindowFlag));
  }
  return result;
}

// Stands in a fixed marker for a failed print, so two failures compare equal while a failure
// against real text does not. The pointer is copied into the returned wstring before the local
// CStringW goes away.
std::wstring Wire(const CXMLHelper& xml) {
  CStringW text;
  return FAILED(xml.GetXML(text)) ? L"<no text>" : text.GetString();
}

std::wstring Wire(const CIPCMessage& message) {
  CStringW text;
  return FAILED(message.GetXML(text)) ? L"<no text>" : text.GetString();
}

// The first text is the envelope as Init prints it for an unknown context. Others lack the
// elements that the edits aim at, so those edits must fail with the same code and leave the same
// text as the general steps.
const std::vector<std::wstring> kEditedEnvelopes = {
    L"<message>\n<sender />\n<id />\n<timestamp />\n<context>Unknown</context>\n<receivers />\n"
    L"<params />\n<transactionId />\n<transactionTimeout>0</transactionTimeout>\n"
    L"<isResponse>0</isResponse>\n</message>\n",
    L"<message><sender><!--c--></sender><id>1</id><id>2</id><context>x</context><receivers/>"
    L"<params><Item><b/>x</Item></params><params><Item>second</Item><Other/><New>n2</New>"
    L"</params><transactionId/><isResponse/></message>",
    L"<outer><message><sender>s</sender><params><Item>1</Item><Item>2</Item></params>"
    L"<receivers/></message></outer>",
    L"<message><context>x</context></message>",
    L"<message><params><Item><![CDATA[c]]></Item><Other>&amp;</Other></params>"
    L"<transactionTimeout/><timestamp><b/></timestamp></message>",
    L"<message><params><Item><message><context>inner</context></message></Item></params>"
    L"<context>outer</context><receivers/></message>",
};

TEST(IPCEnvelopeRead, EditsInTheTreeGiveWhatTheGeneralStepsGive) {
  // One message and one helper go through the whole sequence for each text. The edits pile up, so
  // a step starts from what the earlier steps left, and an early difference shows again in later
  // ones.
  for (const std::wstring& text : kEditedEnvelopes) {
    CIPCMessage message;
    ASSERT_EQ(S_OK, message.InitFromPayload(text.c_str()));
    CXMLHelper general;
    ASSERT_EQ(S_OK, general.SetXML(text.c_str()));
    // Checks the two result codes and then the complete printed documents, which also catches an
    // edit that changed something besides its target. The two edits are made while the arguments
    // are evaluated, in no fixed order; that is harmless because they work on separate documents.
    const auto same = [&](HRESULT ours, HRESULT theirs, const char* step) {
      EXPECT_EQ(theirs, ours) << step << " on " << CStringA(text.c_str()).GetString();
      EXPECT_EQ(Wire(general), Wire(message)) << step;
    };
    same(message.SetSender(std::wstring(L"s<&>")),
         general.SetSingleNodeValue(L"//message/sender", L"s<&>"), "sender");
    // The largest unsigned value is written as "-1", so both sides must agree on the signed form.
    same(message.SetId(4294967295u), general.SetSingleNodeValue(L"//message/id", 4294967295u),
         "id");
    same(message.SetTimestamp(12), general.SetSingleNodeValue(L"//message/timestamp", 12u),
         "timestamp");
    same(message.SetContext(L"ctx"), general.SetSingleNodeValue(L"//message/context", L"ctx"),
         "context");
    same(message.SetTransactionTimeout(7),
         general.SetSingleNodeValue(L"//message/transactionTimeout", 7u), "timeout");
    same(message.SetTransactionId(transaction_id(L"QOR_A", 3)),
         general.SetSingleNodeValue(L"//message/transactionId", L"QOR_A::3"), "transaction");
    same(message.SetIsResponse(1), general.SetSingleNodeValue(L"//message/isResponse", 1u),
         "response");
    // The order matters: Item is filled, then emptied, and at the end filled again after its text
    // node was removed. New2 starts out empty, which covers creating an element without text.
    for (const auto& [name, value] :
         std::vector<std::pair<std::wstring, std::wstring>>{{L"Item", L"v"},
                                                            {L"Item", L""},
                                                            {L"New", L"n & <m>"},
                                                            {L"New2", L""},
                                                            {L"Other", L"o"},
                                                            {L"Item", L"again"}}) {
      same(message.SetParam(name.c_str(), value.c_str()), GeneralSetParam(general, name, value),
           "SetParam");
    }
    // These run on the parameters left by the SetParam steps, so Item and Other are added next to
    // existing ones, while Fresh is the first of its name.
    for (const auto& [name, value] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"Item", L"a"}, {L"Item", L""}, {L"Other", L"o"}, {L"Fresh", L"f"}}) {
      same(message.AppendParam(name.c_str(), value.c_str()),
           GeneralAppendParam(general, name, value), "AppendParam");
    }
    // SetSingleNodeXML takes markup, so the id is escaped by hand here. The message is given the
    // plain text "QOR_<B>" and has to do the escaping itself.
    const std::wstring receivers =
        L"<receivers><receiver><id>QOR_&lt;B&gt;</id><ensureRunning>1</ensureRunning>"
        L"<showWindowFlag>5</showWindowFlag></receiver></receivers>";
    same(message.SetReceivers({message_receiver(L"QOR_<B>", true, 5)}),
         general.SetSingleNodeXML(L"//message/receivers", receivers.c_str()), "receivers");
  }
}

// Also used inside another Entry, to build a receiver nested in a receiver.
std::wstring Entry(const std::wstring& inner) {
  return L"<receiver>" + inner + L"</receiver>";
}

// The first list has to stay a complete, valid one, because the test below uses it again by index.
// In the nested case only the outer receiver is an entry, yet its printed copy holds two receiver
// elements, so "//receiver/id" matches both the outer and the inner id.
const std::vector<std::wstring> kReceiverLists = {
    Entry(L"<id>QOR_A</id><ensureRunning>1</ensureRunning><showWindowFlag>3</showWindowFlag>") +
        Entry(L"<id>QOR_B</id><ensureRunning>0</ensureRunning>"),
    Entry(L"<ensureRunning>1</ensureRunning>") + Entry(L"<id>no flag</id>"),
    Entry(L"<id>x</id><ensureRunning>abc</ensureRunning><showWindowFlag>-1</showWindowFlag>"),
    Entry(L"<id>a</id><ensureRunning>1</ensureRunning>") + L"<!-- between -->" +
        Entry(L"<id>b</id><ensureRunning>1</ensureRunning>"),
    Entry(L"<id>a</id><ensureRunning>1</ensureRunning>") + L"text after",
    Entry(L"<id>a</id><ensureRunning>1</ensureRunning>") +
        L"<other><id>z</id><ensureRunning>1</ensureRunning></other>",
    Entry(L"<id>outer</id>" + Entry(L"<id>inner</id><ensureRunning>1</ensureRunning>") +
          L"<ensureRunning>1</ensureRunning>"),
    Entry(L"<id><![CDATA[<cdata>]]></id><ensureRunning> 7 </ensureRunning>"),
    Entry(L"<id>&amp;lt;x&amp;amp;</id><ensureRunning>1</ensureRunning>"),
    Entry(L"<id>&#xD800;</id><ensureRunning>1</ensureRunning>"),
    Entry(L"<id a=\"&#xD800;\">attr</id><ensureRunning>1</ensureRunning>"),
    Entry(L"<id/><id>second</id><ensureRunning/>"),
    Entry(L"<id>  spaced\n id </id><ensureRunning>1</ensureRunning>"),
    Entry(L"<id>caf\u00E9 \U0001F600</id><ensureRunning>1</ensureRunning>"),
    Entry(L"<id><!--c-->after</id><ensureRunning>2</ensureRunning>"),
};

TEST(IPCEnvelopeRead, ReceiversReadAsTheirPrintedCopiesRead) {
  std::vector<std::wstring> envelopes;
  for (const std::wstring& list : kReceiverLists) {
    envelopes.push_back(L"<message><receivers>" + list + L"</receivers></message>");
  }
  // The entries sit in the second receivers element. The expression covers both elements, so a
  // reading that stopped at the empty first one would find nothing.
  envelopes.push_back(L"<message><receivers/><receivers>" + kReceiverLists[0] +
                      L"</receivers></message>");
  envelopes.push_back(L"<message><receivers/></message>");
  envelopes.push_back(L"<message><receivers><receiver/></receivers></message>");
  for (const std::wstring& text : envelopes) {
    CIPCMessage message;
    ASSERT_EQ(S_OK, message.InitFromPayload(text.c_str()));
    CXMLHelper general;
    ASSERT_EQ(S_OK, general.SetXML(text.c_str()));
    std::vector<message_receiver> ours;
    std::vector<message_receiver> theirs;
    // The result codes are compared as well as the lists, since a list may be partly filled
    // although the call returns a failure.
    EXPECT_EQ(GeneralReceivers(general, theirs), message.GetReceivers(ours))
        << CStringA(text.c_str()).GetString();
    // Must stop the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(theirs.size(), ours.size()) << CStringA(text.c_str()).GetString();
    for (std::size_t i = 0; i < ours.size(); ++i) {
      EXPECT_EQ(theirs[i].id, ours[i].id) << CStringA(text.c_str()).GetString();
      EXPECT_EQ(theirs[i].ensureRunning, ours[i].ensureRunning);
      EXPECT_EQ(theirs[i].showWindowFlag, ours[i].showWindowFlag);
    }
  }
}

}  // namespace
}  // namespace qor
