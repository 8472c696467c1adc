// The install event of the application itself: its versions, from-CD flags
// and marketing data, and a description of the machine it was installed on.
//
// The application core builds it at start-up when its installation flag is
// set and writes it straight into the versioned database. "EpochCDCode" and
// "EpochCDWrapId" are stored with it and never uploaded.
//
// Main thread only, as every event.
#pragma once

#include <memory>
#include <string>

#include "events/event.h"

namespace qor {

class CQuaxelInstallEvent : public CEvent {
 public:
  static constexpr char c_ProcessorType[] = "processorType";
  static constexpr char c_ProcessorDetail[] = "processorDetail";
  static constexpr char c_GraphicsCard[] = "graphicsCard";
  static constexpr char c_ScreenResolution[] = "screenResolution";
  static constexpr char c_GraphicsCard2[] = "graphicsCard2";
  static constexpr char c_ScreenResolution2[] = "screenResolution2";
  static constexpr char c_AudioCard[] = "audioCard";
  static constexpr char c_SystemMemory[] = "systemMemory";
  static constexpr char c_MonitorCount[] = "monitorCount";
  static constexpr char c_OSInfo[] = "OSInfo";
  static constexpr char c_QXInfo[] = "QXInfo";
  // The persistence key names of the CD codes, as UTF-8.
  static constexpr char c_EpochCDCode[] = "EpochCDCode";
  static constexpr char c_EpochCDWrapId[] = "EpochCDWrapId";

  CQuaxelInstallEvent();
  explicit CQuaxelInstallEvent(std::string key) : CEvent(std::move(key)) {}
  std::unique_ptr<CEntity> InstantiateEntity(std::string key) override;
  int LocalGetData(CStringW& out) override;

  void SetTimestamp(long seconds) { SetSigned(c_Timestamp, seconds); }
  void SetEpochInstallVersion(const CStringW& v) { SetText(c_EpochInstallVersion, v); }
  void SetCurrentInstallVersion(const CStringW& v) { SetText(c_CurrentInstallVersion, v); }
  void SetNewInstallVersion(const CStringW& v) { SetText(c_NewInstallVersion, v); }
  void SetEpochInstallFromCD(bool fromCD) { SetBoolean(c_EpochInstallFromCD, fromCD); }
  void SetCurrentInstallFromCD(bool fromCD) { SetBoolean(c_CurrentInstallFromCD, fromCD); }
  void SetNewInstallFromCD(bool fromCD) { SetBoolean(c_NewInstallFromCD, fromCD); }
  void SetMarketingCode(const CStringW& code) { SetText(c_MarketingCode, code); }
  void SetEpochCDCode(const CStringW& code) { SetText(c_EpochCDCode, code); }
  void SetEpochCDWrapId(const CStringW& id) { SetText(c_EpochCDWrapId, id); }
  void SetProcessorType(const CStringW& text) { SetText(c_ProcessorType, text); }
  void SetProcessorDetail(const CStringW& text) { SetText(c_ProcessorDetail, text); }
  void SetGraphicsCard(const CStringW& text) { SetText(c_GraphicsCard, text); }
  void SetScreenResolution(const CStringW& text) { SetText(c_ScreenResolution, text); }
  void SetGraphicsCard2(const CStringW& text) { SetText(c_GraphicsCard2, text); }
  void SetScreenResolution2(const CStringW& text) { SetText(c_ScreenResolution2, text); }
  void SetAudioCard(const CStringW& text) { SetText(c_AudioCard, text); }
  void SetSystemMemory(const CStringW& text) { SetText(c_SystemMemory, text); }
  void SetMonitorCount(const CStringW& text) { SetText(c_MonitorCount, text); }
  void SetOSInfo(const CStringW& text) { SetText(c_OSInfo, text); }
  void SetQXInfo(const CStringW& text) { SetText(c_QXInfo, text); }

  // Describes the machine under the system keys. A preference marks the
  // gathering while it runs: when an earlier run ended in the middle of it,
  // the mark is still set and nothing is gathered.
  void SetSystemInfo();

 private:
  void SetDisplayInfo();
};

}  // namespace qor
