// Starting the application's update package, and starting an application
// bundle from the add-on or plug-in folder.
//
// An update package is a zip archive named "<App>_<parts>.zip" holding the
// bundle "<App>.app". LaunchProcess unpacks it beside itself, renames the
// stub's parameter file "Contents/Resources/RenameMe.txt" after the package
// ("<App>_<parts>.txt", which tells the stub what it is installing) and runs
// "Contents/MacOS/Stub". Nothing goes through a shell: the stub gets an
// argument vector.
//
// The package is downloaded code: its caller (self-update) must have checked
// its signature before handing it here.
//
// Both functions run on the main thread. LaunchProcess blocks while the
// archive unpacks and, when asked to wait, until the stub ends.
#pragma once

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// Unpacks the package, renames the parameter file and starts the stub with the
// argument line split at every blank (two blanks give an empty argument; an
// empty or null line gives none).
//   S_OK        the stub started (and, with wait, ended with status 0)
//   S_FALSE     the stub could not be started, or ended with another status
//               (stored through exitCode when it is not null)
//   E_FAIL      the parameter file could not be renamed; nothing was started
//   E_INVALIDARG a null package path
// Without wait the stub runs on after the call. processHandle, show and
// showMode are accepted and not used.
HRESULT LaunchProcess(const wchar_t* package, const wchar_t* arguments, bool wait,
                      unsigned int* exitCode, void** processHandle, bool show,
                      unsigned short showMode);

// The program of an application bundle: "<app>/Contents/MacOS/<name>", where
// <name> is the CFBundleExecutable text of "<app>/Contents/Info.plist" (XML
// or binary). S_OK with the path in `program`; E_FAIL when the path is empty,
// the property list cannot be read, the name is not one plain path component
// (empty, ".", ".." or holding "/"), or the program is no regular file (a
// symbolic link included).
HRESULT GetAppBundleProgram(const CStringW& appPath, CStringW& program);

// Starts the program of the application bundle at `appPath`
// (GetAppBundleProgram) with the argument line split at every blank
// ("/QX=123 " gives "/QX=123" and ""), without a shell, and lets it run on.
// S_OK when it started; E_FAIL when there is no program or it could not be
// started (logged). The output text is not used. The bundle is not checked
// any further: a caller that runs downloaded code checks its signature first.
HRESULT LaunchApp(const CStringW& appPath, const CStringW& unused, const CStringW& arguments);

}  // namespace qor
