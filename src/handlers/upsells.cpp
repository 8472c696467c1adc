/*
 * Turns the store's XML reply into database rows, and those rows back into sorted JSON objects for
 * the page. SaveUpsellReply clears the old promotion rows, stamps the time and writes the elements
 * one by one; LoadUpsells later joins each promotion row with its game row and sorts the result
 * with LesserCompare. The two tasks wrap these steps, the second leaving its list in the mailbox
 * for a later Take. The upsell lock is held for single steps, not across a whole save or load.
 */
#include "handlers/upsells.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <utility>

#include "catalogue/game_db.h"
#include "catalogue/game_entry.h"
#include "core/log.h"
#include "core/text_utils.h"
#include "core/time.h"
#include "events/event_log_manager.h"
#include "net/web_service_request.h"
#include "storage/game_row.h"
#include "storage/preferences.h"
#include "storage/upsell_item.h"
#include "storage/versioned_db.h"

namespace qor {
namespace {

using json = nlohmann::json;

constexpr char kRankKey[] = "rank";
constexpr char kGameNameKey[] = "gameName";
constexpr char kUpsellWrappingIdKey[] = "wrappingID";
constexpr char kIsCollectorsKey[] = "isCollectors";
constexpr char kNotInterestedKey[] = "notInterested";

template <FormatArgument... Args>
void LogUpsellError(const wchar_t* format, Args... args) {
  CStringW text;
  text.Format(format, args...);
  LogErrorEvent(kErrorEventGeneric, {text});
}

std::string UpsellUtf8(const CStringW& text) {
  return CStringA(text).GetString();
}

// One element of the reply's "games" array, readable on its own.
HRESULT LoadElement(const CStringW& element, CWebServiceRequest& out) {
  // The element is put back into a response envelope as its single param, so the same reader can
  // parse it. It is inserted as markup without escaping and must already be well-formed XML.
  CStringW wrapped;
  wrapped.Format(
      L"<?xml version=\"1.0\" ?><methodResponse><params><param>%s</param></params>"
      L"</methodResponse>",
      element.GetString());
  return out.Init(wrapped);
}

std::string Member(const CWebServiceRequest& element, const wchar_t* name) {
  CStringW value;
  element.GetString(value, name);
  return UpsellUtf8(value);
}

// Writes the promotion row and the game row of one element.
void SaveElement(VersionedDB& database, const CWebServiceRequest& element,
                 const std::string& algorithmId, const std::string& shoppingCartUrl) {
  const std::string wrappingId = Member(element, L"wrappingID");
  // The key names folders of the catalogue too: only letters and digits.
  if (!IsWrapIdUsableInPath(CStringW(wrappingId.c_str()))) return;
  unsigned rank = 0;
  // A missing rank is stored as empty text, which UpsellRankFromText reads back as 0, so such a
  // game sorts ahead of one with rank 1.
  const bool hasRank = SUCCEEDED(element.GetDWORD(rank, L"upsell_rank"));

  CUpsellItem upsell(wrappingId);
  upsell.AddOrUpdateValue(kUpsellWrappingIdKey, wrappingId);
  upsell.AddOrUpdateValue("shoppingCartURL", shoppingCartUrl);
  upsell.AddOrUpdateValue("image_8080", Member(element, L"image_8080"));
  upsell.AddOrUpdateValue(kGameNameKey, Member(element, L"title"));
  upsell.AddOrUpdateValue("desc", Member(element, L"shortDesc"));
  upsell.AddOrUpdateValue("gameGenre", Member(element, L"genreName"));
  upsell.AddOrUpdateValue("feature", Member(element, L"image_feature"));
  upsell.AddOrUpdateValue(kRankKey, hasRank ? std::to_string(rank) : std::string());
  const std::string extData = Member(element, L"extData");
  const std::string collectors =
      Member(element, L"isCollectorsEdition") == "yes" ? "true" : "false";

  // Held from the select to the last save, so that another holder of the lock cannot change the
  // game row in between. The existing row is loaded first because it may carry keys not set here,
  // such as the "notInterested" that LoadUpsells filters by.
  ScopedUpsellLock lock(database);
  CGame key(wrappingId);
  std::unique_ptr<CEntity> game = database.SelectByKey(key);
  if (!game) game = std::make_unique<CGame>(wrappingId);
  game->AddOrUpdateValue("npv1", algorithmId);
  game->AddOrUpdateValue("extData", extData);
  game->AddOrUpdateValue(kIsCollectorsKey, collectors);
  // The two saves are independent: a failed one is only logged, the other is still tried, and
  // SaveUpsellReply still returns S_OK.
  if (FAILED(database.Save(upsell))) {
    LogUpsellError(L"Failed to save upsell %s", wrappingId.c_str());
  }
  if (FAILED(database.Save(*game))) {
    LogUpsellError(L"Failed to save game %s", wrappingId.c_str());
  }
}

// (present, value) of a member used by the ordering.
struct RankKey {
  bool present = false;
  std::int64_t value = 0;
};
// A rank held as text or as a fraction counts as absent.
RankKey RankOf(const json& object) {
  const auto found = object.find(kRankKey);
  if (found == object.end() || !found->is_number_integer()) return {};
  return {true, found->get<std::int64_t>()};
}
// The pointer borrows the string inside the JSON object, so it is good only while that object
// lives unchanged.
struct TextKey {
  bool present = false;
  const std::string* value = nullptr;
};
TextKey TextOf(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return {true, &found->get_ref<const std::string&>()};
}

// -1, 0 or 1 for a before, equal to, after b; present before absent.
int CompareTexts(const TextKey& a, const TextKey& b) {
  if (a.present != b.present) return a.present ? -1 : 1;
  if (!a.present) return 0;
  const int order = a.value->compare(*b.value);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

// For example, rank 2 named "B" comes before rank 2 named "C", and both come before an object
// without rank named "A". Full equality gives false in both directions, as std::sort requires.
bool LesserCompare(const json& a, const json& b) {
  const RankKey rankA = RankOf(a);
  const RankKey rankB = RankOf(b);
  if (rankA.present != rankB.present) return rankA.present;
  if (rankA.present && rankA.value != rankB.value) return rankA.value < rankB.value;
  const int byName = CompareTexts(TextOf(a, kGameNameKey), TextOf(b, kGameNameKey));
  if (byName != 0) return byName < 0;
  return CompareTexts(TextOf(a, kUpsellWrappingIdKey), TextOf(b, kUpsellWrappingIdKey)) < 0;
}

std::int64_t UpsellRankFromText(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  const std::size_t digits = at;
  std::uint64_t value = 0;
  // This is 2 to the power 63, one more than the largest positive result. It may leave the loop
  // because it is the magnitude of the smallest negative number; without a minus sign it gives 0.
  constexpr std::uint64_t kLimit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
  // Stops at the first character that is not a digit and ignores the rest: " 12abc" gives 12,
  // while "" and "-" give 0.
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (value > kLimit) return 0;
  }
  if (at == digits) return 0;
  if (negative)
    return value == kLimit ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(value);
  return value == kLimit ? 0 : static_cast<std::int64_t>(value);
}

json BuildUpsellObject(const std::string& siteId, const CEntity::Values& upsellRow,
                       const CEntity::Values* gameRow) {
  json object = {{"siteID", siteId}};
  for (const auto& [key, value] : upsellRow) {
    if (key == kRankKey) {
      // Must become a number: RankOf accepts only integers and would treat the stored text as
      // absent.
      object[key] = UpsellRankFromText(value);
    } else if (key == kGameNameKey) {
      CStringW escaped;
      EscapeExtendedXMLCharacters(CStringW(value.c_str()).GetString(), escaped);
      object[key] = UpsellUtf8(escaped);
    } else {
      object[key] = value;
    }
  }
  if (gameRow != nullptr) {
    // Runs after the promotion row, so the game row's value wins where both have the same key.
    for (const auto& [key, value] : *gameRow) {
      if (key == kIsCollectorsKey) {
        object[key] = value == "true";
      } else {
        object[key] = value;
      }
    }
  }
  return object;
}

HRESULT SaveUpsellReply(const CStringW& replyXml, const std::string& shoppingCartUrl) {
  CWebServiceRequest reply;
  reply.Init(replyXml);
  CStringW algorithmId;
  reply.GetString(algorithmId, L"algorithmID");
  std::vector<CStringW> games;
  // Read before DeleteAll, because clearing first would lose the stored list when the array cannot
  // be read. An empty array that reads well still clears the rows, and LoadUpsells then returns
  // E_FAIL.
  const HRESULT result = reply.GetArray(games, L"games");
  if (FAILED(result)) {
    LogUpsellError(L"SaveUpsellsTask::Execute - failed to get upsell array %ld\n",
                   static_cast<long>(result));
    return result;
  }
  VersionedDB& database = *VersionedDB::GetInstance();
  {
    ScopedUpsellLock lock(database);
    CUpsellItem all;
    database.DeleteAll(all);
  }
  CQORTimeStamp now;
  CQORTimeUtils::GetUTCAsTimestamp(now);
  CPreferences::GetInstance()->SetUpsellTimeStamp(now);
  const std::string algorithm = UpsellUtf8(algorithmId);
  for (const CStringW& text : games) {
    CWebServiceRequest element;
    // An unreadable element is skipped alone; the others are still stored.
    if (FAILED(LoadElement(text, element))) continue;
    SaveElement(database, element, algorithm, shoppingCartUrl);
  }
  return S_OK;
}

HRESULT LoadUpsells(const std::string& siteId, UpsellList& out) {
  VersionedDB& database = *VersionedDB::GetInstance();
  CUpsellItem all;
  const CEntity::EntityMap rows = database.SelectAll(all);
  // No rows at all is a failure, but rows that are all filtered out below give S_OK and an empty
  // list.
  if (rows.empty()) return E_FAIL;
  UpsellList list;
  for (const auto& [wrappingId, row] : rows) {
    ScopedUpsellLock lock(database);
    CGame key(wrappingId);
    const std::unique_ptr<CEntity> game = database.SelectByKey(key);
    if (game && game->GetValue(kNotInterestedKey) == "true") continue;
    const CEntity::Values gameValues = game ? game->GetValues() : CEntity::Values();
    list.push_back(BuildUpsellObject(siteId, row->GetValues(), game ? &gameValues : nullptr));
  }
  std::sort(list.begin(), list.end(), LesserCompare);
  out = std::move(list);
  return S_OK;
}

void DropEverInstalledGames(UpsellList& list) {
  CGameDB* db = CGameDB::GetInstance();
  std::erase_if(list, [db](const json& object) {
    // An object without a text id cannot be looked up and stays in the list.
    const auto found = object.find(kUpsellWrappingIdKey);
    if (found == object.end() || !found->is_string()) return false;
    return db->HasGameEverBeenInstalled(CStringW(found->get<std::string>().c_str()).GetString());
  });
}

void UpsellListMailbox::Post(UpsellList list) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lists.push_back(std::move(list));
}

UpsellList UpsellListMailbox::Take() {
  std::lock_guard<std::mutex> hold(m_lock);
  // An empty result is ambiguous: either nothing was waiting or the list posted was itself empty.
  if (m_lists.empty()) return {};
  UpsellList list = std::move(m_lists.front());
  m_lists.pop_front();
  return list;
}

HRESULT SaveUpsellsTask::Execute() {
  LogPerfEvent("UPSELLS_SAVE_BEGIN", {});
  const HRESULT result = SaveUpsellReply(m_replyXml, m_shoppingCartUrl);
  // A failed save logs no end event, so its begin event stands alone in the log.
  if (FAILED(result)) return result;
  LogPerfEvent("UPSELLS_SAVE_END", {});
  return S_OK;
}

HRESULT LoadAndSetUpsellsTask::Execute() {
  UpsellList list;
  // The result is dropped on purpose of the mailbox's count: on failure list stays empty and is
  // still posted, so one run gives one list to take.
  LoadUpsells(m_siteId, list);
  m_mailbox.Post(std::move(list));
  return S_OK;
}

}  // namespace qor
