#pragma once
// The MCP client's messages, one a line, read from a descriptor on a thread
// of their own: a blocking read works the same on a pipe, a terminal and a
// redirected file, where the runtime's readiness waits do not.

#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "base/async/mpsc_channel.h"
#include "server/mcp/stdio_backlog.h"

namespace vesk::server {

// One line of the client. A line longer than the limit is not kept: it comes
// once, empty and marked, as soon as it passes the limit, and the rest of it
// is skipped as it streams in.
struct ClientLine {
  std::string text;
  bool too_long = false;
  StdioBacklog::Share held;  // the line's bytes, held until it is dropped
};

class StdinLines {
 public:
  // Starts reading `fd`; each line (without its line end, a final "\r"
  // dropped) goes to the receiver, which ends when the input ends. No line
  // goes out while `backlog` is over its limit, and nothing more is read
  // meanwhile.
  StdinLines(int fd, std::shared_ptr<StdioBacklog> backlog, std::size_t max_line);
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;
  // Joins the thread once the input has ended; otherwise leaves it blocked
  // in its read, to end with the process.
  ~StdinLines();

  base::UnboundedReceiver<ClientLine>& lines() { return lines_; }

  struct Shared;  // between the reading thread and the owner

 private:
  std::shared_ptr<Shared> shared_;
  base::UnboundedReceiver<ClientLine> lines_;
  std::thread thread_;
};

}  // namespace vesk::server
