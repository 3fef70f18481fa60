/*
 * Writes lines to a descriptor from a thread of its own. send queues a line under the mutex;
 * write_lines takes the whole queue at once and writes it with the mutex released. Their state
 * lives in Shared, owned by both the writer and its thread, so the thread can outlive the writer.
 */
#include "server/mcp/line_writer.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "base/fs/write_all.h"

namespace vesk::server {

struct LineWriter::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::shared_ptr<StdioBacklog> backlog;
  std::deque<std::pair<std::string, StdioBacklog::Share>> queue;
  bool closed = false;
  base::CancelHandle failed;
  base::CancelHandle ended;
  std::atomic<bool> finished{false};
};

namespace {

void write_lines(int fd, std::shared_ptr<LineWriter::Shared> shared) {
  for (;;) {
    std::string text;
    std::vector<StdioBacklog::Share> written;  // given back once the write is done
    {
      std::unique_lock lock(shared->mutex);
      shared->ready.wait(lock, [&shared] { return shared->closed || !shared->queue.empty(); });
      // Only an empty queue ends the loop, so lines queued before close() are still written.
      if (shared->queue.empty()) break;
      // Everything queued goes out in one write.
      while (!shared->queue.empty()) {
        text += shared->queue.front().first;
        written.push_back(std::move(shared->queue.front().second));
        shared->queue.pop_front();
      }
    }
    // A true result is an error: `failed` fires, the waiting lines are dropped and later sends do
    // nothing.
    if (base::write_all(fd, text)) {
      shared->failed.cancel();
      std::lock_guard lock(shared->mutex);
      shared->closed = true;
      shared->queue.clear();
      break;
    }
  }
  // Set before `ended`, so whoever awaited that and then destroys the writer gets the join.
  shared->finished.store(true);
  shared->ended.finish();
}

}  // namespace

LineWriter::LineWriter(int fd, std::shared_ptr<StdioBacklog> backlog) : shared_(std::make_shared<Shared>()) {
  shared_->backlog = std::move(backlog);
  thread_ = std::thread(write_lines, fd, shared_);
}

LineWriter::~LineWriter() {
  close();
  // A thread not yet finished may be stuck in a write, and joining it would block the destructor.
  if (shared_->finished.load()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

void LineWriter::send(std::string line) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return;
    line += '\n';
    // The newline counts too: "abc" holds 4 bytes.
    StdioBacklog::Share held = shared_->backlog ? shared_->backlog->hold(line.size()) : StdioBacklog::Share();
    shared_->queue.emplace_back(std::move(line), std::move(held));
  }
  shared_->ready.notify_one();
}

void LineWriter::close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
  }
  shared_->ready.notify_one();
}

base::Async<void> LineWriter::ended() const { return shared_->ended.wait(); }

const base::CancelHandle& LineWriter::failed() const { return shared_->failed; }

}  // namespace vesk::server
