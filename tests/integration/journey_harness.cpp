/*
 * Runs Quaxel against a loopback demo store and steers its page from the test process. A Journey
 * prepares its own world (store, prefix, profile) or takes an attached one, and puts a page driver
 * carrying the relay's port into the profile's page. A page command goes from Journey::Page to
 * PageRelay::Run, reaches the page through a GET /next long poll, and returns as a POST /result
 * that wakes Run. The relay's queue, answers and stop flag are shared between threads under one
 * mutex. The store must be up before the prefix is made, and the relay before the profile.
 */
#include "integration/journey_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/demo_store.h"
#include "support/first_run_profile.h"
#include "support/source_folder.h"
#include "support/test_home.h"
#include "support/test_python.h"
#include "support/text_files.h"

// POSIX leaves it to the program to declare this. Process hands it on when given no environment,
// and Journey::Environment copies from it.
extern char** environ;

namespace qor::journey {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// No folder is created here: when the parent is missing the open fails, the write does nothing,
// and the result is false.
bool WriteFile(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// The search resumes behind the inserted text, so a replacement may contain the text it replaces,
// as the script tag in MakeProfile does. The searched text must not be empty: an empty match is
// found at every position and the loop would not end.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Reads one HTTP request (head and a body of Content-Length bytes) within
// the deadline.
bool ReadRequest(int fd, std::string& head, std::string& body) {
  std::string data;
  const auto end = Clock::now() + 10s;
  // Stays npos until the blank line after the head has arrived. The length stays 0 without a
  // Content-Length header, so a GET is complete as soon as its head is.
  std::size_t headEnd = std::string::npos;
  std::size_t length = 0;
  while (true) {
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        head = data.substr(0, headEnd);
        // Header names may come in any case, so the search runs on a lowered copy. The 15 skips
        // "content-length:" itself, and strtoul passes over the space before the number.
        std::string lower = head;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find("content-length:");
        if (at != std::string::npos) length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
    }
    // The 4 is the blank line's own bytes: with a head of 50 bytes and a length of 12, the request
    // is complete at 66 bytes. A body can arrive in several reads, so this is tested again after
    // each one.
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) {
      body = data.substr(headEnd + 4, length);
      return true;
    }
    if (Clock::now() >= end) return false;
    pollfd waiting{fd, POLLIN, 0};
    // Waiting in slices of 100 ms brings the loop back to the deadline test even when the peer
    // sends nothing.
    if (poll(&waiting, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero means the peer closed its side before the request was complete.
    if (got <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(got));
  }
}

// Any status but 200 is worded "No Content", so callers pass 200 or 204. The Allow-Origin header
// lets the page's script read the answer although the relay is another origin than the page.
void Respond(int fd, int status, const std::string& body) {
  std::ostringstream out;
  out << "HTTP/1.1 " << status << (status == 200 ? " OK" : " No Content") << "\r\n"
      << "Access-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n"
      << "Content-Type: application/json\r\nConnection: close\r\n"
      << "Content-Length: " << body.size() << "\r\n\r\n"
      << body;
  const std::string text = out.str();
  std::size_t sent = 0;
  while (sent < text.size()) {
    // A page that has gone away would otherwise raise SIGPIPE and end the whole test process. The
    // call may also take just a part of the text, hence the loop.
    const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

fs::path ScreenshotsRoot() {
  return test::BesideTestProgram("screenshots");
}

}  // namespace

// ------------------------------------------------------------------ relay

PageRelay::PageRelay() {
  // The address keeps port 0, so the system picks a free port and getsockname reads it back for
  // the page driver. If a step fails, no thread is started, and Journey tests the port before it
  // goes on.
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(m_listen, 16) != 0 ||
      getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return;
  }
  m_port = ntohs(address.sin_port);
  m_acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters. The flag is set under the mutex so that a waiting long poll can't miss it,
// and the notice wakes those polls. The acceptor is joined first because it adds to m_threads;
// after that the list no longer changes and can be walked without the lock. The listening socket
// closes last, when no thread uses it.
PageRelay::~PageRelay() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_acceptor.joinable()) m_acceptor.join();
  for (std::thread& thread : m_threads) thread.join();
  if (m_listen >= 0) close(m_listen);
}

void PageRelay::AcceptLoop() {
  while (true) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) return;
    }
    // The short wait lets the loop see m_stopping soon, as nothing else wakes this thread when no
    // connection comes.
    pollfd waiting{m_listen, POLLIN, 0};
    if (poll(&waiting, 1, 100) <= 0) continue;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each connection gets its own thread because a long poll can hold one for seconds while a
    // result must still come in on another. Finished threads stay in the list until the destructor
    // joins them.
    std::lock_guard lock(m_mutex);
    m_threads.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

