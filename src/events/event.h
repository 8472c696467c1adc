// Event records: what happened on the user's machine, kept until it is sent
// to the store's event service.
//
// Every event is a CEvent, a record of the SQLite record base whose values are
// UTF-8 texts under fixed keys (numbers as decimal text, booleans as "1" or
// "0"). It is stored as one JSON row of the table "events" of the versioned
// database. The classes of event_classes.h set the type number and the keys of
// their kind, and write their members of the upload (LocalGetData) with the
// member writers of this class.
//
// Two process-wide values go with every event: the session id (the start time
// of this run, carried by every event of the run) and the offset between the
// server's clock and the local clock, learnt by the upload and added to the
// time keys of everything it sends afterwards.
//
// Events and the two statics are used on the main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/cstring.h"
#include "storage/entity.h"

namespace qor {

enum eLogEventType : int {
  eLogEventType_QuaxelInstall = 12,
  eLogEventType_GameDownload = 13,
  eLogEventType_GameInstall = 14,
  eLogEventType_QXUsage = 16,
  eLogEventType_GamePlayUsage = 17,
  eLogEventType_UpsellRemoval = 18,
  eLogEventType_LoggingSuspension = 19,
  eLogEventType_LoggingResumption = 20,
};

class CEvent : public CEntity {
 public:
  // Entity keys.
  static constexpr char c_EventType[] = "eventType";
  static constexpr char c_SessionID[] = "sessionID";
  static constexpr char c_Timestamp[] = "timestamp";
  static constexpr char c_StartTime[] = "startTime";
  static constexpr char c_EndTime[] = "endTime";
  static constexpr char c_WrappingID[] = "wrappingID";
  static constexpr char c_DownloadID[] = "downloadID";
  static constexpr char c_ErrorCode[] = "errorCode";
  static constexpr char c_ErrorCategory[] = "errorCategory";
  static constexpr char c_Tracking[] = "tracking";
  static constexpr char c_CDSrc[] = "CDSrc";
  static constexpr char c_GameState[] = "gameState";
  static constexpr char c_MarketingCode[] = "marketingCode";
  static constexpr char c_EpochInstallVersion[] = "epochInstallVersion";
  static constexpr char c_CurrentInstallVersion[] = "currentInstallVersion";
  static constexpr char c_NewInstallVersion[] = "newInstallVersion";
  static constexpr char c_EpochInstallFromCD[] = "epochInstallFromCD";
  static constexpr char c_CurrentInstallFromCD[] = "currentInstallFromCD";
  static constexpr char c_NewInstallFromCD[] = "newInstallFromCD";

  // The time of the program's start in seconds since 1970 (low 32 bits).
  static std::int32_t session_id_;
  // Server time minus local time in seconds; 0 until an upload learns it.
  static std::int32_t timestamp_offset_;

  // A new event of this run: only "sessionID" is set.
  CEvent();
  // An event rebuilt from the database: keeps the row id as its key and sets
  // nothing; the record base fills the stored values.
  explicit CEvent(std::string key);
  ~CEvent() override = default;

  void SetSessionID(int sessionId);
  // "eventType" read as a decimal number: its leading digits, 0 when absent.
  int GetType() const;
  // Copies every pair, replacing keys that exist.
  void SetValues(const std::map<std::string, std::string>& values);
  const std::string& GetKey() const { return m_key; }

  const char* GetInsertSQL() const override;
  const char* GetSelectAllSQL() const override;
  std::string GetEntityName() const override;
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;

  // Appends this event's members of the upload struct to `out`; 1 when the
  // class writes members. A plain CEvent (an unknown type) writes none and
  // returns 0.
  virtual int LocalGetData(CStringW& out);

  // Member writers: append one XML-RPC struct member for the key's value under
  // the member name. A key that was never set reads as empty.
  //   number:  the value read as an unsigned number whose base follows its
  //            prefix, kept to 32 bits, the time keys moved by the offset;
  //            "downloadID" goes as a string member
  //   string:  the text, XML-escaped (unescaped first, so it is never escaped
  //            twice)
  //   boolean: 1 when the value is exactly "1", else 0
  void AddDWORDParameter(const char* key, const CStringW& name, CStringW& out) const;
  void AddStringParameter(const char* key, const CStringW& name, CStringW& out) const;
  void AddBooleanParameter(const char* key, const CStringW& name, CStringW& out) const;

 protected:
  // The installed version from the client data, kept under
  // "currentInstallVersion" and appended as "currentVersion"; nothing when the
  // client data cannot be opened.
  void AddCurrentVersionParameter(CStringW& out);

  void SetText(const char* key, const CStringW& value);
  void SetSigned(const char* key, long long value);
  void SetUnsigned(const char* key, unsigned long long value);
  void SetBoolean(const char* key, bool value);

 private:
  std::string m_key;
};

}  // namespace qor
