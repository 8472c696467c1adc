/*
 * Keeps an event's values as text under string keys and turns them into XML-RPC struct members
 * when the event is uploaded. A new event gets the shared session id, while one built from a row
 * key starts without values. The setters all end in AddOrUpdateValue, so the last write to a key
 * wins. The member writers read the text back and append to the caller's string, leaving what it
 * already holds. The clock offset is added only there, so stored times stay in local time.
 */
#include "events/event.h"

#include <cstdlib>
#include <ctime>

#include "core/text_utils.h"
#include "storage/persistence_types.h"
#include "storage/preferences_keys.h"
#include "storage/scoped_data_handle.h"

namespace qor {
namespace {

// Keeps the low 32 bits of the clock. From 2147483648 on the result is negative: that second is
// stored as "-2147483648", and LowWordOf turns it back into 2147483648 for the upload.
std::int32_t StartTimeOfRun() {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(std::time(nullptr)));
}

bool IsTimeKey(const std::string& key) {
  return key == CEvent::c_Timestamp || key == CEvent::c_StartTime || key == CEvent::c_EndTime;
}

// The text read as an unsigned number: "0x" hexadecimal, a leading "0" octal,
// else decimal; a minus sign negates modulo 2^64; no digits give 0.
std::uint32_t LowWordOf(const std::string& text) {
  // Larger numbers lose their high bits: "4294967297" gives 1. Base 0 also means that "010" gives
  // 8, so decimal values must be stored without leading zeros.
  return static_cast<std::uint32_t>(std::strtoull(text.c_str(), nullptr, 0));
}

// Inserts both arguments as they are, so the caller must pass a value that is already tagged and
// escaped.
CStringW Member(const CStringW& name, const CStringW& valueXml) {
  return CStringW(L"<member><name>") + name + CStringW(L"</name><value>") + valueXml +
         CStringW(L"</value></member>");
}

}  // namespace

std::int32_t CEvent::session_id_ = StartTimeOfRun();
std::int32_t CEvent::timestamp_offset_ = 0;

CEvent::CEvent() {
  SetSessionID(session_id_);
}

CEvent::CEvent(std::string key) : m_key(std::move(key)) {}

void CEvent::SetSessionID(int sessionId) {
  SetSigned(c_SessionID, sessionId);
}

int CEvent::GetType() const {
  return std::atoi(GetValue(c_EventType).c_str());
}

void CEvent::SetValues(const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) AddOrUpdateValue(key.c_str(), value);
}

const char* CEvent::GetInsertSQL() const {
  return "INSERT INTO events (json) values (?)";
}

const char* CEvent::GetSelectAllSQL() const {
  return "SELECT CAST(ROWID AS TEXT), json FROM events";
}

std::string CEvent::GetEntityName() const {
  return "CEvent";
}

std::unique_ptr<CEntity> CEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CEvent>(std::move(key));
}

int CEvent::LocalGetData(CStringW&) {
  return 0;
}

void CEvent::AddDWORDParameter(const char* key, const CStringW& name, CStringW& out) const {
  std::uint32_t value = LowWordOf(GetValue(key));
  // Unsigned addition wraps, which lets a negative offset work: 100 with an offset of -5 gives 95.
  if (IsTimeKey(key)) value += static_cast<std::uint32_t>(timestamp_offset_);
  CStringW number;
  number.Format(L"%u", value);
  const bool asString = std::string(key) == c_DownloadID;
  const wchar_t* tag = asString ? L"string" : L"int";
  out += Member(name, CStringW(L"<") + CStringW(tag) + CStringW(L">") + number + CStringW(L"</") +
                          CStringW(tag) + CStringW(L">"));
}

void CEvent::AddStringParameter(const char* key, const CStringW& name, CStringW& out) const {
  const CStringW raw(GetValue(key).c_str());
  CStringW unescaped;
  UnescapeExtendedXMLCharacters(raw, unescaped);
  CStringW escaped;
  EscapeExtendedXMLCharacters(unescaped, escaped);
  out += Member(name, CStringW(L"<string>") + escaped + CStringW(L"</string>"));
}

void CEvent::AddBooleanParameter(const char* key, const CStringW& name, CStringW& out) const {
  const bool on = GetValue(key) == "1";
  out += Member(name, CStringW(on ? L"<int>1</int>" : L"<int>0</int>"));
}

// Not const, because it also stores the version in the event, replacing any value kept there
// before.
void CEvent::AddCurrentVersionParameter(CStringW& out) {
  ScopedDataHandle client(ePersistentDataType_ClientData);
  if (!client) return;
  CStringW version;
  client->GetStringValue(CStringW(c_InstallVersionRegKey), version, false);
  client.Release();
  SetText(c_CurrentInstallVersion, version);
  AddStringParameter(c_CurrentInstallVersion, L"currentVersion", out);
}

void CEvent::SetText(const char* key, const CStringW& value) {
  AddOrUpdateValue(key, CStringA(value).GetString());
}

void CEvent::SetSigned(const char* key, long long value) {
  AddOrUpdateValue(key, std::to_string(value));
}

void CEvent::SetUnsigned(const char* key, unsigned long long value) {
  AddOrUpdateValue(key, std::to_string(value));
}

void CEvent::SetBoolean(const char* key, bool value) {
  AddOrUpdateValue(key, value ? "1" : "0");
}

}  // namespace qor
