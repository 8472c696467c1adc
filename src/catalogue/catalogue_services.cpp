/*
 * Keeps one process-wide pointer for each service interface, through which the catalogue reaches
 * its managers. Every public Set and Get forwards to the Exchange and Load templates, and the
 * interface type alone selects the slot. Slots start null, and nothing here deletes or copies a
 * registered object.
 */
#include "catalogue/catalogue_services.h"

#include <atomic>

namespace qor {
namespace {

// The function-local static gives each Service type its own slot, created on first use, so
// registering does not depend on the initialisation order of other files.
template <class Service>
std::atomic<Service*>& Slot() {
  static std::atomic<Service*> registered{nullptr};
  return registered;
}

// Swapping in one atomic step means that no registration is lost between a read and a write. From
// an empty slot, setting A returns null, setting B returns A, and setting null returns B. The
// release half publishes the new object's contents to readers.
template <class Service>
Service* Exchange(Service* service) {
  return Slot<Service>().exchange(service, std::memory_order_acq_rel);
}

// The acquire pairs with the release in Exchange, so a reader sees the object as it was when
// registered. It does not keep the object alive.
template <class Service>
Service* Load() {
  return Slot<Service>().load(std::memory_order_acquire);
}

}  // namespace

// Exchange deduces the slot from the argument's type; the getters have no argument and must name
// the interface.
ICatalogueClientServices* SetCatalogueClientServices(ICatalogueClientServices* client) {
  return Exchange(client);
}
ICatalogueClientServices* GetCatalogueClientServices() {
  return Load<ICatalogueClientServices>();
}
IDisplayManagerServices* SetDisplayManagerServices(IDisplayManagerServices* displayManager) {
  return Exchange(displayManager);
}
IDisplayManagerServices* GetDisplayManagerServices() {
  return Load<IDisplayManagerServices>();
}
IControllerOverlayServices* SetControllerOverlayServices(IControllerOverlayServices* controller) {
  return Exchange(controller);
}
IControllerOverlayServices* GetControllerOverlayServices() {
  return Load<IControllerOverlayServices>();
}
IDownloadManagerServices* SetDownloadManagerServices(IDownloadManagerServices* downloads) {
  return Exchange(downloads);
}
IDownloadManagerServices* GetDownloadManagerServices() {
  return Load<IDownloadManagerServices>();
}
IInstallManagerServices* SetInstallManagerServices(IInstallManagerServices* installs) {
  return Exchange(installs);
}
IInstallManagerServices* GetInstallManagerServices() {
  return Load<IInstallManagerServices>();
}
IManifestManagerServices* SetManifestManagerServices(IManifestManagerServices* manifests) {
  return Exchange(manifests);
}
IManifestManagerServices* GetManifestManagerServices() {
  return Load<IManifestManagerServices>();
}
IDriveSearchServices* SetDriveSearchServices(IDriveSearchServices* driveSearch) {
  return Exchange(driveSearch);
}
IDriveSearchServices* GetDriveSearchServices() {
  return Load<IDriveSearchServices>();
}
IManifestReceiverServices* SetManifestReceiverServices(IManifestReceiverServices* receiver) {
  return Exchange(receiver);
}
IManifestReceiverServices* GetManifestReceiverServices() {
  return Load<IManifestReceiverServices>();
}
IGamePlayServices* SetGamePlayServices(IGamePlayServices* gamePlay) {
  return Exchange(gamePlay);
}
IGamePlayServices* GetGamePlayServices() {
  return Load<IGamePlayServices>();
}

IGameRecordServices* SetGameRecordServices(IGameRecordServices* records) {
  return Exchange(records);
}
IGameRecordServices* GetGameRecordServices() {
  return Load<IGameRecordServices>();
}
IGameUpdateServices* SetGameUpdateServices(IGameUpdateServices* updates) {
  return Exchange(updates);
}
IGameUpdateServices* GetGameUpdateServices() {
  return Load<IGameUpdateServices>();
}

}  // namespace qor
