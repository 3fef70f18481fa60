#pragma once
// Stand-ins for the `aws` tool and the Session Manager plugin: shell scripts
// in a temporary folder that record how they were run and answer from
// scripts the test gives.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::test {

class AwsStandIn {
 public:
  // Each run of `aws` numbers itself (1, 2, ...), records its arguments one
  // per line in "argv.N", AWS_PAGER ("unset" when absent) in "pager.N" and
  // what its standard input is in "stdin.N", then sources the answer script
  // named after its first two words, or fails with exit status 99.
  AwsStandIn() {
    write_executable(aws_path(), R"(#!/bin/sh
here=$(dirname "$0")
n=$(( $(cat "$here/runs" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$here/runs"
: > "$here/argv.$n"
for word in "$@"; do printf '%s\n' "$word" >> "$here/argv.$n"; done
printf '%s' "${AWS_PAGER-unset}" > "$here/pager.$n"
readlink /proc/$$/fd/0 > "$here/stdin.$n"
answer="$here/answer-$1-$2"
if [ -f "$answer" ]; then . "$answer"; fi
echo "no answer for $*" >&2
exit 99
)");
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path aws_path() const { return dir_.path() / "aws"; }
  std::filesystem::path plugin_path() const { return dir_.path() / "session-manager-plugin"; }

  // The shell text `aws first second ...` runs; it should end with `exit`.
  void answer(std::string_view first, std::string_view second, std::string_view script) const {
    write_file(dir_.path() / ("answer-" + std::string(first) + "-" + std::string(second)), script);
  }

  void add_plugin(std::string_view script) const { write_executable(plugin_path(), script); }

  int runs() const {
    const auto text = read_file(dir_.path() / "runs");
    return text.empty() ? 0 : std::stoi(text);
  }

  std::vector<std::string> argv(int run) const {
    std::vector<std::string> words;
    std::string text = read_file(dir_.path() / ("argv." + std::to_string(run)));
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      words.push_back(text.substr(start, end - start));
    }
    return words;
  }

  std::string pager(int run) const { return read_file(dir_.path() / ("pager." + std::to_string(run))); }
  std::string stdin_of(int run) const { return read_file(dir_.path() / ("stdin." + std::to_string(run))); }

 private:
  TempDir dir_;
};

}  // namespace vesk::test
