#include "gamelib/content_message.h"

#include <algorithm>

namespace qor::gamelib {
namespace {

// Tabs before each start tag give its depth; no line breaks.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" ?><qor>"
    "\t<message>"
    "\t\t<sender>QOR_QorProcess_29b33c97-0f68-49d5-b0ff-42d5c732cd56</sender>"
    "\t\t<id>0</id>"
    "\t\t<timestamp>0</timestamp>"
    "\t\t<context>SendDataToContent</context>"
    "\t\t<transactionId></transactionId>"
    "\t\t<receivers>"
    "\t\t\t<receiver>"
    "\t\t\t\t<id>QOR_Client_a3528f2e-7897-42cb-8bda-23273e96d430</id>"
    "\t\t\t\t<ensureRunning>0</ensureRunning>"
    "\t\t\t</receiver>"
    "\t\t</receivers>"
    "\t\t<params>"
    "\t\t\t<Data>";
constexpr std::string_view kTail =
    "</Data>"
    "\t\t</params>"
    "\t\t<isResponse>0</isResponse>"
    "\t</message></qor>";

}  // namespace

namespace {

// Appends `data` to `out` with its three special characters replaced; the
// runs between them are copied whole.
void AppendEscaped(std::string_view data, std::string& out) {
  // Where each special character next occurs, found by the library's search
  // (many bytes at a time); a text mostly has none of them.
  constexpr char kSpecial[] = {'&', '<', '>'};
  constexpr std::string_view kEntity[] = {"&amp;", "&lt;", "&gt;"};
  std::size_t next[3];
  for (int i = 0; i < 3; ++i) next[i] = data.find(kSpecial[i]);
  std::size_t done = 0;
  for (;;) {
    const int which = static_cast<int>(std::min_element(next, next + 3) - next);
    const std::size_t at = next[which];
    if (at == std::string_view::npos) break;
    out.append(data.substr(done, at - done));
    out += kEntity[which];
    done = at + 1;
    next[which] = data.find(kSpecial[which], done);
  }
  out.append(data.substr(done));
}

}  // namespace

std::string EscapeContentData(std::string_view data) {
  std::string escaped;
  escaped.reserve(data.size());
  AppendEscaped(data, escaped);
  return escaped;
}

void BuildSendDataToContentMessage(std::string_view data, std::string& out) {
  out.clear();
  out.reserve(kHead.size() + data.size() + kTail.size());
  out += kHead;
  AppendEscaped(data, out);
  out += kTail;
}

std::string MakeSendDataToContentMessage(std::string_view data) {
  std::string message;
  BuildSendDataToContentMessage(data, message);
  return message;
}

bool ForbidsLaunch(std::string_view xml) {
  return xml.find("<ensureRunning>0") != std::string_view::npos;
}

}  // namespace qor::gamelib
