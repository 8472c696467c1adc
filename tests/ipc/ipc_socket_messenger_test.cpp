// The socket messenger between real processes: this test process and the peer
// program (ipc_peer.cpp), over the channels of platform/ipc_channel.h.
#include "ipc/ipc_socket_messenger.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ipc/ipc_factory.h"
#include "ipc/ipc_messages.h"
#include "ipc/ipc_messenger_test_hooks.h"
#include "ipc_peer_process.h"
#include "ipc_test_messenger.h"
#include "ipc_test_support.h"
#include "platform/ipc_channel.h"
#include "platform/main_loop.h"
#include "support/singleton_test_access.h"
#include "support/system_log_capture.h"
#include "support/test_home.h"

namespace qor {
namespace {

using namespace std::chrono_literals;
using test::PeerProcess;
using test::RecordingHandler;

// The same channel name in both forms the tests need: wide for the messenger calls, narrow for the
// platform functions and the peer's command line. The two must stay equal, since tests register
// under one and look up or address the other.
constexpr const wchar_t* kSocketOwn = L"QOR_Test_Harness";
constexpr const char* kOwnName = "QOR_Test_Harness";
// Passed to the peer as its own channel. The tests widen it character by character to address the
// peer, which works because the name is plain ASCII.
const std::string kPeerName = "QOR_DRM_71f48295-5ff7-4894-b2c3-92f72b83a864";  // IPCID_DRM

// Gives the text "<missing>" instead of failing, so that a comparison tells an absent parameter
// from an empty one and shows which it was.
std::wstring SocketParam(const CIPCMessage& message, const wchar_t* name) {
  CStringW value;
  if (FAILED(message.GetParam(name, value, 1))) return L"<missing>";
  return value.GetString();
}

// With ensureRunning left false, an absent receiver is not started and Execute still succeeds,
// leaving the request to its time-out. With true, a client that can't be started makes Execute
// fail.
CClientConfigItemRequestMessage SocketRequestTo(const wchar_t* to, const wchar_t* item,
                                                bool ensureRunning = false) {
  CClientConfigItemRequestMessage request;
  request.Init(item);
  request.SetReceivers({message_receiver(to, ensureRunning, 0)});
  return request;
}

// Gives each test a running messenger on this process's channel, whose messages end up in
// handler.received. The peer process isn't started here: only tests that need one call StartPeer.
class SocketMessengerTest : public ::testing::Test {
 protected:
  // The timer manager comes up before the messenger is created, and TearDown shuts it down after
  // the messenger is gone, so that a messenger never exists without it.
  void SetUp() override {
    ASSERT_EQ(timers.Init(), 1);
    // Requests from the peer are answered at once.
    handler.onMessage = [this](CIPCMessage& message) {
      CStringW context;
      message.GetContext(context);
      // Other contexts are only recorded. The peer's responses come through this same handler and
      // need no answer.
      if (context != c_IPC_ClientConfigItemRequest) return;
      CClientConfigItemResponseMessage answer;
      // The Item is fixed whatever was asked. That suffices for the peer, which reads only the
      // Value of a response.
      answer.Init(L"question from peer", L"test answer");
      messenger->ExecuteResponse(&answer, &message);
    };
    messenger = CIPCFactory::CreateMessenger(kSocketOwn, &handler);
    ASSERT_NE(messenger, nullptr);
    ASSERT_EQ(messenger->Run(), S_OK);
  }

  // Runs even after a failed assertion, so a reply limit or start command set by one test can't
  // leak into the next.
  void TearDown() override {
    testing::SetIPCReplyLimitForTesting(0);
    testing::SetClientStartCommandForTesting({});
    // The messenger is still null when SetUp failed before creating it.
    if (messenger) messenger->Stop();
    messenger.reset();
    timers.Shutdown();
  }

  // The peer writes "ready" only after its messenger runs, so its channel is registered by the
  // time this returns and a test can send at once.
  void StartPeer() { ASSERT_EQ(peer.Start({"serve", kPeerName}), "ready"); }

  // Runs the main loop instead of sleeping, because messages and time-outs are delivered on this
  // thread. It stops as soon as `count` messages have been recorded in all, counting those from
  // earlier steps unless the test cleared them, and returns false after ten seconds.
  bool WaitForMessages(size_t count) {
    return platform::RunMainLoopUntil([&] { return handler.received.size() >= count; }, 10s);
  }

