#include "server/mcp/stdio_backlog.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace vesk::server {

StdioBacklog::StdioBacklog(std::size_t limit, std::size_t line_limit)
    : limit_(limit), line_limit_(line_limit), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StdioBacklog::~StdioBacklog() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

namespace {

void signal_fd(int fd) {
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the waiter.
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

StdioBacklog::Share::Share(Share&& other) noexcept
    : owner_(std::move(other.owner_)), bytes_(std::exchange(other.bytes_, 0)), lines_(std::exchange(other.lines_, 0)) {}

StdioBacklog::Share& StdioBacklog::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    bytes_ = std::exchange(other.bytes_, 0);
    lines_ = std::exchange(other.lines_, 0);
  }
  return *this;
}

StdioBacklog::Share::~Share() { release(); }

void StdioBacklog::Share::release() {
  if (owner_) owner_->release(bytes_, lines_);
  owner_.reset();
  bytes_ = 0;
  lines_ = 0;
}

StdioBacklog::Share StdioBacklog::hold(std::size_t bytes, std::size_t lines) {
  bool clogged = false;
  {
    std::lock_guard lock(mutex_);
    held_ += bytes;
    lines_held_ += lines;
    if (lines == 0) {
      answers_held_ += bytes;
      clogged = answers_held_ > limit_;
    }
  }
  // A reader whose input hung up ends once the answers stop draining.
  if (clogged) room_.notify_all();
  return Share(shared_from_this(), bytes, lines);
}

void StdioBacklog::release(std::size_t bytes, std::size_t lines) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    lines_held_ -= lines;
    if (lines == 0) answers_held_ -= bytes;
    if (held_ > limit_ || lines_held_ >= line_limit_) return;
  }
  room_.notify_all();
  signal_fd(wake_fd_);
}

bool StdioBacklog::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return closed_ || (held_ <= limit_ && lines_held_ < line_limit_); });
  return !closed_;
}

StdioBacklog::Wait StdioBacklog::wait_for_room_or_hangup(int input) {
  if (wake_fd_ < 0) return wait_for_room() ? Wait::Room : Wait::Closed;
  const auto room = [this] { return held_ <= limit_ && lines_held_ < line_limit_; };
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return Wait::Closed;
      if (room()) return Wait::Room;
    }
    // No read interest: only a hang-up (or an error) of the input wakes it,
    // never bytes waiting to be read.
    pollfd fds[2] = {{input, POLLRDHUP, 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return wait_for_room() ? Wait::Room : Wait::Closed;
    }
    if ((fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
      // The lines the client sent before it hung up are still served while
      // the session takes them up; only answers that no longer drain end it.
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return closed_ || room() || answers_held_ > limit_; });
      if (closed_) return Wait::Closed;
      if (room()) return Wait::Room;
      return Wait::InputEnded;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
  }
}

void StdioBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
  signal_fd(wake_fd_);
}

}  // namespace vesk::server