// Handles one request per connection; the thread that calls it closes the socket afterwards, on
// each way out.
void PageRelay::Serve(int fd) {
  std::string head;
  std::string body;
  if (!ReadRequest(fd, head, body)) return;
  if (head.rfind("POST /result", 0) == 0) {
    const Json answer = Json::parse(body, nullptr, false);
    // The answer is filed under the id Run gave its command. One without a whole-number id is
    // dropped, yet the page still gets its 200.
    if (answer.is_object() && answer.contains("id") && answer["id"].is_number_integer()) {
      std::lock_guard lock(m_mutex);
      m_answers[answer["id"].get<long>()] = answer;
    }
    m_changed.notify_all();
    Respond(fd, 200, "{}");
    return;
  }
  if (head.rfind("GET /next", 0) != 0) {
    Respond(fd, 204, "");
    return;
  }
  // GET /next?loaded=<the page's load time in milliseconds since the epoch>
  const std::size_t mark = head.find("?loaded=");
  // The 8 is the length of "?loaded=", and atoll stops at the space before the HTTP version. For
  // "GET /next?loaded=1500 HTTP/1.1" it gives 1500; a request without the mark counts as loaded at
  // 0.
  const long long loaded = mark == std::string::npos ? 0 : std::atoll(head.c_str() + mark + 8);
  // A long poll: the next command, or nothing after a few seconds; a page
  // older than the program gets nothing.
  std::unique_lock lock(m_mutex);
  // The test runs with the mutex held, first at once and then after each notice. A command stays
  // queued while just a too old page is asking, so the right page can still fetch it.
  const bool got = m_changed.wait_for(
      lock, 5s, [&] { return m_stopping || (!m_commands.empty() && loaded >= m_loadedSince); });
  if (!got || m_stopping) {
    lock.unlock();
    Respond(fd, 204, "");
    return;
  }
  // The command leaves the queue before the mutex is released, so two polls can't both take it.
  // The sending happens without the mutex, or a slow socket would hold up Run and the other
  // connections.
  const Json command = m_commands.front();
  m_commands.pop_front();
  lock.unlock();
  Respond(fd, 200, command.dump());
}

// Both sides count milliseconds of the system clock since the epoch, since the page reports its
// load time that way. A page loaded in exactly this millisecond is still served.
void PageRelay::ServePagesLoadedSince(std::chrono::system_clock::time_point loaded) {
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(loaded.time_since_epoch());
  std::lock_guard lock(m_mutex);
  m_loadedSince = since.count();
}

// Each command gets a fresh id, which ties its answer to this call. An answer that comes after the
// deadline lies under its own id and can't be taken for the answer to a later command.
std::optional<Json> PageRelay::Run(Json command, Deadline deadline) {
  std::unique_lock lock(m_mutex);
  const long id = m_nextId++;
  command["id"] = id;
  m_commands.push_back(command);
  m_changed.notify_all();
  // The wait gives up the mutex, which Serve needs to hand out the command and to file the answer.
  const bool answered = m_changed.wait_for(lock, deadline, [&] { return m_answers.count(id) > 0; });
  if (!answered) {
    // A command no driver took is not left for a later one.
    for (auto it = m_commands.begin(); it != m_commands.end(); ++it) {
      if ((*it)["id"] == id) {
        m_commands.erase(it);
        break;
      }
    }
    return std::nullopt;
  }
  Json answer = m_answers[id];
  m_answers.erase(id);
  return answer;
}

// ---------------------------------------------------------------- process

Process::Process(const std::string& program, const std::vector<std::string>& arguments,
                 const fs::path& outputBase, const std::vector<std::string>& environment)
    : m_out(outputBase.string() + ".out"), m_err(outputBase.string() + ".err") {
  // The arrays hold pointers into the caller's strings, which outlive the spawn call, and each
  // must end with a null pointer. The const_cast just meets the C signature.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files and not to pipes, so the child can't block on a full pipe and its output
  // can be read while it still runs, as the Journey constructor does with the store's address. A
  // new process with the same base name empties the old files.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // An empty list means that the child inherits this process's environment, not that it gets none.
  // The -1 marks a failed start, and the other methods test for a positive pid before they signal
  // or wait.
  if (posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(),
                   environment.empty() ? environ : envp.data()) != 0) {
    m_pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
}