  // Members are destroyed in reverse order, so this order matters: the handler outlives the
  // messenger that was given its address, and the reset outlives the timer manager.
  qor::testing::ScopedSingletonReset<CTimedCallbackManager> reset;
  CTimedCallbackManager timers;
  RecordingHandler handler;
  std::unique_ptr<IIPCMessenger> messenger;
  // Its destructor kills and reaps a peer that is still running, so tests needn't shut it down
  // themselves.
  PeerProcess peer;
};

TEST_F(SocketMessengerTest, RoundTripsBothWaysIncludingNestedCalls) {
  StartPeer();
  const std::wstring peerId(kPeerName.begin(), kPeerName.end());
  CClientConfigItemRequestMessage echo = SocketRequestTo(peerId.c_str(), L"echo");
  transaction_id open;
  // The peer answers inside the call, so the answer is here when Execute returns.
  ASSERT_EQ(messenger->Execute(&echo, true, &open, 5000), S_OK);
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_ClientConfigItemResponse});
  EXPECT_EQ(SocketParam(*handler.received[0], L"Value"), L"echo from peer");
  // The response has closed the transaction, so its id no longer finds anything.
  EXPECT_EQ(messenger->FindTransaction(open), nullptr);

  // The peer asks this process back while this process waits for it, and
  // hears the answer before it answers.
  handler.received.clear();
  // Traced through: the peer gets Item "nested", asks this process "question from peer", the
  // fixture's handler answers "test answer", and the peer wraps that as "peer heard: test answer".
  // This needs Execute to keep serving incoming calls while it waits; otherwise each process would
  // wait for the other.
  CClientConfigItemRequestMessage nested = SocketRequestTo(peerId.c_str(), L"nested");
  ASSERT_EQ(messenger->Execute(&nested, true, &open, 5000), S_OK);
  ASSERT_EQ(handler.Contexts(), (std::vector<std::wstring>{c_IPC_ClientConfigItemRequest,
                                                           c_IPC_ClientConfigItemResponse}));
  std::wstring sender;
  handler.received[0]->GetSender(sender);
  EXPECT_EQ(sender, peerId);
  EXPECT_EQ(SocketParam(*handler.received[1], L"Value"), L"peer heard: test answer");
  EXPECT_EQ(messenger->FindTransaction(open), nullptr);
}

TEST_F(SocketMessengerTest, SendingToItsOwnChannelDispatchesInsideTheSend) {
  // Replaces the fixture's handler so that the result of ExecuteResponse is checked too.
  handler.onMessage = [this](CIPCMessage& message) {
    CStringW context;
    message.GetContext(context);
    if (context != c_IPC_ClientConfigItemRequest) return;
    CClientConfigItemResponseMessage answer;
    answer.Init(L"Item", L"own answer");
    EXPECT_EQ(messenger->ExecuteResponse(&answer, &message), S_OK);
  };
  CClientConfigItemRequestMessage request = SocketRequestTo(kSocketOwn, L"Item");
  transaction_id open;
  ASSERT_EQ(messenger->Execute(&request, true, &open, 5000), S_OK);
  // No main loop runs between Execute and this check, so both messages were dispatched inside the
  // call. The request comes first because it is recorded before onMessage sends the response.
  EXPECT_EQ(handler.Contexts(), (std::vector<std::wstring>{c_IPC_ClientConfigItemRequest,
                                                           c_IPC_ClientConfigItemResponse}));
  EXPECT_EQ(messenger->FindTransaction(open), nullptr);
}

