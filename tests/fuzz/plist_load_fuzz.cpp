// Any bytes as a property-list store: read, and a dictionary that came out
// written and read again (a store the program writes must always load).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "storage/plist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path = qor::fuzz::WriteScratchFile("store.plist", data, size);
  const qor::PlistReadResult read = qor::ReadPlistFile(path);
  if (read.status != qor::PlistReadStatus::kDictionary) return 0;
  const auto rewritten = qor::fuzz::ScratchFolder() / "rewritten.plist";
  if (!qor::WritePlistFile(rewritten, *read.dictionary)) return 0;
  if (qor::ReadPlistFile(rewritten).status != qor::PlistReadStatus::kDictionary) std::abort();
  return 0;
}
