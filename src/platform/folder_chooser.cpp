/*
 * Shows a modal GTK dialog for picking a folder, with the listing kept apart from the widgets.
 * RunFolderChooser finds a starting folder that exists and hands it to FolderChooserDialog::Run,
 * which loops over dialog responses until the user chooses or cancels. Going up, opening a row and
 * creating a folder all end in Show, which sets m_folder and refills the list from
 * ListChoosableFolders. That function tells the delegate the folder before asking it about names,
 * because the delegate's answer depends on the folder it remembers.
 */
#include "platform/folder_chooser.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/main_loop.h"

QorOpenPanelDelegate::QorOpenPanelDelegate(std::string currentFolder)
    : m_currentFolder(std::move(currentFolder)) {}

void QorOpenPanelDelegate::DidChangeToDirectory(std::string folder) {
  m_currentFolder = std::move(folder);
}

bool QorOpenPanelDelegate::ShouldShowItem(const std::string& name) const {
  // Hidden just at the root: with "/" shown "System" is left out, with "/home" shown it is listed.
  // The comparison is exact, so "system" is listed in both.
  if (name == "System" && m_currentFolder == "/") return false;
  return name != "Library";
}

namespace qor::platform {
namespace {

namespace fs = std::filesystem;

// stat follows links, so a link to a folder counts as one and a dangling link does not.
bool IsFolder(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name typed for a new folder makes one folder inside the one shown.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Climbs from the wanted folder until one exists: for "/a/b/c" where just "/a" exists the answer
// is "/a". The home folder is the answer when the path cannot be made absolute or even its root is
// no folder.
fs::path NearestExistingFolder(fs::path folder) {
  std::error_code error;
  folder = fs::absolute(folder, error);
  while (!error && !folder.empty() && !IsFolder(folder)) {
    // The parent of the root is the root itself, so without this stop the loop would not end.
    if (folder == folder.root_path()) break;
    folder = folder.parent_path();
  }
  if (error || !IsFolder(folder)) return g_get_home_dir();
  return folder;
}

// The dialog's widgets and the folder it shows.
class FolderChooserDialog {
 public:
  FolderChooserDialog(const std::string& title, QorOpenPanelDelegate& delegate)
      : m_delegate(delegate) {
    m_dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "_New Folder",
                                           kResponseNewFolder, "_Cancel", GTK_RESPONSE_CANCEL,
                                           "_Choose", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(m_dialog), 520, 420);
    gtk_dialog_set_default_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_ACCEPT);

    GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* up = gtk_button_new_from_icon_name("go-up", GTK_ICON_SIZE_BUTTON);
    // Connected swapped, so OnUp receives this dialog as its first argument instead of the button.
    g_signal_connect_swapped(up, "clicked", G_CALLBACK(&FolderChooserDialog::OnUp), this);
    m_location = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(m_location), PANGO_ELLIPSIZE_START);
    gtk_label_set_xalign(GTK_LABEL(m_location), 0);
    gtk_box_pack_start(GTK_BOX(bar), up, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), m_location, TRUE, TRUE, 0);

