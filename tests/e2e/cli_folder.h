#pragma once
// A data folder for black-box runs of the command-line roles: a temporary
// home, a data folder inside it whose state database the real UI server
// made, and runs of `vesk` with "--data-dir" pointing there.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace vesk::test {

class CliFolder {
 public:
  std::filesystem::path home() const { return home_.path(); }
  std::filesystem::path data() const { return home_.path() / "data"; }

  // Starts the UI server once on the data folder and lets it end at once, so
  // the state database exists as a new user's would after the first start.
  void set_up_like_the_app() {
    ProcessOptions options = environment();
    const auto started = run_process({VESK_BINARY, "--token", "cli-folder-token-0123", "--data-dir", data().string(),
                                      "--exit-on-stdin-eof"},
                                     options);
    ASSERT_EQ(started.exit_code, 0) << started.err;
    ASSERT_TRUE(std::filesystem::exists(data() / "vesk.db"));
  }

  // `vesk <command> --data-dir <data> <rest of args>`, with `input` on
  // standard input and `extra` added to the environment. The folder comes
  // first, so the words under test are the last ones.
  ProcessResult run(std::vector<std::string> args, std::string input = {},
                    const std::map<std::string, std::string>& extra = {}) const {
    return run_process(argv(std::move(args)), options(std::move(input), extra));
  }

  std::vector<std::string> argv(std::vector<std::string> args) const {
    std::vector<std::string> argv = {VESK_BINARY, args.at(0), "--data-dir", data().string()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return argv;
  }

  ProcessOptions options(std::string input = {}, const std::map<std::string, std::string>& extra = {}) const {
    ProcessOptions options = environment();
    options.input = std::move(input);
    for (const auto& [name, value] : extra) options.env[name] = value;
    return options;
  }

  ProcessOptions environment() const {
    ProcessOptions options;
    options.env = {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}};
    return options;
  }

 private:
  TempDir home_;
};

// "message", an empty line, the help text and a line feed.
inline std::string usage_error_text(const std::string& message, std::string_view help) {
  return message + "\n\n" + std::string(help) + "\n";
}

// What `vesk <word>` alone prints: the command's help.
inline std::string command_help(const std::string& word) {
  TempDir home;
  ProcessOptions options;
  options.env = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
  return run_process({VESK_BINARY, word}, options).out;
}

// The help on standard output with exit 0 when `error` is empty, else the
// usage error on standard error with exit 2.
inline void expect_help_or_usage_error(const ProcessResult& result, const std::string& error,
                                       const std::string& help) {
  if (error.empty()) {
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, help);
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, usage_error_text(error, help));
  }
}

}  // namespace vesk::test
