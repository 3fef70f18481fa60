/*
 * Gives a descriptor one owner that closes it: moving leaves -1 in the source, so its destructor
 * closes nothing.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace vesk::base {

// An owned file descriptor, closed when the object goes.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // The caller must close the result; this object no longer will.
  int release() noexcept { return std::exchange(fd_, -1); }
  // fd must not be the descriptor already held, which is closed before fd is stored.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vesk::base
