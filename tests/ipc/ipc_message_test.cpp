// The envelope: its wire text, its fields, parameters and receivers.
#include "ipc/ipc_message.h"

#include <gtest/gtest.h>

#include "ipc/ipc_messages.h"
#include "ipc_test_support.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using test::Envelope;
using test::ReceiverLines;
using test::WireText;

TEST(IPCMessage, InitWritesTheTemplateWithTheContextInCompactForm) {
  CShutdownMessage message;
  ASSERT_EQ(S_OK, message.Init());
  // The text is written out here in full, without the Envelope helper that other tests use, so an
  // error in that helper can't hide a change in the wire form.
  EXPECT_EQ(
      L"<message>\n<sender />\n<id />\n<timestamp />\n<context>Shutdown</context>\n"
      L"<receivers />\n<params />\n<transactionId />\n"
      L"<transactionTimeout>0</transactionTimeout>\n<isResponse>0</isResponse>\n</message>\n",
      WireText(message));
  // Without a derived class the context is "Unknown".
  CIPCMessage base;
  ASSERT_EQ(S_OK, base.Init());
  EXPECT_EQ(Envelope(L"Unknown"), WireText(base));
}

TEST(IPCMessage, EmptyMessageFailsEveryReadWithNoRootElement) {
  // Init is left out on purpose here: until Init or a payload gives the message a tree, writes
  // fail with the same code as reads.
  CIPCMessage message;
  CStringW text;
  // The 7 must survive the failed GetId, since a failing getter leaves its output alone.
  unsigned int number = 7;
  EXPECT_EQ(E_XML_NO_ROOT_ELEMENT, message.GetContext(text));
  EXPECT_EQ(E_XML_NO_ROOT_ELEMENT, message.GetId(&number));
  EXPECT_EQ(7u, number);
  EXPECT_EQ(E_XML_NO_ROOT_ELEMENT, message.SetParam(L"GameId", L"x"));
}

TEST(IPCMessage, SendingFieldsRoundTrip) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  EXPECT_EQ(S_OK, message.SetSender(std::wstring(L"QOR_A")));
  // The largest unsigned value goes on the wire as "-1" and is turned back when read, so the full
  // unsigned range makes the round trip.
  EXPECT_EQ(S_OK, message.SetId(4294967295u));
  EXPECT_EQ(S_OK, message.SetTimestamp(123u));
  // Values other than 0 are reduced to a flag, so this 5 reads back as 1.
  EXPECT_EQ(S_OK, message.SetIsResponse(5));
  std::wstring sender;
  unsigned int id = 0, stamp = 0;
  signed char response = 0;
  EXPECT_EQ(S_OK, message.GetSender(sender));
  EXPECT_EQ(S_OK, message.GetId(&id));
  EXPECT_EQ(S_OK, message.GetTimestamp(&stamp));
  EXPECT_EQ(S_OK, message.GetIsResponse(&response));
  EXPECT_EQ(L"QOR_A", sender);
  EXPECT_EQ(4294967295u, id);
  EXPECT_EQ(123u, stamp);
  EXPECT_EQ(1, response);
  EXPECT_NE(std::wstring::npos, WireText(message).find(L"<id>-1</id>"));
  EXPECT_EQ(E_INVALIDARG, message.GetId(nullptr));
  EXPECT_EQ(E_INVALIDARG, message.SetContext(nullptr));
}

TEST(IPCMessage, TransactionTimeoutOfZeroIsNoneAndCannotBeWritten) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  // The fresh envelope carries a timeout of 0, which the getter reports as E_FAIL while leaving
  // the 9 in place. Since 0 means no timeout, the setter refuses to write it.
  unsigned int ms = 9;
  EXPECT_EQ(E_FAIL, message.GetTransactionTimeout(&ms));
  EXPECT_EQ(9u, ms);
  EXPECT_EQ(E_INVALIDARG, message.SetTransactionTimeout(0));
  EXPECT_EQ(S_OK, message.SetTransactionTimeout(60000));
  EXPECT_EQ(S_OK, message.GetTransactionTimeout(&ms));
  EXPECT_EQ(60000u, ms);
}

