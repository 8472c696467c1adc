// Sound files for tests: a short tone as a WAV file.
#pragma once

#include <filesystem>

namespace qor::test {

// Writes a mono 16-bit 8 kHz tone of the given length.
void WriteToneWav(const std::filesystem::path& path, int milliseconds);

}  // namespace qor::test
