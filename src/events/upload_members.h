// The members an event class writes into its struct of the upload, as a table
// of (writer, member name, key) in upload order.
#pragma once

#include <initializer_list>

#include "events/event.h"

namespace qor {

struct UploadMember {
  enum Writer { kNumber, kString, kBoolean };
  Writer writer;
  const wchar_t* name;
  const char* key;
};

inline void AppendUploadMembers(const CEvent& event, std::initializer_list<UploadMember> members,
                                CStringW& out) {
  for (const UploadMember& member : members) {
    switch (member.writer) {
      case UploadMember::kNumber:
        event.AddDWORDParameter(member.key, member.name, out);
        break;
      case UploadMember::kString:
        event.AddStringParameter(member.key, member.name, out);
        break;
      case UploadMember::kBoolean:
        event.AddBooleanParameter(member.key, member.name, out);
        break;
    }
  }
}

}  // namespace qor
