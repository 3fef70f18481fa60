// The UI server's option scan, its refusals, and the folder rules shared with
// the command-line roles.

#include "server/startup/server_options.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/startup/data_folder.h"
#include "support/temp_dir.h"

namespace {

using vesk::server::data_dir_path;
using vesk::server::data_paths_for;
using vesk::server::find_option_value;
using vesk::server::FolderEnvironment;
using vesk::server::parse_port_option;
using vesk::server::read_server_options;

// Checks how arguments and environment become the server's options, and how the data folder is
// chosen and examined. The small scans are tested alone first, then read_server_options as a
// whole, then the folder rules. The environment is passed in as a FolderEnvironment value, so
// results do not depend on the variables of the machine running the tests. Only the last test
// touches real folders. The shared token has exactly 16 characters, the shortest length that is
// accepted.
const std::string good_token = "0123456789abcdef";

// Puts the program name in slot 0, which the option scan skips. The command-line roles' tests
// further down pass their lists without it, since those begin after the command word.
std::vector<std::string> argv(std::initializer_list<std::string> rest) {
  std::vector<std::string> args = {"vesk"};
  args.insert(args.end(), rest);
  return args;
}

// The argument after an option is its value, whatever it looks like, and
// so is what is joined to it.
TEST(ServerOptions, OptionValueIsTheArgumentAfterTheFirstNameOrJoinedToIt) {
  // The first occurrence wins, so the later 6 is ignored.
  EXPECT_EQ(find_option_value(argv({"--port", "5", "--port", "6"}), "--port"), "5");
  EXPECT_EQ(find_option_value(argv({"--token", "--port"}), "--token"), "--port");
  EXPECT_EQ(find_option_value(argv({"--token"}), "--token"), std::nullopt);
  EXPECT_EQ(find_option_value(argv({"--token=--port"}), "--token"), "--port");
  EXPECT_EQ(find_option_value(argv({"--token", "-p"}), "--token"), "-p");
  EXPECT_EQ(find_option_value(argv({"x", "--port"}), "--port"), std::nullopt);
  EXPECT_EQ(find_option_value(argv({"--port=5"}), "--port"), "5");
  // The name must end where the equals sign stands; a longer option that merely starts the same is
  // no match.
  EXPECT_EQ(find_option_value(argv({"--ports=5"}), "--port"), std::nullopt);
  EXPECT_EQ(find_option_value({"--port", "5"}, "--port"), std::nullopt) << "argument 0 is the program";
}

TEST(ServerOptions, PortValues) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  // One leading plus and leading zeros are accepted, so "0080" is 80. Blanks are not trimmed here,
  // unlike in the lock file's pid text. The long row of nines checks that a number too large to
  // hold gets the ordinary refusal.
  const Case cases[] = {{"0", 0},         {"8080", 8080},     {"+8080", 8080},  {"65535", 65535}, {"0080", 80},
                        {"65536", {}},    {"-1", {}},         {"80x", {}},      {"", {}},         {"+", {}},
                        {"++1", {}},      {" 80", {}},        {"80 ", {}},      {"99999999999999999999", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto port = parse_port_option(c.text);
    if (c.port) {
      EXPECT_EQ(port, *c.port);
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error(), "--port must be a number from 0 to 65535, got " + c.text);
    }
  }
}

