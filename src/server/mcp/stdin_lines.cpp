#include "server/mcp/stdin_lines.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <string_view>

namespace vesk::server {

struct StdinLines::Shared {
  std::atomic<bool> ended{false};
};

namespace {

void deliver(const base::UnboundedSender<std::string>& out, std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  out.send(std::string(line));
}

void read_lines(int fd, base::UnboundedSender<std::string> out, std::shared_ptr<StdinLines::Shared> shared) {
  std::string pending;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      deliver(out, std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
    if (out.is_closed()) break;
  }
  if (!pending.empty()) deliver(out, pending);
  shared->ended.store(true);
}

}  // namespace

StdinLines::StdinLines(int fd) : shared_(std::make_shared<Shared>()) {
  auto [tx, rx] = base::unbounded_channel<std::string>();
  lines_ = std::move(rx);
  thread_ = std::thread(read_lines, fd, std::move(tx), shared_);
}

StdinLines::~StdinLines() {
  lines_.close();
  if (shared_->ended.load()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace vesk::server
