// Every message class: its wire text after Init, its validation and the
// factory's round trip through the wire text.
#include "ipc/ipc_messages.h"

#include <gtest/gtest.h>

#include <functional>

#include "ipc/ipc_factory.h"
#include "ipc_test_support.h"

namespace qor {
namespace {

using test::Envelope;
using test::ReceiverLines;
using test::WireText;

// Each row pairs a builder with the text it must yield. The receivers and params fragments go to
// Envelope together with the context, so a row states only what differs between classes.
struct WireCase {
  const wchar_t* context;
  // A builder rather than a finished message: the rows are copied out of an initializer list,
  // which a unique_ptr member would forbid, and every call gives the tests a fresh object.
  std::function<std::unique_ptr<CIPCMessage>()> build;
  std::wstring receivers;
  std::wstring params;
};

// Forwards its arguments to the class's own Init. They are taken by value with deduced types, so a
// nullptr argument stays a null pointer constant and still converts to whatever string pointer
// Init declares.
template <class Message, class... Args>
std::unique_ptr<CIPCMessage> Built(Args... args) {
  auto message = std::make_unique<Message>();
  // EXPECT and not ASSERT, because ASSERT returns without a value and would not compile in a
  // function that returns one. A failed Init is therefore reported and the message is still handed
  // back.
  EXPECT_EQ(S_OK, message->Init(args...));
  return message;
}

// Built cannot make this message, since its Init takes no arguments and the values come from
// setters afterwards. The setters run in the order of the expected text: GameId, then Progress,
// with 42u written as decimal 42.
std::unique_ptr<CIPCMessage> Progress() {
  auto message = std::make_unique<CInstallationProgress>();
  EXPECT_EQ(S_OK, message->Init());
  message->SetGameId(L"g1");
  message->SetProgress(42u);
  return message;
}

// The parameters are appended one at a time by name after an Init without arguments. The table row
// expects Name with demogame and then Value with HASDEMO, so swapping the two calls would change
// the wire text.
std::unique_ptr<CIPCMessage> ParsedParams() {
  auto message = std::make_unique<CClientParsedParams>();
  EXPECT_EQ(S_OK, message->Init());
  message->AppendParam(c_IPC_GETPARAMS_KEYNAME_NAME, L"demogame");
  message->AppendParam(c_IPC_GETPARAMS_KEYNAME_VALUE, c_IPC_DEMOGAME_HASDEMO);
  return message;
}

// Shared by the rows whose Init addresses the client. The second argument is 1 here and for the
// DRM and DriveSearch rows, but 0 for the Error and TransactionTimeout rows.
const std::wstring kClient = ReceiverLines(IPCID_Client, 1);

// Builds the table anew on each call. Parameters must stand in the order in which the class writes
// them, with a newline after each, because the tests compare whole strings. Booleans are written
// as 1 or 0, and markup characters and double quotes inside values are expected in escaped form.
std::vector<WireCase> WireCases() {
  // Captured by copy in the TransactionTimeout row, as the builder runs after this function has
  // returned. Owner QOR_A and number 3 are written as QOR_A::3. That row also shows the inherited
  // error fields: code 703, both data fields empty and the code's digits as description.
  const transaction_id tx(L"QOR_A", 3);
  return {
      {L"Error",
       [] {
         // The null second data argument still yields an empty Data2 element instead of leaving it
         // out, which matters because validation requires the element. The error code is written
         // as its number, 814, and true becomes 1.
         return Built<CErrorMessage>(L"QOR_R", IPCERROR_GAME_LAUNCH_FAILED, L"d1", nullptr, L"desc",
                                     true);
       },
       ReceiverLines(L"QOR_R", 0),
       L"<ErrorCode>814</ErrorCode>\n<Data>d1</Data>\n<Data2 />\n<ForceRunning>1</ForceRunning>\n"
       L"<Description>desc</Description>\n"},
      {L"Success", [] { return Built<CSuccessMessage>(); }, L"", L""},
      {L"LaunchGame", [] { return Built<CLaunchGameMessage>(L"g1", L"/p/G.app", true, false); },
       ReceiverLines(IPCID_DRM, 1),
       L"<GameId>g1</GameId>\n<BundlePath>/p/G.app</BundlePath>\n"
       L"<SilentIfGameRunning>1</SilentIfGameRunning>\n<IsStrategyGuide>0</IsStrategyGuide>\n"},
      {L"Shutdown", [] { return Built<CShutdownMessage>(); }, L"", L""},
      {L"ReceiverConnect", [] { return Built<CReceiverConnectMessage>(); }, L"", L""},
      {L"ReceiverDisconnect", [] { return Built<CReceiverDisconnectMessage>(); }, L"", L""},
      {L"TransactionTimeout",
       [tx] { return Built<CTransactionTimeoutMessage>(tx, L"<a>&</a>", 60000u); },
       ReceiverLines(IPCID_Monitor, 0),
       L"<ErrorCode>703</ErrorCode>\n<Data />\n<Data2 />\n<ForceRunning>0</ForceRunning>\n"
       L"<Description>703</Description>\n<TransactionId>QOR_A::3</TransactionId>\n"
       L"<OrigMessagePayload>&lt;a&gt;&amp;&lt;/a&gt;</OrigMessagePayload>\n"
       L"<TimeoutMs>60000</TimeoutMs>\n"},
      {L"ClientConfigItemRequest", [] { return Built<CClientConfigItemRequestMessage>(L"i"); },
       kClient, L"<Item>i</Item>\n"},
      {L"ClientConfigItemResponse",
       [] { return Built<CClientConfigItemResponseMessage>(L"i", L"v"); }, L"",
       L"<Item>i</Item>\n<Value>v</Value>\n"},
      {L"RequestGameStateRequest", [] { return Built<CRequestGameStateRequestMessage>(L"g"); },
       kClient, L"<Item>g</Item>\n"},
      {L"RequestGameStateResponse",
       [] { return Built<CRequestGameStateResponseMessage>(L"g", true); }, L"",
       L"<Item>g</Item>\n<Value>1</Value>\n"},
      {L"GetPropertyRequest", [] { return Built<CGetPropertyRequestMessage>(L"n"); }, L"",
       L"<Name>n</Name>\n"},
      {L"SetPropertyRequest", [] { return Built<CSetPropertyRequestMessage>(L"n", L"v"); }, L"",
       L"<Name>n</Name>\n<Value>v</Value>\n"},
      {L"GetPropertyResponse", [] { return Built<CGetPropertyResponseMessage>(L"n", L"v"); }, L"",
       L"<Name>n</Name>\n<Value>v</Value>\n"},
      {L"SetPropertyResponse", [] { return Built<CSetPropertyResponseMessage>(L"n"); }, L"",
       L"<Name>n</Name>\n"},
      {L"LegacyGameEndedMessage", [] { return Built<CLegacyGameEndedMessage>(L"g"); }, L"",
       L"<GameId>g</GameId>\n"},
      {L"GameStarted", [] { return Built<CGameStartedMessage>(L"g"); }, L"",
       L"<GameId>g</GameId>\n"},
      {L"GameStopped", [] { return Built<CGameStoppedMessage>(L"g"); }, L"",
       L"<GameId>g</GameId>\n"},
      {L"CheckRunningGameIdRequest", [] { return Built<CRequestRunningGameIdMessage>(); },
       ReceiverLines(IPCID_DRM, 1), L""},
      {L"CheckRunningGameIdResponse",
       [] { return Built<CRequestRunningGameIdResponse>(L"g", L""); }, kClient,
       L"<GameId>g</GameId>\n<GuideId />\n"},
      {L"ClientGameUninstalled", [] { return Built<CClientGameUninstalled>(L"g"); }, L"",
       L"<GameId>g</GameId>\n"},
      {L"ClientParsedParams", ParsedParams, L"",
       L"<Name>demogame</Name>\n<Value>HASDEMO</Value>\n"},
      {L"InstallationProgress", Progress, L"", L"<GameId>g1</GameId>\n<Progress>42</Progress>\n"},
      {L"RefreshGameCacheRecord", [] { return Built<CRefreshGameCacheRecordMessage>(L"g"); }, L"",
       L"<GameId>g</GameId>\n"},
      {L"SwitchLanguage", [] { return Built<CSwitchLanguageMessage>(L"1", L"2"); }, kClient,
       L"<LangId>1</LangId>\n<SiteId>2</SiteId>\n"},
      {L"RunDisplayTest", [] { return Built<CRunDisplayTestMessage>(L"t"); }, kClient,
       L"<TestName>t</TestName>\n"},
      {L"SearchDrive", [] { return Built<CDriveSearchMessage>(); },
       ReceiverLines(IPCID_DriveSearch, 1), L""},
      {L"PopulateDB", [] { return Built<CPopulateDBMessage>(); }, kClient, L""},
      {L"SendDataToContent", [] { return Built<CSendDataToContentMessage>(L"{\"a\":1}"); }, kClient,
       L"<Data>{&quot;a&quot;:1}</Data>\n"},
  };
}

// Compares the complete text, so a moved parameter, a lost newline or a changed receiver fails the
// row. EXPECT lets the remaining rows run, and the streamed context names the one that failed.
TEST(IPCMessages, EveryClassHasItsExactWireText) {
  for (const WireCase& c : WireCases()) {
    const std::unique_ptr<CIPCMessage> message = c.build();
    EXPECT_EQ(Envelope(c.context, c.receivers, c.params), WireText(*message)) << c.context;
    // STREQ compares the characters. Comparing the two wchar_t pointers would only ask whether
    // both literals share an address.
    EXPECT_STREQ(c.context, message->GetMessageContext());
  }
}

// Goes from object to text to object to text, then checks that both ways into the factory choose
// the same class. A new message class needs a row in WireCases to be covered here.
TEST(IPCMessages, EveryContextSurvivesTheRoundTripThroughTheFactory) {
  for (const WireCase& c : WireCases()) {
    // The built message is a temporary that lives until the end of this statement, long enough for
    // WireText to read it. Only the text is kept, so nothing below can lean on the original
    // object.
    const std::wstring payload = WireText(*c.build());
    const std::unique_ptr<CIPCMessage> message =
        CIPCFactory::CreateMessageFromPayload(payload.c_str());
    // Fatal, because the next lines dereference the pointer. It ends the whole test, so the rows
    // after a failing one are not tried.
    ASSERT_NE(nullptr, message) << c.context;
    EXPECT_STREQ(c.context, message->GetMessageContext());
    // Writing the parsed message again must give the same text. This also catches escaping errors:
    // if parsing left the escaped quotes in the SendDataToContent row as they were, the second
    // writing would escape their ampersands again.
    EXPECT_EQ(payload, WireText(*message)) << c.context;
    const std::unique_ptr<CIPCMessage> empty = CIPCFactory::CreateMessageFromContext(c.context);
    ASSERT_NE(nullptr, empty);
    // typeid of a dereferenced pointer to a polymorphic class gives the dynamic type, so this
    // compares the concrete classes the factory chose, not the common base.
    EXPECT_EQ(typeid(*message), typeid(*empty)) << c.context;
  }
}

// Which parameter each class requires first and what a missing one or a
// foreign context gives; "base" classes accept anything.
TEST(IPCMessages, ValidationOrderAndResultCodes) {
  // Presence is what counts, not content. LaunchGame with only a GameId is refused, and adding an
  // empty BundlePath makes it valid. Likewise Error with four of its five parameters fails until
  // an empty ForceRunning joins them.
  const struct {
    const wchar_t* context;
    const wchar_t* params;  // present parameters, as markup
    HRESULT result;
  } cases[] = {
      {L"Error", L"", E_INVALIDARG},
      {L"Error", L"<ErrorCode>1</ErrorCode><Data/><Data2/><Description/>", E_INVALIDARG},
      {L"Error", L"<ErrorCode>1</ErrorCode><Data/><Data2/><Description/><ForceRunning/>", S_OK},
      {L"Success", L"", S_OK},
      {L"LaunchGame", L"<GameId>g</GameId>", E_INVALIDARG},
      {L"LaunchGame", L"<GameId>g</GameId><BundlePath/>", S_OK},
      {L"Shutdown", L"", S_OK},
      {L"ReceiverConnect", L"", S_OK},
      {L"ReceiverDisconnect", L"", S_OK},
      {L"TransactionTimeout", L"<TransactionId/><OrigMessagePayload/>", E_INVALIDARG},
      {L"TransactionTimeout", L"<TransactionId/><OrigMessagePayload/><TimeoutMs/>", S_OK},
      {L"ClientConfigItemRequest", L"", E_INVALIDARG},
      {L"ClientConfigItemResponse", L"<Item/>", E_INVALIDARG},
      {L"RequestGameStateRequest", L"<Item/>", S_OK},
      {L"RequestGameStateResponse", L"<Item/>", E_INVALIDARG},
      {L"GetPropertyRequest", L"", S_OK},
      {L"SetPropertyRequest", L"<Name/>", E_INVALIDARG},
      {L"GetPropertyResponse", L"<Value/>", E_INVALIDARG},
      {L"SetPropertyResponse", L"<Name/>", S_OK},
      {L"LegacyGameEndedMessage", L"", E_INVALIDARG},
      {L"GameStarted", L"", E_INVALIDARG},
      {L"GameStopped", L"<GameId/>", S_OK},
      {L"CheckRunningGameIdRequest", L"", S_OK},
      {L"CheckRunningGameIdResponse", L"<GameId>g</GameId>", E_INVALIDARG},
      {L"ClientGameUninstalled", L"<GameId/>", S_OK},
      {L"ClientParsedParams", L"<Anything>1</Anything>", S_OK},
      {L"InstallationProgress", L"<GameId/>", E_INVALIDARG},
      {L"RefreshGameCacheRecord", L"", E_INVALIDARG},
      {L"SwitchLanguage", L"<SiteId/>", E_INVALIDARG},
      {L"RunDisplayTest", L"<TestName/>", S_OK},
      {L"SearchDrive", L"", S_OK},
      {L"PopulateDB", L"", S_OK},
      {L"SendDataToContent", L"", E_INVALIDARG},
  };
  // The factory supplies an empty message of the right class and InitFromPayload is then called
  // directly, because CreateMessageFromPayload returns only a pointer and would hide the result
  // code.
  for (const auto& c : cases) {
    const std::unique_ptr<CIPCMessage> message = CIPCFactory::CreateMessageFromContext(c.context);
    ASSERT_NE(nullptr, message) << c.context;
    // The smallest text that reaches parameter validation: no receivers, sender or transaction.
    // The context is that of the class itself, so a failure here can only come from the
    // parameters.
    const std::wstring text = std::wstring(L"<message><context>") + c.context +
                              L"</context><params>" + c.params + L"</params></message>";
    EXPECT_EQ(c.result, message->InitFromPayload(text.c_str())) << c.context << " " << c.params;
  }
}

// A required parameter is looked for only after the context matched, and in
// the class's order: the first missing one decides.
TEST(IPCMessages, ContextIsCheckedFirstThenParametersInOrder) {
  // Both required parameters are present, though in reverse order, so the E_FAIL below comes from
  // the foreign context. A missing parameter would have given E_INVALIDARG instead.
  CInstallationProgress progress;
  EXPECT_EQ(E_FAIL, progress.InitFromPayload(
                        L"<message><context>Shutdown</context><params><Progress/><GameId/>"
                        L"</params></message>"));
  CShutdownMessage shutdown;
  // The context comparison is case-sensitive: shutdown does not match Shutdown. A message without
  // any context element fails the same way on the next line.
  EXPECT_EQ(E_FAIL, shutdown.InitFromPayload(L"<message><context>shutdown</context></message>"));
  EXPECT_EQ(E_FAIL, shutdown.InitFromPayload(L"<message></message>"));
  // The base class has no context of its own to insist on, so even an empty message element is
  // accepted.
  CIPCMessage base;
  EXPECT_EQ(S_OK, base.InitFromPayload(L"<message></message>"));
}

// A refused Init must leave the message blank. Each row makes a new message, passes exactly one
// null argument and keeps the others valid, so the result can be blamed on that argument alone.
TEST(IPCMessages, InitRefusesNullArgumentsBeforeWritingAnything) {
  const struct {
    const char* what;
    // Returns the result of Init and hands back through the reference whatever XML the message
    // holds afterwards. The message itself dies inside the lambda.
    std::function<HRESULT(CStringW&)> init;
    // The codes are not uniform. The legacy-ended, started, running-game and refresh messages
    // answer a null id with E_FAIL, the other rows with E_INVALIDARG. Callers may tell them apart,
    // so keep each class's code when touching its Init.
    HRESULT result;
  } cases[] = {
      {"Error receiver",
       [](CStringW& t) {
         CErrorMessage m;
         HRESULT r = m.Init(nullptr, IPCERROR_UNDELIVERED, L"", L"", L"", false);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Launch id",
       [](CStringW& t) {
         CLaunchGameMessage m;
         HRESULT r = m.Init(nullptr, L"p", false, false);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Launch path",
       [](CStringW& t) {
         CLaunchGameMessage m;
         // The id is valid and the null path comes second, so Init has to check both before it
         // writes the first. Writing GameId and then refusing would leave text behind. The config
         // value, set value and language site rows test the same order.
         HRESULT r = m.Init(L"g", nullptr, false, false, false);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Timeout text",
       [](CStringW& t) {
         CTransactionTimeoutMessage m;
         HRESULT r = m.Init(transaction_id(), nullptr, 1);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Config item",
       [](CStringW& t) {
         CClientConfigItemRequestMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Config value",
       [](CStringW& t) {
         CClientConfigItemResponseMessage m;
         HRESULT r = m.Init(L"i", nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"State item",
       [](CStringW& t) {
         CRequestGameStateResponseMessage m;
         HRESULT r = m.Init(nullptr, true);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Get name",
       [](CStringW& t) {
         CGetPropertyRequestMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Set value",
       [](CStringW& t) {
         CSetPropertyRequestMessage m;
         HRESULT r = m.Init(L"n", nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Legacy id",
       [](CStringW& t) {
         CLegacyGameEndedMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_FAIL},
      {"Started id",
       [](CStringW& t) {
         CGameStartedMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_FAIL},
      {"Running id",
       [](CStringW& t) {
         CRequestRunningGameIdResponse m;
         // Only the game id is mandatory here. A null guide is accepted by Init, as the last test
         // of this group shows.
         HRESULT r = m.Init(nullptr, L"x");
         m.GetXML(t);
         return r;
       },
       E_FAIL},
      {"Uninstalled id",
       [](CStringW& t) {
         CClientGameUninstalled m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Refresh id",
       [](CStringW& t) {
         CRefreshGameCacheRecordMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_FAIL},
      {"Language site",
       [](CStringW& t) {
         CSwitchLanguageMessage m;
         HRESULT r = m.Init(L"1", nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Display test",
       [](CStringW& t) {
         CRunDisplayTestMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
      {"Content data",
       [](CStringW& t) {
         CSendDataToContentMessage m;
         HRESULT r = m.Init(nullptr);
         m.GetXML(t);
         return r;
       },
       E_INVALIDARG},
  };
  // The text is declared inside the loop so that one row's output cannot leak into the next. The
  // call in the first check fills it, and the second check reads it, so their order matters.
  for (const auto& c : cases) {
    CStringW text;
    EXPECT_EQ(c.result, c.init(text)) << c.what;
    EXPECT_TRUE(text.IsEmpty()) << c.what;
  }
}

// With no description given, the code's decimal digits take its place, so 700 is both the error
// code and its text. The receiver is an empty string here, which Init accepts, whereas a null
// receiver is refused.
TEST(IPCMessages, ErrorWithoutDescriptionUsesTheCodesText) {
  CErrorMessage error;
  ASSERT_EQ(S_OK, error.Init(L"", IPCERROR_UNDELIVERED, nullptr, nullptr, nullptr, false));
  CStringW description;
  EXPECT_EQ(S_OK, error.GetDescription(description));
  EXPECT_EQ(L"700", std::wstring(description.GetString()));
  // Starts with a different code on purpose: a getter that returned S_OK without writing would
  // leave this value and fail the last check.
  IPCERROR code = IPCERROR_GAME_LAUNCH_FAILED;
  EXPECT_EQ(S_OK, error.GetErrorCode(&code));
  EXPECT_EQ(IPCERROR_UNDELIVERED, code);
}

// Init accepts a null guide but the message then lacks the parameter its validation demands. An
// empty guide string behaves differently: it writes an empty GuideId element, and the WireCases
// row built that way survives the round trip.
TEST(IPCMessages, RunningGameResponseWithoutGuideFailsValidationAtItsReceiver) {
  CRequestRunningGameIdResponse response;
  ASSERT_EQ(S_OK, response.Init(L"g", nullptr));
  EXPECT_EQ(E_INVALIDARG, response.Validate());
  // The factory validates what it parses and returns null on failure, so a receiver gets no
  // message at all from this text.
  EXPECT_EQ(nullptr, CIPCFactory::CreateMessageFromPayload(WireText(response).c_str()));
}

}  // namespace
}  // namespace qor
