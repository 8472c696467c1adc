/*
 * Defines what sets the event kinds apart: the type number each constructor stores and the members
 * each LocalGetData appends to the upload. InstantiateEntity gives the record base an object of
 * the same class for a stored row, so the row's upload goes through the matching LocalGetData.
 * CreateEventOfType makes the same choice from a bare type number. The upload methods share one
 * pattern: a table of member names and entity keys first, then the installed version, then 1 to
 * report that members were written.
 */
#include "events/event_classes.h"

#include "events/quaxel_install_event.h"
#include "events/upload_members.h"

namespace qor {
namespace {

using namespace upload_writers;

// Stores the enum's number as decimal text, for example "13" for a game download, which is the
// form CEvent::GetType parses. The numbers end up in saved rows, so changing one would make older
// rows read as another kind.
void SetType(CEvent& event, eLogEventType type) {
  event.AddOrUpdateValue(CEvent::c_EventType, std::to_string(static_cast<int>(type)));
}

}  // namespace

// Download ----------------------------------------------------------------------

CGameDownloadEvent::CGameDownloadEvent() {
  SetType(*this, eLogEventType_GameDownload);
}

// Works as a factory: the object it is called on lends only its class, and none of its values are
// copied. The new object carries the row key, and its values are filled in afterwards.
std::unique_ptr<CEntity> CGameDownloadEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CGameDownloadEvent>(std::move(key));
}

int CGameDownloadEvent::LocalGetData(CStringW& out) {
  // Each row ties a member name of the upload to the key the value is stored under. The two can
  // differ, as with "wrapID" and c_WrappingID, so renaming one side must leave the other alone. A
  // key that was never set reads as empty.
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"startTime", c_StartTime},
                       {D, L"endTime", c_EndTime},
                       {D, L"sessionID", c_SessionID},
                       {S, L"wrapID", c_WrappingID},
                       {D, L"downloadID", c_DownloadID},
                       {D, L"errorCode", c_ErrorCode},
                       {S, L"errorCategory", c_ErrorCategory},
                       {S, L"tracking", c_Tracking}},
                      out);
  // Appends nothing when the client data cannot be opened. The method still returns 1 then, since
  // the members of the table have been written.
  AddCurrentVersionParameter(out);
  return 1;
}

// Install -----------------------------------------------------------------------

CGameInstallEvent::CGameInstallEvent() {
  SetType(*this, eLogEventType_GameInstall);
}

std::unique_ptr<CEntity> CGameInstallEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CGameInstallEvent>(std::move(key));
}

// Extends the download's members with the three CD flags, the CD source and the marketing code.
// The flags are stored as "1" or "0", and any other text counts as off in the boolean writer.
int CGameInstallEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"startTime", c_StartTime},
                       {D, L"endTime", c_EndTime},
                       {D, L"sessionID", c_SessionID},
                       {S, L"wrapID", c_WrappingID},
                       {D, L"downloadID", c_DownloadID},
                       {D, L"errorCode", c_ErrorCode},
                       {S, L"errorCategory", c_ErrorCategory},
                       {B, L"epochFromCD", c_EpochInstallFromCD},
                       {B, L"currentFromCD", c_CurrentInstallFromCD},
                       {B, L"newFromCD", c_NewInstallFromCD},
                       {S, L"cdSrc", c_CDSrc},
                       {S, L"marketingCode", c_MarketingCode},
                       {S, L"tracking", c_Tracking}},
                      out);
  AddCurrentVersionParameter(out);
  return 1;
}

// Application usage -----------------------------------------------------------------

CQXUsageEvent::CQXUsageEvent() {
  SetType(*this, eLogEventType_QXUsage);
}

std::unique_ptr<CEntity> CQXUsageEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CQXUsageEvent>(std::move(key));
}

// Describes a run of the application and not a game, so it has a start and an end but no wrap id.
int CQXUsageEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"startTime", c_StartTime},
                       {D, L"endTime", c_EndTime},
                       {D, L"sessionID", c_SessionID}},
                      out);
  AddCurrentVersionParameter(out);
  return 1;
}

// Play session --------------------------------------------------------------------

