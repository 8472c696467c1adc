// The install-folder chooser of "browseForGameInstallationPath" on a real
// display (run under Xvfb; skipped without one). The test plays the user from
// a main-loop callback while the chooser's own loop runs: it waits for the
// dialog, then chooses the folder shown or cancels.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/client.h"
#include "handlers/command_table.h"
#include "page_actions_fixture.h"
#include "storage/preferences.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The visible dialogs among the toplevel windows.
std::vector<GtkDialog*> OpenDialogs() {
  std::vector<GtkDialog*> dialogs;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // GTK lists hidden toplevels as well; only a dialog on screen can be waited for and answered.
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      dialogs.push_back(GTK_DIALOG(item->data));
    }
  }
  // Frees the list alone. The dialogs still belong to GTK, so the returned pointers hold only as
  // long as the dialogs do.
  g_list_free(windows);
  return dialogs;
}

// Plays the user: once a dialog is open runs `whileOpen`, then answers it
// with `response`. Gives up (cancelling) after a deadline.
class ChooserUser {
 public:
  // Must be constructed before the request is sent, because the request does not return until the
  // dialog is answered. The 30 seconds count from here.
  ChooserUser(int response, std::function<void()> whileOpen = {})
      : m_response(response),
        m_whileOpen(std::move(whileOpen)),
        m_deadline(std::chrono::steady_clock::now() + std::chrono::seconds(30)) {
    m_source = g_idle_add(&ChooserUser::Poll, this);
  }
  ~ChooserUser() {
    // Poll gets a raw pointer to this object, so a source still waiting must not outlive it. After
    // Poll has finished the id is 0 and there is nothing to remove.
    if (m_source != 0) g_source_remove(m_source);
  }
  ChooserUser(const ChooserUser&) = delete;
  ChooserUser& operator=(const ChooserUser&) = delete;

  int dialogsSeen() const { return m_dialogsSeen; }

 private:
  static gboolean Poll(gpointer data) {
    auto* self = static_cast<ChooserUser*>(data);
    const std::vector<GtkDialog*> dialogs = OpenDialogs();
    const bool late = std::chrono::steady_clock::now() > self->m_deadline;
    // Keeps polling until a dialog shows. Past the deadline it goes on even without one, so the
    // source ends.
    if (dialogs.empty() && !late) return G_SOURCE_CONTINUE;
    // The return value below ends the source, so the destructor must not remove it a second time.
    self->m_source = 0;
    if (self->m_whileOpen) self->m_whileOpen();
    // Counted after the callback, so that a second chooser opened by it would show, and before the
    // answers close anything.
    self->m_dialogsSeen = static_cast<int>(OpenDialogs().size());
    for (GtkDialog* dialog : dialogs) {
      // A late dialog is cancelled whatever the test asked for, which frees the blocked request.
      gtk_dialog_response(dialog, late ? GTK_RESPONSE_CANCEL : self->m_response);
    }
    return G_SOURCE_REMOVE;
  }

  int m_response;
  std::function<void()> m_whileOpen;
  std::chrono::steady_clock::time_point m_deadline;
  // 0 means no source is attached; GLib's ids are greater than 0.
  guint m_source = 0;
  int m_dialogsSeen = 0;
};

// Sends the action through the controller by name, while a ChooserUser answers the dialog, and
// checks which messages reach the page.
class BrowseForGameInstallationPathTest : public test::PageActionsTest {
 protected:
  void SetUp() override {
    // gtk_init_check reports a missing display, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    PageActionsTest::SetUp();
    ASSERT_EQ(m_client->ISingletonPattern<CClient>::Init(), S_OK);
    RegisterCommandTableForTest();
    for (const fs::path& folder : {m_current, m_other, m_new}) fs::create_directories(folder);
    CPreferences* preferences = CPreferences::GetInstance();
    preferences->SetGameInstallPath(CStringW(m_other.c_str()));
    // Set last, so this is the current folder and m_other remains in the history.
    preferences->SetGameInstallPath(CStringW(m_current.c_str()));
    // Drops whatever the setup sent, so the tests see the messages of the browse request alone.
    m_invoker.texts.clear();
  }

  // Blocks until the chooser closes. The result says that the action was handled, not that a
  // folder was chosen: it is true after a cancel too.
  bool Browse(const fs::path& start) {
    json params = {{"selectedPath", start.string()}};
    return m_controller.HandleJSONAction("browseForGameInstallationPath", params);
  }