// A status already collected means the pid has been reaped and may belong to another process by
// now, so it gets no signal. Otherwise the child is killed and reaped, and no zombie stays behind.
Process::~Process() {
  if (m_pid > 0 && !m_status) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
}

std::string Process::Output() const {
  return test::ReadText(m_out);
}
std::string Process::Errors() const {
  return test::ReadText(m_err);
}

// The status can be reaped just once, so it is kept and later calls return it at once. Nothing
// comes back on a timeout or for a process that never started.
std::optional<int> Process::WaitForExit(Deadline deadline) {
  const auto end = Clock::now() + deadline;
  while (!m_status && m_pid > 0) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      // A death by signal is mapped as shells do it: SIGTERM, signal 15, gives 143, so it can't
      // pass for the clean exit code 0.
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return m_status;
}

// Only sends the signal; the caller still has to call WaitForExit to learn the result and reap the
// child.
void Process::Terminate() {
  if (m_pid > 0 && !m_status) kill(m_pid, SIGTERM);
}

// ---------------------------------------------------------------- journey

Journey::Journey(const std::string& name, FirstRun firstRun)
    : m_name(name),
      m_firstRun(firstRun),
      m_home(test::TestHome()),
      m_prefix(test::TestHome() / "prefix") {
  m_storeRoot = m_home / "store";
  std::error_code error;
  // A fresh profile, also for a second journey in the same test process.
  for (const char* folder :
       {"store", "prefix", ".local", ".config", ".cache", "Applications", "run/quaxel",
        "game-starts.log", "game-hold", "stub.log", "store-requests.log"}) {
    fs::remove_all(m_home / folder, error);
  }
  // The store works on a copy, so what happens under its root doesn't touch the games beside the
  // test program.
  fs::copy(test::BesideTestProgram("demo-store"), m_storeRoot, fs::copy_options::recursive, error);
  if (error) {
    std::cerr << "journey: the demo store's games are missing: " << error.message() << "\n";
    return;
  }
  // Port 0 makes the store choose its port, which is why its address has to be read from its
  // output. That output lies in "store.out" and "store.err", beside the "store" folder and not in
  // it.
  m_store = std::make_unique<Process>(
      test::PythonInterpreter(),
      std::vector<std::string>{(test::SourceDir() / "demo-store/store.py").string(), "--host",
                               "127.0.0.1", "--port", "0", "--root", m_storeRoot.string(), "--log",
                               (m_home / "store-requests.log").string(), "--stop-with-parent"},
      m_home / "store", std::vector<std::string>{});
  // The store prints its address once it listens.
  Eventually(
      [&] { return m_store->Output().find('\n') != std::string::npos || !m_store->Running(); },
      30s);
  // The wait also ends when the store exits early or time runs out. The text then lacks the
  // expected start, and the test below turns that into a message with the store's errors.
  m_storeAddress = m_store->Output().substr(0, m_store->Output().find('\n'));
  if (m_storeAddress.rfind("http://127.0.0.1:", 0) != 0) {
    std::cerr << "journey: the store did not start: " << m_store->Errors() << "\n";
    return;
  }
  m_relay = std::make_unique<PageRelay>();
  // MakeProfile writes the relay's port into the page driver, and MakePrefix writes the store's
  // address into the configuration, so both values must exist by now. The chain stops at the first
  // failure.
  m_ready = m_relay->port() > 0 && MakePrefix() && MakeProfile();
  fs::remove_all(ShotsFolder(), error);
  fs::create_directories(ShotsFolder(), error);
}

Journey::Journey(const std::string& name, const Attachment& world)
    : m_name(name),
      m_attached(world),
      m_home(world.home),
      m_prefix(world.prefix),
      m_storeRoot(world.storeRoot),
      m_storeAddress(world.storeAddress) {
  std::error_code error;
  // Unlike the other constructor, this one keeps the profile, prefix and store of the attached
  // world and clears just the traces of earlier game runs. It starts no store process of its own.
  for (const char* file : {"game-starts.log", "game-hold", "stub.log"}) {
    fs::remove(m_home / file, error);
  }
  for (const fs::path& folder : ProfileFolders()) fs::create_directories(folder, error);
  if (!fs::exists(m_prefix / "bin/quaxel")) {
    std::cerr << "journey: no program in " << m_prefix << "\n";
    return;
  }
  m_relay = std::make_unique<PageRelay>();
  m_ready = m_relay->port() > 0 && MakeProfile();
  fs::remove_all(ShotsFolder(), error);
  fs::create_directories(ShotsFolder(), error);
}

