// The MD5 check of a downloaded file.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// Computes the MD5 digest (RFC 1321) of the file's bytes, reading it in large
// blocks, and sets `*match` to whether it equals `expectedMd5`, hexadecimal
// text compared without regard to letter case. S_OK, or a failure code when
// the file cannot be read (or `match` is null); `*match` is then untouched.
// Any thread.
HRESULT CheckFileMD5(CStringW path, CStringW expectedMd5, bool* match);

}  // namespace qor