TEST(IPCMessage, TransactionIdTextForms) {
  // Without an owner or without the separator, the whole text falls back to an empty owner and -1,
  // which is why "::5" loses its 5. After the separator the number may be hexadecimal, so "0x10"
  // gives 16. Text that is no number gives 0, and reading "1::2" stops after the 1.
  const struct {
    const wchar_t* text;
    const wchar_t* owner;
    int number;
  } cases[] = {
      {L"QOR_A::12", L"QOR_A", 12},
      {L"", L"", -1},
      {L"::5", L"", -1},
      {L"QOR_A", L"", -1},
      {L"QOR_A::x", L"QOR_A", 0},
      {L"a::1::2", L"a", 1},
      {L"a::0x10", L"a", 16},
  };
  for (const auto& c : cases) {
    const transaction_id id(c.text);
    EXPECT_EQ(c.owner, id.owner) << c.text;
    EXPECT_EQ(c.number, id.number) << c.text;
  }
  EXPECT_EQ(transaction_id(), transaction_id(nullptr));
  std::wstring text;
  transaction_id(L"QOR_B", -3).GetString(text);
  EXPECT_EQ(L"QOR_B::-3", text);
  // Owners are compared with regard to case.
  EXPECT_NE(transaction_id(L"a", 1), transaction_id(L"A", 1));
}

TEST(IPCMessage, TransactionIdEmptyReadsAsDefaultAndWritesItsTextForm) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  // The id starts as "x::4", so equality with the default shows that the empty element was read
  // and written to it.
  transaction_id id(L"x", 4);
  EXPECT_EQ(S_OK, message.GetTransactionId(&id));
  EXPECT_EQ(transaction_id(), id);
  EXPECT_EQ(S_OK, message.SetTransactionId(transaction_id(L"QOR_A", 7)));
  EXPECT_EQ(S_OK, message.GetTransactionId(&id));
  EXPECT_EQ(transaction_id(L"QOR_A", 7), id);
  EXPECT_NE(std::wstring::npos, WireText(message).find(L"<transactionId>QOR_A::7</transactionId>"));
}

TEST(IPCMessage, ParamValuesAreEscapedOnTheWireAndReadBackAsGiven) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  ASSERT_EQ(S_OK, message.SetParam(L"GameId", L"a<b&c"));
  // Only the wire text holds the escapes. The getter below must return the characters as they were
  // given.
  EXPECT_EQ(Envelope(L"Unknown", L"", L"<GameId>a&lt;b&amp;c</GameId>\n"), WireText(message));
  CStringW value;
  EXPECT_EQ(S_OK, message.GetParam(L"GameId", value, 1));
  EXPECT_EQ(L"a<b&c", std::wstring(value.GetString()));
}

TEST(IPCMessage, SetParamOverwritesAndAppendParamAdds) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  EXPECT_EQ(S_OK, message.SetParam(L"Name", L"one"));
  EXPECT_EQ(S_OK, message.SetParam(L"Name", L"two"));
  EXPECT_EQ(S_OK, message.AppendParam(L"Name", L"three"));
  // The empty Other still counts as a parameter. The next append adds a second element and doesn't
  // fill the empty one.
  EXPECT_EQ(S_OK, message.AppendParam(L"Other", L""));
  EXPECT_EQ(S_OK, message.AppendParam(L"Other", L"four"));
  EXPECT_EQ(Envelope(L"Unknown", L"",
                     L"<Name>two</Name>\n<Name>three</Name>\n<Other />\n<Other>four</Other>\n"),
            WireText(message));
  CStringW value;
  EXPECT_EQ(S_OK, message.GetParam(L"Name", value, 2));
  EXPECT_EQ(L"three", std::wstring(value.GetString()));
  // Index 3 is past the two Names, and the failed call leaves "three" from the previous read in
  // value.
  EXPECT_EQ(E_INVALIDARG, message.GetParam(L"Name", value, 3));
  EXPECT_EQ(L"three", std::wstring(value.GetString()));
  std::vector<CStringW> all;
  EXPECT_EQ(S_OK, message.GetParams(all));
  ASSERT_EQ(4u, all.size());
  // GetParams returns each parameter as the markup of its element, not as its bare value.
  EXPECT_EQ(L"<Name>two</Name>", std::wstring(all[0].GetString()));
}

TEST(IPCMessage, EmptyParamValueIsAnEmptyElement) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  EXPECT_EQ(S_OK, message.SetParam(L"Data", L"x"));
  // Overwriting with an empty value must remove the old text completely, so the element prints in
  // its short empty form. Reading it then succeeds with an empty string and doesn't count as
  // missing.
  EXPECT_EQ(S_OK, message.SetParam(L"Data", L""));
  EXPECT_EQ(Envelope(L"Unknown", L"", L"<Data />\n"), WireText(message));
  CStringW value(L"untouched");
  EXPECT_EQ(S_OK, message.GetParam(L"Data", value, 1));
  EXPECT_TRUE(value.IsEmpty());
}

