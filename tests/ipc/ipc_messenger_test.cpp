// Sending, receiving and transactions of IIPCMessenger over a transport kept
// in memory (ipc_test_messenger.h). The socket transport between processes is
// tested in ipc_socket_messenger_test.cpp.
#include "ipc/ipc_messenger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc_test_messenger.h"
#include "ipc_test_support.h"

namespace qor {
namespace {

using test::RecordingHandler;
using test::TableMessenger;
using Reach = TableMessenger::Reach;

// The messenger's own channel name. It also serves as sender and as owner of the transactions it
// opens, which is how a response is recognised as belonging to this messenger.
constexpr const wchar_t* kOwn = L"QOR_Test_Own";
constexpr const wchar_t* kPeer = L"QOR_Test_Peer";

// Gives a marker text when the parameter is absent, so a comparison can tell a missing parameter
// from an empty one.
std::wstring Param(const CIPCMessage& message, const wchar_t* name) {
  CStringW value;
  if (FAILED(message.GetParam(name, value, 1))) return L"<missing>";
  return value.GetString();
}

// The getter's result is ignored. If it writes nothing, the caller sees a default transaction_id,
// which has an empty owner.
transaction_id TransactionOf(const CIPCMessage& message) {
  transaction_id id;
  message.GetTransactionId(&id);
  return id;
}

unsigned int IdOf(const CIPCMessage& message) {
  unsigned int id = 0;
  message.GetId(&id);
  return id;
}

// A configuration request addressed to `to` only.
CClientConfigItemRequestMessage RequestTo(const std::wstring& to, bool ensureRunning = false) {
  CClientConfigItemRequestMessage request;
  request.Init(L"Item");
  // Replaces the receiver that Init put in. Without this the request would still be addressed to
  // the client instead of the test's peer.
  request.SetReceivers({message_receiver(to, ensureRunning, 0)});
  return request;
}

// The test framework creates a new fixture for each test, so ids, transactions, timers and
// received messages start afresh. Inside one test they accumulate, which is why several tests
// clear the handler or compare counts before and after.
class MessengerTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running with a messenger that has no name or
  // handler.
  void SetUp() override { ASSERT_EQ(messenger.Init(kOwn, handler), S_OK); }

  // The message id the next message gets.
  unsigned int NextId() {
    // The probe uses up a number itself. If it gets id 5, this returns 6, and a second call
    // straight afterwards would return 7.
    CShutdownMessage probe;
    probe.Init();
    // This receiver is not in the reachable table and is not to be started, so Execute gives the
    // probe its id, sends nothing and still returns S_OK.
    probe.SetReceivers({message_receiver(L"QOR_Test_Nobody", false, 0)});
    EXPECT_EQ(messenger.Execute(&probe, false, nullptr, 0), S_OK);
    return IdOf(probe) + 1;
  }

