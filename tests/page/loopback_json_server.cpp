/*
 * Serves canned JSON answers over HTTP from inside the test process, on a loopback port that the
 * system picks. The constructor binds and starts a GIO socket service, whose "incoming" signal
 * brings a new connection to OnIncoming and from there to Serve. Serve blocks while it reads one
 * request, records it, looks its path up in the answers and writes the reply before it returns to
 * the main loop. The answers and the recorded requests are plain members without a lock, so the
 * test should use them from the thread that runs that loop.
 */
#include "loopback_json_server.h"

#include <gio/gio.h>

#include <cstdlib>

namespace qor::test {

struct LoopbackJsonServer::Native {
  GSocketService* service = nullptr;
};

LoopbackJsonServer::LoopbackJsonServer() : m_native(std::make_unique<Native>()) {
  m_native->service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 asks the system for a free port, so test processes running side by side do not collide.
  // The port really bound comes back through effective.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* effective = nullptr;
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(m_native->service), address,
                                    G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                    &effective, nullptr)) {
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
  }
  g_object_unref(address);
  g_object_unref(loopback);
  g_signal_connect(m_native->service, "incoming", G_CALLBACK(OnIncoming), this);
  g_socket_service_start(m_native->service);
}

LoopbackJsonServer::~LoopbackJsonServer() {
  g_socket_service_stop(m_native->service);
  // The service holds this as a bare pointer in its signal handler; the handler goes before the
  // object does.
  g_signal_handlers_disconnect_by_data(m_native->service, this);
  g_socket_listener_close(G_SOCKET_LISTENER(m_native->service));
  g_object_unref(m_native->service);
}

std::string LoopbackJsonServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int LoopbackJsonServer::OnIncoming(void*, void* connection, void*, void* self) {
  static_cast<LoopbackJsonServer*>(self)->Serve(connection);
  // TRUE ends the signal emission: the connection has been dealt with.
  return TRUE;
}

// Reads one request (the client has sent it already: blocking is short) and
// answers it, then closes the connection.
void LoopbackJsonServer::Serve(void* connectionPointer) {
  auto* connection = static_cast<GSocketConnection*>(connectionPointer);
  // A client that stalls for five seconds makes the read below fail instead of hanging the main
  // loop.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 5);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  std::string data;
  char buffer[4096];
  size_t headerEnd = std::string::npos;
  size_t wanted = 0;
  // Reads until the header and the announced body are both in. With the blank line found at 120
  // and a content length of 34, it stops once 120 + 4 + 34 = 158 bytes have arrived.
  for (;;) {
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string lower = data.substr(0, headerEnd);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        const size_t at = lower.find("content-length:");
        // 15 is the length of "content-length:"; strtoul skips the space after it. A request
        // without that header has no body to wait for.
        wanted = at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 15, nullptr, 10);
      }
    }
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    // End of stream, error or timeout: the request is dropped, neither recorded nor answered.
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  Request request;
  // "POST /susi HTTP/1.1" has its spaces at 4 and 10, which gives the method "POST" and the path
  // "/susi".
  const size_t space = data.find(' ');
  const size_t space2 = data.find(' ', space + 1);
  request.method = data.substr(0, space);
  request.path = data.substr(space + 1, space2 - space - 1);
  request.body = data.substr(headerEnd + 4, wanted);
  std::string status = "200 OK";
  std::string body;
  // The browser's CORS preflight is answered but not recorded, so tests can count the page's real
  // requests.
  if (request.method == "OPTIONS") {
    status = "204 No Content";
  } else {
    m_requests.push_back(request);
    const auto found = m_answers.find(request.path);
    if (found == m_answers.end()) {
      status = "404 Not Found";
      body = "{\"error\":404}";
    } else {
      body = found->second;
    }
  }
  const std::string response =
      "HTTP/1.1 " + status +
      "\r\nContent-Type: application/json\r\nAccess-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: "
      "Content-Type\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
}

}  // namespace qor::test
