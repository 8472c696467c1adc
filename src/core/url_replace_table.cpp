// The URL escape table: the reserved characters of URL parameters.
#include "core/text_utils.h"

namespace qor {

// clang-format off
const ReplaceArrayEntry g_URLReplaceArray[kURLReplaceRows] = {
  {L"!", L"%21"},
  {L"\"", L"%22"},
  {L"#", L"%23"},
  {L"$", L"%24"},
  {L"&", L"%26"},
  {L"'", L"%27"},
  {L"(", L"%28"},
  {L")", L"%29"},
  {L"*", L"%2A"},
  {L"+", L"%2B"},
  {L",", L"%2C"},
  {L";", L"%3B"},
  {L"=", L"%3D"},
  {L"?", L"%3F"},
  {L"@", L"%40"},
  {L"[", L"%5B"},
  {L"\\", L"%5C"},
  {L"]", L"%5D"},
  {L"|", L"%7C"},
};
// clang-format on

}  // namespace qor
