// Builds manifest replies and segment elements as the game service sends
// them, for the catalogue tests and their helper process.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/cstring.h"

namespace qor::test {

// The members of one segment; a member left unset is left out.
struct SegmentMembers {
  std::optional<std::string> type = "1";
  std::optional<std::string> md5;
  std::optional<std::string> name = "seg.bin";
  std::optional<std::string> urlName = "seg.bin";
  std::optional<std::string> size = "10";
};

inline std::string SegmentValueXml(const SegmentMembers& members) {
  std::string xml = "<value><struct>";
  const auto add = [&xml](const char* name, const std::optional<std::string>& value) {
    if (value) {
      xml += "<member><name>" + std::string(name) + "</name><value><string>" + *value +
             "</string></value></member>";
    }
  };
  add("segmentTypeID", members.type);
  add("fileSegmentMd5Hash", members.md5);
  add("fileSegmentName", members.name);
  add("urlName", members.urlName);
  add("fileSegmentSize", members.size);
  return xml + "</struct></value>";
}

// A qxs.getGameInfo reply holding the segments.
inline std::string ManifestXml(const std::vector<SegmentMembers>& segments,
                               const std::string& gameId = "F100T1L1") {
  std::string list;
  for (const SegmentMembers& segment : segments) list += SegmentValueXml(segment);
  return "<?xml version=\"1.0\"?><methodResponse><params><param><value><struct>"
         "<member><name>gameInfo</name><value><struct><member><name>id</name><value><string>" +
         gameId +
         "</string></value></member></struct></value></member>"
         "<member><name>downloadInfo</name><value><struct>"
         "<member><name>downloadID</name><value><int>7</int></value></member>"
         "<member><name>segmentList</name><value><array><data>" +
         list +
         "</data></array></value></member></struct></value></member>"
         "</struct></value></param></params></methodResponse>";
}

}  // namespace qor::test