TEST_F(SocketMessengerTest, SecondRegistrationIsRefusedUntilTheFirstStops) {
  RecordingHandler other;
  // Creating a messenger doesn't claim its name; Run does. That is why the second one can exist
  // here and be started later.
  std::unique_ptr<IIPCMessenger> second = CIPCFactory::CreateMessenger(kSocketOwn, &other);
  EXPECT_EQ(second->Run(), E_FAIL);
  PeerProcess rival;
  EXPECT_EQ(rival.Start({"serve", kOwnName}), "refused");
  // Status 3 is what the peer returns when its messenger can't start. Waiting also reaps it, so
  // the same object can start another peer below.
  EXPECT_EQ(rival.WaitForExit(), 3);

  messenger->Stop();
  EXPECT_FALSE(platform::IsIpcChannelRegistered(kOwnName));
  EXPECT_EQ(second->Run(), S_OK);
  second->Stop();
  // Another process may take the name now.
  EXPECT_EQ(rival.Start({"serve", kOwnName}), "ready");
  // The name now belongs to the rival, so a message to this process's own channel name reaches the
  // rival instead. It also shows that a stopped messenger can still send. The rival leaves its
  // main loop on Shutdown and exits with 0.
  CShutdownMessage shutdown;
  shutdown.Init();
  shutdown.SetReceivers({message_receiver(kSocketOwn, false, 0)});
  EXPECT_EQ(messenger->Execute(&shutdown, false, nullptr, 0), S_OK);
  EXPECT_EQ(rival.WaitForExit(), 0);
  // The same messenger can run again after Stop once the name is free.
  EXPECT_EQ(messenger->Run(), S_OK);
}

TEST_F(SocketMessengerTest, SocketLeftByACrashedProcessIsTakenOver) {
  StartPeer();
  // SIGKILL leaves the peer no chance to clean up, so its socket file stays behind. WaitForExit
  // reports 128 + 9 = 137 for it.
  peer.Signal(SIGKILL);
  EXPECT_EQ(peer.WaitForExit(), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(platform::IpcChannelPath(kPeerName)));
  const std::wstring peerId(kPeerName.begin(), kPeerName.end());
  // The file alone doesn't make a receiver available; a process has to be listening on it.
  EXPECT_FALSE(messenger->IsReceiverAvailable(peerId.c_str()));

  RecordingHandler other;
  std::unique_ptr<IIPCMessenger> successor = CIPCFactory::CreateMessenger(peerId.c_str(), &other);
  ASSERT_EQ(successor->Run(), S_OK);
  EXPECT_TRUE(messenger->IsReceiverAvailable(peerId.c_str()));
  successor->Stop();
  // An orderly Stop removes the socket file, unlike the kill above.
  EXPECT_FALSE(std::filesystem::exists(platform::IpcChannelPath(kPeerName)));
}

TEST_F(SocketMessengerTest, NamesNobodyRegisteredHaveNoHandle) {
  test::SystemLogCapture log;
  // The first name is well formed but unregistered; the others aren't valid channel names at all.
  // The second would lead out of the socket folder to a name that resembles a registered one.
  for (const wchar_t* name : {L"QOR_Test_Nobody", L"../QOR_Test_Harness", L"", L".hidden"}) {
    EXPECT_EQ(messenger->GetReceiverHandleByName(name), nullptr);
  }
  // Shows that the lookup does find a registered name, so the null results above mean something.
  EXPECT_NE(messenger->GetReceiverHandleByName(kSocketOwn), nullptr);
  EXPECT_FALSE(log.Contains("SendIPCMessage caught exception"));
}

TEST(IpcChannelNames, OnlyPlainFileNamesAreChannelNames) {
  for (const char* good : {"QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430", "a.b", "x"}) {
    EXPECT_TRUE(platform::IsValidIpcChannelName(good)) << good;
  }
  // Separators and leading dots could lead to a path outside the socket folder or to a hidden
  // file; a space and a backslash are refused as well.
  for (const char* bad : {"", ".", "..", "../x", "a/b", ".x", "a b", "a\\b"}) {
    EXPECT_FALSE(platform::IsValidIpcChannelName(bad)) << bad;
  }
  // Checks that 101 characters are too many, but not where the limit lies exactly.
  EXPECT_FALSE(platform::IsValidIpcChannelName(std::string(101, 'a')));
}

