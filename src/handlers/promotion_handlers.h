// The page's promotion actions and links: "tryUpsell" starts the download of
// a promoted game once the application itself is known to be up to date,
// "removeUpsell" records that the user does not want a promoted game offered
// again, and "openUrl" / "ExternalLink" open an address in the user's
// browser.
//
// The handlers are made once by the command table and live as long as the
// controller; they run on the main thread. Game rows are read and written
// under the shared database's upsell lock, the lock the promotion tasks take
// on the handlers' worker. A wrapping id from the page becomes part of a row
// key and of the self-update's package name, so only ids of letters and
// digits are acted on.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "app/client_links.h"
#include "ui/handler.h"

namespace qor {

class TryUpsellHandler : public Handler {
 public:
  // Hears the application's update check that a "tryUpsell" started, for the
  // wrapping id of the latest "tryUpsell".
  class TryUpsellWebServiceCallback : public IAutoUpdateCallback {
   public:
    explicit TryUpsellWebServiceCallback(TryUpsellHandler* handler) : m_handler(handler) {}
    void OnCheckUpdateResults(eAutoUpdateResult result, bool userRequested) override;
    void set_wrapping_id(const std::string& wrappingId) { m_wrappingId = wrappingId; }
    const std::string& wrapping_id() const { return m_wrappingId; }

   private:
    TryUpsellHandler* m_handler;  // the owner
    std::string m_wrappingId;
  };

  explicit TryUpsellHandler(DefaultController* controller)
      : Handler(controller), m_callback(this) {}
  bool Execute(nlohmann::json& params) override;

 private:
  friend class TryUpsellWebServiceCallback;
  // The global error code and the error overlay without a game.
  void ShowError(int errorCode) const;

  TryUpsellWebServiceCallback m_callback;
};

class RemoveUpsellHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// Registered under "openUrl" and "ExternalLink".
class OpenUrlHandler : public Handler {
 public:
  using Handler::Handler;
  bool Execute(nlohmann::json& params) override;
};

// True for a non-empty id of ASCII letters and digits only.
bool IsPlainWrappingId(const std::string& wrappingId);

}  // namespace qor
