// PageHarness: a real WebKitGTK view that loads a page the way the main window
// does, for tests that drive the page from the native side.
//
// The view sits in a GTK window (run the test under `xvfb-run -a`). A user
// script injected into the top frame defines
// window.external.javascriptToNative(text) on top of
// window.webkit.messageHandlers.quaxel.postMessage, as the main window does,
// and every text the page sends through it is recorded. The test calls the
// page's event_to_js(text) with SendToPage, reads the document with
// Evaluate, presses real keys with PressKey and saves screenshots.
//
// Script errors fail loudly: uncaught exceptions, unhandled promise
// rejections, console.error calls and Content-Security-Policy violations of
// the page are collected in ScriptErrors().
//
// With Options::fakeClock the page finds window.qxClock, a clock that stands
// still until AdvanceClock moves it and runs the timers that became due.
//
// Every wait has a deadline: a call that would wait longer returns failure.
// Threads: one harness per process at a time, used on the main thread only;
// it runs the GLib main context while it waits.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

class PageHarness {
 public:
  struct Options {
    bool fakeClock = false;
    // A further script run in the top frame at document start, after the
    // bridge (empty: none).
    std::string extraScript;
    int width = 1024;
    int height = 768;
  };
  using Deadline = std::chrono::milliseconds;
  static constexpr Deadline kDefaultDeadline{10000};
  // A load starts WebKit's web process first, which takes many seconds on a
  // busy machine.
  static constexpr Deadline kLoadDeadline{30000};

  PageHarness();
  explicit PageHarness(Options options);
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  // True when GTK could open the display (false without one).
  static bool DisplayAvailable();

  // Loads a file (clearing what was recorded); true when the page finished
  // loading within the deadline without a load error.
  bool Load(const std::filesystem::path& page, Deadline deadline = kLoadDeadline);

  // Runs a script expression in the page and returns its value as JSON text
  // (JSON.stringify of the value; "null" for undefined); nullopt when the
  // script threw or the deadline passed.
  std::optional<std::string> Evaluate(const std::string& expression,
                                      Deadline deadline = kDefaultDeadline);
  // The same, parsed; a discarded JSON value on failure.
  nlohmann::json Query(const std::string& expression, Deadline deadline = kDefaultDeadline);

  // Calls the page's event_to_js with the text as one string argument; true
  // when the call returned.
  bool SendToPage(const std::string& text, Deadline deadline = kDefaultDeadline);
  bool SendToPage(const nlohmann::json& message, Deadline deadline = kDefaultDeadline);

  // The texts the page passed to javascriptToNative, in order.
  const std::vector<std::string>& Sent() const { return m_sent; }
  // The same texts parsed (a discarded value for a text that is not JSON).
  std::vector<nlohmann::json> SentMessages() const;
  void ClearSent() { m_sent.clear(); }

  const std::vector<std::string>& ScriptErrors() const { return m_errors; }
  void ClearScriptErrors() { m_errors.clear(); }

  // Runs the main context until the condition holds; false at the deadline.
  bool WaitUntil(const std::function<bool()>& condition, Deadline deadline = kDefaultDeadline);
  // Runs the main context for a moment so that pending work comes through.
  void Settle();

  // Presses and releases one key (a GDK key value, GDK modifier mask) in the
  // view, then waits until the page has handled it.
  bool PressKey(unsigned keyval, unsigned modifiers = 0, Deadline deadline = kDefaultDeadline);

  // Asks GTK for the dark variant of its theme (or not), as a desktop set to
  // a dark appearance does; the page sees it as prefers-color-scheme. True
  // once the page reports the scheme asked for.
  bool SetDarkAppearance(bool dark, Deadline deadline = kDefaultDeadline);

  // Moves the fake clock on and runs the page's timers that became due.
  bool AdvanceClock(std::chrono::milliseconds step, Deadline deadline = kDefaultDeadline);

  // Writes the visible part of the view as a PNG file.
  bool SaveScreenshot(const std::filesystem::path& png, Deadline deadline = kDefaultDeadline);

 private:
  struct Native;
  static void OnScriptMessage(void* manager, void* result, void* self);
  static void OnErrorMessage(void* manager, void* result, void* self);
  static void OnLoadChanged(void* view, int event, void* self);
  static int OnLoadFailed(void* view, int event, char* uri, void* error, void* self);

  Options m_options;
  std::unique_ptr<Native> m_native;
  std::vector<std::string> m_sent;
  std::vector<std::string> m_errors;
  bool m_loadFinished = false;
  bool m_loadFailed = false;
};

}  // namespace qor::test