TEST_F(SocketMessengerTest, PeerBusyPastTheReplyLimitIsAFailedDelivery) {
  StartPeer();
  // The peer sleeps for 1500 ms on the thread that would reply, so the 200 ms limit passes first.
  // Both lie well below the request's own 5000 ms time-out, so the failure can only come from the
  // reply limit.
  testing::SetIPCReplyLimitForTesting(200);
  test::SystemLogCapture log;
  const std::wstring peerId(kPeerName.begin(), kPeerName.end());
  CClientConfigItemRequestMessage request = SocketRequestTo(peerId.c_str(), L"busy:1500");
  transaction_id open;
  EXPECT_EQ(messenger->Execute(&request, true, &open, 5000), E_FAIL);
  EXPECT_TRUE(log.Contains("SendIPCMessage caught exception: no reply within the reply limit"));
  // The Error reply went through this messenger's own channel.
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_Error});
  EXPECT_EQ(SocketParam(*handler.received[0], L"ErrorCode"), L"700");
  // Data lists the receivers that failed, each followed by a comma; here there is one.
  EXPECT_EQ(SocketParam(*handler.received[0], L"Data"), peerId + L",");
  EXPECT_EQ(SocketParam(*handler.received[0], L"Data2"), c_IPC_ClientConfigItemRequest);
  EXPECT_EQ(messenger->FindTransaction(open), nullptr);
}

TEST_F(SocketMessengerTest, RequestToAnAbsentReceiverTimesOutAndLateAnswersAreDropped) {
  CClientConfigItemRequestMessage absent = SocketRequestTo(IPCID_Installer, L"Item");
  transaction_id open;
  // Nobody serves this channel, yet Execute succeeds: the request stays open until its 100 ms
  // time-out, which is reported as a message of its own.
  ASSERT_EQ(messenger->Execute(&absent, true, &open, 100), S_OK);
  ASSERT_TRUE(WaitForMessages(1));
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_TransactionTimeout});
  std::wstring idText;
  open.GetString(idText);
  EXPECT_EQ(SocketParam(*handler.received[0], L"TransactionId"), idText);
  EXPECT_EQ(SocketParam(*handler.received[0], L"TimeoutMs"), L"100");
  // The time-out message carries the original request in its wire form, so the handler can tell
  // what went unanswered.
  EXPECT_EQ(SocketParam(*handler.received[0], L"OrigMessagePayload"), test::WireText(absent));
  EXPECT_EQ(messenger->FindTransaction(open), nullptr);

  // The peer answers after the time-out; then it says it has answered.
  StartPeer();
  const std::wstring peerId(kPeerName.begin(), kPeerName.end());
  // The time-out comes at about 100 ms and the peer's answer at about 400 ms, followed by its
  // note. A dropped answer leaves nothing to wait for, so the note marks the moment when it must
  // already have arrived.
  CClientConfigItemRequestMessage slow = SocketRequestTo(peerId.c_str(), L"late:400");
  ASSERT_EQ(messenger->Execute(&slow, true, &open, 100), S_OK);
  ASSERT_TRUE(WaitForMessages(3));
  // One time-out for the absent receiver, one for the slow peer, then the note. A late answer let
  // through would appear before the note.
  EXPECT_EQ(handler.Contexts(),
            (std::vector<std::wstring>{c_IPC_TransactionTimeout, c_IPC_TransactionTimeout,
                                       c_IPC_SendDataToContent}));
  EXPECT_EQ(SocketParam(*handler.received[2], L"Data"), L"late answer sent");
}

TEST_F(SocketMessengerTest, DeletingAMessengerWithOpenRequestsDisarmsTheirTimers) {
  RecordingHandler other;
  std::unique_ptr<IIPCMessenger> shortLived =
      CIPCFactory::CreateMessenger(L"QOR_Test_Brief", &other);
  CClientConfigItemRequestMessage request = SocketRequestTo(IPCID_Installer, L"Item");
  // The 1 ms time-out is due almost at once, but it can't be delivered before the main loop runs,
  // and the messenger is deleted before that. This messenger never ran, which sending doesn't
  // require.
  ASSERT_EQ(shortLived->Execute(&request, true, nullptr, 1), S_OK);
  shortLived.reset();
  // A timer left armed would fire into the deleted messenger here.
  platform::RunMainLoopFor(50ms);
  EXPECT_TRUE(other.received.empty());
}

