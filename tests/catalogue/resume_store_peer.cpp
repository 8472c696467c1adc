// The other process of the resume-store tests. It runs in the XDG folders it
// inherits:
//   resume_store_peer store <folder> [hang]
//     builds a set of the segments "zeta", "alpha" and "mid" (in that order;
//     their files are in <folder>) with "zeta" done, "alpha" current with 4
//     bytes and "mid" not begun, stores it into the record "F1T1L1" of the
//     game data, prints "stored" and ends, or with "hang" waits to be killed.
//   resume_store_peer restore
//     restores the set of that record and prints "result <code>",
//     "current <index>", "progress <bytes>" and one line
//     "<name> <progress> <addresses>" per segment.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "catalogue/download_set.h"
#include "segment_xml.h"
#include "storage/persistence_manager.h"
#include "xml/xml_helper.h"

namespace {

using namespace qor;

int Store(const char* folder, bool hang) {
  std::vector<test::SegmentMembers> segments;
  for (const char* name : {"zeta", "alpha", "mid"}) {
    test::SegmentMembers members;
    members.name = members.urlName = name;
    segments.push_back(members);
  }
  CXMLHelper manifest;
  manifest.SetXML(CStringW(test::ManifestXml(segments).c_str()).GetString());
  CStringW base(L"http://a/x");
  CStringW where(folder);
  CDownloadSet set;
  if (FAILED(set.InitializeFromManifest(manifest, base, {base, CStringW(L"http://b/y")}, where))) {
    return 2;
  }
  set.GetNthSegment(0, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->SetProgress(10);
  set.GetNthSegment(1, CDownloadSegmentEntry::SEGMENT_TYPE_ANY)->SetProgress(4);
  set.SetCurrentSegmentIndex(1);
  set.SetProgressBytes(14);

  CPersistenceManager manager;
  if (FAILED(manager.Init())) return 3;
  // The game data's root, as the game database makes it.
  manager.OpenDataHandle(ePersistentDataType_GameData, false)->Release();
  PersistentDataHandlePtr game =
      manager.OpenDataHandle(ePersistentDataType_GameData, CStringW(L"F1T1L1"), false);
  if (!game) return 4;
  const HRESULT stored = set.Store(CStringW(L"F1T1L1"), game);
  game->Release();  // the last reference: the store is written now
  std::printf("stored %d\n", static_cast<int>(stored));
  std::fflush(stdout);
  if (hang) {
    for (;;) ::pause();
  }
  manager.Shutdown();
  return 0;
}

int Restore() {
  CPersistenceManager manager;
  if (FAILED(manager.Init())) return 3;
  PersistentDataHandlePtr game =
      manager.OpenDataHandle(ePersistentDataType_GameData, CStringW(L"F1T1L1"), false);
  if (!game) return 4;
  CDownloadSet set;
  const HRESULT result = set.InitializeFromPersistence(CStringW(L"F1T1L1"), game);
  game->Release();
  std::printf("result %d\ncurrent %d\nprogress %llu\n", static_cast<int>(result),
              set.GetCurrentSegmentIndex(),
              static_cast<unsigned long long>(set.GetProgressBytes()));
  for (int n = 0; n < set.GetSegmentCount(); ++n) {
    const CDownloadSegmentEntry* segment =
        set.GetNthSegment(static_cast<unsigned>(n), CDownloadSegmentEntry::SEGMENT_TYPE_ANY);
    std::printf("%s %u %zu\n", CStringA(segment->GetFileName()).GetString(), segment->GetProgress(),
                segment->GetURLs().size());
  }
  manager.Shutdown();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "store") == 0) {
    return Store(argv[2], argc >= 4 && std::strcmp(argv[3], "hang") == 0);
  }
  if (argc == 2 && std::strcmp(argv[1], "restore") == 0) return Restore();
  std::fprintf(stderr, "usage: resume_store_peer store <folder> [hang] | restore\n");
  return 1;
}