  // Declared before the messenger and therefore destroyed after it, so the handler given to Init
  // outlives the messenger that uses it.
  RecordingHandler handler;
  TableMessenger messenger;
};

TEST_F(MessengerTest, RequestGoesToTheMonitorFirstAndOpensATransactionNumberedByItsId) {
  // Both channels are made reachable, so the order of sentTo shows the order in which Execute
  // addressed them.
  messenger.reachable = {{IPCID_Monitor, Reach::Deliver}, {kPeer, Reach::Deliver}};
  CClientConfigItemRequestMessage request = RequestTo(kPeer);
  transaction_id opened;
  ASSERT_EQ(messenger.Execute(&request, true, &opened, 2500), S_OK);

  EXPECT_EQ(messenger.sentTo, (std::vector<std::wstring>{IPCID_Monitor, kPeer}));
  std::vector<message_receiver> receivers;
  ASSERT_EQ(request.GetReceivers(receivers), S_OK);
  ASSERT_EQ(receivers.size(), 2u);
  EXPECT_EQ(receivers[0].id, IPCID_Monitor);
  // The monitor is put in front without the ensureRunning flag, so adding it to a request does not
  // ask for it to be started when it is absent.
  EXPECT_FALSE(receivers[0].ensureRunning);
  EXPECT_EQ(receivers[1].id, kPeer);
  std::wstring sender;
  request.GetSender(sender);
  EXPECT_EQ(sender, kOwn);
  unsigned int timeout = 0;
  request.GetTransactionTimeout(&timeout);
  EXPECT_EQ(timeout, 2500u);
  const unsigned int id = IdOf(request);
  // The message id doubles as the transaction number, with the messenger's own name as owner. The
  // timer is armed under the same number, which is how a firing finds its transaction.
  EXPECT_EQ(TransactionOf(request), transaction_id(kOwn, static_cast<int>(id)));
  EXPECT_EQ(opened, TransactionOf(request));
  EXPECT_EQ(messenger.armed, (std::map<unsigned int, unsigned int>{{id, 2500}}));

  // The text sent is the text the transaction keeps.
  const CIPCTransaction* transaction = messenger.FindTransaction(opened);
  ASSERT_NE(transaction, nullptr);
  EXPECT_EQ(transaction->GetMessageXml(), CStringW(messenger.sentTexts[1].c_str()).GetString());
  // Taken after Execute, the request's text equals the kept one. Receivers, sender, ids and
  // time-out must therefore all be set before the text is stored and sent.
  EXPECT_EQ(transaction->GetMessageXml(), test::WireText(request));
}

// A request needs exactly one receiver and a plain message at least one. The number is drawn
// before these checks, but the message is changed only after they pass.
TEST_F(MessengerTest, RefusedMessagesAreLeftUnchangedButUseANumber) {
  struct Case {
    const char* name;
    std::vector<message_receiver> receivers;
    bool isRequest;
    HRESULT expected;
  };
  const Case cases[] = {
      {"request to two receivers",
       {message_receiver(kPeer, false, 0), message_receiver(L"QOR_Other", false, 0)},
       true,
       E_FAIL},
      {"request without receivers", {}, true, E_INVALIDARG},
      {"message without receivers", {}, false, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CClientConfigItemRequestMessage message;
    message.Init(L"Item");
    message.SetReceivers(c.receivers);
    const std::wstring before = test::WireText(message);
    const unsigned int first = NextId();
    EXPECT_EQ(messenger.Execute(&message, c.isRequest, nullptr, 1000), c.expected);
    EXPECT_EQ(test::WireText(message), before);
    // Suppose the first probe got 5, so first is 6. The refused message uses up 6, the second
    // probe gets 7 and NextId returns 8, which is first + 2. Had the refusal used no number, the
    // result would be 7.
    EXPECT_EQ(NextId(), first + 2);
  }
  EXPECT_EQ(messenger.Execute(nullptr, false, nullptr, 0), E_INVALIDARG);
  EXPECT_TRUE(messenger.armed.empty());
}

// The quick flag cuts the armed timer from 60000 to 1000 ms, while the message still carries the
// 60000 the caller asked for.
TEST_F(MessengerTest, QuickFlagShortensTheTimerButNotTheEnvelope) {
  TableMessenger quick;
  quick.quick = true;
  quick.Init(kOwn, handler);
  CClientConfigItemRequestMessage request = RequestTo(kPeer);
  ASSERT_EQ(quick.Execute(&request, true, nullptr, 60000), S_OK);
  EXPECT_EQ(quick.armed[IdOf(request)], 1000u);
  unsigned int timeout = 0;
  request.GetTransactionTimeout(&timeout);
  EXPECT_EQ(timeout, 60000u);
}

// Passing false for isRequest is not enough to avoid a transaction. A message that carries a
// transaction id and is not marked as a response opens one under that id, here 7, rather than
// under its own message id. A timer is armed even with a time-out of 0.
TEST_F(MessengerTest, MessageWithTransactionThatIsNoResponseOpensOne) {
  CClientConfigItemRequestMessage message = RequestTo(kPeer);
  message.SetTransactionId(transaction_id(kOwn, 7));
  ASSERT_EQ(messenger.Execute(&message, false, nullptr, 0), S_OK);
  EXPECT_NE(messenger.FindTransaction(transaction_id(kOwn, 7)), nullptr);
  EXPECT_EQ(messenger.armed.count(7), 1u);
}

TEST_F(MessengerTest, ResponsesReachTheHandlerOnlyWhileTheirTransactionIsOpen) {
  CClientConfigItemRequestMessage request = RequestTo(kPeer);
  transaction_id open;
  // No channel is reachable, yet Execute succeeds and the transaction stays open. An absent
  // receiver that need not be started is not a delivery failure.
  ASSERT_EQ(messenger.Execute(&request, true, &open, 5000), S_OK);
  struct Case {
    const char* name;
    transaction_id id;
    bool reaches;
  };
  // The order of the rows matters. The foreign and unknown ids come first to show that they leave
  // the real transaction open. The matching row then closes it, so the identical response after it
  // is dropped.
  const Case cases[] = {
      {"empty owner: no lookup", transaction_id(), true},
      {"foreign owner", transaction_id(L"QOR_Else", open.number), false},
      {"unknown number", transaction_id(kOwn, open.number + 1), false},
      {"the open transaction", open, true},
      {"the same again, now closed", open, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CClientConfigItemResponseMessage response;
    response.Init(L"Item", L"Value");
    response.SetTransactionId(c.id);
    response.SetIsResponse(1);
    const size_t before = handler.received.size();
    messenger.DispatchIPCMessage(CStringW(test::WireText(response).c_str()));
    // Counts the growth, since the handler keeps the messages of earlier rows.
    EXPECT_EQ(handler.received.size(), before + (c.reaches ? 1 : 0));
  }
  EXPECT_EQ(messenger.FindTransaction(open), nullptr);
  // Closing a transaction must disarm its timer too. One left behind would fire for a number that
  // no longer has a transaction.
  EXPECT_TRUE(messenger.armed.empty());
}

TEST_F(MessengerTest, ReceivedTextsThatAreNoMessagesAreDropped) {
  // Each of these two texts lacks one element of the envelope: isResponse here, transactionId in
  // the next.
  const std::wstring noIsResponse =
      L"<message><context>Shutdown</context><transactionId/></message>";
  const std::wstring noTransaction =
      L"<message><context>Shutdown</context><isResponse>0</isResponse></message>";
  for (const std::wstring& text : {std::wstring(L"not xml"), noIsResponse, noTransaction}) {
    messenger.DispatchIPCMessage(CStringW(text.c_str()));
  }
  EXPECT_TRUE(handler.received.empty());
  const std::wstring complete =
      L"<message><context>Shutdown</context><transactionId/><isResponse>0</isResponse></message>";
  // The counterpart of the refused texts: with both elements present the same context is
  // delivered. An empty transactionId counts as present.
  messenger.DispatchIPCMessage(CStringW(complete.c_str()));
  EXPECT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_Shutdown});
}

TEST_F(MessengerTest, RunAndStopChangeTheRegistrationOnce) {
  TableMessenger bare;
  EXPECT_EQ(bare.Run(), E_FAIL);  // no handler
  EXPECT_EQ(bare.runs, 0);

  TableMessenger refused;
  refused.Init(kOwn, handler);
  // When the registration itself fails, Run passes the failure on and the messenger does not count
  // as running, so it can be tried again.
  refused.runResult = E_FAIL;
  EXPECT_EQ(refused.Run(), E_FAIL);
  EXPECT_FALSE(refused.IsRunning());

  // Stopping a messenger that is not running succeeds without touching the registration. Of the
  // three Stop calls in this test only the one that follows Run is counted.
  EXPECT_EQ(messenger.Stop(), S_OK);
  EXPECT_EQ(messenger.Run(), S_OK);
  EXPECT_EQ(messenger.Run(), S_OK);
  EXPECT_EQ(messenger.runs, 1);
  EXPECT_EQ(messenger.Stop(), S_OK);
  EXPECT_EQ(messenger.Stop(), S_OK);
  EXPECT_EQ(messenger.stops, 1);
}

TEST_F(MessengerTest, CompleteTransactionResults) {
  CClientConfigItemRequestMessage request = RequestTo(kPeer);
  transaction_id open;
  ASSERT_EQ(messenger.Execute(&request, true, &open, 5000), S_OK);
  // A foreign owner is a caller's error and gives E_INVALIDARG. An own but unknown or already
  // closed number gives S_FALSE, which SUCCEEDED treats as success, so callers who care must
  // compare the value.
  EXPECT_EQ(messenger.CompleteTransaction(transaction_id(L"QOR_Else", open.number)), E_INVALIDARG);
  EXPECT_EQ(messenger.CompleteTransaction(transaction_id(kOwn, open.number + 1)), S_FALSE);
  EXPECT_EQ(messenger.CancelTransaction(open), S_OK);
  EXPECT_EQ(messenger.CompleteTransaction(open), S_FALSE);
  EXPECT_TRUE(messenger.armed.empty());
  EXPECT_EQ(messenger.BeginTransaction(open, nullptr, 10), E_INVALIDARG);

  transaction_id fresh;
  EXPECT_EQ(messenger.GetNewTransactionId(nullptr), E_INVALIDARG);
  ASSERT_EQ(messenger.GetNewTransactionId(&fresh), S_OK);
  EXPECT_EQ(fresh.owner, kOwn);
  // Transaction ids come from the same counter as message ids. The fresh number directly follows
  // that of the request, so none of the refused calls in between used one up, including the one
  // with a null pointer.
  EXPECT_EQ(fresh.number, open.number + 1);
}

TEST_F(MessengerTest, TimeoutReachesTheHandlerAndALateAnswerIsDropped) {
  // The time-out message travels through the messenger's own channel, so that channel has to be
  // reachable for this path.
  messenger.reachable = {{kOwn, Reach::Deliver}};
  CClientConfigItemRequestMessage request = RequestTo(L"QOR_Test_Absent");
  transaction_id open;
  ASSERT_EQ(messenger.Execute(&request, true, &open, 750), S_OK);
  EXPECT_TRUE(handler.received.empty());
  // Copied before the timer fires, because the transaction is closed by then and the pointer from
  // FindTransaction must not be used any more.
  const std::wstring sentText = messenger.FindTransaction(open)->GetMessageXml();

  EXPECT_EQ(messenger.OnTransactionTimeout(static_cast<unsigned int>(open.number)), S_OK);
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_TransactionTimeout});
  const CIPCMessage& timeout = *handler.received[0];
  std::wstring idText;
  open.GetString(idText);
  EXPECT_EQ(Param(timeout, L"TransactionId"), idText);
  EXPECT_EQ(Param(timeout, L"OrigMessagePayload"), sentText);
  EXPECT_EQ(Param(timeout, L"TimeoutMs"), L"750");
  EXPECT_EQ(Param(timeout, L"ErrorCode"), L"703");
  // The time-out carries the transaction id in its envelope as well as in its parameters. The
  // envelope is what ties it to the open transaction, which its arrival closes.
  EXPECT_EQ(TransactionOf(timeout), open);
  EXPECT_EQ(messenger.FindTransaction(open), nullptr);

  // The answer that comes after the time-out, and a second firing, do nothing.
  CClientConfigItemResponseMessage late;
  late.Init(L"Item", L"late");
  // Gives the late answer the request's transaction, so it is dropped because that transaction is
  // closed and not because it carries a wrong id.
  CIPCFactory::FormatResponse(&late, &request);
  messenger.DispatchIPCMessage(CStringW(test::WireText(late).c_str()));
  EXPECT_EQ(messenger.OnTransactionTimeout(static_cast<unsigned int>(open.number)), E_FAIL);
  EXPECT_EQ(handler.received.size(), 1u);
}