// Both constructors delete this folder with all its contents before they create it again, so an
// attachment must name a folder that holds nothing else of worth.
fs::path Journey::ShotsFolder() const {
  return m_attached ? m_attached->screenshots : ScreenshotsRoot() / m_name;
}

fs::path Journey::StoreLog() const {
  return m_attached ? m_attached->storeLog : m_home / "store-requests.log";
}

fs::path Journey::DataHome() const {
  return m_attached ? m_attached->dataHome : m_home / ".local/share";
}

fs::path Journey::ConfigHome() const {
  return m_attached ? m_attached->configHome : m_home / ".config";
}

std::vector<fs::path> Journey::ProfileFolders() const {
  if (!m_attached) return {m_home};
  return {m_home, m_attached->dataHome, m_attached->configHome, m_attached->cacheHome,
          m_attached->runtimeDir};
}

std::string Journey::StoreRequests() const {
  return test::ReadText(StoreLog());
}

// The query goes into the request line as it is, so the caller must pass it already URL-encoded.
// True means that the store answered with status 200.
bool Journey::ControlStore(const std::string& query) {
  const std::string hostPort = m_storeAddress.substr(std::string("http://").size());
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(hostPort.c_str() + colon + 1)));
  if (inet_pton(AF_INET, hostPort.substr(0, colon).c_str(), &address.sin_addr) != 1) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /control?" + query + " HTTP/1.0\r\nHost: " + hostPort +
                                "\r\nConnection: close\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      const auto end = Clock::now() + 10s;
      // The request asks for a closed connection, so the end of the reply is the store closing it.
      // After 10 seconds, whatever has come in is judged.
      while (Clock::now() < end) {
        pollfd waiting{fd, POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0) continue;
        char buffer[1024];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  close(fd);
  return reply.rfind("HTTP/1.0 200", 0) == 0 || reply.rfind("HTTP/1.1 200", 0) == 0;
}

