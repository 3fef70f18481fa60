#pragma once
// Runs a program with captured output, for black-box tests: to its end
// (run_process), or as a long-running child that the test talks to, signals
// and waits for (ChildProcess).

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the program ended by a signal or was killed at the limit
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::map<std::string, std::string> env;  // replaces the whole environment
  std::string input;                       // written to standard input, then closed
  std::chrono::milliseconds limit{30000};  // killed after this
  // The program's file-creation mask from its start, set by a shell that
  // then becomes the program (same process id); none inherits the test's.
  std::optional<mode_t> umask;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

// A program's output as its lines, without their line feeds.
std::vector<std::string> output_lines(std::string_view text);

// A started program whose standard input stays open until close_input() or
// wait(). Both output streams are drained while the test waits for a line,
// so the child never blocks on a full pipe. A child still running when the
// object goes is killed.
class ChildProcess {
 public:
  // `options.input` is written first; `options.limit` is not used.
  ChildProcess(const std::vector<std::string>& argv, const ProcessOptions& options);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The next line of standard output without its line end; none when the
  // output ends or `limit` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Writes `text` to standard input, all of it, while the input is open.
  void write_input(std::string_view text);
  void close_input();
  void signal(int number);

  // Closes standard input, collects the rest of both streams and the exit
  // code; kills the child when `limit` passes first. Output already taken by
  // read_line is not repeated.
  ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  // Reads whatever is ready on either stream, waiting up to `limit`; false
  // when both streams have ended.
  bool pump(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
  bool waited_ = false;
};

}  // namespace vesk::test