CGamePlayUsageEvent::CGamePlayUsageEvent() {
  SetType(*this, eLogEventType_GamePlayUsage);
  // Gives the start time a value from construction on, so the key exists even before a real start
  // is recorded. Setting the start later replaces this "0".
  AddOrUpdateValue(c_StartTime, "0");
}

std::unique_ptr<CEntity> CGamePlayUsageEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CGamePlayUsageEvent>(std::move(key));
}

// Sends the game's state along with its wrap id. The start and end are time keys, so the number
// writer moves both by the same offset and the length of the session is unchanged.
int CGamePlayUsageEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"startTime", c_StartTime},
                       {D, L"endTime", c_EndTime},
                       {D, L"sessionID", c_SessionID},
                       {S, L"wrapID", c_WrappingID},
                       {S, L"gameState", c_GameState}},
                      out);
  AddCurrentVersionParameter(out);
  return 1;
}

// Upsell removal --------------------------------------------------------------------

CUpsellRemovalEvent::CUpsellRemovalEvent() {
  SetType(*this, eLogEventType_UpsellRemoval);
}

std::unique_ptr<CEntity> CUpsellRemovalEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CUpsellRemovalEvent>(std::move(key));
}

// A removal happens at one moment, so it carries "timestamp" in place of a start and an end. That
// key is also one of those the clock offset applies to.
int CUpsellRemovalEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"timestamp", c_Timestamp},
                       {D, L"sessionID", c_SessionID},
                       {S, L"wrapID", c_WrappingID}},
                      out);
  AddCurrentVersionParameter(out);
  return 1;
}

// Logging switched off and on -----------------------------------------------------

CLoggingSuspensionEvent::CLoggingSuspensionEvent() {
  SetType(*this, eLogEventType_LoggingSuspension);
}

std::unique_ptr<CEntity> CLoggingSuspensionEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CLoggingSuspensionEvent>(std::move(key));
}

// Has the same members as the resumption event below, so the type number is what tells the two
// apart in the upload.
int CLoggingSuspensionEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"timestamp", c_Timestamp},
                       {D, L"sessionID", c_SessionID}},
                      out);
  AddCurrentVersionParameter(out);
  return 1;
}

CLoggingResumptionEvent::CLoggingResumptionEvent() {
  SetType(*this, eLogEventType_LoggingResumption);
}

std::unique_ptr<CEntity> CLoggingResumptionEvent::InstantiateEntity(std::string key) {
  return std::make_unique<CLoggingResumptionEvent>(std::move(key));
}

// Must keep its own type number from the constructor, as nothing else in these members marks it as
// a resumption.
int CLoggingResumptionEvent::LocalGetData(CStringW& out) {
  AppendUploadMembers(*this,
                      {{D, L"eventTypeID", c_EventType},
                       {D, L"timestamp", c_Timestamp},
                       {D, L"sessionID", c_SessionID}},
                      out);
  AddCurrentVersionParameter(out);
  return 1;
}

// By type number ----------------------------------------------------------------------

std::unique_ptr<CEvent> CreateEventOfType(int type) {
  // The object returned is a new event, not a restored one: its constructor has already set values
  // such as the type. Passing stored values to SetValues afterwards replaces those with the same
  // keys, including a session id from an earlier run. A new kind of event needs its own case here.
  switch (type) {
    case eLogEventType_QuaxelInstall:
      return std::make_unique<CQuaxelInstallEvent>();
    case eLogEventType_GameDownload:
      return std::make_unique<CGameDownloadEvent>();
    case eLogEventType_GameInstall:
      return std::make_unique<CGameInstallEvent>();
    case eLogEventType_QXUsage:
      return std::make_unique<CQXUsageEvent>();
    case eLogEventType_GamePlayUsage:
      return std::make_unique<CGamePlayUsageEvent>();
    case eLogEventType_UpsellRemoval:
      return std::make_unique<CUpsellRemovalEvent>();
    case eLogEventType_LoggingSuspension:
      return std::make_unique<CLoggingSuspensionEvent>();
    case eLogEventType_LoggingResumption:
      return std::make_unique<CLoggingResumptionEvent>();
    default:
      // Reached for numbers without a class, such as 15, which the enum skips, or the 0 that
      // GetType gives when no type is stored. Callers must check for null before using the result.
      return nullptr;
  }
}

}  // namespace qor