TEST(IPCMessage, GetParamRefusals) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  std::vector<CStringW> all;
  // Having no parameters is reported as a failure, not as success with an empty list.
  EXPECT_EQ(E_INVALIDARG, message.GetParams(all));
  CStringW value;
  unsigned int number = 0;
  {
    test::SystemLogCapture log;
    // Indexes start at 1. An index of 0 is refused and logged with the parameter's name.
    EXPECT_EQ(E_INVALIDARG, message.GetParam(L"GameId", value, 0));
    EXPECT_TRUE(log.Contains("bad index - CIPCMessage::GetParam() name=GameId, index=0"));
  }
  EXPECT_EQ(E_INVALIDARG, message.GetParam(L"GameId", value, 1));
  EXPECT_EQ(E_INVALIDARG, message.GetParam(nullptr, value, 1));
  EXPECT_EQ(E_INVALIDARG, message.GetParam(L"GameId", static_cast<unsigned int*>(nullptr), 1));
  EXPECT_EQ(E_INVALIDARG, message.SetParam(nullptr, L"x"));
  EXPECT_EQ(E_INVALIDARG, message.SetParam(L"GameId", static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(E_INVALIDARG, message.AppendParam(L"GameId", nullptr));
  // A name that is no element name would change the expression it is put in.
  for (const wchar_t* name : {L"", L"1a", L"*", L"a|//sender", L"a[2]", L"a b", L"a/b"}) {
    // Names become part of a path expression: "a|//sender" would also select sender elements, and
    // "a[2]" would pick a second entry. Reading and writing both refuse them.
    EXPECT_EQ(E_INVALIDARG, message.SetParam(name, L"x")) << name;
    EXPECT_EQ(E_INVALIDARG, message.AppendParam(name, L"x")) << name;
    EXPECT_EQ(E_INVALIDARG, message.GetParam(name, &number, 1)) << name;
  }
  // None of the refused calls may have left a trace, so the envelope is still the one Init made.
  EXPECT_EQ(Envelope(L"Unknown"), WireText(message));
}

TEST(IPCMessage, NumberAndFlagParams) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  EXPECT_EQ(S_OK, message.SetParam(L"N", 4294967295u));
  unsigned int number = 0;
  EXPECT_EQ(S_OK, message.GetParam(L"N", &number, 1));
  EXPECT_EQ(4294967295u, number);
  EXPECT_NE(std::wstring::npos, WireText(message).find(L"<N>-1</N>"));
  // A signed char is stored as a flag and not as a number, so -7 is written as 1.
  EXPECT_EQ(S_OK, message.SetParam(L"F", static_cast<signed char>(-7)));
  EXPECT_NE(std::wstring::npos, WireText(message).find(L"<F>1</F>"));

  // The text is read as a number, hexadecimal included, and every value but zero sets the flag.
  // "yes" and the empty text are no numbers and read as 0, yet the call still returns S_OK.
  const struct {
    const wchar_t* text;
    signed char flag;
  } flags[] = {{L"1", 1}, {L"0", 0}, {L"-2", 1}, {L"0x10", 1}, {L"0x0", 0}, {L"yes", 0}, {L"", 0}};
  for (const auto& c : flags) {
    ASSERT_EQ(S_OK, message.SetParam(L"F", c.text));
    signed char flag = 9;
    EXPECT_EQ(S_OK, message.GetParam(L"F", &flag, 1)) << c.text;
    EXPECT_EQ(c.flag, flag) << c.text;
  }
  // Starts as a different error code, so the check shows that 814 was read and written to it.
  IPCERROR code = IPCERROR_UNDELIVERED;
  ASSERT_EQ(S_OK, message.SetParam(L"ErrorCode", 814u));
  EXPECT_EQ(S_OK, message.GetParam(L"ErrorCode", &code, 1));
  EXPECT_EQ(IPCERROR_GAME_LAUNCH_FAILED, code);
}

