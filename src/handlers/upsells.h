// The store's promotions ("upsells") as the start-up sequence keeps and sends
// them.
//
// The game service's promotion list is stored in the versioned database: one
// promotion row per game of the current locale (table "upsells") and the
// game's shared row (table "games", which the promotion actions also write).
// What the page receives for a game is one promotion object built from both
// rows.
//
// The reply is stored, and the rows read back, on the handlers' worker thread
// (TaskManager) by the two tasks below. Neither task touches state of the main
// thread: the save task holds its own copy of the reply text, and the reload
// task hands its own sorted list to the main thread through a mailbox that
// the start-up handler owns; the main thread then leaves out the games ever
// installed (the game database is the main thread's) and sends the list.
//
// Rows are read and written under the database's upsell lock, per game.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"
#include "storage/entity.h"
#include "ui/handler_task.h"

namespace qor {

// The promotion objects the page receives, as one list.
using UpsellList = std::vector<nlohmann::json>;

// The task ids of the promotion tasks.
inline constexpr int kSaveUpsellsTaskId = 1;
inline constexpr int kLoadAndSetUpsellsTaskId = 2;

// The ordering of the promotion list: objects with a "rank" before those
// without, by rank; then those with a "gameName" before those without, by
// name (byte-wise); then by "wrappingID". A strict weak ordering for any
// objects, also for rows written by another program.
bool LesserCompare(const nlohmann::json& a, const nlohmann::json& b);

// A stored "rank" text as the page gets it: the decimal number in 64 bits,
// 0 when the text is not a number or is out of range.
std::int64_t UpsellRankFromText(const std::string& text);

// One promotion object: "siteID", every key of the promotion row ("rank" a
// number, "gameName" XML-escaped), then every key of the game row when there
// is one ("isCollectors" a boolean, true for exactly "true").
nlohmann::json BuildUpsellObject(const std::string& siteId, const CEntity::Values& upsellRow,
                                 const CEntity::Values* gameRow);

// Stores a promotion reply (the whole XML-RPC response text): every promotion
// row of the locale is replaced and the freshness stamp set; the game rows are
// added to or updated, keeping their other keys. The reply's "games" array
// failing to read returns its code and leaves rows and stamp alone.
// Every promotion row gets `shoppingCartUrl`. Any thread.
HRESULT SaveUpsellReply(const CStringW& replyXml, const std::string& shoppingCartUrl);

// Reads the promotion rows of the locale into `out` (sorted, without the games
// whose row says "notInterested"): 0, or E_FAIL (and `out` untouched) when
// there is no promotion row. Any thread.
HRESULT LoadUpsells(const std::string& siteId, UpsellList& out);

// Leaves out the games the game database has ever seen installed. Main
// thread.
void DropEverInstalledGames(UpsellList& list);

// The reloaded lists on their way from the worker to the main thread, one
// per completed reload, in order.
class UpsellListMailbox {
 public:
  void Post(UpsellList list);
  // The oldest list posted, or an empty list when none waits.
  UpsellList Take();

 private:
  std::mutex m_lock;
  std::deque<UpsellList> m_lists;
};

// Task 1: stores the promotion reply it holds.
class SaveUpsellsTask : public CHandlerTask {
 public:
  SaveUpsellsTask(IHandlerTaskCallback* handler, CStringW replyXml, std::string shoppingCartUrl)
      : CHandlerTask(handler),
        m_replyXml(std::move(replyXml)),
        m_shoppingCartUrl(std::move(shoppingCartUrl)) {}
  int GetId() const override { return kSaveUpsellsTaskId; }
  int GetPriority() const override { return 0; }
  const wchar_t* get_type() const override { return L"SaveUpsellsTask"; }
  HRESULT Execute() override;
  HRESULT Cancel() override { return 0; }

 private:
  const CStringW m_replyXml;
  const std::string m_shoppingCartUrl;
};

// Task 2: reloads the stored promotions and posts its own list.
class LoadAndSetUpsellsTask : public CHandlerTask {
 public:
  LoadAndSetUpsellsTask(IHandlerTaskCallback* handler, UpsellListMailbox& mailbox,
                        std::string siteId)
      : CHandlerTask(handler), m_mailbox(mailbox), m_siteId(std::move(siteId)) {}
  int GetId() const override { return kLoadAndSetUpsellsTaskId; }
  int GetPriority() const override { return 0; }
  const wchar_t* get_type() const override { return L"LoadAndSetUpsellsTask"; }
  // Always 0; an empty list when no row exists.
  HRESULT Execute() override;
  HRESULT Cancel() override { return 0; }

 private:
  UpsellListMailbox& m_mailbox;  // the handler's; outlives the task
  const std::string m_siteId;
};

}  // namespace qor
