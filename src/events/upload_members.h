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

// One-letter names for the writers, so a table's rows stay one line each:
// `using namespace upload_writers;` beside the table.
namespace upload_writers {
inline constexpr auto D = UploadMember::kNumber;
inline constexpr auto S = UploadMember::kString;
inline constexpr auto B = UploadMember::kBoolean;
}  // namespace upload_writers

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