TEST_F(MessengerTest, FailedDeliveryAnswersWithError700) {
  struct Case {
    const char* name;
    Reach peer;           // how the peer is reached, when it is listed
    bool listed;          // it has a handle
    HRESULT startResult;  // for an unlisted peer marked ensureRunning
  };
  // Two ways to fail: a peer that has a handle but whose send fails, and a peer without a handle
  // whose start fails. Both must end in the same Error reply.
  const Case cases[] = {
      {"the send fails", Reach::Fail, true, S_OK},
      {"the start fails", Reach::Deliver, false, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler is shared by both rows, and the checks below expect exactly one message at index
    // 0.
    handler.received.clear();
    messenger.reachable = {{kOwn, Reach::Deliver}};
    // An unlisted peer stays out of the table altogether, which sends Execute down the path that
    // tries to start it.
    if (c.listed) messenger.reachable[kPeer] = c.peer;
    messenger.startResult = c.startResult;
    CClientConfigItemRequestMessage request = RequestTo(kPeer, true);
    transaction_id open;
    EXPECT_EQ(messenger.Execute(&request, true, &open, 5000), E_FAIL);
    ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_Error});
    const CIPCMessage& error = *handler.received[0];
    EXPECT_EQ(Param(error, L"ErrorCode"), L"700");
    // Data lists the receivers that failed, each followed by a comma, hence the trailing one even
    // for a single name. Data2 names the context of the message that was not delivered.
    EXPECT_EQ(Param(error, L"Data"), std::wstring(kPeer) + L",");
    EXPECT_EQ(Param(error, L"Data2"), c_IPC_ClientConfigItemRequest);
    EXPECT_EQ(TransactionOf(error), open);
    // The Error reply carries the request's transaction and comes in through the messenger's own
    // channel, so it closes the transaction as an ordinary answer would.
    EXPECT_EQ(messenger.FindTransaction(open), nullptr);
  }
}

