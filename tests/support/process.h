#pragma once
// Runs a program to its end with captured output, for black-box tests.

#include <chrono>
#include <map>
#include <string>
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
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options);

}  // namespace vesk::test