TEST(IPCMessage, SetReceiversWritesEachIdOnceInOrder) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  // "A" is given twice. The first entry wins, with its flag of 5, and the later one with 9 is
  // dropped.
  ASSERT_EQ(S_OK,
            message.SetReceivers({message_receiver(L"A", true, 5), message_receiver(L"B", false, 0),
                                  message_receiver(L"A", false, 9)}));
  EXPECT_EQ(Envelope(L"Unknown", ReceiverLines(L"A", 1, 5) + L"\n" + ReceiverLines(L"B", 0)),
            WireText(message));
  std::vector<message_receiver> list;
  EXPECT_EQ(S_OK, message.GetReceivers(list));
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ(L"A", list[0].id);
  EXPECT_TRUE(list[0].ensureRunning);
  EXPECT_EQ(5, list[0].showWindowFlag);

  // 65535 is the largest value an unsigned short can hold, so the flag must pass through without
  // losing bits.
  EXPECT_EQ(S_OK, message.AddReceiver(L"C", true, 65535));
  // The list is cleared before it is used again, so the counts hold whether GetReceivers appends
  // or replaces.
  list.clear();
  EXPECT_EQ(S_OK, message.GetReceivers(list));
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(65535, list[2].showWindowFlag);

  ASSERT_EQ(S_OK, message.SetReceivers({}));
  EXPECT_EQ(Envelope(L"Unknown"), WireText(message));
  list.clear();
  // An empty receiver list is read as a failure, in the same way as an envelope without
  // parameters.
  EXPECT_EQ(E_INVALIDARG, message.GetReceivers(list));
  EXPECT_TRUE(list.empty());
}

