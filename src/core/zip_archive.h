// Zip archives: unpacking an archive into a folder and packing a folder into
// a new archive, over minizip.
//
// Game delivery unpacks downloaded page resources and the page's handlers
// unpack app-data packages, so an archive is outside input. Unpacking keeps
// every entry inside the destination: an entry whose name is absolute or
// holds a ".." component (after "\" became "/"), whose name is too long for
// the name buffer, or that is a symbolic link is refused and ends the unpacking
// with E_FAIL. The folders below the destination are opened (and made) one
// at a time without following a symbolic link, so a link that already stands
// in the destination ends the unpacking instead of leading outside. Each
// entry is streamed in chunks into a new file beside its
// target (created without following links) and renamed into place only when
// exactly the size its header claims has arrived, so a lying header neither
// makes us allocate what it claims nor leaves a half-written file behind.
// The Unix permission bits an archive stores are restored (games need their
// executables executable), less the set-id and sticky bits.
//
// Packing stores each entry's Unix mode the same way, so a round trip keeps
// the modes. Every failure is logged and reported as a result code; entries
// handled before a failure stay. The functions keep no state; any thread may
// call them, one archive per call.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// Replaces every "\" of the path with "/".
void NormalizePathForCurrentPlatform(CStringW& path);

// Unpacks every entry of the archive into the destination folder, in archive
// order. E_INVALIDARG for an empty path; otherwise "/" is appended to the
// caller's destination when it lacks one. An existing item is replaced only
// with overwrite (without it, it is skipped and the walk goes on). S_OK when
// every entry was handled, else the failing entry's code or E_FAIL.
HRESULT ExtractZipArchive(const CStringW& archive, CStringW& destination, bool overwrite);

// Unpacks the archive's current entry (opened by the caller) below the
// destination folder. The archive path serves the log lines only.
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
