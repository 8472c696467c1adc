/*
 * Follows the user's login session over the system bus and calls the hooks when the session turns
 * active or inactive and when a shutdown is announced. The setup is a chain of asynchronous calls:
 * connect, ask logind for the session's path, then read its Active property, each started from the
 * callback of the one before. A failure ends the chain with a debug message, while subscriptions
 * made earlier stay in force. The callbacks share one Bus through a bare pointer, so its
 * destructor has to cut them all off.
 */
#include "platform/session_watch.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/main_loop.h"

namespace qor::platform {
namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManagerInterface[] = "org.freedesktop.login1.Manager";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr int kCallTimeoutMilliseconds = 5000;

// Frees a GError at the end of a scope.
struct ErrorHolder {
  // Starts null, as GLib requires of an error location; each holder serves a single call.
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  bool Cancelled() const { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
  std::string Text() const { return error != nullptr ? error->message : "unknown error"; }
};

}  // namespace

// The connection and the state of the conversation with logind. Callbacks of
// calls still under way when the watch goes find their cancellable cancelled
// and touch nothing of it.
struct SessionWatch::Bus {
  explicit Bus(SessionWatchHooks hooks) : hooks(std::move(hooks)) {}
  ~Bus() {
    // Cancelling comes first: calls still under way then finish with G_IO_ERROR_CANCELLED, and
    // their callbacks return before they use the pointer to this object.
    g_cancellable_cancel(cancellable);
    if (connection != nullptr) {
      // An id of 0 marks a subscription that was never made. The others hold a bare pointer to
      // this object and must be gone before it is.
      if (shutdownSubscription != 0) {
        g_dbus_connection_signal_unsubscribe(connection, shutdownSubscription);
      }
      if (sessionSubscription != 0) {
        g_dbus_connection_signal_unsubscribe(connection, sessionSubscription);
      }
      // The connection belongs to this object alone, so closing it disturbs no other user of the
      // bus. With no callback given, nothing waits for the result.
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  void Start();
  void Debug(const std::string& text) const {
    if (hooks.onDebug) hooks.onDebug(text);
  }

  static void OnConnected(GObject*, GAsyncResult* result, gpointer self);
  static void OnSessionPath(GObject* source, GAsyncResult* result, gpointer self);
  static void OnActiveRead(GObject* source, GAsyncResult* result, gpointer self);
  static void OnPrepareForShutdown(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self);
  static void OnSessionPropertiesChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar*, GVariant* parameters, gpointer self);
  void ActiveIs(bool active);

  SessionWatchHooks hooks;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  guint shutdownSubscription = 0;
  guint sessionSubscription = 0;
  std::string sessionPath;
  // Empty until the first read or the first change tells the state.
  std::optional<bool> active;
};

void SessionWatch::Bus::Start() {
  ErrorHolder failure;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure.error);
  if (address == nullptr) {
    Debug("no system bus: " + failure.Text());
    return;
  }
  // A private connection instead of the shared one from g_bus_get: the destructor may close it,
  // and losing the bus does not end the process, as exit-on-close would on the shared one. The
  // message bus flag makes GIO register with the bus, without which no calls could be routed.
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancellable, &Bus::OnConnected, this);
  g_free(address);
}

void SessionWatch::Bus::OnConnected(GObject*, GAsyncResult* result, gpointer data) {
  ErrorHolder failure;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &failure.error);
  // Tested before data is touched, because a cancelled call means the Bus may already be
  // destroyed. The other two finish callbacks keep the same order.
  if (failure.Cancelled()) return;
  auto* self = static_cast<Bus*>(data);
  if (connection == nullptr) {
    self->Debug("no system bus: " + failure.Text());
    return;
  }
  self->connection = connection;
  // Subscribed before the session is looked up, so shutdowns are reported even when no login
  // session is found.
  self->shutdownSubscription = g_dbus_connection_signal_subscribe(
      connection, kLogindName, kManagerInterface, "PrepareForShutdown", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Bus::OnPrepareForShutdown, self, nullptr);

  const char* sessionId = std::getenv("XDG_SESSION_ID");
  const bool byId = sessionId != nullptr && *sessionId != '\0';
  // Without a session id in the environment, logind is asked for the session this process belongs
  // to. The expected type "(o)" turns a reply of another shape into an error, so OnSessionPath can
  // unpack it unchecked.
  g_dbus_connection_call(
      connection, kLogindName, kLogindPath, kManagerInterface,
      byId ? "GetSession" : "GetSessionByPID",
      byId ? g_variant_new("(s)", sessionId) : g_variant_new("(u)", static_cast<guint32>(getpid())),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMilliseconds,
      self->cancellable, &Bus::OnSessionPath, self);
}

