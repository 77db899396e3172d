#pragma once
// A file descriptor with one owner (POSIX; the file layer's FileHandle is
// the same on every system).

#include <unistd.h>

#include <utility>

namespace core {

/// Owns a file descriptor (-1: none) and closes it when it goes. Movable,
/// not copyable; one thread at a time.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  /// Closes the descriptor held, if any, and takes `fd`.
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Gives up ownership without closing.
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  /// Closes now and reports the result (a delayed write error shows here).
  [[nodiscard]] int Close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

}  // namespace core
