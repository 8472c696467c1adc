// A bus daemon of the test's own standing in for the system bus, with logind
// played by python3-dbusmock's template (the Debian package, run by the
// system's interpreter), and the calls a test makes on that stand-in:
// sessions, their "Active" property and the manager's signals.
//
// The bus address goes into DBUS_SYSTEM_BUS_ADDRESS for the object's life,
// so this process and the programs it starts take it for the system bus.
// Main thread only: the readiness wait runs the main loop.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/main_loop.h"
#include "support/test_home.h"

extern char** environ;

namespace qor::test {

inline constexpr char kLogindName[] = "org.freedesktop.login1";
inline constexpr char kLogindPath[] = "/org/freedesktop/login1";
inline constexpr char kMockInterface[] = "org.freedesktop.DBus.Mock";
inline constexpr int kCallTimeoutMilliseconds = 10000;

namespace bus_detail {

// Starts a program with its standard output on a pipe; the pipe's reading end
// in *output.
inline pid_t Spawn(const std::vector<std::string>& words, int* output) {
  int fds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (output != nullptr) {
    ::close(fds[1]);
    *output = fds[0];
  }
  return pid;
}

inline void Stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace bus_detail

// A bus daemon of the test's own, named as the system bus for this process
// (and the programs it starts) while it lives, with logind played by
// python3-dbusmock's template when asked for.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(bool withLogind) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (previous != nullptr) m_previous = previous;
    int output = -1;
    const std::filesystem::path socket = TestHome() / "system_bus_socket";
    m_daemon = bus_detail::Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                                  "--address=unix:path=" + socket.string()},
                                 &output);
    if (m_daemon <= 0) return;
    std::string address;
    char c = 0;
    while (::read(output, &c, 1) == 1 && c != '\n') address += c;
    ::close(output);
    if (address.empty()) return;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    GError* error = nullptr;
    m_connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (m_connection == nullptr) {
      g_error_free(error);
      return;
    }
    if (!withLogind) {
      m_ready = true;
      return;
    }
    // The interpreter of the Debian package, whatever python3 comes first on
    // the path.
    m_mock = bus_detail::Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                "logind", "--logfile", MockLogPath().string()},
                               nullptr);
    bool appeared = false;
    const guint watch = g_bus_watch_name_on_connection(
        m_connection, kLogindName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) {
          *static_cast<bool*>(flag) = true;
        },
        nullptr, &appeared, nullptr);
    m_ready = platform::RunMainLoopUntil([&] { return appeared; }, std::chrono::seconds(10));
    g_bus_unwatch_name(watch);
  }
  ~PrivateSystemBus() {
    if (m_connection != nullptr) {
      g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
      g_object_unref(m_connection);
    }
    bus_detail::Stop(m_mock);
    bus_detail::Stop(m_daemon);
    if (m_previous) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous->c_str(), 1);
    } else {
      unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool ready() const { return m_ready; }
  // Where the stand-in notes every call it answered ("Get <path>
  // <interface>.<property>" and so on), one a line.
  static std::filesystem::path MockLogPath() { return TestHome() / "logind-mock.log"; }

  // A call on the mock's own interface; false when it fails.
  bool Mock(const std::string& path, const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        m_connection, kLogindName, path.c_str(), kMockInterface, method, arguments, nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMilliseconds, nullptr, &error);
    if (reply == nullptr) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }
  bool AddSession(const std::string& id, bool active) {
    return Mock(kLogindPath, "AddSession",
                g_variant_new("(ssusb)", id.c_str(), "seat0", static_cast<guint32>(getuid()),
                              "tester", active));
  }
  bool SetActive(const std::string& id, bool active) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "Active", g_variant_new_boolean(active));
    return Mock(std::string(kLogindPath) + "/session/" + id, "UpdateProperties",
                g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &properties));
  }
  bool EmitPrepareForShutdown(bool start) {
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&values, "v", g_variant_new_boolean(start));
    return Mock(kLogindPath, "EmitSignal",
                g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForShutdown",
                              "b", &values));
  }

 private:
  std::optional<std::string> m_previous;
  pid_t m_daemon = -1;
  pid_t m_mock = -1;
  GDBusConnection* m_connection = nullptr;
  bool m_ready = false;
};

// Points $XDG_SESSION_ID at a session for the test's length.
class ScopedSessionId {
 public:
  explicit ScopedSessionId(const char* id) {
    if (const char* previous = std::getenv("XDG_SESSION_ID")) m_previous = previous;
    if (id != nullptr) {
      setenv("XDG_SESSION_ID", id, 1);
    } else {
      unsetenv("XDG_SESSION_ID");
    }
  }
  ~ScopedSessionId() {
    if (m_previous) {
      setenv("XDG_SESSION_ID", m_previous->c_str(), 1);
    } else {
      unsetenv("XDG_SESSION_ID");
    }
  }
  ScopedSessionId(const ScopedSessionId&) = delete;
  ScopedSessionId& operator=(const ScopedSessionId&) = delete;

 private:
  std::optional<std::string> m_previous;
};

}  // namespace qor::test
