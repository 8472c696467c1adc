/*
 * Synthesizes a 440 Hz sine tone in memory, then writes it to the path behind a 44-byte RIFF
 * header whose size fields come from the finished sample data.
 */
#include "support/sound_file.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

namespace qor::test {
namespace {

// Appends the low `size` bytes of the value, lowest first, whatever the host's byte order: 8000
// (0x1F40) with size 2 gives 0x40, 0x1F.
void Put(std::string& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void WriteToneWav(const std::filesystem::path& path, int milliseconds) {
  constexpr std::uint32_t kRate = 8000;
  const std::uint32_t samples = kRate * static_cast<std::uint32_t>(milliseconds) / 1000;
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const double wave = std::sin(2 * 3.14159265 * 440 * i / kRate);
    Put(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * wave)), 2);
  }
  std::string wav = "RIFF";
  // Counts what follows this field: 4 bytes of "WAVE", 24 of format chunk, 8 of data chunk header,
  // then the samples.
  Put(wav, 36 + static_cast<std::uint32_t>(data.size()), 4);
  wav += "WAVEfmt ";
  Put(wav, 16, 4);         // format chunk size
  Put(wav, 1, 2);          // PCM
  Put(wav, 1, 2);          // mono
  Put(wav, kRate, 4);      // samples per second
  Put(wav, kRate * 2, 4);  // bytes per second
  Put(wav, 2, 2);          // bytes per frame
  Put(wav, 16, 2);         // bits per sample
  wav += "data";
  Put(wav, static_cast<std::uint32_t>(data.size()), 4);
  std::ofstream(path, std::ios::binary) << wav << data;
}

}  // namespace qor::test
