#pragma once

namespace vesk::server {

// The body of the standard-input watcher thread: reads standard input,
// discarding it, until its end or a failure other than an interruption,
// then writes one byte to `signal_fd` (the thread's own end of a pipe that
// the server waits on). A server that stopped listening is not an error.
void watch_stdin_eof(int signal_fd);

}  // namespace vesk::server