TEST_F(MessengerTest, StartedReceiverGetsTheMessage) {
  messenger.startResult = S_OK;
  // Makes a successful start also register the receiver, so Execute can find it afterwards and
  // send the message.
  messenger.startRegisters = true;
  CClientConfigItemRequestMessage request = RequestTo(IPCID_Client, true);
  EXPECT_EQ(messenger.Execute(&request, true, nullptr, 5000), S_OK);
  EXPECT_EQ(messenger.started, std::vector<std::wstring>{IPCID_Client});
  EXPECT_EQ(messenger.sentTo, std::vector<std::wstring>{IPCID_Client});

  // A start that succeeds without making the receiver reachable sends nothing.
  TableMessenger quiet;
  quiet.Init(kOwn, handler);
  quiet.startResult = S_OK;
  CClientConfigItemRequestMessage second = RequestTo(IPCID_Client, true);
  // Success of the start is all that counts for the result: Execute returns S_OK although nothing
  // was sent.
  EXPECT_EQ(quiet.Execute(&second, true, nullptr, 5000), S_OK);
  EXPECT_TRUE(quiet.sentTo.empty());
}

TEST_F(MessengerTest, ErrorReplyThatFailsIsNotAnsweredAgainAndTheTimeoutIsHandedOver) {
  // Nothing gets through, not even to the messenger's own channel.
  messenger.reachable = {{kPeer, Reach::Fail}, {kOwn, Reach::Fail}};
  CClientConfigItemRequestMessage request = RequestTo(kPeer);
  transaction_id open;
  // The result tells the caller about the failure even though the handler hears nothing of it.
  EXPECT_EQ(messenger.Execute(&request, true, &open, 5000), E_FAIL);
  // The request, then one Error reply to itself; no reply about that reply.
  EXPECT_EQ(messenger.sentTo, (std::vector<std::wstring>{kPeer, kOwn}));
  EXPECT_TRUE(handler.received.empty());
  // The Error reply that would have closed the transaction never arrived, so it stays open and
  // only its timer can end it.
  ASSERT_NE(messenger.FindTransaction(open), nullptr);

  // The time-out cannot come back through the channel either (nor the Error
  // reply about it): the handler gets it directly and the transaction closes.
  messenger.OnTransactionTimeout(static_cast<unsigned int>(open.number));
  EXPECT_EQ(messenger.sentTo, (std::vector<std::wstring>{kPeer, kOwn, kOwn, kOwn}));
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_TransactionTimeout});
  EXPECT_EQ(TransactionOf(*handler.received[0]), open);
  EXPECT_EQ(messenger.FindTransaction(open), nullptr);
  EXPECT_TRUE(messenger.armed.empty());
}