Journey::~Journey() {
  // Quaxel is ended first, so that the log copied below has its last lines too.
  if (m_quaxel && m_quaxel->Running()) Close();
  // The log and the store's requests stay beside the screenshots.
  WriteFile(ShotsFolder() / "qorlog.txt", QuaxelLog());
  std::error_code error;
  fs::copy_file(StoreLog(), ShotsFolder() / "store-requests.log",
                fs::copy_options::overwrite_existing, error);
  fs::remove(GameHoldFile(), error);
  if (m_attached && m_ready) {
    // An attached profile's page is left without the driver: gone when the
    // journey put it there, else the shipped page's text again.
    const fs::path page = DataHome() / "quaxel/Resources/resources/default/en_US";
    if (m_pageAdded) {
      fs::remove_all(page, error);
    } else {
      fs::copy(test::SourceDir() / "page", page,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
      fs::remove(page / "CMakeLists.txt", error);
      fs::remove(page / "page_driver.js", error);
    }
  }
}

// The prefix a user's install would have: the program, and the read-only
// resources with the store's address and the demo signing key in them.
bool Journey::MakePrefix() {
  std::error_code error;
  fs::create_directories(m_prefix / "bin");
  // The canonical path makes the hard link point at the program file itself and not at a symbolic
  // link to it. Linking fails across file systems, and a copy then takes its place.
  const fs::path program = fs::canonical(test::BesideTestProgram("quaxel"), error);
  if (error) return false;
  fs::create_hard_link(program, m_prefix / "bin/quaxel", error);
  if (error) {
    error.clear();
    fs::copy_file(program, m_prefix / "bin/quaxel", error);
    if (error) return false;
  }
  const fs::path resources = m_prefix / "share/quaxel";
  fs::create_directories(resources.parent_path());
  fs::copy(test::SourceDir() / "resources", resources, fs::copy_options::recursive, error);
  if (error) return false;
  // The pristine page an install ships, from which downloaded page resources
  // are built.
  const fs::path pristine = resources / "QXResources/default/en_US";
  fs::create_directories(pristine, error);
  fs::copy(test::SourceDir() / "page", pristine, fs::copy_options::recursive, error);
  fs::remove(pristine / "CMakeLists.txt", error);
  if (error) return false;
  const std::string hostPort = m_storeAddress.substr(std::string("http://").size());
  const std::string config = test::ReadText(resources / "config.xml");
  if (!WriteFile(resources / "config.xml", ReplaceAll(config, "127.0.0.1:8765", hostPort))) {
    return false;
  }
  fs::copy_file(m_storeRoot / "keys/installer-signers.pem", resources / "installer-signers.pem",
                fs::copy_options::overwrite_existing, error);
  return !error;
}

// The profile: the store is taken as reachable (a loopback store needs no
// network), the first run is complete unless the journey makes it, and the
// page where downloaded page resources lie, with the driver beside it.
bool Journey::MakeProfile() {
  if (m_firstRun == FirstRun::kDone) test::MarkFirstRunComplete(DataHome());
  fs::create_directories(ConfigHome() / "quaxel");
  const fs::path preferences = ConfigHome() / "quaxel/com.keldringames.qorclient.exe.plist";
  // An attached profile keeps the preferences it has.
  if ((!m_attached || !fs::exists(preferences)) &&
      !WriteFile(preferences,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<plist version=\"1.0\"><dict><key>qor_UserData</key><dict>"
                 "<key>SkipConnectionCheck</key><true/></dict></dict></plist>\n")) {
    return false;
  }
  const fs::path page = DataHome() / "quaxel/Resources/resources/default/en_US";
  std::error_code error;
  // Must be read before the folder is created below, as it exists from then on. The destructor
  // uses it to choose between removing the page and restoring it.
  m_pageAdded = !fs::exists(page);
  fs::create_directories(page);
  // Overwriting also puts back an index.html without the driver's tag, so a profile used by
  // several journeys gets the tag once and not once per journey.
  fs::copy(test::SourceDir() / "page", page,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
  if (error) return false;
  fs::remove(page / "CMakeLists.txt", error);
  const std::string driver = test::ReadText(test::SourceDir() / "tests/integration/page_driver.js");
  if (driver.empty()) return false;
  WriteFile(page / "page_driver.js", ReplaceAll(driver, "@PORT@", std::to_string(m_relay->port())));
  const std::string index = test::ReadText(page / "index.html");
  // The driver's tag goes right behind this one, so the page's own script runs first. The text
  // must match index.html exactly; otherwise no driver would load, and the profile counts as
  // failed.
  const std::string script = "<script src=\"script.js\"></script>";
  if (index.find(script) == std::string::npos) return false;
  return WriteFile(
      page / "index.html",
      ReplaceAll(index, script, script + "\n<script src=\"page_driver.js\"></script>"));
}

// Starts from this process's own variables and adds the demo games' settings, so the list is never
// empty and Process uses it in place of environ.
std::vector<std::string> Journey::Environment() const {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An attached world's profile folders replace the inherited ones.
    if (m_attached &&
        (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0 ||
         text.rfind("XDG_CONFIG_HOME=", 0) == 0 || text.rfind("XDG_CACHE_HOME=", 0) == 0 ||
         text.rfind("XDG_RUNTIME_DIR=", 0) == 0)) {
      continue;
    }
    environment.push_back(text);
  }
  if (m_attached) {
    environment.push_back("HOME=" + m_home.string());
    environment.push_back("XDG_DATA_HOME=" + m_attached->dataHome.string());
    environment.push_back("XDG_CONFIG_HOME=" + m_attached->configHome.string());
    environment.push_back("XDG_CACHE_HOME=" + m_attached->cacheHome.string());
    environment.push_back("XDG_RUNTIME_DIR=" + m_attached->runtimeDir.string());
  }
  environment.push_back("QUAXEL_DEMO_GAME_LOG=" + (m_home / "game-starts.log").string());
  environment.push_back("QUAXEL_DEMO_GAME_HOLD=" + GameHoldFile().string());
  environment.push_back("QUAXEL_DEMO_STUB_LOG=" + StubLog().string());
#if defined(__SANITIZE_ADDRESS__)
  // The games load Tarnwick into a program without the sanitizers: their
  // runtimes, as this process uses them, go first.
  // The address sanitizer's runtime must come first of all.
  std::string asan;
  std::string others;
  std::istringstream maps(test::ReadText("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);) {
    // Each line of the maps file ends with the mapped file's path, if it has one. A library is
    // mapped in several pieces and shows up on several lines, hence the search in the names found
    // so far.
    const std::size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string file = line.substr(path);
    const std::string name = fs::path(file).filename().string();
    if (name.rfind("libasan.so", 0) == 0) asan = file;
    if (name.rfind("libubsan.so", 0) == 0 && others.find(file) == std::string::npos) {
      others += ":" + file;
    }
  }
  const std::string preload = asan + others;
  environment.push_back("QUAXEL_DEMO_GAME_PRELOAD=" + preload);
#endif
  // The browser engine's sandbox cannot start as root (containers, CI).
  if (geteuid() == 0) environment.push_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1");
  return environment;
}

std::vector<Json> Journey::GameStarts() const {
  std::vector<Json> starts;
  std::istringstream lines(test::ReadText(m_home / "game-starts.log"));
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a line that isn't valid JSON comes back as discarded and is skipped.
    Json start = Json::parse(line, nullptr, false);
    if (!start.is_discarded()) starts.push_back(start);
  }
  return starts;
}

// Looks for the bundle's program folder in the command line of each process, for example
// ".../StarRally.app/Contents/MacOS/". A process that merely has this path among its arguments
// counts too.
bool Journey::GameRunning(const std::string& bundle) const {
  const std::string program = (GamesFolder() / (bundle + ".app/Contents/MacOS/")).string();
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    if (test::ReadText(entry.path() / "cmdline").find(program) != std::string::npos) return true;
  }
  return false;
}

