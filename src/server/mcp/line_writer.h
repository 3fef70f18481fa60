#pragma once
// The MCP server's one writer of its output: whole lines, in the order they
// were given, written by a thread of its own. A client that stops reading
// blocks only that thread, never a runtime worker or the blocking pool, so
// the process can still end.

#include <memory>
#include <string>
#include <thread>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"
#include "server/mcp/stdio_backlog.h"

namespace vesk::server {

class LineWriter {
 public:
  // The lines queued count as held in `backlog` (when given) until written.
  explicit LineWriter(int fd, std::shared_ptr<StdioBacklog> backlog = nullptr);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // Joins the thread once it has ended; otherwise leaves it blocked in its
  // write, to end with the process.
  ~LineWriter();

  // Queues `line` (a line end is added); dropped once closed or failed.
  void send(std::string line);
  // No more lines: the thread ends once the queued ones are written.
  void close();
  // Completes once the thread has ended: everything written, or a write failed.
  base::Async<void> ended() const;
  // Fires when a write fails (the reader is gone).
  const base::CancelHandle& failed() const;

  struct Shared;  // between the writing thread and the owner

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace vesk::server
