// Zip archives: unpacking an archive into a folder and packing a folder into
// a new archive, over minizip.
//
// Game delivery unpacks games, downloaded page resources and self-update
// packages, and the page's handlers unpack app-data packages, so an archive
// is outside input. Unpacking keeps every entry inside the destination: an
// entry whose name is absolute or holds a ".." component (after "\" became
// "/"), whose name is too long for the name buffer, or that is a symbolic
// link is refused. The folders below the destination are opened (and made)
// one at a time without following a symbolic link, so a link that already
// stands in the destination ends the unpacking instead of leading outside.
// Each entry is streamed in chunks into a new file beside its target
// (created without following links) and renamed into place only when
// exactly the size its header claims has arrived with the right checksum,
// so a lying header neither makes us allocate what it claims nor leaves a
// half-written file behind.
//
// Modes: the read and execute bits an archive stores are kept (games need
// their executables executable), but nothing gets write for group or others,
// set-id or sticky bits (folders and executables at most 0755, files 0644,
// narrowed further by the umask). The destination and every folder that was
// there before keep their modes. "", "." and "./" name nothing to create.
//
// Bounds: before anything is written the whole list of entries is judged
// (names, an entry that would need another entry's file as its folder, the
// number of entries, the sum of the sizes the headers claim), and while
// writing no entry gets past its claimed size nor the archive past its byte
// budget: the free space of the destination's file system less a margin,
// within the limit for the archive's kind. Any failure takes back every
// file and folder the unpacking made (a file it replaced stays replaced)
// and gives E_FAIL.
//
// Packing stores each entry's Unix mode, so a round trip keeps the modes
// (within the bounds above). Every failure is logged and reported as a
// result code; an archive being packed stays, incomplete, when packing stops. The functions keep no
// state; any thread may call them, one archive per call.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// Replaces every "\" of the path with "/".
void NormalizePathForCurrentPlatform(CStringW& path);

// What one archive may unpack: at most `maxEntries` entries and at most
// `maxTotalBytes` bytes in all, and never more than the free space of the
// destination's file system less `freeSpaceMargin` (less a sixteenth of the
// file system's size when that is smaller).
struct ExtractLimits {
  unsigned long long maxTotalBytes;
  unsigned long long maxEntries;
  unsigned long long freeSpaceMargin;
};

// Any archive, a game's among them: bounded by the free space; the number of
// entries a zip archive without its 64-bit extension can list.
inline constexpr ExtractLimits kArchiveLimits{~0ull, 65535, 64ull << 20};
// App-data packages and page resource bundles: small by nature, and they
// come from addresses the store or the page names.
inline constexpr ExtractLimits kBundleLimits{1ull << 30, 16384, 64ull << 20};

// Unpacks every entry of the archive into the destination folder, in archive
// order. E_INVALIDARG for an empty path; otherwise "/" is appended to the
// caller's destination when it lacks one. An existing item is replaced only
// with overwrite (without it, it is skipped and the walk goes on). S_OK when
// every entry was handled, else the failing entry's code or E_FAIL.
HRESULT ExtractZipArchive(const CStringW& archive, CStringW& destination, bool overwrite,
                          const ExtractLimits& limits = kArchiveLimits);

// Unpacks the archive's current entry (opened by the caller) below the
// destination folder, within the free space; what it made stays when it
// fails. The archive path serves the log lines only.
HRESULT ExtractCurrentFile(const CStringW& archive, CStringW& destination, bool overwrite,
                           void*& archiveHandle);

// Creates a new archive at `archive` (replacing a file there) holding the tree
// below the folder `source`, names relative to it, folders ending in "/".
// E_INVALIDARG for an empty path; S_OK with the sum of the packed files'
// sizes in *totalSize (when not null).
HRESULT CreateZipArchive(const CStringW& archive, const CStringW& source,
                         unsigned long long* totalSize);

// Writes the file's content into the archive's open entry and stores its
// size in *size (when not null).
HRESULT CreateCurrentFile(const CStringW& archive, const CStringW& file, void*& archiveHandle,
                          unsigned long long* size);

}  // namespace qor
