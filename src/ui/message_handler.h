// MessageHandler: the user-interface side of the messages that other
// processes send to the application.
//
// The client core hands it every message of the client channel (Handle). By
// the message's class it passes the message on to the game database, the
// configuration or the client core, or acts on it itself: an installer's stub
// parameters (a download or a disc installation, and the page's "stub"
// action), the uninstaller's report, the running-game answer that lets
// accepted game updates go ahead after a check for an application update,
// data a game sends to the page ("Content"), and error messages. Outcomes
// reach the page through the controller.
//
// Paths in stub parameters come from another process: the installer path and
// the stub path are used only when each names a regular file by an absolute
// path without "." or ".." components (not a folder, not a link).
//
// One instance, linked to the controller, the game database and the client
// by LinkMessageHandler; the three are borrowed. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/client_links.h"
#include "core/cstring.h"
#include "core/result_codes.h"
#include "ui/auto_update_result.h"
#include "ui/parsed_params_handler.h"

namespace qor {

class CGameDB;
class CIPCMessage;
class CClientParsedParams;
class CClientGameUninstalled;
class CRequestRunningGameIdResponse;
class CErrorMessage;
class DefaultController;

// One stub parameter: its code (the first letter of its lower-cased name, or
// kDemoGameParamCode) and its value.
struct InstallerNameParam {
  std::int32_t code = 0;
  CStringW value;
};

// The code of the parameter named "demogame": outside the character range.
inline constexpr std::int32_t kDemoGameParamCode = 260;

// The game database's disc installation; whoever builds it links it here.
class IDiscGameInstaller {
 public:
  virtual HRESULT ProcessCDGame(const CStringW& wrapId, const CStringW& name,
                                const CStringW& siteId, const CStringW& langId,
                                const CStringW& installerLocation, const CStringW& cdSrc,
                                const CStringW& iconPath, bool hasDemo) = 0;

 protected:
  IDiscGameInstaller() = default;
  ~IDiscGameInstaller() = default;
  IDiscGameInstaller(const IDiscGameInstaller&) = default;
  IDiscGameInstaller& operator=(const IDiscGameInstaller&) = default;
};

class MessageHandler : public IClientMessageHandler {
 public:
  MessageHandler();
  // Withdraws from the client when it is the client's handler.
  virtual ~MessageHandler();
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;

  void set_controller(DefaultController* controller) { m_controller = controller; }
  void set_game_db(CGameDB* gameDB) { m_gameDB = gameDB; }
  void set_disc_installer(IDiscGameInstaller* installer) { m_discInstaller = installer; }

  // IClientMessageHandler: true when the message was handled.
  bool Handle(CIPCMessage* message) override;
  void ShowWizardCancelOverlay() override;
  void InitiateUIShutdown() override;

  // A download or disc installation asked for by an installer's stub.
  bool HandleParsedParams(CClientParsedParams* message);
  bool HandleUninstallGame(CClientGameUninstalled* message);
  // Accepted game updates go ahead, unless they are for the running game.
  void InstallGameUpdates(CRequestRunningGameIdResponse* response);
  // Always true.
  bool HandleError(CErrorMessage* message);
  // What the controller hands a stub message kept until start-up ended to.
  IParsedParamsHandler* GetParsedParamsHandler() { return &m_parsedParamsLink; }
  // The linked game database's disc installation.
  IDiscGameInstaller* GetGameDBDiscInstaller() { return &m_gameDBDiscLink; }

  // The end of the application-update check that InstallGameUpdates started.
  class QuaxelUpdateCheckCallback : public IAutoUpdateCallback {
   public:
    explicit QuaxelUpdateCheckCallback(MessageHandler& owner) : m_owner(&owner) {}
    void OnCheckUpdateResults(eAutoUpdateResult result, bool userRequested) override;

   private:
    MessageHandler* m_owner;  // not owned
  };

 private:
  void ShowGlobalError(int code);
  void UndoAcceptedUpdates();
  void RelayContent(std::string data);

  DefaultController* m_controller = nullptr;      // not owned
  CGameDB* m_gameDB = nullptr;                    // not owned
  IDiscGameInstaller* m_discInstaller = nullptr;  // not owned
  QuaxelUpdateCheckCallback m_updateCheckCallback{*this};

  class ParsedParamsLink : public IParsedParamsHandler {
   public:
    explicit ParsedParamsLink(MessageHandler& owner) : m_owner(&owner) {}
    void HandleParsedParams(CClientParsedParams* message) override {
      m_owner->HandleParsedParams(message);
    }

   private:
    MessageHandler* m_owner;  // not owned
  };
  ParsedParamsLink m_parsedParamsLink{*this};

  class GameDBDiscLink : public IDiscGameInstaller {
   public:
    explicit GameDBDiscLink(MessageHandler& owner) : m_owner(&owner) {}
    HRESULT ProcessCDGame(const CStringW& wrapId, const CStringW& name, const CStringW& siteId,
                          const CStringW& langId, const CStringW& installerLocation,
                          const CStringW& cdSrc, const CStringW& iconPath, bool hasDemo) override;

   private:
    MessageHandler* m_owner;  // not owned
  };
  GameDBDiscLink m_gameDBDiscLink{*this};
};

// Links the handler with the controller and the game database (also as its
// disc installation), the controller with the handler, and the client with
// the handler.
void LinkMessageHandler(MessageHandler& handler, DefaultController* controller, CGameDB* gameDB);

// Whether `path` names a regular file by an absolute path without "." or
// ".." components (a folder or a link does not count).
bool IsPlainAbsoluteFilePath(const CStringW& path);

}  // namespace qor
