// One newer build of a game that the store offers: a plain value.
//
// The update manager keeps one CUpdateItem per game in its map, builds it from
// one entry of the store's update list (InitFromWebResponse) or from one
// stored line of the update store (InitFromStorage), writes it back as that
// line (GetDataForStorage) and hands its page form to the page
// (GetJSONObject). The state moves only through the named operations.
// Copyable; used on the main thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

class CGameEntry;

class CUpdateItem {
 public:
  // The update's states.
  static constexpr std::int32_t kNotSelected = 0;
  static constexpr std::int32_t kQueued = 1;
  static constexpr std::int32_t kInProgress = 2;
  static constexpr std::int32_t kDeleted = 3;

  // One entry of the update list, wrapped as a method response; E_FAIL with
  // its log line for the first member that breaks its rule.
  HRESULT InitFromWebResponse(const CStringW& xml);
  // The stored line "version, publish date, description, game type,
  // will-lose-data, state" joined by tabs.
  void GetDataForStorage(CStringW& out) const;
  // Reads a stored line named `name`; E_FAIL for a line that breaks a rule.
  HRESULT InitFromStorage(const CStringW& name, const CStringW& value);
  // The page form: wrappingID, state, willLoseData, displayable, description.
  void GetJSONObject(nlohmann::json& out) const;

  void QueueForDownload() { m_state = kQueued; }
  void UnselectForDownload() { m_state = kNotSelected; }
  void SetInProgress() { m_state = kInProgress; }
  void QueueForDeletion() { m_state = kDeleted; }
  bool IsQueued() const { return m_state == kQueued; }
  bool IsInProgress() const { return m_state == kInProgress; }
  bool IsDeleted() const { return m_state == kDeleted; }
  bool IsDisplayable() const { return m_displayable; }
  void SetDisplayable(bool displayable) { m_displayable = displayable; }

  const CStringW& GetWrapId() const { return m_wrapId; }
  std::uint32_t GetVersion() const { return m_version; }
  std::uint32_t GetPublishDate() const { return m_publishDate; }
  const CStringW& GetDescription() const { return m_description; }
  std::int32_t GetGameType() const { return m_gameType; }
  bool GetWillLoseData() const { return m_willLoseData; }
  std::int32_t GetState() const { return m_state; }

 private:
  CStringW m_wrapId;
  std::uint32_t m_version = 0;
  std::uint32_t m_publishDate = 0;
  CStringW m_description;
  std::int32_t m_gameType = 0;
  bool m_willLoseData = false;
  std::int32_t m_state = kNotSelected;
  bool m_displayable = true;
};

// The leading decimal digits of `text` as a 32-bit number: 0 when there are
// none, nothing when they do not fit in 32 bits.
std::optional<std::uint32_t> LeadingDigits32(std::wstring_view text);

// True only when the game exists, the update is neither deleted nor in
// progress, and the game is installed.
bool IsUpdateItemDisplayable(const CUpdateItem& item, const CGameEntry* game);

}  // namespace qor
