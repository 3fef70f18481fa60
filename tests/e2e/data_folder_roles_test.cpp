// Every role that opens the data folder finds the same one and refuses one
// that another user owns or may write, through the real `vesk`: the UI
// server, "mcp", "connection", "ssm", "tunnel" and the tunnel service
// ("tunnel daemon"), for a folder given by path, by VESK_DATA_DIR and for
// the default place under the home folder.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "e2e/ui_server_process.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vesk::test::ProcessOptions;
using vesk::test::run_process;
using vesk::test::server_environment;
using vesk::test::web_token;

uid_t nobody() { return ::getpwnam("nobody")->pw_uid; }

struct Role {
  const char* name;
  std::vector<std::string> words;  // after the program, before any "--data-dir"
  std::vector<std::string> after;  // after the folder
  int refused_code;
  std::string refused_prefix;  // on standard error, before the reason
  bool ends_by_itself;         // on a sound folder, with empty input
};

const std::string cli_prefix = "VESK's data folder cannot be used: ";

const Role roles[] = {
    {"UI server", {"--token", web_token}, {"--exit-on-stdin-eof"}, 1, "Error: ", true},
    {"mcp", {"mcp"}, {}, 1, "vesk-server mcp: " + cli_prefix, true},
    {"connection", {"connection"}, {"list"}, 2, cli_prefix, true},
    {"ssm", {"ssm"}, {"ls"}, 2, cli_prefix, true},
    {"tunnel", {"tunnel", "list"}, {}, 1, cli_prefix, true},
    {"tunnel service", {"tunnel", "daemon"}, {}, 1, cli_prefix, false},
};

// How a role is told its folder: not at all (the default place),
// "--data-dir", or VESK_DATA_DIR alone.
enum class Told { Default, Option, Environment };

std::vector<std::string> argv_of(const Role& role, const std::optional<fs::path>& given, Told told) {
  std::vector<std::string> argv{VESK_BINARY};
  argv.insert(argv.end(), role.words.begin(), role.words.end());
  if (given && told == Told::Option) {
    argv.emplace_back("--data-dir");
    argv.push_back(given->string());
  }
  argv.insert(argv.end(), role.after.begin(), role.after.end());
  return argv;
}

std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().string());
  return names;
}

class DataFolderOfEveryRole : public ::testing::Test {
 protected:
  // A data folder the app set up, in the default place under the home folder
  // or at a path given with "--data-dir".
  void set_up(const std::optional<fs::path>& given) {
    std::vector<std::string> argv{VESK_BINARY, "--token", web_token, "--exit-on-stdin-eof"};
    if (given) argv.insert(argv.end(), {"--data-dir", given->string()});
    const auto started = run_process(argv, server_environment(home()));
    ASSERT_EQ(started.exit_code, 0) << started.err;
  }

  // Runs each role on the folder: each is refused with `reason`, and the
  // folder is left as it was.
  void expect_refused_by_every_role(const std::optional<fs::path>& given, const fs::path& data,
                                    const std::string& reason) {
    const std::set<std::string> before = listing(data);
    for (const Told told : {Told::Option, Told::Environment}) {
      if (!given && told == Told::Environment) continue;
      for (const Role& role : roles) {
        SCOPED_TRACE(std::string(role.name) + (told == Told::Environment ? " (VESK_DATA_DIR)" : ""));
        ProcessOptions options = environment(given, told);
        options.limit = std::chrono::seconds(20);
        const auto result = run_process(argv_of(role, given, told), options);
        EXPECT_EQ(result.exit_code, role.refused_code);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, role.refused_prefix + reason + "\n");
        EXPECT_EQ(listing(data), before);
      }
    }
  }

  ProcessOptions environment(const std::optional<fs::path>& given, Told told) const {
    ProcessOptions options = server_environment(home());
    if (given && told == Told::Environment) options.env["VESK_DATA_DIR"] = given->string();
    return options;
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path default_data() const { return home() / "Library" / "Application Support" / "VESK"; }

  vesk::test::TempDir tmp_;
};

TEST_F(DataFolderOfEveryRole, ASoundFolderIsUsedByEveryRole) {
  const fs::path given = tmp_.path() / "given";
  set_up(given);
  for (const Role& role : roles) {
    if (!role.ends_by_itself) continue;
    SCOPED_TRACE(role.name);
    const auto result = run_process(argv_of(role, given, Told::Option), server_environment(home()));
    EXPECT_EQ(result.err.find("data folder"), std::string::npos) << result.err;
  }
}

// VESK_DATA_DIR alone moves every role, so a connection the command line
// saves there is one the app serves from there, and nothing lands in the
// default place.
TEST_F(DataFolderOfEveryRole, TheEnvironmentFolderIsTheSameForEveryRole) {
  const fs::path given = tmp_.path() / "given";
  const ProcessOptions env = environment(given, Told::Environment);
  const auto started = run_process({VESK_BINARY, "--token", web_token, "--exit-on-stdin-eof"}, env);
  ASSERT_EQ(started.exit_code, 0) << started.err;
  ASSERT_TRUE(fs::exists(given / "vesk.db"));

  const auto added = run_process({VESK_BINARY, "connection", "add", "sqlite:///tmp/vesk-e2e-env-folder.db", "--name",
                                  "env-folder"},
                                 env);
  ASSERT_EQ(added.exit_code, 0) << added.err;
  const auto listed = run_process({VESK_BINARY, "connection", "list", "--data-dir", given.string()},
                                  server_environment(home()));
  EXPECT_TRUE(listed.out.starts_with("env-folder  /tmp/vesk-e2e-env-folder.db")) << listed.out << listed.err;
  for (const Role& role : roles) {
    if (!role.ends_by_itself) continue;
    SCOPED_TRACE(role.name);
    const auto result = run_process(argv_of(role, given, Told::Environment), env);
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  EXPECT_FALSE(fs::exists(home() / "Library"));
}

TEST_F(DataFolderOfEveryRole, AFolderOthersMayWriteIsRefused) {
  const fs::path given = tmp_.path() / "given";
  set_up(given);
  fs::permissions(given, fs::perms::all);
  expect_refused_by_every_role(given, given,
                               "the folder " + given.string() +
                                   " can be written by other users (mode 0777); the data folder must be yours alone");

  set_up(std::nullopt);
  fs::permissions(default_data(), fs::perms::owner_all | fs::perms::group_all);
  expect_refused_by_every_role(std::nullopt, default_data(),
                               "the folder " + default_data().string() +
                                   " can be written by other users (mode 0770); the data folder must be yours alone");
}

// The check compares owners with the running user, root included, so a run
// as root on a folder handed to "nobody" shows the refusal itself (root
// could read the folder anyway).
TEST_F(DataFolderOfEveryRole, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  const std::string owner = " belongs to another user (uid " + std::to_string(nobody()) +
                            "); the data folder must be yours alone";
  const fs::path given = tmp_.path() / "given";
  set_up(given);
  ASSERT_EQ(::chown(given.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
  expect_refused_by_every_role(given, given, "the folder " + given.string() + owner);

  // A level on the way down from the home folder counts as much as the
  // folder itself.
  set_up(std::nullopt);
  const fs::path library = home() / "Library";
  ASSERT_EQ(::chown(library.c_str(), nobody(), static_cast<gid_t>(-1)), 0);
  expect_refused_by_every_role(std::nullopt, default_data(), "the folder " + library.string() + owner);
}

}  // namespace
