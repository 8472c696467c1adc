// The factory: received text into messages, responses, messengers.
#include "ipc/ipc_factory.h"

#include <gtest/gtest.h>

#include "ipc/ipc_messages.h"
#include "ipc_test_support.h"
#include "support/system_log_capture.h"

namespace qor {
namespace {

using test::Envelope;
using test::ReceiverLines;
using test::WireText;

// What the game-side library sends: a declaration, an outer root, tabs, and
// neither transactionTimeout nor showWindowFlag.
constexpr const wchar_t* kGameSideLaunch =
    L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    L"<qor>\n"
    L"\t<message>\n"
    L"\t\t<sender>QOR_QorProcess_29b33c97-0f68-49d5-b0ff-42d5c732cd56</sender>\n"
    L"\t\t<id>12</id>\n"
    L"\t\t<timestamp>345</timestamp>\n"
    L"\t\t<context>LegacyGameEndedMessage</context>\n"
    L"\t\t<receivers>\n"
    L"\t\t\t<receiver>\n"
    L"\t\t\t\t<id>QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430</id>\n"
    L"\t\t\t\t<ensureRunning>1</ensureRunning>\n"
    L"\t\t\t</receiver>\n"
    L"\t\t</receivers>\n"
    L"\t\t<params>\n"
    L"\t\t\t<GameId>wrap123</GameId>\n"
    L"\t\t</params>\n"
    L"\t\t<transactionId></transactionId>\n"
    L"\t\t<isResponse>0</isResponse>\n"
    L"\t</message>\n"
    L"</qor>\n";

TEST(IPCFactory, AcceptsTheGameSideForm) {
  const std::unique_ptr<CIPCMessage> message =
      CIPCFactory::CreateMessageFromPayload(kGameSideLaunch);
  ASSERT_NE(nullptr, message);
  // The cast shows that the context text decided the class: the factory returns the base type, and
  // only the right derived class passes.
  auto* ended = dynamic_cast<CLegacyGameEndedMessage*>(message.get());
  ASSERT_NE(nullptr, ended);
  CStringW id;
  EXPECT_EQ(S_OK, ended->GetGameId(id));
  EXPECT_EQ(L"wrap123", std::wstring(id.GetString()));
  std::vector<message_receiver> receivers;
  EXPECT_EQ(S_OK, message->GetReceivers(receivers));
  ASSERT_EQ(1u, receivers.size());
  EXPECT_EQ(IPCID_Client, receivers[0].id);
  EXPECT_TRUE(receivers[0].ensureRunning);
  // The received entry has no showWindowFlag, so 0 is the default and not a value read from the
  // text.
  EXPECT_EQ(0, receivers[0].showWindowFlag);
  unsigned int number = 0;
  EXPECT_EQ(S_OK, message->GetId(&number));
  EXPECT_EQ(12u, number);
  // Starts with a value that differs from the default, so the check proves that an empty
  // transactionId overwrites the caller's id.
  transaction_id tx(L"x", 1);
  EXPECT_EQ(S_OK, message->GetTransactionId(&tx));
  EXPECT_EQ(transaction_id(), tx);
}

TEST(IPCFactory, RefusedTextsAndTheirLogLines) {
  // The first two texts fail while the context is read, with different codes for no XML at all and
  // for a context that isn't there. In the third the context is matched by case: "shutdown" is
  // unknown while "Shutdown" is accepted. The last has a known context but lacks parameters that
  // LaunchGame needs.
  const struct {
    const wchar_t* text;
    const char* line;  // null: nothing logged
  } cases[] = {
      {L"not xml", "Failed to get message context.  hr=0x8000000a"},
      {L"<message><sender/></message>", "Failed to get message context.  hr=0x80070057"},
      {L"<message><context>shutdown</context></message>", nullptr},
      {L"<message><context>LaunchGame</context><params><GameId>g</GameId></params></message>",
       "Failed to init rtn from payload.  hr=0x80070057"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop and before the call, so that each case gets its own capture for its
    // own log line.
    test::SystemLogCapture log;
    EXPECT_EQ(nullptr, CIPCFactory::CreateMessageFromPayload(c.text));
    if (c.line != nullptr) {
      EXPECT_TRUE(log.Contains(std::string("CreateMessageFromPayload:  ") + c.line)) << c.line;
    } else {
      EXPECT_FALSE(log.Contains("CreateMessageFromPayload")) << "unknown context is silent";
    }
  }
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessageFromPayload(nullptr));
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessageFromContext(nullptr));
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessageFromContext(L"Unknown"));
}