void EndJourney(std::unique_ptr<Journey>& journey, bool failed) {
  if (journey && journey->quaxel()) {
    // The diagnostics ask the page for its messages, so they must come before Close. A Quaxel that
    // doesn't end with code 0 fails the test here.
    if (failed) std::cout << journey->Diagnostics();
    EXPECT_TRUE(journey->Close()) << journey->quaxel()->Errors();
  }
  journey.reset();
}

std::unique_ptr<Process> Journey::StartQuaxel(const std::vector<std::string>& arguments,
                                              const std::string& tag) {
  // The tag names the output files: "main" gives quaxel-main.out and quaxel-main.err in the home
  // folder. Two processes running at once need different tags.
  return std::make_unique<Process>((m_prefix / "bin/quaxel").string(), arguments,
                                   m_home / ("quaxel-" + tag), Environment());
}

bool Journey::Open() {
  // Set before the start, so that a page left from an earlier process can't take this one's
  // commands.
  m_relay->ServePagesLoadedSince(std::chrono::system_clock::now());
  // The new process starts before the assignment destroys the old one, so an earlier Quaxel should
  // be closed first.
  m_quaxel = StartQuaxel({}, "main");
  if (!m_quaxel->started()) return false;
  // Starting the browser engine takes long under the sanitizers.
  return Eventually(
             [&] {
               // An exit ends the wait at once instead of after 120 seconds; the Running test
               // behind it then makes the result false.
               if (!m_quaxel->Running()) return true;
               const std::optional<Json> ping = m_relay->Run({{"op", "ping"}}, 1s);
               return ping && (*ping)["ok"] == true;
             },
             120s) &&
         m_quaxel->Running();
}

// Quaxel has to catch SIGTERM and exit with 0: dying from the signal gives 143 and thus false. The
// Process object stays, so its errors can still be read.
bool Journey::Close() {
  if (!m_quaxel) return true;
  m_quaxel->Terminate();
  return m_quaxel->WaitForExit(60s) == 0;
}

// A timeout and a refusal by the driver look the same to the caller. An answer with ok set must
// also carry a value; a null one still counts as success.
std::optional<Json> Journey::Page(Json command, Deadline deadline) {
  const std::optional<Json> answer = m_relay->Run(std::move(command), deadline);
  if (!answer || (*answer)["ok"] != true) return std::nullopt;
  return (*answer)["value"];
}

bool Journey::Click(const std::string& selector, const std::string& text) {
  return Page({{"op", "click"}, {"selector", selector}, {"text", text}, {"visible", true}})
      .has_value();
}

