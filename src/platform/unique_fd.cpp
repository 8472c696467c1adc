/*
 * Turns the partial transfers of write and read into whole ones, on descriptors that stay open for
 * the caller.
 */
#include "platform/unique_fd.h"

#include <cerrno>

namespace qor {

bool WriteAll(int fd, const void* data, std::size_t length) {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t written = ::write(fd, next, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this, a write that takes nothing would repeat forever.
    if (written == 0) return false;
    // After 4 of 10 bytes, the next pass offers the remaining 6.
    next += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace qor
