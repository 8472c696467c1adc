// Replacing a file's whole content so that a crash at any moment leaves
// either the old file or the new one, never a mix: the bytes go to a new
// temporary file beside it (mode exactly 0600, whatever the umask), which is
// flushed to disk, renamed over the file (a link in its place is replaced,
// never followed) and made durable by flushing the folder. Plain POSIX, so
// every layer can use it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace qor {

enum class AtomicWriteStep {
  kWrite,   // the bytes into the temporary file
  kSync,    // flushing the temporary file to disk
  kRename,  // putting the temporary file in place
};

// Replaces the content of `path`, whose folder must exist. `failAt`, when
// set, is asked before each step and makes the write fail there when it
// answers true. False on any failure; the temporary file is then removed.
bool ReplaceFileContent(const std::filesystem::path& path, std::string_view bytes,
                        const std::function<bool(AtomicWriteStep)>& failAt = {});

// Removes the temporary files that writes of `path` left when their process
// was killed before it could. A writer holds a lock on its temporary file
// for the whole write, and the kernel drops it when the writer dies, so a
// write still going on in another process is left alone. Answers how many
// were removed.
int RemoveInterruptedWrites(const std::filesystem::path& path);

}  // namespace qor