bool Journey::Fill(const std::string& selector, const std::string& value) {
  return Page({{"op", "fill"}, {"selector", selector}, {"value", value}, {"visible", true}})
      .has_value();
}

// No match, no answer and a refusal all give an empty list.
std::vector<Json> Journey::Query(const std::string& selector, const std::string& text) {
  const std::optional<Json> found =
      Page({{"op", "query"}, {"selector", selector}, {"text", text}, {"visible", true}});
  if (!found || !found->is_array()) return {};
  return found->get<std::vector<Json>>();
}

std::optional<Json> Journey::WaitFor(const std::string& selector, const std::string& text,
                                     Deadline deadline) {
  std::optional<Json> first;
  Eventually(
      [&] {
        const std::vector<Json> found = Query(selector, text);
        if (!found.empty()) first = found.front();
        return first.has_value();
      },
      deadline);
  return first;
}

bool Journey::WaitGone(const std::string& selector, const std::string& text, Deadline deadline) {
  return Eventually([&] { return Query(selector, text).empty(); }, deadline);
}

void Journey::Screenshot(const std::string& step) {
  // What the page has changed is drawn first.
  Page({{"op", "frame"}}, 5s);
  // The running number keeps the files in the order of the steps, as in "01-wizard.png". It rises
  // even if a picture can't be saved.
  char number[16];
  std::snprintf(number, sizeof number, "%02d", ++m_shots);
  const fs::path file = ShotsFolder() / (std::string(number) + "-" + step + ".png");
  // GDK is opened once per test process. The picture is of the root window, thus of the whole
  // display and not of Quaxel's window alone.
  static const bool opened = gdk_init_check(nullptr, nullptr);
  GdkWindow* root = opened ? gdk_get_default_root_window() : nullptr;
  GdkPixbuf* shot = root ? gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                      gdk_window_get_height(root))
                         : nullptr;
  const bool saved = shot && gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  if (shot) g_object_unref(shot);
  std::cout << "screenshot: " << (saved ? file.string() : "(not saved) " + file.string())
            << std::endl;
}

// The log is searched for by name through the profile folders, and the texts of several are
// joined. A folder that can't be read ends just its own search.
std::string Journey::QuaxelLog() const {
  std::string all;
  for (const fs::path& folder : ProfileFolders()) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      if (it->path().filename() == "qorlog.txt") all += test::ReadText(it->path());
    }
  }
  return all;
}

// Also works when the page or Quaxel is gone: the page part then costs at most 5 seconds, and the
// rest comes from files.
std::string Journey::Diagnostics() {
  std::ostringstream out;
  out << "--- the page's last messages\n";
  if (const std::optional<Json> messages = Page({{"op", "messages"}}, 5s)) {
    for (const Json& message : *messages) out << message.get<std::string>() << "\n";
  } else {
    out << "(the page driver did not answer)\n";
  }
  const std::string log = QuaxelLog();
  std::istringstream lines(log);
  std::deque<std::string> tail;
  for (std::string line; std::getline(lines, line);) {
    tail.push_back(line);
    // Dropping the oldest line past 40 keeps just the tail, however long the log is.
    if (tail.size() > 40) tail.pop_front();
  }
  out << "--- the log's tail\n";
  for (const std::string& line : tail) out << line << "\n";
  std::istringstream requests(test::ReadText(StoreLog()));
  std::deque<std::string> last;
  for (std::string line; std::getline(requests, line);) {
    last.push_back(line.substr(0, 300));
    if (last.size() > 12) last.pop_front();
  }
  out << "--- the store's last requests\n";
  for (const std::string& line : last) out << line << "\n";
  if (m_quaxel) out << "--- standard error\n" << m_quaxel->Errors().substr(0, 4000) << "\n";
  return out.str();
}

// Only names the paths and creates nothing. The program must already lie in the prefix, which the
// Journey constructor checks, and the store must already be running at the given address.
Attachment Attachment::InFolder(const fs::path& folder, const std::string& storeAddress) {
  Attachment world;
  world.storeAddress = storeAddress;
  world.storeRoot = folder / "store";
  world.storeLog = folder / "store-requests.log";
  world.prefix = folder / "prefix";
  world.home = folder / "home";
  world.dataHome = folder / "data";
  world.configHome = folder / "config";
  world.cacheHome = folder / "cache";
  world.runtimeDir = folder / "run";
  world.screenshots = folder / "screenshots";
  return world;
}

}  // namespace qor::journey