TEST(IPCMessage, ReceiverEntriesWithMissingElements) {
  const std::wstring entryNoFlag =
      L"<receiver><id>A</id><ensureRunning>1</ensureRunning></receiver>";
  const std::wstring entryNoEnsure = L"<receiver><id>B</id></receiver>";
  const std::wstring entryGood =
      L"<receiver><id>C</id><ensureRunning>0</ensureRunning><showWindowFlag>2</showWindowFlag>"
      L"</receiver>";
  // An entry without ensureRunning is left out of the list, but the returned code is that of the
  // last entry read. With the incomplete entry in the middle the call gives S_OK, and with it at
  // the end it gives E_INVALIDARG, although C was still read.
  const struct {
    std::wstring entries;
    HRESULT result;
    std::vector<std::wstring> ids;
  } cases[] = {
      {entryNoFlag + entryNoEnsure + entryGood, S_OK, {L"A", L"C"}},
      {entryGood + entryNoEnsure, E_INVALIDARG, {L"C"}},
  };
  for (const auto& c : cases) {
    CIPCMessage message;
    const std::wstring text =
        L"<message><context>X</context><receivers>" + c.entries + L"</receivers></message>";
    ASSERT_EQ(S_OK, message.InitFromPayload(text.c_str()));
    std::vector<message_receiver> list;
    EXPECT_EQ(c.result, message.GetReceivers(list));
    ASSERT_EQ(c.ids.size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(c.ids[i], list[i].id);
    // Only the first case starts with A, the entry that has no showWindowFlag, so its flag must be
    // 0.
    if (c.ids[0] == L"A") {
      EXPECT_EQ(0, list[0].showWindowFlag);
    }
  }
}

TEST(IPCMessage, ReceiverIdFromOutsideStaysText) {
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  // Written as markup, this id would end its own entry and start another receiver. It must come
  // back as one id, with ensureRunning still false.
  const std::wstring hostile =
      L"X</id><ensureRunning>1</ensureRunning></receiver><receiver><id>QOR_Evil";
  ASSERT_EQ(S_OK, message.SetReceivers({message_receiver(hostile, false, 0)}));
  std::vector<message_receiver> list;
  EXPECT_EQ(S_OK, message.GetReceivers(list));
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(hostile, list[0].id);
  EXPECT_FALSE(list[0].ensureRunning);
  const std::wstring wire = WireText(message);
  // Checks the wire itself and not only the reading: no element may start with the second id, and
  // the brackets must appear in escaped form.
  EXPECT_EQ(std::wstring::npos, wire.find(L"<id>QOR_Evil"));
  EXPECT_NE(std::wstring::npos, wire.find(L"<id>X&lt;/id&gt;&lt;ensureRunning&gt;"));
}

// Receivers are written into a lone envelope's tree directly; the general
// way (a document with two envelopes) writes their markup and reads it. Both
// must give the same entries and the same text, whatever the ids hold.
TEST(IPCMessage, ReceiversWrittenIntoTheTreeReadAsTheirMarkup) {
  const std::wstring ids[] = {
      L"QOR_Client",       L"",       L" ",       L"a b",    L"tab\there", L"cr\rlf\n",
      L"caf\u00e9 \u6f22", L"&#x41;", L"a&amp;b", L"<x>\"'", L"\U0001F600"};
  // Cuts out the part from the receivers up to the params, since the rest of the two documents
  // differs. This relies on receivers coming before params in both.
  const auto receiversText = [](const std::wstring& wire) {
    const std::size_t start = wire.find(L"<receivers");
    const std::size_t end = wire.find(L"<params");
    return wire.substr(start, end - start);
  };
  for (const std::wstring& id : ids) {
    CIPCMessage lone;
    ASSERT_EQ(S_OK, lone.Init());
    CIPCMessage twice;
    // The empty second message element is what makes this a document with two envelopes, so the
    // receivers are written the general way.
    ASSERT_EQ(S_OK, twice.InitFromPayload(
                        L"<outer><message><context>X</context><receivers /><params /></message>"
                        L"<message /></outer>"));
    // The second receiver stays the same throughout, so a special id in the first entry must not
    // disturb the one after it.
    const std::vector<message_receiver> list = {message_receiver(id, true, 7),
                                                message_receiver(L"B", false, 0)};
    ASSERT_EQ(S_OK, lone.SetReceivers(list));
    ASSERT_EQ(S_OK, twice.SetReceivers(list));
    EXPECT_EQ(receiversText(WireText(twice)), receiversText(WireText(lone))) << id;
    std::vector<message_receiver> fromLone;
    std::vector<message_receiver> fromTwice;
    // The two result codes are compared with each other and not with S_OK, because some ids, such
    // as the empty or blank one, may read differently once parsed.
    EXPECT_EQ(twice.GetReceivers(fromTwice), lone.GetReceivers(fromLone)) << id;
    ASSERT_EQ(fromTwice.size(), fromLone.size()) << id;
    for (std::size_t i = 0; i < fromLone.size(); ++i) {
      EXPECT_EQ(fromTwice[i].id, fromLone[i].id) << id;
      EXPECT_EQ(fromTwice[i].ensureRunning, fromLone[i].ensureRunning) << id;
      EXPECT_EQ(fromTwice[i].showWindowFlag, fromLone[i].showWindowFlag) << id;
    }
  }
}

// The UTF-8 road of a parameter gives what the wide road gives: the same
// wire text when written, the same value when read back, for any bytes.
TEST(IPCMessage, ParametersOnTheUtf8RoadMatchTheWideRoad) {
  const std::string values[] = {"",
                                "plain",
                                " ",
                                "a & b < c > d \" e ' f",
                                "&#x41; stays text",
                                "tab\tcr\rlf\n",
                                "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80",
                                "latin-1 \xe9 is no UTF-8",
                                "\x01\x1f control",
                                std::string(5000, 'x') + "<long>" + std::string(300, ' ')};
  for (const std::string& value : values) {
    CIPCMessage narrow;
    CIPCMessage wide;
    ASSERT_EQ(S_OK, narrow.Init());
    ASSERT_EQ(S_OK, wide.Init());
    // The wide message gets the same bytes after conversion by CStringW. Both setters must return
    // the same code and produce the same wire text.
    EXPECT_EQ(wide.SetParam(L"Data", CStringW(value.c_str()).GetString()),
              narrow.SetParamUtf8(L"Data", value.c_str()));
    EXPECT_EQ(WireText(wide), WireText(narrow)) << value;
    std::string read;
    CStringW readWide;
    EXPECT_EQ(S_OK, narrow.GetParamUtf8(L"Data", read, 1));
    EXPECT_EQ(S_OK, wide.GetParam(L"Data", readWide, 1));
    EXPECT_EQ(std::string(CStringA(readWide).GetString()), read) << value;
    // Read back from the wire (where a blank text and a character reference
    // read as the wire reads them), both roads again.
    std::string wire;
    ASSERT_EQ(S_OK, narrow.GetWireText(wire));
    // Until here the values were read from the tree they were written to. This message is built
    // from the wire bytes, so escaping and parsing take part too.
    CIPCMessage received;
    ASSERT_EQ(S_OK, received.InitFromUtf8Payload(wire.c_str()));
    EXPECT_EQ(received.GetParam(L"Data", readWide, 1), received.GetParamUtf8(L"Data", read, 1));
    EXPECT_EQ(std::string(CStringA(readWide).GetString()), read) << value;
  }
  CIPCMessage message;
  ASSERT_EQ(S_OK, message.Init());
  // One string is passed to both failing reads and checked at the end, which shows that neither
  // the missing parameter nor the index of 0 wrote to it.
  std::string unchanged = "unchanged";
  EXPECT_EQ(E_INVALIDARG, message.GetParamUtf8(L"Data", unchanged, 1));
  EXPECT_EQ(E_INVALIDARG, message.GetParamUtf8(L"Data", unchanged, 0));
  EXPECT_EQ(E_INVALIDARG, message.SetParamUtf8(L"bad name", "x"));
  EXPECT_EQ(E_INVALIDARG, message.SetParamUtf8(L"Data", nullptr));
  EXPECT_EQ("unchanged", unchanged);
}

TEST(IPCMessage, ParamValueFromOutsideStaysText) {
  // As markup this value would add a BundlePath to the launch message. As text it remains one
  // GameId, so BundlePath is not found and Validate fails for want of it.
  const std::wstring hostile = L"x</GameId><BundlePath>/evil</BundlePath><GameId>y";
  for (const bool append : {false, true}) {
    CLaunchGameMessage message;
    // The qualified call runs the base class's Init, which leaves params empty, so the value set
    // next is the only parameter.
    ASSERT_EQ(S_OK, message.CIPCMessage::Init());
    ASSERT_EQ(S_OK, append ? message.AppendParam(L"GameId", hostile.c_str())
                           : message.SetParam(L"GameId", hostile.c_str()));
    CStringW value;
    EXPECT_EQ(E_INVALIDARG, message.GetBundlePath(value)) << append;
    EXPECT_EQ(S_OK, message.GetGameId(value));
    EXPECT_EQ(hostile, std::wstring(value.GetString()));
    EXPECT_EQ(E_INVALIDARG, message.Validate());
  }
}

TEST(IPCMessage, EnvelopeInsideAnOuterRootAfterADeclarationReadsTheSame) {
  CIPCMessage message;
  ASSERT_EQ(S_OK,
            message.InitFromPayload(
                L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qor><message><sender>S</sender>"
                L"<context>Shutdown</context><params><P>v</P></params></message></qor>"));
  CStringW context, value;
  std::wstring sender;
  EXPECT_EQ(S_OK, message.GetContext(context));
  EXPECT_EQ(L"Shutdown", std::wstring(context.GetString()));
  EXPECT_EQ(S_OK, message.GetSender(sender));
  EXPECT_EQ(L"S", sender);
  EXPECT_EQ(S_OK, message.GetParam(L"P", value, 1));
  unsigned int ms = 0;
  // A timeout element that isn't there gives E_INVALIDARG, unlike one that holds 0, which gives
  // E_FAIL.
  EXPECT_EQ(E_INVALIDARG, message.GetTransactionTimeout(&ms));
}

TEST(IPCMessage, MalformedPayloadLoadsButEveryReadFails) {
  CIPCMessage message;
  EXPECT_EQ(E_INVALIDARG, message.InitFromPayload(nullptr));
  // Loading reports only a null pointer. Malformed text is accepted here and shows up at the first
  // read, so S_OK from this call doesn't mean that the payload was usable.
  EXPECT_EQ(S_OK, message.InitFromPayload(L"not xml <"));
  CStringW context;
  EXPECT_EQ(E_XML_NO_ROOT_ELEMENT, message.GetContext(context));
}

TEST(IPCMessage, CopyKeepsTheClassAndCopyConstructionIsDeep) {
  CIPCMessage unknown;
  ASSERT_EQ(S_OK, unknown.Init());
  // Copy gives no message for the context "Unknown", so callers have to check for null.
  EXPECT_EQ(nullptr, unknown.Copy());

  CGameStartedMessage started;
  ASSERT_EQ(S_OK, started.Init(L"g1"));
  std::unique_ptr<CIPCMessage> copy = started.Copy();
  ASSERT_NE(nullptr, copy);
  // The copy is held by a base pointer but must be the same derived class as the original.
  EXPECT_NE(nullptr, dynamic_cast<CGameStartedMessage*>(copy.get()));
  EXPECT_EQ(WireText(started), WireText(*copy));

  CGameStartedMessage kept(started);
  // Changes the original after the copy was made. The copy still reads "g1", so the two don't
  // share a tree.
  ASSERT_EQ(S_OK, started.SetGameId(L"g2"));
  CStringW id;
  EXPECT_EQ(S_OK, kept.GetGameId(id));
  EXPECT_EQ(L"g1", std::wstring(id.GetString()));
}

}  // namespace
}  // namespace qor
