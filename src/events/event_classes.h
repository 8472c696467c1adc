// The kinds of event other subsystems raise, one class per type number (the
// install event of the application itself is in quaxel_install_event.h).
//
// A default-constructed event carries its type and the session id; a raiser
// sets its values with the setters and hands it to the event log manager. An
// event built from a key (a row id) is filled from its stored row instead.
// Times are seconds since 1970 from the local clock.
//
// Main thread only, as every event.
#pragma once

#include <memory>
#include <string>

#include "events/event.h"

namespace qor {

class CGameDownloadEvent : public CEvent {
 public:
  CGameDownloadEvent();
  explicit CGameDownloadEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetStartTime(int seconds) { SetSigned(c_StartTime, seconds); }
  void SetEndTime(int seconds) { SetSigned(c_EndTime, seconds); }
  void SetWrappingID(const CStringW& id) { SetText(c_WrappingID, id); }
  void SetDownloadID(unsigned long id) { SetUnsigned(c_DownloadID, id); }
  void SetTracking(const CStringW& tracking) { SetText(c_Tracking, tracking); }
  void SetErrorCode(int code) { SetSigned(c_ErrorCode, code); }
  void SetErrorCategory(const CStringW& category) { SetText(c_ErrorCategory, category); }
};

class CGameInstallEvent : public CEvent {
 public:
  CGameInstallEvent();
  explicit CGameInstallEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetStartTime(int seconds) { SetSigned(c_StartTime, seconds); }
  void SetEndTime(int seconds) { SetSigned(c_EndTime, seconds); }
  void SetWrappingID(const CStringW& id) { SetText(c_WrappingID, id); }
  void SetDownloadID(unsigned long id) { SetUnsigned(c_DownloadID, id); }
  void SetTracking(const CStringW& tracking) { SetText(c_Tracking, tracking); }
  void SetErrorCode(int code) { SetSigned(c_ErrorCode, code); }
  void SetErrorCategory(const CStringW& category) { SetText(c_ErrorCategory, category); }
  void SetEpochInstallFromCD(bool fromCD) { SetBoolean(c_EpochInstallFromCD, fromCD); }
  void SetCurrentInstallFromCD(bool fromCD) { SetBoolean(c_CurrentInstallFromCD, fromCD); }
  void SetNewInstallFromCD(bool fromCD) { SetBoolean(c_NewInstallFromCD, fromCD); }
  void SetCDSrc(const CStringW& source) { SetText(c_CDSrc, source); }
  void SetMarketingCode(const CStringW& code) { SetText(c_MarketingCode, code); }
};

class CQXUsageEvent : public CEvent {
 public:
  CQXUsageEvent();
  explicit CQXUsageEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetStartTime(int seconds) { SetSigned(c_StartTime, seconds); }
  void SetEndTime(int seconds) { SetSigned(c_EndTime, seconds); }
};

class CGamePlayUsageEvent : public CEvent {
 public:
  // Also sets "startTime" to "0".
  CGamePlayUsageEvent();
  explicit CGamePlayUsageEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetStartTime(int seconds) { SetSigned(c_StartTime, seconds); }
  void SetEndTime(int seconds) { SetSigned(c_EndTime, seconds); }
  void SetWrappingID(const CStringW& id) { SetText(c_WrappingID, id); }
  void SetGameState(const CStringW& state) { SetText(c_GameState, state); }
};

class CUpsellRemovalEvent : public CEvent {
 public:
  CUpsellRemovalEvent();
  explicit CUpsellRemovalEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetWrappingID(const CStringW& id) { SetText(c_WrappingID, id); }
  void SetTimestamp(int seconds) { SetSigned(c_Timestamp, seconds); }
};

class CLoggingSuspensionEvent : public CEvent {
 public:
  CLoggingSuspensionEvent();
  explicit CLoggingSuspensionEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetTimestamp(int seconds) { SetSigned(c_Timestamp, seconds); }
};

class CLoggingResumptionEvent : public CEvent {
 public:
  CLoggingResumptionEvent();
  explicit CLoggingResumptionEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetTimestamp(int seconds) { SetSigned(c_Timestamp, seconds); }
};

// A new event of the class of the type number (default constructor), or null
// for a number no class has.
std::unique_ptr<CEvent> CreateEventOfType(int type);

}  // namespace qor
