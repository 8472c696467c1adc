#include "gamelib/content_message.h"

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

std::string EscapeContentData(std::string_view data) {
  std::string escaped;
  escaped.reserve(data.size());
  for (const char c : data) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string MakeSendDataToContentMessage(std::string_view data) {
  std::string message;
  message.reserve(kHead.size() + data.size() + kTail.size());
  message += kHead;
  message += EscapeContentData(data);
  message += kTail;
  return message;
}

bool ForbidsLaunch(std::string_view xml) {
  return xml.find("<ensureRunning>0") != std::string_view::npos;
}

}  // namespace qor::gamelib
