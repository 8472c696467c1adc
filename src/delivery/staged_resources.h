// Building the page's new resources beside the ones in use, and swapping them
// in.
//
// A bundle is always applied on top of a fresh copy of the pristine backup
// shipped with the application, never on top of the resources in use, in a
// staging area; the staging area then replaces the resource root by two
// renames (root to "<root>-old", staging area to root), and the old root is
// removed. The bundle's entries stay inside the staging area (the zip reader
// refuses absolute names, ".." components and links).
//
// A run cut short between the two renames leaves the previous resources in
// the old root and no root: the next swap then has nothing to move aside,
// renames the staging area into place and removes the old root only after
// that, so the program always finds resources. The same holds on the first
// swap of an installation, whose writable root does not exist yet.
//
// Failures are written as error events and returned; main thread.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// Rebuilds `staging` from `backup` and unpacks the zip over it. E_INVALIDARG
// for an empty path; E_FAIL, with nothing changed, when the backup is
// missing; E_FAIL, with the staging area removed, when it cannot be rebuilt.
HRESULT CreateStagedResourcesWithBundle(const CStringW& zip, const CStringW& staging,
                                        const CStringW& backup);

// Puts `staging` in place of `root`. E_INVALIDARG when the staging area does
// not exist; E_FAIL when a rename fails (the root then holds the previous
// resources).
HRESULT SwapInStagedResources(const CStringW& staging, const CStringW& root);

// Tidies what a run ended by force left before the page is loaded: a staging
// area is removed (it was never in use), an old root without a root is put
// back in the root's place (the resources in use before the swap began),
// and an old root beside a root is removed (the swap was done).
void RecoverInterruptedSwap(const CStringW& staging, const CStringW& root);

// Keeps a resource root the page cannot be loaded from beside its place as
// "<root>.corrupt" (core/damaged_store.h): something else than a folder in
// its place, a folder that cannot be read, or a page folder `base` (inside
// the root) without a readable, non-empty "index.html". The program then
// loads the pristine resources shipped with it, as when the root is missing,
// and the next page resource bundle builds the root afresh. A root without
// `base` is left alone: the shipped resources serve that brand or locale.
// True when the root was moved aside.
bool SetAsideDamagedResourceRoot(const CStringW& root, const CStringW& base);

}  // namespace qor
