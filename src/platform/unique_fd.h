// An owned file descriptor, closed when the owner goes away. Close() reports
// the close result for writers that must know their data reached the file.
// Plain POSIX, so every layer (and the game-side library) can use it.
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace qor {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

  // Closes now; true when the descriptor was open and close succeeded.
  bool Close() {
    if (m_fd < 0) return false;
    return ::close(std::exchange(m_fd, -1)) == 0;
  }
  // Closes now, if open, ignoring the result.
  void Reset() {
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  }

 private:
  int m_fd = -1;
};

// Writes all of the bytes, going on after short writes and interruptions.
// True when every byte was written.
bool WriteAll(int fd, const void* data, std::size_t length);

// Reads from the descriptor to the end of the file, going on after
// interruptions, and appends what it read to `out`. False on a read error
// (`out` then holds what arrived before it).
bool ReadAll(int fd, std::string& out);

}  // namespace qor