TEST(IPCFactory, AcceptedEdgeCases) {
  // Shows what may be empty: a Shutdown without a params element, and an Error whose data and
  // description elements are there but hold nothing.
  for (const wchar_t* text : {
           L"<message><context>Shutdown</context></message>",
           L"<message><context>Error</context><params><ErrorCode>700</ErrorCode><Data></Data>"
           L"<Data2/><Description/><ForceRunning>0</ForceRunning></params></message>",
       }) {
    EXPECT_NE(nullptr, CIPCFactory::CreateMessageFromPayload(text)) << text;
  }
  // ClientParsedParams accepts parameters with arbitrary names, which are then read as a list and
  // not by name.
  const std::unique_ptr<CIPCMessage> parsed = CIPCFactory::CreateMessageFromPayload(
      L"<message><context>ClientParsedParams</context><params><a>1</a><b>2</b></params>"
      L"</message>");
  ASSERT_NE(nullptr, parsed);
  std::vector<CStringW> all;
  EXPECT_EQ(S_OK, parsed->GetParams(all));
  EXPECT_EQ(2u, all.size());
}

TEST(IPCFactory, FormatResponseAddressesTheRequestsSender) {
  CClientConfigItemRequestMessage request;
  ASSERT_EQ(S_OK, request.Init(L"item"));
  request.SetSender(std::wstring(L"QOR_Peer"));
  request.SetTransactionId(transaction_id(L"QOR_Peer", 41));
  CClientConfigItemResponseMessage response;
  ASSERT_EQ(S_OK, response.Init(L"item", L"value"));
  ASSERT_EQ(S_OK, CIPCFactory::FormatResponse(&response, &request));
  // The expected text is that of a fresh response addressed to the request's sender, with the two
  // fields FormatResponse fills in replaced afterwards. The lengths 17 and 13 are those of the
  // searched strings. If one weren't found, replace would throw because the position is past the
  // end.
  std::wstring expected = Envelope(L"ClientConfigItemResponse", ReceiverLines(L"QOR_Peer", 0),
                                   L"<Item>item</Item>\n<Value>value</Value>\n");
  expected.replace(expected.find(L"<transactionId />"), 17,
                   L"<transactionId>QOR_Peer::41</transactionId>");
  expected.replace(expected.find(L"<isResponse>0"), 13, L"<isResponse>1");
  EXPECT_EQ(expected, WireText(response));
  EXPECT_EQ(E_INVALIDARG, CIPCFactory::FormatResponse(nullptr, &request));
  EXPECT_EQ(E_INVALIDARG, CIPCFactory::FormatResponse(&response, nullptr));
}

TEST(IPCFactory, FormatResponseWithoutSenderFailsAfterCopyingTheTransaction) {
  // The request has a transaction id but no sender, so there is nobody to address the response to.
  const std::unique_ptr<CIPCMessage> request = CIPCFactory::CreateMessageFromPayload(
      L"<message><context>PopulateDB</context><transactionId>QOR_X::2</transactionId></message>");
  ASSERT_NE(nullptr, request);
  CSuccessMessage response;
  ASSERT_EQ(S_OK, response.Init());
  // A failed call leaves the response half changed: the transaction id is already copied, while
  // isResponse is still 0. Callers can't treat the response as untouched after an error.
  EXPECT_EQ(E_INVALIDARG, CIPCFactory::FormatResponse(&response, request.get()));
  transaction_id tx;
  EXPECT_EQ(S_OK, response.GetTransactionId(&tx));
  EXPECT_EQ(transaction_id(L"QOR_X", 2), tx);
  // Starts at 1 so that the 0 below must come from the message.
  signed char isResponse = 1;
  EXPECT_EQ(S_OK, response.GetIsResponse(&isResponse));
  EXPECT_EQ(0, isResponse);
}

