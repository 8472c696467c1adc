/*
 * Builds the application's install event and writes it into an upload. The default constructor
 * sets the type, SetSystemInfo fills in the machine's description as ready-made texts, and
 * LocalGetData later maps the stored keys to upload members. Fields within one text are separated
 * by "|", and what could not be found out is either "Unknown" or empty, depending on the value.
 */
#include "events/quaxel_install_event.h"

#include <vector>

#include "core/system_info.h"
#include "core/window_geometry.h"
#include "events/upload_members.h"
#include "storage/preferences.h"

namespace qor {
namespace {

using namespace upload_writers;

// Also compared with the width and height of a video record, so another spelling would change that
// test as well as the stored texts.
constexpr wchar_t kUnknown[] = L"Unknown";

}  // namespace

CQuaxelInstallEvent::CQuaxelInstallEvent() {
  AddOrUpdateValue(c_EventType, std::to_string(static_cast<int>(eLogEventType_QuaxelInstall)));
}

std::unique_ptr<CEntity> CQuaxelInstallEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CQuaxelInstallEvent>(std::move(key));
}

// Upload names and stored keys are separate sets: "osInfo" is read from "OSInfo", for instance. A
// new value needs a row here to be uploaded. Always returns 1.
int CQuaxelInstallEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"timestamp", c_Timestamp},
                       {D, L"sessionID", c_SessionID},
                       {S, L"epochVersion", c_EpochInstallVersion},
                       {S, L"currentVersion", c_CurrentInstallVersion},
                       {S, L"newVersion", c_NewInstallVersion},
                       {B, L"epochFromCD", c_EpochInstallFromCD},
                       {B, L"currentFromCD", c_CurrentInstallFromCD},
                       {B, L"newFromCD", c_NewInstallFromCD},
                       {S, L"processorType", c_ProcessorType},
                       {S, L"processorDetail", c_ProcessorDetail},
                       {S, L"graphicsCard", c_GraphicsCard},
                       {S, L"screenResolution", c_ScreenResolution},
                       {S, L"graphicsCard2", c_GraphicsCard2},
                       {S, L"screenResolution2", c_ScreenResolution2},
                       {S, L"audioCard", c_AudioCard},
                       {S, L"systemMemory", c_SystemMemory},
                       {S, L"monitorCount", c_MonitorCount},
                       {S, L"osInfo", c_OSInfo},
                       {S, L"QXInfo", c_QXInfo},
                       {S, L"marketingCode", c_MarketingCode}},
                      out);
  return 1;
}

void CQuaxelInstallEvent::SetSystemInfo() {
  CPreferences* const preferences = CPreferences::GetInstance();
  if (preferences->GetEventInfoFailed()) return;
  // Marked while the machine is asked: a run that dies inside the profiler
  // leaves the mark, and later runs then skip the gathering.
  preferences->SetEventInfoFailed(true);

  CStringW architecture, processorType, model;
  unsigned memoryMB = 0;
  GetProcessorArchitecture(architecture, processorType, model, memoryMB);
  SetProcessorType(architecture);
  SetProcessorDetail(processorType);
  CStringW memory(kUnknown);
  // A size of 0 means it was not found and leaves "Unknown"; 4096 becomes "4096MB".
  if (memoryMB != 0) memory.Format(L"%ldMB", static_cast<long>(memoryMB));
  SetSystemMemory(memory);

  SetDisplayInfo();

  std::vector<CStringW> devices;
  GetSoundDevices(devices);
  CStringW audio;
  // Two devices give "first|second"; with none the text stays empty, not "Unknown".
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) audio += L"|";
    audio += devices[i];
  }
  SetAudioCard(audio);

  CStringW platform, name, version, bits;
  GetOSInformation(platform, name, version, bits);
  CStringW os;
  // Always four fields and three bars, even when some are empty, so positions stay fixed.
  os.Format(L"%s|%s|%s|%s", platform.GetString(), name.GetString(), version.GetString(),
            bits.GetString());
  SetOSInfo(os);

  // Has to be reached on every path that set the mark: a return added above would make later runs
  // skip the gathering.
  preferences->SetEventInfoFailed(false);
}

void CQuaxelInstallEvent::SetDisplayInfo() {
  CStringW graphics[2];
  CStringW resolution[2];
  CStringW monitors;
  std::vector<SVideoInfo> records;
  int displayCount = 0;
  // If the query fails, all five texts are still set below, but empty.
  if (SUCCEEDED(GetVideoControllers(records, displayCount))) {
    // Only the first two controllers are described; with one, the second pair of texts stays
    // empty.
    for (std::size_t index = 0; index < 2 && index < records.size(); ++index) {
      const SVideoInfo& record = records[index];
      graphics[index].Format(L"%s|%sMB|%s bit", record.model.GetString(), record.vram.GetString(),
                             record.depth.GetString());
      if (record.width != kUnknown && record.height != kUnknown) {
        resolution[index].Format(L"%sx%s", record.width.GetString(), record.height.GetString());
        continue;
      }
      int x = 0, y = 0;
      unsigned width = 0, height = 0;
      // The main screen's size can stand in for the first controller only; a second one without a
      // size becomes "Unknown".
      if (index == 0 && GetRectOfMainScreen(x, y, width, height)) {
        resolution[index].Format(L"%dx%d", static_cast<int>(width), static_cast<int>(height));
      }
      if (resolution[index].IsEmpty()) resolution[index] = kUnknown;
    }
    if (displayCount != 0) {
      monitors.Format(L"%d", displayCount);
    } else {
      monitors = kUnknown;
    }
  }
  SetGraphicsCard(graphics[0]);
  SetScreenResolution(resolution[0]);
  SetGraphicsCard2(graphics[1]);
  SetScreenResolution2(resolution[1]);
  SetMonitorCount(monitors);
}

}  // namespace qor