    m_store = gtk_list_store_new(1, G_TYPE_STRING);
    m_list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(m_store));
    // The view holds its own reference, so the store lives as long as the view and m_store stays
    // usable without owning it.
    g_object_unref(m_store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(m_list), FALSE);
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    g_object_set(icon, "icon-name", "folder", nullptr);
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    GtkCellRenderer* text = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, text, TRUE);
    gtk_tree_view_column_add_attribute(column, text, "text", 0);
    gtk_tree_view_append_column(GTK_TREE_VIEW(m_list), column);
    g_signal_connect(m_list, "row-activated", G_CALLBACK(&FolderChooserDialog::OnRowActivated),
                     this);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scrolled), m_list);

    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(m_dialog));
    gtk_box_set_spacing(GTK_BOX(content), 6);
    gtk_box_pack_start(GTK_BOX(content), bar, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), scrolled, TRUE, TRUE, 0);
  }

  ~FolderChooserDialog() {
    // Destroying only queues part of the work; running the pending events lets the window leave
    // the screen even if the caller is slow to return to its main loop.
    gtk_widget_destroy(m_dialog);
    while (gtk_events_pending()) gtk_main_iteration();
  }
  FolderChooserDialog(const FolderChooserDialog&) = delete;
  FolderChooserDialog& operator=(const FolderChooserDialog&) = delete;

  std::optional<std::string> Run(const fs::path& start) {
    Show(start);
    gtk_widget_show_all(m_dialog);
    for (;;) {
      const int response = gtk_dialog_run(GTK_DIALOG(m_dialog));
      if (response == kResponseNewFolder) {
        NewFolder();
        continue;
      }
      // Closing the window gives a response of its own, which counts as cancelling too.
      if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
      const std::optional<std::string> selected = SelectedName();
      // With "/home/u" shown, a selected "docs" gives "/home/u/docs" and no selection gives
      // "/home/u".
      return (selected ? m_folder / *selected : m_folder).string();
    }
  }

 private:
  // GTK's predefined responses are negative, so a positive number cannot clash with them.
  static constexpr int kResponseNewFolder = 1;

  // Makes `folder` the one shown and selects the row named `select`, if listed. The default empty
  // name matches no row, since a folder entry's name is not empty.
  void Show(const fs::path& folder, const std::string& select = {}) {
    m_folder = folder;
    gtk_label_set_text(GTK_LABEL(m_location), folder.c_str());
    gtk_list_store_clear(m_store);
    for (const std::string& name : ListChoosableFolders(folder, m_delegate)) {
      GtkTreeIter row;
      // The first -1 appends the row, keeping the order of the list; the last one ends the column
      // and value pairs.
      gtk_list_store_insert_with_values(m_store, &row, -1, 0, name.c_str(), -1);
      if (name == select) {
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_list)), &row);
      }
    }
  }

  std::optional<std::string> SelectedName() const {
    GtkTreeModel* model = nullptr;
    GtkTreeIter row;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(m_list)), &model,
                                         &row)) {
      return std::nullopt;
    }
    gchar* name = nullptr;
    // The model hands out a copy of the string, which must be freed here.
    gtk_tree_model_get(model, &row, 0, &name, -1);
    std::string result = name ? name : "";
    g_free(name);
    return result;
  }

  void NewFolder() {
    GtkWidget* ask =
        gtk_dialog_new_with_buttons("New Folder", GTK_WINDOW(m_dialog), GTK_DIALOG_MODAL, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "C_reate", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_ACCEPT);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(ask))), entry, FALSE, FALSE,
                       6);
    gtk_widget_show_all(ask);
    std::string name;
    if (gtk_dialog_run(GTK_DIALOG(ask)) == GTK_RESPONSE_ACCEPT) {
      // The text belongs to the entry, so it is copied before the dialog is destroyed.
      name = gtk_entry_get_text(GTK_ENTRY(entry));
    }
    gtk_widget_destroy(ask);
    // The umask narrows 0777. When the name is refused or mkdir fails, for an existing name say,
    // the list and its selection stay as they were.
    if (IsPlainName(name) && mkdir((m_folder / name).c_str(), 0777) == 0) Show(m_folder, name);
  }

  static void OnUp(FolderChooserDialog* self) {
    // The root has no relative part, so going up from "/" does nothing.
    if (self->m_folder.has_relative_path()) self->Show(self->m_folder.parent_path());
  }

  static void OnRowActivated(GtkTreeView* /*view*/, GtkTreePath* path,
                             GtkTreeViewColumn* /*column*/, FolderChooserDialog* self) {
    GtkTreeIter row;
    GtkTreeModel* model = GTK_TREE_MODEL(self->m_store);
    if (!gtk_tree_model_get_iter(model, &row, path)) return;
    gchar* name = nullptr;
    gtk_tree_model_get(model, &row, 0, &name, -1);
    const fs::path child = self->m_folder / (name ? name : "");
    g_free(name);
    self->Show(child);
  }

  // Held by reference: the delegate must outlive the dialog.
  QorOpenPanelDelegate& m_delegate;
  GtkWidget* m_dialog = nullptr;
  GtkWidget* m_location = nullptr;
  GtkWidget* m_list = nullptr;
  GtkListStore* m_store = nullptr;
  fs::path m_folder;
};

}  // namespace

std::vector<std::string> ListChoosableFolders(const fs::path& folder,
                                              QorOpenPanelDelegate& delegate) {
  // Must come before the loop: ShouldShowItem judges names against this folder.
  delegate.DidChangeToDirectory(folder.string());
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, and an error midway keeps the names read
  // so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The name checks come first, so skipped names cost no stat call.
    if (name.starts_with('.') || !delegate.ShouldShowItem(name) || !IsFolder(it->path())) continue;
    names.push_back(name);
  }
  // By name without regard to case, the same in every locale.
  std::vector<std::pair<std::string, std::string>> keyed;
  for (std::string& name : names) {
    gchar* folded = g_utf8_casefold(name.c_str(), -1);
    // The key is a separate string in either case, so moving the name into the pair does not
    // disturb it.
    keyed.emplace_back(folded ? folded : name, std::move(name));
    g_free(folded);
  }
  // Pairs compare by folded key, then by name: "Docs" and "docs" share the key "docs", and "Docs"
  // comes first by its bytes.
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [key, name] : keyed) names.push_back(std::move(name));
  return names;
}

std::optional<std::string> RunFolderChooser(const std::string& title, const fs::path& startFolder,
                                            QorOpenPanelDelegate& delegate) {
  QOR_ASSERT_MAIN_THREAD();
  // Unlike gtk_init, this reports a missing display instead of ending the program.
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  FolderChooserDialog dialog(title, delegate);
  return dialog.Run(NearestExistingFolder(startFolder));
}

}  // namespace qor::platform