// The client is started when a message marked ensureRunning must reach it.
TEST_F(SocketMessengerTest, ClientIsStartedAndThenGetsTheMessage) {
  // The peer program plays the client by serving the client's channel name. Any program used here
  // has to register that name, or the message can't reach it.
  testing::SetClientStartCommandForTesting({test::BesideTestProgram("ipc_peer").string(), "serve",
                                            "QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430"});
  CClientConfigItemRequestMessage request = SocketRequestTo(IPCID_Client, L"echo", true);
  ASSERT_EQ(messenger->Execute(&request, true, nullptr, 5000), S_OK);
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_ClientConfigItemResponse});
  EXPECT_EQ(SocketParam(*handler.received[0], L"Value"), L"echo from peer");

  CShutdownMessage shutdown;
  shutdown.Init();
  shutdown.SetReceivers({message_receiver(IPCID_Client, false, 0)});
  EXPECT_EQ(messenger->Execute(&shutdown, false, nullptr, 0), S_OK);
  // No PeerProcess holds this process, so there is no exit status to wait for. The disappearance
  // of its socket file shows that it has stopped serving.
  EXPECT_TRUE(platform::RunMainLoopUntil(
      [] {
        return !std::filesystem::exists(
            platform::IpcChannelPath("QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430"));
      },
      10s));
}

TEST_F(SocketMessengerTest, OnlyTheClientIsStarted) {
  // A start would fail with this program; no start leaves the message unsent.
  testing::SetClientStartCommandForTesting({"/nonexistent/quaxel"});
  // Cast down to call EnsureRunning directly, apart from any message.
  auto& socketMessenger = static_cast<CIPCMessenger&>(*messenger);
  void* handle = nullptr;
  // Success with a null handle means that no start was tried: the program set above doesn't exist,
  // so a try would have given E_FAIL, as it does for the client below.
  EXPECT_EQ(socketMessenger.EnsureRunning(IPCID_Installer, handle, 0), S_OK);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(socketMessenger.EnsureRunning(IPCID_Client, handle, 0), E_FAIL);

  CClientConfigItemRequestMessage request = SocketRequestTo(IPCID_Client, L"Item", true);
  // A client that can't be started counts as a failed delivery, unlike an absent receiver that was
  // not to be started, for which Execute returns S_OK.
  EXPECT_EQ(messenger->Execute(&request, true, nullptr, 5000), E_FAIL);
  ASSERT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_Error});
  EXPECT_EQ(SocketParam(*handler.received[0], L"Data"), std::wstring(IPCID_Client) + L",");
}

