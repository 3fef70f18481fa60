#pragma once
// The MCP client's messages, one a line, read from a descriptor on a thread
// of their own: a blocking read works the same on a pipe, a terminal and a
// redirected file, where the runtime's readiness waits do not.

#include <memory>
#include <string>
#include <thread>

#include "base/async/mpsc_channel.h"

namespace vesk::server {

class StdinLines {
 public:
  // Starts reading `fd`; each line (without its line end, a final "\r"
  // dropped) goes to the receiver, which ends when the input ends.
  explicit StdinLines(int fd);
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;
  // Joins the thread once the input has ended; otherwise leaves it blocked
  // in its read, to end with the process.
  ~StdinLines();

  base::UnboundedReceiver<std::string>& lines() { return lines_; }

  struct Shared;  // between the reading thread and the owner

 private:
  std::shared_ptr<Shared> shared_;
  base::UnboundedReceiver<std::string> lines_;
  std::thread thread_;
};

}  // namespace vesk::server
