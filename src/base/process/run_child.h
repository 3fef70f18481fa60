#pragma once
// Running an outside program to its end and collecting what it wrote.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

#include "base/async/async.h"
#include "base/process/child_process.h"

namespace vesk::base {

// What a child that ran to its end left behind. A stream sent to the null
// device reads as empty.
struct ChildRunOutput {
  ExitStatus status;
  std::string out;
  std::string err;
  // A read of that stream failed; the text holds what came before.
  bool out_failed = false;
  bool err_failed = false;
};

struct ChildRunError {
  enum class Kind : std::uint8_t {
    Start,     // the program could not be started
    Deadline,  // the time limit passed; the child was killed
    Wait,      // waiting for the child's end failed
    TooLarge,  // a stream went past its limit; the child was killed
  };
  Kind kind;
  std::error_code code;  // the system's error (none for Deadline and TooLarge)
  bool on_stderr = false;    // TooLarge: which stream
  std::size_t limit = 0;     // TooLarge: that stream's limit in bytes
};

// How much of each piped stream is read; past that the reading stops and
// the child is killed, so a tool that prints without end costs a bounded
// amount of memory.
struct ChildOutputLimits {
  std::size_t out = SIZE_MAX;
  std::size_t err = SIZE_MAX;
};

using ChildRunResult = std::expected<ChildRunOutput, ChildRunError>;

// Starts `command`, reads its piped outputs to their end, both at once so a
// full pipe never stalls the child, then waits for the child to exit; all of
// it within `limit` from the start. When the limit passes first, or the
// awaiting task is cancelled or dropped, the child is killed and reaped.
// The exit wait does not hold a thread: the child's end is watched on the
// runtime like a socket.
Async<ChildRunResult> run_child(ChildCommand command, std::chrono::steady_clock::duration limit,
                                ChildOutputLimits output_limits = {});

// The same for blocking code (the blocking pool, a plain thread): the run is
// driven on the calling thread, which it blocks for at most `limit`.
ChildRunResult run_child_blocking(ChildCommand command, std::chrono::steady_clock::duration limit,
                                  ChildOutputLimits output_limits = {});

}  // namespace vesk::base