// Raw calls on the peer's channel, as a hostile or broken client makes them.
class RawClient {
 public:
  // Connects at once and leaves the outcome in `connected`, which tests assert before using the
  // client. The receive time-out of ten seconds keeps a silent server from hanging the test.
  explicit RawClient(const std::string& name) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = platform::IpcChannelPath(name).string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    timeval limit{10, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~RawClient() { ::close(m_fd); }

  // Sends only the frame's length, as four bytes with the highest first: 258 goes out as 0, 0, 1,
  // 2. Keeping it apart from the body lets a test announce a length and send something else, or
  // nothing.
  bool SendLength(std::uint32_t length) {
    const unsigned char header[4] = {
        static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    return Send(std::string(reinterpret_cast<const char*>(header), 4));
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the server into a false return; without it SIGPIPE would end the test program.
      const ssize_t count = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return false;
      sent += static_cast<size_t>(count);
    }
    return true;
  }
  // True when the other end closes the connection with nothing to read,
  // false when bytes arrive or the wait's deadline (10 s) passes first.
  bool WaitForClose() {
    char byte = 0;
    ssize_t count = -1;
    do {
      count = ::recv(m_fd, &byte, 1, 0);
    } while (count < 0 && errno == EINTR);
    // A reset counts as a close, since the server may close while bytes sent to it are still
    // unread. A wait that ran out leaves another errno and gives false.
    return count == 0 || (count < 0 && errno == ECONNRESET);
  }
  // The four answer bytes, or how many arrived before the connection closed.
  ssize_t ReadAnswer(std::int32_t* result) {
    unsigned char answer[4] = {};
    // The answer may come in pieces, so reading goes on until four bytes are there. *result is
    // written only then and keeps its old value otherwise.
    size_t got = 0;
    while (got < 4) {
      const ssize_t count = ::recv(m_fd, answer + got, 4 - got, 0);
      if (count <= 0) return static_cast<ssize_t>(got);
      got += static_cast<size_t>(count);
    }
    *result = static_cast<std::int32_t>((answer[0] << 24) | (answer[1] << 16) | (answer[2] << 8) |
                                        answer[3]);
    return 4;
  }

  bool connected = false;

 private:
  int m_fd;
};

TEST_F(SocketMessengerTest, FramesOverOneMebibyteAreRefusedAndSlowClientsBlockNothing) {
  StartPeer();
  RawClient stalled(kPeerName);  // sends half a length and then nothing
  ASSERT_TRUE(stalled.connected);
  // Two of the four length bytes, so the peer can't yet know how long the frame is. The client
  // stays connected until the test ends.
  ASSERT_TRUE(stalled.Send(std::string(2, '\0')));

  RawClient tooLarge(kPeerName);
  ASSERT_TRUE(tooLarge.connected);
  // No body follows, so the peer has to refuse on the length alone.
  ASSERT_TRUE(tooLarge.SendLength(platform::kIpcMaxFrameBytes + 1));
  std::int32_t result = -1;
  EXPECT_EQ(tooLarge.ReadAnswer(&result), 0);  // closed unanswered

  RawClient largest(kPeerName);
  ASSERT_TRUE(largest.connected);
  // Exactly the limit must still be accepted; with the case above this pins the boundary to the
  // byte.
  ASSERT_TRUE(largest.SendLength(platform::kIpcMaxFrameBytes));
  ASSERT_TRUE(largest.Send(std::string(platform::kIpcMaxFrameBytes, 'x')));
  EXPECT_EQ(largest.ReadAnswer(&result), 4);  // taken (and dropped: it is no message)
  EXPECT_EQ(result, 0);

  // The sender refuses a message over the limit before connecting.
  const platform::IpcCallResult call =
      platform::CallIpcChannel(kPeerName, std::string(platform::kIpcMaxFrameBytes + 1, 'x'));
  EXPECT_FALSE(call.answered);

  // With the stalled client still connected, the peer answers as usual.
  const std::wstring peerId(kPeerName.begin(), kPeerName.end());
  CClientConfigItemRequestMessage echo = SocketRequestTo(peerId.c_str(), L"echo");
  ASSERT_EQ(messenger->Execute(&echo, true, nullptr, 5000), S_OK);
  EXPECT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_ClientConfigItemResponse});
}

// Idle connections of some process take every slot: the oldest makes room
// for each newcomer, and a silent one is closed after about a second.
TEST_F(SocketMessengerTest, IdleConnectionsNeverShutCallersOut) {
  StartPeer();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    // Held by pointer because the destructor closes the socket: growing the vector moves the
    // pointers and leaves the connections open.
    idle.push_back(std::make_unique<RawClient>(kPeerName));
    ASSERT_TRUE(idle.back()->connected);
  }
  const std::wstring peerId(kPeerName.begin(), kPeerName.end());
  CClientConfigItemRequestMessage echo = SocketRequestTo(peerId.c_str(), L"echo");
  // The new call has to get through while this side still holds all hundred connections open.
  ASSERT_EQ(messenger->Execute(&echo, true, nullptr, 5000), S_OK);
  EXPECT_EQ(handler.Contexts(), std::vector<std::wstring>{c_IPC_ClientConfigItemResponse});

  RawClient silent(kPeerName);
  ASSERT_TRUE(silent.connected);
  // Closed unanswered: the wait's deadline is ten times the peer's.
  EXPECT_TRUE(silent.WaitForClose());
}

