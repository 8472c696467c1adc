/*
 * Turns one offered game update into a checked value and converts it between the store's XML
 * reply, a tab-separated storage line and the page's JSON. Both readers parse into locals first
 * and assign the members at the end, so a rejected input leaves the item unchanged. The storage
 * writer and reader share a field order and the rule that no field is empty, and have to change
 * together. Build numbers and stored numbers go through LeadingDigits32, which stops at the first
 * non-digit.
 */
#include "delivery/update_item.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "catalogue/game_entry.h"
#include "core/log.h"
#include "core/platform_utils.h"
#include "core/text_utils.h"
#include "xml/xml_helper.h"

namespace qor {
namespace {

// An empty description is stored as this text, so that no field is empty.
constexpr wchar_t kEmptyDescription[] = L"...";
// The line of a FULL game's update that loses no data and is queued ends in 2, 0, 1;
// InitFromStorage reads the fields by these positions.
constexpr wchar_t kStorageFormat[] = L"%u\t%u\t%s\t%d\t%d\t%d";

// The update list's game types, by their number.
constexpr std::array<const wchar_t*, 3> kGameTypes = {L"TRIAL", L"DEMO", L"FULL"};

// The path of a member's value of the one param's struct.
CStringW MemberValue(const wchar_t* member, const wchar_t* leaf) {
  CStringW path;
  // The name element is matched by its text, then parent::* climbs to the member that holds both
  // name and value. For buildNumber and string this selects that member's value/string element.
  path.Format(
      L"//methodResponse/params/param/value/struct/member/name[text() = \"%s\"]/parent::*/value/%s",
      member, leaf);
  return path;
}

bool ReadString(const CXMLHelper& xml, const wchar_t* member, CStringW& out) {
  return SUCCEEDED(xml.GetSingleNodeValue(MemberValue(member, L"string").GetString(), out));
}

// An integer member as its text: <int>, <i4> or an untyped value.
bool ReadIntegerText(const CXMLHelper& xml, const wchar_t* member, CStringW& out) {
  for (const wchar_t* leaf : {L"int", L"i4"}) {
    if (SUCCEEDED(xml.GetSingleNodeValue(MemberValue(member, leaf).GetString(), out))) return true;
  }
  return false;
}

// Plain decimal digits only (the reply's integer), within 32 bits.
std::optional<std::uint32_t> WholeNumber32(const CStringW& text) {
  // Unlike LeadingDigits32 alone, this refuses "12a" and an empty text, which would otherwise read
  // as 12 and 0.
  const std::wstring_view view = text.View();
  if (view.empty() || view.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
    return std::nullopt;
  }
  return LeadingDigits32(view);
}

// The views point into the caller's text, which has to outlive them. A line of 12, two tabs and 5
// gives two fields, not three.
std::vector<std::wstring_view> SplitFields(std::wstring_view line) {
  std::vector<std::wstring_view> fields;
  std::size_t start = 0;
  // Equality lets a line that ends in a tab make one last pass, which finds an empty field and
  // stops.
  while (start <= line.size()) {
    const std::size_t tab = line.find(L'\t', start);
    const std::size_t end = tab == std::wstring_view::npos ? line.size() : tab;
    // The reader skips runs of tabs: an empty field is no field.
    if (end > start) fields.push_back(line.substr(start, end - start));
    if (tab == std::wstring_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace

std::optional<std::uint32_t> LeadingDigits32(std::wstring_view text) {
  std::uint64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    // The value fits 32 bits before this step, so the 64-bit product cannot overflow. The text
    // 120b gives 120, 4294967295 is accepted and 4294967296 is refused.
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

HRESULT CUpdateItem::InitFromWebResponse(const CStringW& xml) {
  CXMLHelper reply;
  // A text that does not parse leaves an empty document.
  if (FAILED(reply.SetXML(xml.GetString())) || reply.DoesNodeExist(L"/methodResponse") != S_OK) {
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected invalid xml");
    return E_FAIL;
  }
  CStringW wrapId;
  if (!ReadString(reply, L"wrappingID", wrapId) || wrapId.IsEmpty()) {
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected invalid gameid %s",
                      wrapId.GetString());
    return E_FAIL;
  }
  CStringW build;
  std::optional<std::uint32_t> version;
  // Only the leading digits count: 121.5 becomes version 121.
  if (ReadString(reply, L"buildNumber", build) && !build.IsEmpty()) {
    version = LeadingDigits32(build.View());
  }
  if (!version) {
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected invalid build number found %s",
                      build.GetString());
    return E_FAIL;
  }
  CStringW dateText;
  std::optional<std::uint32_t> publishDate;
  if (ReadIntegerText(reply, L"publishDate", dateText)) publishDate = WholeNumber32(dateText);
  if (!publishDate) {
    // The date could not be read as a number: it shows as 0.
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected invalid publish date %d", 0);
    return E_FAIL;
  }
  CStringW description;
  if (!ReadString(reply, L"description", description)) {
    // An empty <string/> is a description, an absent member is not.
    if (reply.DoesNodeExist(MemberValue(L"description", L"string").GetString()) != S_OK) {
      LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected no description found");
      return E_FAIL;
    }
    description.Empty();
  }
  CStringW gameType;
  if (!ReadString(reply, L"gameType", gameType)) {
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected trial type not found");
    return E_FAIL;
  }
  // The position in kGameTypes is the stored number, so DEMO gives 1; -1 stands for a text that
  // matches none.
  std::int32_t type = -1;
  for (std::size_t i = 0; i < kGameTypes.size(); ++i) {
    if (gameType == kGameTypes[i]) type = static_cast<std::int32_t>(i);
  }
  if (type < 0) {
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected invalid trial type %s",
                      gameType.GetString());
    return E_FAIL;
  }
  CStringW dataLoss;
  // The result is not tested here because only the exact texts 0 and 1 pass the next check.
  ReadString(reply, L"dataLossFlag", dataLoss);
  if (dataLoss != L"0" && dataLoss != L"1") {
    LogQorErrorString(L"CUpdateItem::InitFromWebResponse rejected invalid data loss flag %s",
                      dataLoss.GetString());
    return E_FAIL;
  }

  std::wstring unescaped;
  EscapedUTF16ToWideString(description.GetString(), unescaped);
  m_wrapId = wrapId;
  m_version = *version;
  m_publishDate = *publishDate;
  m_description = CStringW(unescaped.c_str());
  m_gameType = type;
  m_willLoseData = dataLoss == L"1";
  // An update that keeps the game's saved data is selected at once.
  m_state = m_willLoseData ? kNotSelected : kQueued;
  return S_OK;
}

void CUpdateItem::GetDataForStorage(CStringW& out) const {
  // An empty field would be skipped by SplitFields and shift the later ones by one place, so the
  // placeholder is written for it.
  CStringW description = m_description.IsEmpty() ? CStringW(kEmptyDescription) : m_description;
  // Tabs separate the fields: one inside the text is kept as a blank.
  description.Replace(L"\t", L" ");
  // A description made only of tabs is blanks by now and trims to nothing, so the placeholder is
  // needed a second time.
  if (description.Trim().IsEmpty()) description = kEmptyDescription;
  out.Format(kStorageFormat, m_version, m_publishDate, description.GetString(), m_gameType,
             m_willLoseData ? 1 : 0, m_state);
}

HRESULT CUpdateItem::InitFromStorage(const CStringW& name, const CStringW& value) {
  CStringW line = value;
  line.Trim();
  if (line.IsEmpty()) return S_OK;
  const std::vector<std::wstring_view> fields = SplitFields(line.View());
  // The sixth field, the state, may be absent: a line of five fields reads as kNotSelected.
  if (fields.size() < 5) return E_FAIL;
  const std::optional<std::uint32_t> version = LeadingDigits32(fields[0]);
  const std::optional<std::uint32_t> publishDate = LeadingDigits32(fields[1]);
  const std::optional<std::uint32_t> type = LeadingDigits32(fields[3]);
  const std::optional<std::uint32_t> state =
      fields.size() > 5 ? LeadingDigits32(fields[5]) : std::optional<std::uint32_t>(0);
  if (!version || !publishDate || !type || *type > 2 || !state ||
      *state > static_cast<std::uint32_t>(kDeleted)) {
    return E_FAIL;
  }
  if (fields[4] != L"0" && fields[4] != L"1") return E_FAIL;
  const std::wstring description(fields[2]);
  m_wrapId = name;
  m_version = *version;
  m_publishDate = *publishDate;
  // The placeholder turns back into an empty description, and so does a description whose own text
  // was the placeholder.
  m_description = description == kEmptyDescription ? CStringW() : CStringW(description.c_str());
  m_gameType = static_cast<std::int32_t>(*type);
  m_willLoseData = fields[4] == L"1";
  m_state = static_cast<std::int32_t>(*state);
  return S_OK;
}

void CUpdateItem::GetJSONObject(nlohmann::json& out) const {
  std::string wrapId;
  std::string description;
  CStringWToString(m_wrapId, wrapId);
  CStringWToString(m_description, description);
  // Whatever out held before is replaced. The displayable flag is not part of the storage line, so
  // the caller sets it before asking for this form.
  out = nlohmann::json::object();
  out["wrappingID"] = wrapId;
  out["state"] = m_state;
  out["willLoseData"] = m_willLoseData;
  out["displayable"] = m_displayable;
  out["description"] = description;
}

bool IsUpdateItemDisplayable(const CUpdateItem& item, const CGameEntry* game) {
  return game != nullptr && !item.IsDeleted() && !item.IsInProgress() &&
         game->GetState() == GAME_STATE_INSTALLED;
}

}  // namespace qor