// Here the messenger's own channel has no handle at all, unlike the test before, where it has one
// but the send fails. Both must end with the handler getting the time-out directly, or the
// transaction would stay open for good.
TEST_F(MessengerTest, TimeoutOfAMessengerThatIsNotRegisteredIsHandedOver) {
  CClientConfigItemRequestMessage request = RequestTo(L"QOR_Test_Absent");
  transaction_id open;
  ASSERT_EQ(messenger.Execute(&request, true, &open, 100), S_OK);
  messenger.OnTransactionTimeout(static_cast<unsigned int>(open.number));
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_TransactionTimeout});
  EXPECT_EQ(messenger.FindTransaction(open), nullptr);
}

TEST_F(MessengerTest, SendingToItsOwnChannelDispatchesInsideTheSend) {
  messenger.reachable = {{kOwn, Reach::Deliver}};
  bool inExecute = false;
  std::vector<bool> receivedInsideExecute;
  // Captures locals of this test by reference, so it may run only while the test body does.
  handler.onMessage = [&](CIPCMessage& message) {
    receivedInsideExecute.push_back(inExecute);
    CStringW context;
    message.GetContext(context);
    // Only the request is answered. The answer comes back to this same handler, and answering it
    // too would go on without end.
    if (context == c_IPC_ClientConfigItemRequest) {
      CClientConfigItemResponseMessage answer;
      answer.Init(L"Item", L"Answer");
      // Nested inside the dispatch of the request: the response is sent, dispatched and handled
      // before ExecuteResponse returns, and that in turn before the outer Execute does. The
      // messenger must therefore tolerate being re-entered from its handler.
      EXPECT_EQ(messenger.ExecuteResponse(&answer, &message), S_OK);
    }
  };
  CClientConfigItemRequestMessage request = RequestTo(kOwn);
  transaction_id open;
  inExecute = true;
  EXPECT_EQ(messenger.Execute(&request, true, &open, 5000), S_OK);
  inExecute = false;
  // The request is listed first although its handling encloses that of the response, so the
  // handler records a message before it calls onMessage.
  EXPECT_EQ(handler.Contexts(), (std::vector<std::wstring>{c_IPC_ClientConfigItemRequest,
                                                           c_IPC_ClientConfigItemResponse}));
  EXPECT_EQ(receivedInsideExecute, (std::vector<bool>{true, true}));
  EXPECT_EQ(Param(*handler.received[1], L"Value"), L"Answer");
  // The transaction was opened, answered and closed within one Execute call. The id handed back
  // can thus already be closed when the caller first sees it.
  EXPECT_EQ(messenger.FindTransaction(open), nullptr);
}