// The peer sends a file's text as it stands: a message arrives as the one
// written; a text that is no message is taken by the channel but reaches no
// handler; a text over the frame limit is refused before it is sent.
TEST_F(SocketMessengerTest, TheTextOfAFileArrivesAsItStands) {
  const std::filesystem::path folder = test::TestHome() / "peer-files";
  std::filesystem::create_directories(folder);
  CSendDataToContentMessage note;
  ASSERT_EQ(note.Init(L"from a file"), S_OK);
  CStringW xml;
  // The message is never sent from here. Only its text is taken, for the peer to send as raw
  // bytes.
  ASSERT_EQ(note.GetXML(xml), S_OK);
  // "answered 0" comes from the channel and says only that the frame was taken. Whether it was a
  // message shows in the count of handler calls, so each case checks both.
  const struct {
    const char* name;
    std::string text;
    const char* outcome;  // the peer's last line
    std::size_t messages;
  } kCases[] = {
      {"message", std::string(CStringA(xml).GetString()), "answered 0", 1},
      {"not a message", "<IPCMessage><Context>", "answered 0", 0},
      {"too large", std::string(platform::kIpcMaxFrameBytes + 1, 'x'), "undelivered", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    handler.received.clear();
    const std::filesystem::path file = folder / (std::string(c.name) + ".txt");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the peer opens it.
    std::ofstream(file, std::ios::binary) << c.text;
    PeerProcess sender;
    ASSERT_EQ(sender.Start({"sendfile", kOwnName, file.string()}), "sending");
    std::string last;
    // The peer waits for the answer while this process serves its channel.
    ASSERT_TRUE(platform::RunMainLoopUntil(
        [&] {
          // Waits in slices of 10 ms, so the main loop gets to run in between and can serve the
          // peer's call. One long wait here would keep the very answer away that the peer is
          // waiting for. A line read in part is kept for the next slice.
          last = sender.NextLine(10ms);
          return !last.empty();
        },
        10s));
    EXPECT_EQ(last, c.outcome);
    EXPECT_EQ(handler.received.size(), c.messages);
    if (c.messages == 1) {
      EXPECT_EQ(SocketParam(*handler.received[0], L"Data"), L"from a file");
    }
  }
}

// A process of another user reaches the socket but is refused by the server.
TEST_F(SocketMessengerTest, CallsFromAnotherUserAreRefused) {
  // Only root can switch the peer to another user id, which setpriv does below.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the peer as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  // A socket folder the other user can reach; the test's own home is 0700.
  std::string shared = (std::filesystem::temp_directory_path() / "quaxel-ipc-XXXXXX").string();
  // mkdtemp replaces the X characters in `shared` itself, so the string holds the real path from
  // here on. It creates the folder for its owner alone, hence the wider mode set next.
  ASSERT_NE(::mkdtemp(shared.data()), nullptr);
  ::chmod(shared.c_str(), 0755);
  const char* previous = ::getenv("XDG_RUNTIME_DIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("XDG_RUNTIME_DIR", shared.c_str(), 1);

  RecordingHandler stranger;
  std::unique_ptr<IIPCMessenger> open = CIPCFactory::CreateMessenger(L"QOR_Test_Open", &stranger);
  // Has to run after the variable is set, so that its socket lies in the shared folder, and before
  // the modes are widened, because it creates what they apply to. With folder and socket open to
  // everyone, file permissions no longer stop the other user and a refusal must come from the
  // server.
  ASSERT_EQ(open->Run(), S_OK);
  ::chmod((shared + "/quaxel").c_str(), 0755);
  ::chmod(platform::IpcChannelPath("QOR_Test_Open").c_str(), 0777);

  PeerProcess nobody;
  // The child inherits this process's environment and so looks for the channel in the shared
  // folder.
  EXPECT_EQ(nobody.Start({"send", "QOR_Test_Stranger", "QOR_Test_Open", "from nobody"},
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}),
            "sending");
  // The peer waits for the answer while this process serves its channel.
  int status = -1;
  ASSERT_TRUE(
      platform::RunMainLoopUntil([&] { return (status = nobody.WaitForExit(10ms)) != -1; }, 10s));
  // Status 1 means that the peer tried and the message wasn't delivered; 2 would mean that it
  // never got as far as sending.
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(stranger.received.empty());

  // The same call from this user is taken.
  PeerProcess same;
  // The control case: same channel and same kind of message, only the user differs, so the refusal
  // above was due to the user.
  EXPECT_EQ(same.Start({"send", "QOR_Test_Stranger", "QOR_Test_Open", "from root"}), "sending");
  ASSERT_TRUE(platform::RunMainLoopUntil([&] { return !stranger.received.empty(); }, 10s));
  EXPECT_EQ(SocketParam(*stranger.received[0], L"Data"), L"from root");

  // Stopped while its folder still exists, since the folder is deleted at the end.
  open->Stop();
  ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  std::filesystem::remove_all(shared);
}

}  // namespace
}  // namespace qor