TEST(ServerOptions, TokenRules) {
  const FolderEnvironment env{.home = "/h"};
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env_token;
    std::string outcome;  // the token, or the error
  };
  const std::string too_short = "the token must be at least 16 characters";
  // A --token with a value wins over the variable even when it is unusable: the empty one is
  // refused as too short although the variable holds a long enough token. Without such a value, a
  // variable that is empty or not valid UTF-8 counts as not set, so the message says that a token
  // is required, not that it is too short.
  const Case cases[] = {
      {argv({"--token", good_token}), std::nullopt, good_token},
      {argv({"--token", "0123456789abcde"}), std::nullopt, too_short},
      {argv({"--token", ""}), good_token + "-longer", too_short},
      // 16 bytes, 8 characters.
      {argv({"--token", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"}), std::nullopt, too_short},
      {argv({"--token", good_token}), good_token + "-longer-and-ignored", good_token},
      {argv({}), good_token, good_token},
      {argv({}), "", "--token (or VESK_TOKEN) is required"},
      {argv({}), std::nullopt, "--token (or VESK_TOKEN) is required"},
      {argv({}), "0123456789abcdef\xff", "--token (or VESK_TOKEN) is required"},
      {argv({"--token"}), std::nullopt, "--token (or VESK_TOKEN) is required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    const auto options = read_server_options(c.args, c.env_token, env);
    // The token and the error are both strings, so one comparison covers acceptance and refusal
    // alike.
    EXPECT_EQ(options ? options->web_token : options.error(), c.outcome);
  }
}

// This check looks only at the form of the arguments. An empty list passes here, although
// read_server_options refuses it for want of a token.
TEST(ServerOptions, ArgumentsThatAreNotTheServersAreRefused) {
  // No second value means no refusal. A bare word is called a command only directly after the
  // program name, and an unexpected argument later on. In the case with "--data-dir", "--token"
  // and the token, the folder takes "--token" as its value, which leaves the token itself as the
  // stray argument.
  const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
      {argv({"--token", good_token, "--port=0", "--web", "/w", "--exit-on-stdin-eof", "--data-dir=--d"}), std::nullopt},
      {argv({}), std::nullopt},
      {argv({"serve"}), "Unknown command serve"},
      {argv({"--token", good_token, "serve"}), "Unexpected argument serve"},
      {argv({"--exit-on-stdin-eof=1"}), "Unknown option --exit-on-stdin-eof=1"},
      {argv({"-p", "1"}), "Unknown option -p"},
      {argv({"--web"}), "--web needs a value"},
      {argv({"--data-dir", "--token", good_token}), "Unexpected argument " + good_token},
      {argv({"--token", good_token, "--data-dir"}), "--data-dir needs a value"},
  };
  for (const auto& [args, refusal] : cases) {
    EXPECT_EQ(vesk::server::server_arguments_refusal(args), refusal) << args.back();
  }
  // The empty string stands for the two-argument form with an empty value, the other for the
  // joined form. Both must be refused here and not fall back to a default folder.
  for (const std::string dir : {"", "--data-dir="}) {
    const auto options = read_server_options(
        dir.empty() ? argv({"--token", good_token, "--data-dir", ""}) : argv({"--token", good_token, dir}),
        std::nullopt, {.home = "/h"});
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error(), "--data-dir cannot be empty");
  }
}

TEST(ServerOptions, PortIsCheckedBeforeTheToken) {
  // The port is unreadable and the token is missing, so the message shows which check ran first.
  const auto options = read_server_options(argv({"--port", "x"}), std::nullopt, {});
  ASSERT_FALSE(options);
  EXPECT_EQ(options.error(), "--port must be a number from 0 to 65535, got x");
}

TEST(ServerOptions, DatabasePathAndFlags) {
  struct Case {
    std::vector<std::string> args;
    FolderEnvironment env;
    std::string database;
    bool data_dir_given;
  };
  // The choice runs from --data-dir to the environment's folder, then to the default place under
  // home, under tmpdir, and last under "/tmp". An empty environment folder counts as unset, and
  // tmpdir's closing slash is not doubled. data_dir_given is true only for the option, not for a
  // folder from the environment.
  const Case cases[] = {
      {argv({"--data-dir", "/d"}), {.home = "/h", .vesk_data_dir = "/x"}, "/d/vesk.db", true},
      {argv({"--data-dir", "rel"}), {}, "rel/vesk.db", true},
      {argv({}), {.home = "/h", .vesk_data_dir = "/x"}, "/x/vesk.db", false},
      {argv({}), {.home = "/h", .vesk_data_dir = ""}, "/h/Library/Application Support/VESK/vesk.db", false},
      {argv({}), {.tmpdir = "/var/tmp/x/"}, "/var/tmp/x/Library/Application Support/VESK/vesk.db", false},
      {argv({}), {}, "/tmp/Library/Application Support/VESK/vesk.db", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.database);
    auto args = c.args;
    // Without a token the read would fail before any path could be compared.
    args.insert(args.end(), {"--token", good_token});
    const auto options = read_server_options(args, std::nullopt, c.env);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->database_path, c.database);
    EXPECT_EQ(options->data_dir_given, c.data_dir_given);
  }
  // The stray "x" does not stop this read; refusing such words is left to
  // server_arguments_refusal.
  const auto options = read_server_options(argv({"--token", good_token, "--web", "/w", "x", "--exit-on-stdin-eof"}),
                                           std::nullopt, {});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->web_folder, "/w");
  EXPECT_TRUE(options->exit_on_stdin_eof);
}

TEST(ServerOptions, PathsBesideTheDatabase) {
  const auto paths = data_paths_for("/d/vesk.db");
  EXPECT_EQ(paths.data_folder, "/d");
  EXPECT_EQ(paths.known_hosts, "/d/known_hosts");
  EXPECT_EQ(paths.ssm_sessions, "/d/ssm-sessions.tsv");
  // A bare file name has no folder part: the data folder becomes ".", the sessions file stays
  // relative, and there is no known_hosts path at all.
  const auto bare = data_paths_for("vesk.db");
  EXPECT_EQ(bare.data_folder, ".");
  EXPECT_EQ(bare.known_hosts, std::nullopt);
  EXPECT_EQ(bare.ssm_sessions, "ssm-sessions.tsv");
}

