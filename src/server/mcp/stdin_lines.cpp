/*
 * Reads a descriptor on its own thread, cuts the bytes into lines and sends them through a
 * channel. The channel has no bound itself; each line first waits for room in the backlog and then
 * holds its size there. The thread shares ownership of its state, so it can outlive the StdinLines
 * that started it.
 */
#include "server/mcp/stdin_lines.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace vesk::server {

struct StdinLines::Shared {
  std::shared_ptr<StdioBacklog> backlog;
  std::size_t max_line = 0;
  int fd = -1;
  std::atomic<bool> ended{false};
};

namespace {

class LineSplitter {
 public:
  LineSplitter(base::UnboundedSender<ClientLine>& out, StdinLines::Shared& shared)
      : out_(out), shared_(shared) {}

  // False once nothing more is wanted.
  bool take(const char* data, std::size_t size) {
    // Only the bytes just read are searched for the line end.
    while (size > 0) {
      const auto* end = static_cast<const char*>(std::memchr(data, '\n', size));
      const std::size_t part = end == nullptr ? size : static_cast<std::size_t>(end - data);
      if (!skipping_) {
        // With a limit of 10, 8 bytes held and 5 more make 13: one empty line marked as too long
        // is delivered, and the rest is skipped up to the line end.
        if (line_.size() + part > shared_.max_line) {
          skipping_ = true;
          line_ = std::string();
          if (!deliver(ClientLine{{}, true, {}})) return false;
        } else {
          line_.append(data, part);
        }
      }
      if (end == nullptr) break;
      // The end of a skipped line delivers nothing more, as its marker has already gone out.
      if (!skipping_ && !finish_line()) return false;
      skipping_ = false;
      data += part + 1;
      size -= part + 1;
    }
    return !out_.is_closed();
  }

  void end_of_input() {
    // A last line without a line end still counts; an empty rest does not.
    if (!skipping_ && !line_.empty()) finish_line();
  }

 private:
  bool finish_line() {
    // Accepts CRLF ends. The carriage return has already counted towards the limit.
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    ClientLine line{std::exchange(line_, std::string()), false, {}};
    return deliver(std::move(line));
  }

  bool deliver(ClientLine line) {
    if (shared_.backlog->wait_for_room_or_hangup(shared_.fd) != StdioBacklog::Wait::Room) return false;
    line.held = shared_.backlog->hold_line(line.text.size());
    return out_.send(std::move(line));
  }

  base::UnboundedSender<ClientLine>& out_;
  StdinLines::Shared& shared_;
  std::string line_;
  bool skipping_ = false;  // the current line passed the limit
};

void read_lines(int fd, base::UnboundedSender<ClientLine> out, std::shared_ptr<StdinLines::Shared> shared) {
  LineSplitter splitter(out, *shared);
  char buffer[64 * 1024];
  bool wanted = true;
  while (wanted) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A read error is treated like the end of the input.
    if (n <= 0) {
      splitter.end_of_input();
      break;
    }
    wanted = splitter.take(buffer, static_cast<std::size_t>(n));
  }
  shared->ended.store(true);
}

}  // namespace

StdinLines::StdinLines(int fd, std::shared_ptr<StdioBacklog> backlog, std::size_t max_line)
    : shared_(std::make_shared<Shared>()) {
  shared_->backlog = std::move(backlog);
  shared_->max_line = max_line;
  shared_->fd = fd;
  auto [tx, rx] = base::unbounded_channel<ClientLine>();
  lines_ = std::move(rx);
  thread_ = std::thread(read_lines, fd, std::move(tx), shared_);
}

StdinLines::~StdinLines() {
  lines_.close();
  shared_->backlog->close();
  // A thread still inside read cannot be woken from here, so joining could block for good. It is
  // joined only once it has nothing left to do but return.
  if (shared_->ended.load()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace vesk::server
