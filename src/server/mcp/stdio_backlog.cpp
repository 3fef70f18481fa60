#include "server/mcp/stdio_backlog.h"

#include <utility>

namespace vesk::server {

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
  {
    std::lock_guard lock(mutex_);
    held_ += bytes;
    lines_held_ += lines;
  }
  return Share(shared_from_this(), bytes, lines);
}

void StdioBacklog::release(std::size_t bytes, std::size_t lines) {
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    lines_held_ -= lines;
    if (held_ > limit_ || lines_held_ >= line_limit_) return;
  }
  room_.notify_all();
}

bool StdioBacklog::wait_for_room() {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return closed_ || (held_ <= limit_ && lines_held_ < line_limit_); });
  return !closed_;
}

void StdioBacklog::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace vesk::server
