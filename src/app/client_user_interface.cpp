/*
 * Holds the one registered user interface and uses it to bring up the main window. LoadUI takes
 * the registered object, places the window from the saved frame or a default one, checks that the
 * page file exists, sets the size limits and then starts the load. A user interface must therefore
 * be registered before LoadUI is called.
 */
#include "app/client_user_interface.h"

#include <atomic>

#include "core/cstring.h"
#include "core/file.h"
#include "core/log.h"
#include "core/window_geometry.h"
#include "storage/preferences.h"

namespace qor {
namespace {

std::atomic<IClientUserInterface*> g_userInterface{nullptr};

}  // namespace

// The exchange swaps and reads in one step, so the caller gets exactly the pointer it replaced and
// can put it back later.
IClientUserInterface* SetClientUserInterface(IClientUserInterface* ui) {
  return g_userInterface.exchange(ui, std::memory_order_acq_rel);
}

IClientUserInterface* GetClientUserInterface() {
  return g_userInterface.load(std::memory_order_acquire);
}

bool LoadUI(const std::wstring& resourceFolder) {
  IClientUserInterface* ui = GetClientUserInterface();
  if (ui == nullptr) {
    LogQorErrorString(L"LoadUI - no main window.");
    return false;
  }
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  CPreferences::GetInstance()->GetWindowPosition(x, y, width, height);
  // A saved frame that does not fit is overwritten in place by the default one, so the call below
  // takes either.
  if (!ui->ValidateWindowRect(x, y, width, height)) {
    unsigned int screenWidth = 0;
    unsigned int screenHeight = 0;
    CalculateDefaultWindowRect(x, y, width, height, screenWidth, screenHeight);
  }
  // The frame is set before the page is checked, so a load that fails below has already moved the
  // window.
  ui->SetWindowRect(x, y, width, height);

  // Without a folder the page path would be "/index.html", which is not the
  // page (and could be anything): nothing to load.
  if (resourceFolder.empty()) {
    LogQorErrorString(L"LoadUI - no page resource folder.");
    return false;
  }
  CStringW page(resourceFolder.c_str());
  page += L"/index.html";
  if (!CQORFile::QorFileExists(page)) {
    LogQorErrorString(L"File %s does not exist.", page.GetString());
    return false;
  }
  unsigned int minWidth = 0;
  unsigned int minHeight = 0;
  unsigned int maxWidth = 0;
  unsigned int maxHeight = 0;
  GetWindowMinAndMaxSizes(minWidth, minHeight, maxWidth, maxHeight);
  ui->SetWindowMinMaxSizes(minWidth, minHeight, maxWidth, maxHeight);
  return ui->LoadHTMLDocument(std::wstring(page.GetString()));
}

}  // namespace qor
