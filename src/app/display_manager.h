// CDisplayManager: the page messages about game records.
//
// It builds the page's row for a record ("update_game_data"), asks the page to
// redraw or scroll to a row, passes download and install progress on, removes
// rows, and shows the error codes and overlays that belong to the results of
// downloads, installations and removals. The records and the game database
// reach it through the catalogue's display-manager service, which Init
// registers; the client core owns it for the whole run.
//
// Every message goes to the page controller given by SetDefaultController;
// the error codes and overlays go through the controller's named operations
// (the catalogue's controller service). Without a controller nothing is sent.
// Main thread only.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "catalogue/catalogue_services.h"
#include "core/result_codes.h"
#include "core/singleton.h"
#include "storage/page_controller.h"

namespace qor {

class CGameEntry;

// The game's row as the page shows it: `game`'s values now, and the tracking
// values of its row in the shared database (read under the upsell lock).
nlohmann::json BuildGameRow(CGameEntry& game);

class CDisplayManager : public ISingletonPattern<CDisplayManager>, public IDisplayManagerServices {
 public:
  CDisplayManager() = default;
  // Withdraws the registration as the catalogue's display manager.
  ~CDisplayManager() override;
  CDisplayManager(const CDisplayManager&) = delete;
  CDisplayManager& operator=(const CDisplayManager&) = delete;

  // Registers the singleton and the catalogue's display manager: 0, or
  // E_FAIL (nothing registered) when another display manager is registered.
  virtual HRESULT Init();
  // Does nothing: 0.
  virtual HRESULT Shutdown();
  // The page controller (borrowed; null stops every message).
  void SetDefaultController(IPageController* controller) { m_pController = controller; }
  // Withdraws the catalogue's display-manager registration when it is this.
  void Withdraw();

  // Events of the records and the game database.
  void OnDownloadGameStart(CGameEntry& game) override;
  void OnDownloadProgress(CGameEntry& game, unsigned int percent, std::uint64_t done,
                          std::uint64_t total) override;
  void OnDownloadGameFailed(CGameEntry& game, int code) override;
  void OnDownloadGameComplete(CGameEntry& game, int code) override;
  void OnInstallProgress(CGameEntry& game, unsigned int percent) override;
  void OnInstallGameComplete(CGameEntry& game, int code) override;
  void OnInstallError(CGameEntry& game) override;
  void OnAddGame(CGameEntry& game, bool scroll) override;
  void OnRemoveGame(CGameEntry& game) override;
  // Nothing for a record now in the removed state.
  void OnGameStateChange(CGameEntry& game, GameState oldState) override;
  void OnInvalidInstallDirectory(const CStringW& path) override;
  void OnUninstallFailed() override;
  void ShowNetworkDisconnectedErrorOverlay() override;
  // "set_global_error_code", then with `showOverlay` "show_overlay".
  void ShowPurchaseError(int code, bool showOverlay);
  void SetHasToolbar(bool hasToolbar) override;

  // The messages themselves.
  void UpdateGameData(CGameEntry& game) override;
  void RedrawGameRow(CGameEntry& game, bool scroll) override;
  void UpdateDownloadProgress(CGameEntry& game, std::uint64_t done, std::uint64_t total);
  void UpdateInstallProgress(CGameEntry& game, unsigned int percent);
  void RemoveGame(CGameEntry& game);

 private:
  void Send(const char* action, nlohmann::json params);
  // The error code on the game's row, with the install drive as the
  // replacement text when `withDrive`.
  void SetGameError(CGameEntry& game, int code, bool withDrive);
  // The global error `code` and the error overlay without a game.
  void ShowGlobalError(int code);

  IPageController* m_pController = nullptr;  // not owned
};

}  // namespace qor
