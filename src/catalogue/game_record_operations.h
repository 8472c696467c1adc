// The record operations the page's game actions call, passed straight to the
// game record. The client core registers one for its run; tests register a
// recording stand-in instead.
#pragma once

#include "catalogue/catalogue_services.h"
#include "catalogue/game_entry.h"

namespace qor {

class CGameRecordOperations final : public IGameRecordServices {
 public:
  CGameRecordOperations() = default;
  HRESULT InstallFromCD(CGameEntry& game) override { return game.InstallFromCD(); }
  HRESULT Uninstall(CGameEntry& game, unsigned long& result) override {
    return game.Uninstall(result);
  }
  void CancelGameUpdate(CGameEntry& game) override { game.CancelGameUpdate(); }
  bool IsGameRunning(CGameEntry& game) override { return game.IsGameRunning(); }
  HRESULT Play(CGameEntry& game, bool bypassScreens) override { return game.Play(bypassScreens); }
};

}  // namespace qor
