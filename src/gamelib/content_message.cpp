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
  const auto isSpecial = [](char c) { return c == '&' || c == '<' || c == '>'; };
  while (!data.empty()) {
    const std::size_t special =
        static_cast<std::size_t>(std::find_if(data.begin(), data.end(), isSpecial) - data.begin());
    out.append(data.substr(0, special));
    if (special == data.size()) return;
    switch (data[special]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      default:
        out += "&gt;";
        break;
    }
    data.remove_prefix(special + 1);
  }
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