TEST(IPCFactory, SenderCopiedIntoAResponseStaysText) {
  // If this sender were pasted into the receivers as markup, it would close its own id, switch
  // ensureRunning on and open a second receiver. The checks at the end expect one receiver whose
  // id is this whole string and whose ensureRunning is still false.
  const std::wstring hostile =
      L"QOR_Peer</id><ensureRunning>1</ensureRunning></receiver>"
      L"<receiver><id>QOR_Monitor_f8c5f096-93d6-4f5f-8474-fc53d9c7540c";
  CGetPropertyRequestMessage request;
  ASSERT_EQ(S_OK, request.Init(L"n"));
  ASSERT_EQ(S_OK, request.SetSender(hostile));
  // The request crosses the wire and is read back by the answering side.
  const std::unique_ptr<CIPCMessage> received =
      CIPCFactory::CreateMessageFromPayload(WireText(request).c_str());
  ASSERT_NE(nullptr, received);
  CGetPropertyResponseMessage response;
  ASSERT_EQ(S_OK, response.Init(L"n", L"v"));
  ASSERT_EQ(S_OK, CIPCFactory::FormatResponse(&response, received.get()));
  std::vector<message_receiver> receivers;
  EXPECT_EQ(S_OK, response.GetReceivers(receivers));
  ASSERT_EQ(1u, receivers.size());
  EXPECT_EQ(hostile, receivers[0].id);
  EXPECT_FALSE(receivers[0].ensureRunning);
}

// A valid handler that does nothing, so that in the first call below the null name is the only
// reason for a refusal.
class NullHandler : public IIPCMessageHandler {
 public:
  HRESULT HandleMessage(CIPCMessage*) override { return S_OK; }
};

TEST(IPCFactory, CreateMessengerRefusesNullArguments) {
  NullHandler handler;
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessenger(nullptr, &handler));
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessenger(IPCID_Client, nullptr));
}

TEST(IPCFactory, DataTextsCrossTheWireExactly) {
  // Each text holds whitespace that an XML reader might change. A raw carriage return, for one, is
  // read as a line feed under XML's line-end rules, so "cr\rlf\r\n" survives only if the writer
  // puts it on the wire in another form.
  const wchar_t* texts[] = {L"two  spaces", L"line1\nline2\n\tindented", L"  edges  ",
                            L"cr\rlf\r\n", L"tab\tend\t"};
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(CStringA(text).GetString());
    CErrorMessage sent;
    // The sample text is passed as the error's data, the value that GetData returns below.
    ASSERT_EQ(S_OK, sent.Init(L"QOR_Client", IPCERROR_UNDELIVERED, text, L"", L"d", false));
    const std::unique_ptr<CIPCMessage> received =
        CIPCFactory::CreateMessageFromPayload(WireText(sent).c_str());
    ASSERT_NE(nullptr, received);
    auto* error = dynamic_cast<CErrorMessage*>(received.get());
    ASSERT_NE(nullptr, error);
    CStringW data;
    EXPECT_EQ(S_OK, error->GetData(data));
    EXPECT_EQ(std::wstring(text), data.GetString());
  }
}

TEST(IPCFactory, AFrameNestedTooDeeplyIsRefusedAsNoXml) {
  // The text is well formed and its context is a known one, so the nesting of 100000 elements is
  // what gets it refused. The log line carries the same code as text that isn't XML.
  std::wstring text = L"<message><context>Shutdown</context><params>";
  for (int i = 0; i < 100000; ++i) text += L"<a>";
  for (int i = 0; i < 100000; ++i) text += L"</a>";
  text += L"</params></message>";
  test::SystemLogCapture log;
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessageFromPayload(text.c_str()));
  EXPECT_TRUE(
      log.Contains("CreateMessageFromPayload:  Failed to get message context.  hr=0x8000000a"));
}

}  // namespace
}  // namespace qor