  const fs::path m_current = test::TestHome() / "browse" / "current";
  const fs::path m_other = test::TestHome() / "browse" / "other";
  const fs::path m_new = test::TestHome() / "browse" / "new";
  // Declared before m_client, so it is constructed before the client and destroyed after it.
  testing::ScopedSingletonReset<CClient> m_clientReset;
  std::unique_ptr<CClient> m_client = std::make_unique<CClient>();
};

TEST_F(BrowseForGameInstallationPathTest, ChoosingTheCurrentFolderSendsNothing) {
  ChooserUser user(GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(Browse(m_current));
  // Shows that a chooser did open, so the silence checked next comes from the choice itself.
  EXPECT_EQ(user.dialogsSeen(), 1);
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(BrowseForGameInstallationPathTest, ANewFolderHeadsTheHistory) {
  ChooserUser user(GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(Browse(m_new));
  ASSERT_EQ(Actions(), std::vector<std::string>{"set_options"});
  // Then the stored history in its own order (the default folder among it).
  json expected = {m_new.string(), m_current.string()};
  for (const CStringW& entry : CPreferences::GetInstance()->GetGameInstallPathHistory()) {
    expected.push_back(static_cast<const char*>(entry));
  }
  EXPECT_EQ(Message(0)["params"]["gameInstallPathHistory"], expected);
  // Makes sure the stored history was not empty, which would leave the comparison above with
  // little to prove.
  EXPECT_NE(std::find(expected.begin(), expected.end(), json(m_other.string())), expected.end());
  // The handler does not set the folder itself: the page does, with
  // "setOptions".
  EXPECT_EQ(
      std::string(static_cast<const char*>(CPreferences::GetInstance()->GetGameInstallPath())),
      m_current.string());
}

TEST_F(BrowseForGameInstallationPathTest, AnEmptyCurrentFolderIsListedAndTheChosenOneOnce) {
  CPreferences::GetInstance()->SetGameInstallPath(CStringW(m_new.c_str()));
  // Clearing the path after setting m_new leaves m_new in the stored history, so the folder chosen
  // next is there already and could be listed twice.
  CPreferences::GetInstance()->SetGameInstallPath(CStringW(L""));
  ChooserUser user(GTK_RESPONSE_ACCEPT);
  EXPECT_TRUE(Browse(m_new));
  ASSERT_EQ(Actions(), std::vector<std::string>{"set_options"});
  const json history = Message(0)["params"]["gameInstallPathHistory"];
  // Indexing a const json array past its end is undefined, so the size is checked first.
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[0], m_new.string());
  EXPECT_EQ(history[1], "");
  EXPECT_EQ(std::count(history.begin(), history.end(), json(m_new.string())), 1);
  EXPECT_EQ(std::count(history.begin(), history.end(), json("")), 1);
}

TEST_F(BrowseForGameInstallationPathTest, CancellingSendsNothing) {
  ChooserUser user(GTK_RESPONSE_CANCEL);
  // m_new differs from the current folder, so accepting it would have sent "set_options"; only the
  // cancel explains the silence.
  EXPECT_TRUE(Browse(m_new));
  EXPECT_EQ(user.dialogsSeen(), 1);
  EXPECT_TRUE(m_invoker.texts.empty());
}

TEST_F(BrowseForGameInstallationPathTest, ASecondRequestWhileOpenOpensNoSecondChooser) {
  bool secondAnswer = false;
  // The callback runs inside the first Browse, while its chooser is still open. The nested request
  // is answered with true but sends nothing, so one "set_options" remains in the end.
  ChooserUser user(GTK_RESPONSE_ACCEPT, [&] { secondAnswer = Browse(m_other); });
  EXPECT_TRUE(Browse(m_new));
  EXPECT_TRUE(secondAnswer);
  EXPECT_EQ(user.dialogsSeen(), 1);
  EXPECT_EQ(Actions(), std::vector<std::string>{"set_options"});
  // Once closed, the chooser opens again.
  ChooserUser again(GTK_RESPONSE_CANCEL);
  // A ChooserUser answers only once, so the reopened chooser needs the new one.
  EXPECT_TRUE(Browse(m_new));
  EXPECT_EQ(again.dialogsSeen(), 1);
}

}  // namespace
}  // namespace qor