void SessionWatch::Bus::OnSessionPath(GObject* source, GAsyncResult* result, gpointer data) {
  ErrorHolder failure;
  GVariant* reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure.error);
  if (failure.Cancelled()) return;
  auto* self = static_cast<Bus*>(data);
  if (reply == nullptr) {
    self->Debug("no login session: " + failure.Text());
    return;
  }
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  // The "&o" format only borrows the string from the reply, so it is copied before the reply is
  // released.
  self->sessionPath = path;
  g_variant_unref(reply);

  // Subscribing before reading closes a gap: a change that came after the read but before a later
  // subscription would be lost. The interface name is matched against the signal's first argument,
  // which keeps out property changes of other interfaces on the same object.
  self->sessionSubscription = g_dbus_connection_signal_subscribe(
      self->connection, kLogindName, kPropertiesInterface, "PropertiesChanged",
      self->sessionPath.c_str(), kSessionInterface, G_DBUS_SIGNAL_FLAGS_NONE,
      &Bus::OnSessionPropertiesChanged, self, nullptr);
  g_dbus_connection_call(self->connection, kLogindName, self->sessionPath.c_str(),
                         kPropertiesInterface, "Get",
                         g_variant_new("(ss)", kSessionInterface, "Active"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMilliseconds,
                         self->cancellable, &Bus::OnActiveRead, self);
}

void SessionWatch::Bus::OnActiveRead(GObject* source, GAsyncResult* result, gpointer data) {
  ErrorHolder failure;
  GVariant* reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &failure.error);
  if (failure.Cancelled()) return;
  auto* self = static_cast<Bus*>(data);
  if (reply == nullptr) {
    self->Debug("the login session cannot be read: " + failure.Text());
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A change that came first is newer than this answer.
  if (!self->active && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
    // Stored without calling the hook, since this is the starting state and no change. After a
    // read of true, a signal of true stays silent and one of false is reported.
    self->active = g_variant_get_boolean(value) != FALSE;
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  self->Debug("following the login session " + self->sessionPath);
}

void SessionWatch::Bus::OnPrepareForShutdown(GDBusConnection*, const gchar*, const gchar*,
                                             const gchar*, const gchar*, GVariant* parameters,
                                             gpointer data) {
  // Signals have no expected type as the calls do, so the shape is tested before unpacking.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean start = FALSE;
  g_variant_get(parameters, "(b)", &start);
  auto* self = static_cast<Bus*>(data);
  // False follows when a shutdown was called off: nothing to say then.
  if (start && self->hooks.onPowerOff) self->hooks.onPowerOff();
}

void SessionWatch::Bus::OnSessionPropertiesChanged(GDBusConnection*, const gchar*, const gchar*,
                                                   const gchar*, const gchar*, GVariant* parameters,
                                                   gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  GVariant* changed = g_variant_get_child_value(parameters, 1);
  // Null when the signal is about other properties only, or when Active is no boolean. The value
  // holds its own reference, so the dictionary can be released first.
  GVariant* value = g_variant_lookup_value(changed, "Active", G_VARIANT_TYPE_BOOLEAN);
  g_variant_unref(changed);
  if (value == nullptr) return;
  const bool active = g_variant_get_boolean(value) != FALSE;
  g_variant_unref(value);
  static_cast<Bus*>(data)->ActiveIs(active);
}

void SessionWatch::Bus::ActiveIs(bool now) {
  // Only a change against the value last known is reported: the first
  // read may answer after a change has already told the same.
  if (active == now) return;
  // An empty state equals neither true nor false, so a change that arrives before the first read
  // is stored and reported too.
  active = now;
  if (hooks.onActiveChanged) hooks.onActiveChanged(now);
}

SessionWatch::SessionWatch(SessionWatchHooks hooks)
    : m_bus(std::make_unique<Bus>(std::move(hooks))) {
  QOR_ASSERT_MAIN_THREAD();
  // Returns before the connection is made; the remaining steps run later from the main loop.
  m_bus->Start();
}

SessionWatch::~SessionWatch() {
  // The Bus goes with m_bus after this body, on the thread that runs its callbacks, so none of
  // them can be halfway through on another thread.
  QOR_ASSERT_MAIN_THREAD();
}

}  // namespace qor::platform
