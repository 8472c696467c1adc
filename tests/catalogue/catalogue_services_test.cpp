// The catalogue's service registrations: each fake registers itself for its
// lifetime and restores what was registered before; nothing registered reads
// as null.
#include "catalogue/catalogue_services.h"

#include <gtest/gtest.h>

#include "support/catalogue_fakes.h"

namespace qor {
namespace {

// Eight stack-allocated fakes share one journal, and their constructors and destructors set and
// undo what the Get...Services functions return. The outer block covers registration of all eight,
// and the inner block covers a second client laid over the first. Calls made through the
// registered pointer land in the journal, which is declared first so that it outlives the fakes
// writing to it.
TEST(CatalogueServicesTest, FakesRegisterForTheirLifetime) {
  test::Journal journal;
  EXPECT_EQ(GetCatalogueClientServices(), nullptr);
  EXPECT_EQ(GetManifestReceiverServices(), nullptr);
  {
    test::FakeCatalogueClient client(journal);
    test::FakeDisplayManager display(journal);
    test::FakeControllerOverlays controller(journal);
    test::FakeDownloadManager downloads(journal);
    test::FakeInstallManager installs(journal);
    test::FakeManifestManager manifests(journal);
    test::FakeDriveSearch driveSearch(journal);
    test::FakeManifestReceiver receiver(journal);
    EXPECT_EQ(GetCatalogueClientServices(), &client);
    EXPECT_EQ(GetDisplayManagerServices(), &display);
    EXPECT_EQ(GetControllerOverlayServices(), &controller);
    EXPECT_EQ(GetDownloadManagerServices(), &downloads);
    EXPECT_EQ(GetInstallManagerServices(), &installs);
    EXPECT_EQ(GetManifestManagerServices(), &manifests);
    EXPECT_EQ(GetDriveSearchServices(), &driveSearch);
    EXPECT_EQ(GetManifestReceiverServices(), &receiver);
    {
      // A second fake of the same kind takes over while it lives. At the closing brace the getter
      // must give back the outer client, not null.
      test::FakeCatalogueClient inner(journal);
      EXPECT_EQ(GetCatalogueClientServices(), &inner);
    }
    EXPECT_EQ(GetCatalogueClientServices(), &client);
    GetCatalogueClientServices()->SetFailCode(98, CStringW(L"F1"));
    // The cast gives the address of the receiver base inside the fake, so equal pointers mean the
    // same object answers.
    EXPECT_EQ(GetCatalogueClientServices()->GetTimedCallbackReceiver(),
              static_cast<ITimedCallbackReceiver*>(&client));
    // The whole journal is compared, so registering, the inner client's end and the receiver query
    // must add no entries.
    EXPECT_EQ(journal, (test::Journal{"SetFailCode 98 F1"}));
  }
  EXPECT_EQ(GetCatalogueClientServices(), nullptr);
  EXPECT_EQ(GetDisplayManagerServices(), nullptr);
  EXPECT_EQ(GetControllerOverlayServices(), nullptr);
  EXPECT_EQ(GetDownloadManagerServices(), nullptr);
  EXPECT_EQ(GetInstallManagerServices(), nullptr);
  EXPECT_EQ(GetManifestManagerServices(), nullptr);
  EXPECT_EQ(GetDriveSearchServices(), nullptr);
  EXPECT_EQ(GetManifestReceiverServices(), nullptr);
}

}  // namespace
}  // namespace qor
