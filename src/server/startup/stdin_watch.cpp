/*
 * Loops on reads of standard input into one reused buffer; end of input and a failed read return
 * alike.
 */
#include "server/startup/stdin_watch.h"

#include <unistd.h>

#include <cerrno>

namespace vesk::server {

void watch_stdin_eof() {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace vesk::server
