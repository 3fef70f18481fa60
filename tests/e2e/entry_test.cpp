// The executable's role choice and exit codes, seen from outside.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "server/entry/usage.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using vesk::test::ProcessOptions;
using vesk::test::run_process;

ProcessOptions isolated(const vesk::test::TempDir& home) {
  ProcessOptions options;
  options.env = {{"HOME", home.path().string()},
                 {"VESK_DATA_DIR", (home.path() / "data").string()},
                 {"PATH", "/usr/bin:/bin"}};
  return options;
}

TEST(Entry, UsageWordsPrintTheUsageTextAndExitZero) {
  // The usage is all a newcomer has to start the UI server with.
  for (const char* option : {"--port <port>", "--token <token>", "--data-dir <dir>", "--web <dir>",
                             "--exit-on-stdin-eof", "VESK_TOKEN", "VESK_DATA_DIR"}) {
    EXPECT_NE(vesk::server::usage_text.find(option), std::string_view::npos) << option;
  }
  const std::vector<std::vector<std::string>> calls = {
      {}, {"-h"}, {"help"}, {"--help"}, {"help", "connection", "--port", "1"}, {"--help", "x"}};
  vesk::test::TempDir home;
  for (const auto& extra : calls) {
    std::vector<std::string> argv = {VESK_BINARY};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto result = run_process(argv, isolated(home));
    SCOPED_TRACE(extra.empty() ? std::string("(none)") : extra[0]);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, vesk::server::usage_text);
    EXPECT_EQ(result.err, "");
  }
}

// Nothing starts on a word that is neither a command nor an option of the
// UI server: the usage text and exit 2, and no data folder is made.
TEST(Entry, WordsThatAreNotCommandsOrOptionsAreRefusedWithTheUsage) {
  vesk::test::TempDir home;
  const std::pair<std::string, std::string> cases[] = {
      {"Help", "Unknown command Help"}, {"-help", "Unknown option -help"}, {"ssm ", "Unknown command ssm "},
      {"HELP", "Unknown command HELP"}, {"--port", "--port needs a value"},
  };
  for (const auto& [word, message] : cases) {
    const auto result = run_process({VESK_BINARY, word}, isolated(home));
    SCOPED_TRACE(word);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, message + "\n\n" + std::string(vesk::server::usage_text));
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data"));
}

TEST(Entry, ArgumentsThatAreNotUtf8AreRefused) {
  vesk::test::TempDir home;
  const auto result = run_process({VESK_BINARY, "connection", "list\xff"}, isolated(home));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "Error: argument 2 is not valid UTF-8\n");
}

TEST(Entry, ClosedStandardDescriptorsDoNotBreakTheUsageWrite) {
  vesk::test::TempDir home;
  // The shell closes standard input and error before the program starts.
  const auto result = run_process({"/bin/sh", "-c", std::string("exec \"") + VESK_BINARY + "\" --help <&- 2>&-"},
                                  isolated(home));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, vesk::server::usage_text);
}

}  // namespace
