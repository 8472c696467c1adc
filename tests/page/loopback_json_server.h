// A small HTTP server on 127.0.0.1 for the page tests: it answers every POST
// with the JSON text set for its path (with the CORS header a file:// page
// needs) and records what was posted. It runs on the GLib main context, so
// requests are served while the harness waits.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {

class LoopbackJsonServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string body;
  };

  LoopbackJsonServer();
  ~LoopbackJsonServer();
  LoopbackJsonServer(const LoopbackJsonServer&) = delete;
  LoopbackJsonServer& operator=(const LoopbackJsonServer&) = delete;

  // http://127.0.0.1:<port><path>
  std::string Url(const std::string& path) const;
  // The body answered for a path (status 200, application/json).
  void Answer(const std::string& path, const std::string& json) { m_answers[path] = json; }
  const std::vector<Request>& Requests() const { return m_requests; }

 private:
  struct Native;
  static int OnIncoming(void* service, void* connection, void* source, void* self);
  void Serve(void* connection);

  std::unique_ptr<Native> m_native;
  int m_port = 0;
  std::map<std::string, std::string> m_answers;
  std::vector<Request> m_requests;
};

}  // namespace qor::test
