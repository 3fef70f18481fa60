#include "server/startup/stdin_watch.h"

#include <unistd.h>

#include <cerrno>

namespace vesk::server {

void watch_stdin_eof(int signal_fd) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  const char byte = 1;
  ssize_t written;
  do {
    written = ::write(signal_fd, &byte, 1);
  } while (written < 0 && errno == EINTR);
}

}  // namespace vesk::server
