#pragma once

namespace vesk::server {

// The body of the standard-input watcher thread: reads standard input,
// discarding it, until its end or a failure other than an interruption.
void watch_stdin_eof();

}  // namespace vesk::server