TEST_F(MessengerTest, ExecuteResponseNeedsBothMessages) {
  CClientConfigItemResponseMessage response;
  response.Init(L"Item", L"Value");
  EXPECT_EQ(messenger.ExecuteResponse(nullptr, &response), E_INVALIDARG);
  EXPECT_EQ(messenger.ExecuteResponse(&response, nullptr), E_INVALIDARG);
}

TEST_F(MessengerTest, QueuedTextsAreDispatchedInOrder) {
  for (const wchar_t* context : {c_IPC_Shutdown, c_IPC_PopulateDB}) {
    CIPCMessage message;
    message.Init();
    message.SetContext(context);
    // Only queues the text. Nothing reaches the handler until FlushIncomingQueue runs, as the
    // check after the loop shows.
    messenger.OnMessageReceived(CStringW(test::WireText(message).c_str()));
  }
  EXPECT_TRUE(handler.received.empty());
  messenger.FlushIncomingQueue();
  EXPECT_EQ(handler.Contexts(), (std::vector<std::wstring>{c_IPC_Shutdown, c_IPC_PopulateDB}));
  // A second flush finds the queue empty, so the count stays at 2 and no text is dispatched twice.
  messenger.FlushIncomingQueue();
  EXPECT_EQ(handler.received.size(), 2u);
}

TEST(IPCIDInfo, FindsThePeerTableRowIgnoringCase) {
  // Fatal, because the next lines read index 5, the last valid row of a table of six.
  ASSERT_EQ(c_LenIPCInfo, 6);
  EXPECT_STREQ(c_IPCInfo[5].id, IPCID_Installer);
  EXPECT_STREQ(c_IPCInfo[5].name, L"Game Installer");
  std::wstring upper = IPCID_Monitor;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(static_cast<wint_t>(c)));
  const IPCIDInfo* monitor = GetIPCIDInfo(upper.c_str());
  ASSERT_NE(monitor, nullptr);
  EXPECT_STREQ(monitor->name, L"Monitor");
  // A valid receiver id need not have a row: DriveSearch is addressed by messages but is not in
  // the peer table, so callers must expect null for it.
  EXPECT_EQ(GetIPCIDInfo(IPCID_DriveSearch), nullptr);
  // The lookup wants the full id. Neither a short name nor a null pointer finds a row, and both
  // give null.
  EXPECT_EQ(GetIPCIDInfo(L"Client"), nullptr);
  EXPECT_EQ(GetIPCIDInfo(nullptr), nullptr);
}

}  // namespace
}  // namespace qor
