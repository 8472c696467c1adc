// Recording stand-ins for the controller's neighbours: the page invoker (the
// window), handlers, the handler of stub parameters, and actors.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/ipc_messages.h"
#include "ui/actor.h"
#include "ui/default_controller.h"
#include "ui/handler.h"
#include "ui/javascript_invoker.h"
#include "ui/parsed_params_handler.h"

namespace qor::test {

// Keeps the compact text of every message handed to the page.
class RecordingInvoker : public JavaScriptInvoker {
 public:
  void InvokeJavaScript(const nlohmann::json& message) override { texts.push_back(message.dump()); }
  std::vector<std::string> texts;
};

// Records the params of each call, answers `result`, and runs `effect` when
// set (which may throw, or act on the controller).
class RecordingHandler : public Handler {
 public:
  explicit RecordingHandler(DefaultController* controller, bool result = true)
      : Handler(controller), result(result) {}
  bool Execute(nlohmann::json& params) override {
    calls.push_back(params);
    if (effect) effect(params);
    return result;
  }
  using Handler::SendReply;

  bool result;
  std::function<void(nlohmann::json&)> effect;
  std::vector<nlohmann::json> calls;
};

// Records the parameter "marker" of each stub-parameters message handed over.
class RecordingParsedParamsHandler : public IParsedParamsHandler {
 public:
  void HandleParsedParams(CClientParsedParams* message) override {
    CStringW marker;
    message->GetParam(L"marker", marker, 1);
    markers.push_back(CStringA(marker).GetString());
    if (effect) effect();
  }
  std::vector<std::string> markers;
  std::function<void()> effect;
};

class RecordingActor : public Actor {
 public:
  RecordingActor(std::vector<std::string>& journal, std::string name,
                 std::function<void()> effect = {})
      : m_journal(journal), m_name(std::move(name)), m_effect(std::move(effect)) {}
  ~RecordingActor() override { m_journal.push_back("~" + m_name); }
  void Act() override {
    m_journal.push_back(m_name);
    if (m_effect) m_effect();
  }

 private:
  std::vector<std::string>& m_journal;
  std::string m_name;
  std::function<void()> m_effect;
};

}  // namespace qor::test
