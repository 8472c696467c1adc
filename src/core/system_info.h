// What the machine is: the operating system's name, version and word size,
// the processor and memory, the graphics controllers with their displays, and
// the sound devices. The install event describes the machine with these, and
// start-up reports the operating system to the page.
//
// The hardware functions walk a profile of the machine (platform/
// hardware_profile.h) item by item; a key that an item lacks is skipped, never
// an error. Every call reads the machine anew; nothing is cached. Any thread
// may call them.
//
// The texts keep the store's wording: the platform is "mac" and its name
// "OSX" (the store knows this client by those words), the version is the
// running kernel's "major.minor.patch", and the processor's architecture is
// "Unknown".
#pragma once

#include <string>
#include <vector>

#include "core/cstring.h"
#include "core/result_codes.h"

namespace qor {

// One graphics controller, described by its first display. Every field is
// empty until the profile gives it.
struct SVideoInfo {
  CStringW model;   // the controller's model
  CStringW vram;    // its video memory in MB
  CStringW depth;   // the display's colour depth in bits: "8", "16", "32", "64" or
                    // the profile's own text
  CStringW width;   // the display's width in pixels
  CStringW height;  // the display's height, as the resolution text has it
};

// platform "mac", name from GetOSVersionName, version from
// GetOSVersionString, bits "64" or "32" from Is64BitProcessor.
void GetOSInformation(CStringW& platform, CStringW& name, CStringW& version, CStringW& bits);
void GetOSVersionName(CStringW& name);  // "OSX"
// "%d.%d.%d" of the kernel release's leading numbers; a number it lacks stays
// at its default of 10, 0 and 0.
void GetOSVersionString(CStringW& version);
// True when the processor runs 64-bit code; true as well, with a log line,
// when the machine cannot be asked.
bool Is64BitProcessor();

// The architecture becomes "Unknown"; processor type, model and memory (MB)
// are set from the machine's profile when it has them. False only when the
// profile cannot be read.
bool GetProcessorArchitecture(CStringW& architecture, CStringW& processorType, CStringW& model,
                              unsigned int& memoryMB);

// Appends one record per controller whose first display is a main display,
// and counts every main display; S_OK, or E_FAIL (outputs untouched but the
// count, which is 0) when the profile cannot be read.
HRESULT GetVideoControllers(std::vector<SVideoInfo>& records, int& displayCount);

// Appends one text per sound device: "<codec>|<name>|" with the parts it has.
// S_OK, or E_FAIL when the profile cannot be read.
HRESULT GetSoundDevices(std::vector<CStringW>& devices);

// Lists the sound devices as debug output; true when there is at least one.
bool IsSoundDeviceInstalled();

// Nothing on this platform; the text is left as it is.
void DetermineRequiredOS(std::string& requiredOS);

}  // namespace qor
