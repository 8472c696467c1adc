// Reading one stored value by a registry-like path, for the page.
//
// CPersistenceManager::GetValueAtPathAsString (declared with the manager)
// answers the page's persistence query: a path such as
// "/Machine/Client/SiteID" or "/Machine/Persistence/GameDB/<wrap id>/PlayCount"
// names one value of a machine-wide tree, and the answer is that value as
// text with the name of its kind. The path's leading part selects the tree;
// the first entry of this table that the path begins with (compared character
// by character, case-sensitively) is replaced by the tree's top-level key:
//
//   "/Machine/Client/Config"        qor_ConfigData       (type 7)
//   "/Machine/Client"               qor_ClientData       (type 0)
//   "/Machine/Persistence/GameDB"   qor_GameData         (type 2)
//   "/Machine/Persistence/Upsells"  qor_UpsellData       (type 5)
//   "/Machine/Persistence/Updates"  qor_UpdateData       (type 4)
//   "/Machine/Persistence/Events"   qor_EventData        (type 8)
//   "/Machine/Persistence/Install"  qor_InstallData      (type 3)
//   "/Machine/Persistence"          qor_PersistenceData  (type 9)
//
// The rest of the path is split at every "/", empty components kept (the
// installation id is stored under the empty key), and walked down the
// dictionaries. A path that begins with none of these prefixes is refused:
// the page is downloaded content, and it must not reach the per-user tree
// (the account's e-mail and token expiries) or any other tree by its
// top-level key.
//
// Kinds and texts: text as it is stored (UTF-8); a number in decimal digits
// (a boolean is stored as the number 1 or 0); a date in UTC as
// "YYYY-MM-DD hh:mm:ss +0000"; binary data as two lower-case hexadecimal
// digits and a blank per byte. A dictionary is no answer.
//
// The query reads the in-memory trees under the manager's lock without
// opening a handle: nothing is written and no count changes. Any thread.
#pragma once

namespace qor {

// The kinds a persistence query answers with; the page command handlers put
// them into their replies. Boolean and unknown are never answered: a boolean
// is stored as a number, and a value of any other kind is no answer.
inline constexpr char kPersistenceStringDataType[] = "string";
inline constexpr char kPersistenceNumberDataType[] = "number";
inline constexpr char kPersistenceDateDataType[] = "date";
inline constexpr char kPersistenceBinaryDataType[] = "binary";
inline constexpr char kPersistenceBooleanDataType[] = "boolean";
inline constexpr char kPersistenceUnknownDataType[] = "unknown";

}  // namespace qor
