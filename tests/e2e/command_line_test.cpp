// The command line does what was asked, and only that: an option never takes
// the next option as its value, an empty or unknown word starts nothing, and
// stored or given texts reach the terminal with their control characters
// escaped.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/cli_folder.h"
#include "server/entry/usage.h"
#include "support/process.h"

namespace {

using vesk::test::CliFolder;
using vesk::test::ProcessResult;

const std::string token = "cli-folder-token-0123";
// A window title, a bell and a screen clear.
const std::string hostile = "a\x1b]0;owned\x07\x1b[2Jb";
const std::string shown = "a\\e]0;owned\\x07\\e[2Jb";

// Nothing may be made in the working folder, the home folder or a data
// folder by a refused start; each case runs in a folder of its own.
TEST(CommandLine, RefusedArgumentsStartNothing) {
  const std::string usage(vesk::server::usage_text);
  const std::string mcp_usage(vesk::server::mcp_usage_text);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"bogus-cmd", "--port", "0"}, 2, "", "Unknown command bogus-cmd\n\n" + usage},
      {{"--bogus"}, 2, "", "Unknown option --bogus\n\n" + usage},
      {{"--token", token, "--port", "0", "stray"}, 2, "", "Unexpected argument stray\n\n" + usage},
      {{"--token", token, "--port", "0", "--data-dir"}, 2, "", "--data-dir needs a value\n\n" + usage},
      // An option's value is the next argument, whatever it looks like.
      {{"--token", "--port", "0"}, 2, "", "Unexpected argument 0\n\n" + usage},
      {{"--token", token, "--data-dir", ""}, 1, "", "Error: --data-dir cannot be empty\n"},
      {{"--token", token, "--data-dir=", "--port", "0"}, 1, "", "Error: --data-dir cannot be empty\n"},
      {{"--bogus\x1b[2J"}, 2, "", "Unknown option --bogus\\e[2J\n\n" + usage},
      {{"mcp", "--help"}, 0, mcp_usage, ""},
      {{"mcp", "--data-dir", "/x", "-h"}, 0, mcp_usage, ""},
      {{"mcp", "--verbose"}, 2, "", "Unknown option --verbose\n\n" + mcp_usage},
      {{"mcp", "--data-dir"}, 2, "", "--data-dir needs a value\n\n" + mcp_usage},
      {{"connection", "list", "--data-dir", ""}, 2, "", "--data-dir cannot be empty\n"},
      {{"tunnel", "list", "--data-dir", ""}, 1, "", "--data-dir cannot be empty\n"},
      {{"ssm", "ls", "--data-dir"}, 2, "", ""},
  };
  for (const Case& c : cases) {
    CliFolder place;
    const std::filesystem::path work = place.home() / "work";
    std::filesystem::create_directories(work);
    std::string command = "cd '" + work.string() + "' && exec '" + VESK_BINARY + "'";
    for (const std::string& arg : c.args) command += " '" + arg + "'";
    vesk::test::ProcessOptions options = place.environment();
    options.env["VESK_DATA_DIR"] = place.data().string();
    const ProcessResult result = vesk::test::run_process({"/bin/sh", "-c", command}, options);
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    EXPECT_EQ(result.exit_code, c.code) << result.err;
    EXPECT_EQ(result.out, c.out);
    if (c.args.front() == "ssm") {
      EXPECT_TRUE(result.err.starts_with("--data-dir needs a value\n\nUsage: vesk ssm <command>\n")) << result.err;
    } else {
      EXPECT_EQ(result.err, c.err);
    }
    EXPECT_TRUE(std::filesystem::is_empty(work));
    EXPECT_FALSE(std::filesystem::exists(place.home() / "Library"));
    EXPECT_FALSE(std::filesystem::exists(place.data()));
  }
}

// "--name --dry-run" names the connection "--dry-run", as the joined form
// does, and a later "--dry-run" is the option. A name that
// holds escape sequences is listed, removed and refused with them escaped,
// as lines and as JSON alike.
TEST(CommandLine, OptionValuesAndStoredTextsReachTheTerminalAsGiven) {
  CliFolder folder;
  folder.set_up_like_the_app();
  const std::string url = "sqlite:///tmp/vesk-e2e-command-line.db";

  for (const std::vector<std::string>& name : {std::vector<std::string>{"--name", "--dry-run"},
                                              std::vector<std::string>{"--name=--dry-run"}}) {
    std::vector<std::string> args = {"connection", "add", url};
    args.insert(args.end(), name.begin(), name.end());
    args.insert(args.end(), {"--dry-run", "--json"});
    const auto dry = folder.run(args);
    EXPECT_EQ(dry.exit_code, 0) << dry.err;
    EXPECT_NE(dry.out.find(R"("saved":false,"connection":{"id":)"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find(R"("name":"--dry-run")"), std::string::npos) << dry.out;
  }
  const auto missing = folder.run({"connection", "add", url, "--name"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_TRUE(missing.err.starts_with("--name needs a value\n\nUsage: vesk connection")) << missing.err;

  const auto added = folder.run({"connection", "add", url, "--name", hostile});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("Saved " + shown + "  /tmp/vesk-e2e-command-line.db")) << added.out;
  const auto listed = folder.run({"connection", "list"});
  EXPECT_TRUE(listed.out.starts_with(shown + "  /tmp/vesk-e2e-command-line.db")) << listed.out;
  const auto json = folder.run({"connection", "list", "--json"});
  EXPECT_NE(json.out.find(R"("name":"a\u001b]0;owned\u0007\u001b[2Jb")"), std::string::npos) << json.out;
  const auto unknown = folder.run({"connection", "remove", "x\x1b[2J\xc2\x9b"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "No saved connection is called x\\e[2J\\u009b. vesk connection list shows them.\n");
  const auto removed = folder.run({"connection", "remove", hostile});
  EXPECT_EQ(removed.out, "Removed " + shown + ".\n");
  for (const ProcessResult* result : {&added, &listed, &json, &unknown, &removed}) {
    EXPECT_EQ(result->out.find('\x1b'), std::string::npos);
    EXPECT_EQ(result->err.find('\x1b'), std::string::npos);
  }

  const std::string tunnel = R"({"version":1,"tunnels":[{"provider":"aws-ssm","name":"orders\u001b[2J","profile":"dev",)"
                             R"("region":"eu-west-1","target":"i-0abc","host":"db.internal","remotePort":5432,)"
                             R"("localPort":15432}]})";
  const auto imported = vesk::test::run_process(
      {VESK_BINARY, "tunnel", "import", "--file", "-", "--data-dir", folder.data().string()}, folder.options(tunnel));
  EXPECT_EQ(imported.exit_code, 1);
  EXPECT_EQ(imported.err, "Names cannot hold control characters\n");
}

}  // namespace