TEST(DataFolder, CommandLineRolesFindTheirFolderAndWhereItsCheckStarts) {
  struct Case {
    std::vector<std::string> args;  // after the command word
    FolderEnvironment env;
    std::string folder;
    std::string anchor;  // empty: only the folder itself is checked
  };
  const std::string home_default = "/h/Library/Application Support/VESK";
  // A folder named by the option or the environment has no anchor, while the default one is
  // anchored at the home or temporary folder it was built from. An option with a missing or empty
  // value falls through to the next choice here, where the server refuses it.
  const Case cases[] = {
      {{"daemon", "--data-dir", "/d"}, {.home = "/h"}, "/d", ""},
      {{"list", "--data-dir", "/d", "--data-dir", "/e"}, {.home = "/h"}, "/d", ""},
      {{"list", "--data-dir"}, {.home = "/h"}, home_default, "/h"},
      {{"list", "--data-dir=/d"}, {.home = "/h"}, "/d", ""},
      {{"list", "--data-dir", "--json"}, {.home = "/h"}, "--json", ""},
      {{"list", "--data-dir", ""}, {.home = "/h"}, home_default, "/h"},
      {{}, {.home = "/h", .vesk_data_dir = "/x"}, "/x", ""},
      {{"list", "--data-dir", "/d"}, {.home = "/h", .vesk_data_dir = "/x"}, "/d", ""},
      {{}, {.home = "/h", .vesk_data_dir = ""}, home_default, "/h"},
      {{}, {.home = "/h", .vesk_data_dir = "/x\xff"}, "/x\xff", ""},
      {{}, {.home = "/h", .vesk_data_dir = "rel"}, "rel", ""},
      {{}, {.tmpdir = "/var/tmp/x/"}, "/var/tmp/x/Library/Application Support/VESK", "/var/tmp/x/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(data_dir_path(c.args, c.env), c.folder);
    // data_dir_path hides an empty value by falling back to the default; given_data_dir is the
    // call that reports it.
    if (c.args.size() == 3 && c.args[1] == "--data-dir" && c.args[2].empty()) {
      EXPECT_EQ(vesk::server::given_data_dir(c.args).error(), "--data-dir cannot be empty");
    }
    const auto place = vesk::server::data_folder_place(c.args, c.env);
    EXPECT_EQ(place.folder, c.folder);
    EXPECT_EQ(place.anchor, c.anchor);
  }
}

TEST(DataFolder, OlderDataOnlyWithoutAnEnvironmentFolder) {
  const auto pair = vesk::server::find_older_data_dir({.home = "/h"});
  // The new folder comes first and the older one second, the same order in which copy_older_data
  // takes them.
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, "/h/Library/Application Support/VESK");
  EXPECT_EQ(pair->second, "/h/Library/Application Support/Harrowfin");
  EXPECT_FALSE(vesk::server::find_older_data_dir({.home = "/h", .vesk_data_dir = "/x"}));
  EXPECT_TRUE(vesk::server::find_older_data_dir({.home = "/h", .vesk_data_dir = ""}));
}

// The other roles check the folder without making any of it: a level that
// is missing ends the check, one that is there is held to the same rules.
TEST(DataFolder, TheCheckOfTheOtherRolesMakesNothing) {
  namespace fs = std::filesystem;
  using vesk::server::check_data_folder;
  vesk::test::TempDir tmp;
  const fs::path anchor = tmp.path() / "home";
  const fs::path data = anchor / "Library" / "Application Support" / "VESK";
  fs::create_directories(anchor);
  EXPECT_TRUE(check_data_folder(data, anchor));
  EXPECT_FALSE(fs::exists(anchor / "Library"));
  EXPECT_TRUE(check_data_folder(tmp.path() / "given", {}));
  EXPECT_FALSE(fs::exists(tmp.path() / "given"));
  // With no anchor, even a missing parent does not fail the check.
  EXPECT_TRUE(check_data_folder(tmp.path() / "no" / "parent", {}));

  fs::create_directories(data);
  // create_directories leaves the modes to the umask, which may let the group write. Setting 0700
  // from "VESK" up to "Library" gives the next check a known start; the anchor keeps its mode.
  for (fs::path level = data; level != anchor; level = level.parent_path()) {
    fs::permissions(level, fs::perms::owner_all);
  }
  EXPECT_TRUE(check_data_folder(data, anchor));
  fs::create_directory(tmp.path() / "elsewhere");
  fs::create_directory_symlink(tmp.path() / "elsewhere", tmp.path() / "link");
  // The link leads to a real folder and is still refused, so the check judges the link and not its
  // target. It is the data folder itself in the first case and a level above it in the second, and
  // both messages name the link.
  const std::pair<fs::path, std::string> refused[] = {
      {tmp.path() / "link", "the path " + (tmp.path() / "link").string() + " is not a folder"},
      {tmp.path() / "link" / "VESK", "the path " + (tmp.path() / "link").string() + " is not a folder"},
  };
  for (const auto& [folder, reason] : refused) {
    const auto checked = check_data_folder(folder, tmp.path());
    ASSERT_FALSE(checked) << folder;
    EXPECT_EQ(checked.error(), reason);
  }
  // Adding group write to 0700 gives the 0720 quoted in the message. "Library" lies two levels
  // above the data folder, which shows that the levels in between are examined too.
  fs::permissions(anchor / "Library", fs::perms::group_write, fs::perm_options::add);
  const auto shared = check_data_folder(data, anchor);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error(), "the folder " + (anchor / "Library").string() +
                                " can be written by other users (mode 0720); the data folder must be yours alone");
}

}  // namespace
