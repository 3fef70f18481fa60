// `vesk connection` seen from outside: its usage errors, help and exit
// codes, and add, list and remove against a data folder the app set up.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "e2e/cli_folder.h"
#include "support/files.h"
#include "support/test_servers.h"

namespace {

using vesk::test::CliFolder;
using vesk::test::ProcessResult;
using vesk::test::usage_error_text;

// The ids of `vesk connection list --json`, in its order.
std::vector<std::string> listed_ids(const CliFolder& folder) {
  const auto listed = folder.run({"connection", "list", "--json"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  auto parsed = vesk::base::json::parse(listed.out);
  std::vector<std::string> ids;
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << listed.out;
    return ids;
  }
  for (const auto& item : parsed->as_array()) ids.emplace_back(item.as_object().find("id")->as_string());
  return ids;
}

TEST(ConnectionCommand, HelpAndUsageErrorsComeBeforeTheDataFolderIsRead) {
  const std::string help = vesk::test::command_help("connection");
  ASSERT_TRUE(help.starts_with("Usage: vesk connection <command>\n\n  add <url> [options]")) << help;
  ASSERT_TRUE(help.ends_with("--env prod --password-stdin --test\n")) << help;
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 28);

  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: the help on standard output, exit 0
  };
  const std::vector<Case> cases = {
      {{"connection", "help", "list"}, ""},
      {{"connection", "-h"}, ""},
      {{"connection", "add", "--help"}, ""},
      {{"connection", "--json"}, ""},
      {{"connection", "add", "--name", "x", "--help"}, "Those options belong to add"},
      {{"connection", "list", "--env", "prod"}, "Those options belong to add"},
      {{"connection", "--test"}, "Those options belong to add"},
      {{"connection", "remove", "x", "--editable"}, "Those options belong to add"},
      {{"connection", "add", "u", "--bogus"}, "Unknown option --bogus"},
      {{"connection", "add", "u", "--json=x"}, "Unknown option --json=x"},
      {{"connection", "add", "u", "--ssm-target"}, "--ssm-target needs a value"},
      {{"connection", "add", "u", "--env", "staging"}, "--env is dev, qa, prod or local, got staging"},
      // A value is the next argument, whatever it looks like.
      {{"connection", "add", "u", "--name", "--weird", "--env", "--x"}, "--env is dev, qa, prod or local, got --x"},
      {{"connection", "add", "u", "--ssl", "tls"}, "--ssl is off, prefer, require, verify-ca or verify-full, got tls"},
      {{"connection", "add", "u", "--ssm-target", "i", "--local-port", "0"},
       "--local-port must be a number from 1 to 65535, got 0"},
      {{"connection", "add", "u", "--ssm-target", "i", "--local-port", "65536"},
       "--local-port must be a number from 1 to 65535, got 65536"},
      {{"connection", "add", "u", "--ssm-target", "i", "--local-port", "-1"},
       "--local-port must be a number from 1 to 65535, got -1"},
      {{"connection", "add", "u", "--ssm-target", "i", "--local-port", ""},
       "--local-port must be a number from 1 to 65535, got "},
      // Accepted values in other letter cases, a "+" port and "--json" as a
      // name joined to its option, so only the last word is refused.
      {{"connection", "add", "u", "--env", "PROD", "--ssl", "Verify-Full", "--ssm-target", "i", "--local-port", "+80",
        "--name=--json", "--nope"},
       "Unknown option --nope"},
      {{"connection", "add", "u", "--password-stdin", "--password-env", "PW"},
       "Use --password-stdin or --password-env, not both"},
      {{"connection", "add", "u", "--aws-region", "eu-west-1"},
       "--aws-profile, --aws-region and --local-port go with --ssm-target"},
      {{"connection", "list", "--aws-profile", "p"},
       "--aws-profile, --aws-region and --local-port go with --ssm-target"},
      {{"connection", "add"}, "add needs one URL (quote it)"},
      {{"connection", "add", "a", "b"}, "add needs one URL (quote it)"},
      {{"connection", "remove"}, "remove needs one name or ID"},
      {{"connection", "remove", "a", "b"}, "remove needs one name or ID"},
      {{"connection", "list", "x"}, "list takes no arguments"},
      {{"connection", "frob"}, "Unknown connection command frob"},
      {{"connection", "-x"}, "Unknown connection command -x"},
  };
  CliFolder folder;  // never set up: nothing may be read or made
  for (const auto& c : cases) {
    const ProcessResult result = folder.run(c.args);
    SCOPED_TRACE(c.args.back());
    vesk::test::expect_help_or_usage_error(result, c.error, help);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.data()));
}

TEST(ConnectionCommand, NeedsTheAppsStateDatabaseAndNeverMakesIt) {
  CliFolder folder;
  std::filesystem::create_directories(folder.data());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"connection", "list"},
                                              {"connection", "add", "sqlite:///tmp/x.db"},
                                              {"connection", "remove", "x"}}) {
    const auto result = folder.run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.err, "VESK needs setting up. Open the app once, then try again.\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(folder.data() / "vesk.db"));

  // A state database that is not one.
  vesk::test::write_file(folder.data() / "vesk.db", "not a database at all, not even close to one");
  const auto broken = folder.run({"connection", "list"});
  EXPECT_EQ(broken.exit_code, 2);
  EXPECT_TRUE(broken.err.starts_with("VESK's data could not be opened here: ")) << broken.err;
  EXPECT_TRUE(broken.err.ends_with("\nDetail: " + (folder.data() / "vesk.db").string() + "\n")) << broken.err;

  CliFolder fresh;
  fresh.set_up_like_the_app();
  EXPECT_EQ(fresh.run({"connection", "list"}).out, "No saved connections.\n");
  const auto json = fresh.run({"connection", "list", "--json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.out, "[]\n");
}

TEST(ConnectionCommand, ListsWhatWasAddedAsLinesAndAsOneJsonArray) {
  CliFolder folder;
  folder.set_up_like_the_app();
  const std::string file = (folder.home() / "shop.db").string();
  vesk::test::write_file(file, "");
  const std::vector<std::vector<std::string>> adds = {
      {"connection", "add", "sqlite://" + file, "--name", "Shop"},
      {"connection", "add", "mysql://root@127.0.0.1/app", "--name", "Orders"},
      {"connection", "add", "postgres://app@db.internal/billing?ssh=ops@bastion:22", "--env", "prod", "--read-only",
       "--ssl", "require", "--name", "Billing"},
      {"connection", "add", "postgres://app@10.0.0.5:6432/reports", "--ssm-target", "i-0abc", "--env", "qa",
       "--ssl", "verify-full", "--name", "Reports"},
  };
  for (const auto& add : adds) {
    const auto added = folder.run(add);
    ASSERT_EQ(added.exit_code, 0) << added.err;
  }
  const auto text = folder.run({"connection", "list"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "Shop  " + file + "  (local, editable)\n"
            "Orders  mysql://root@127.0.0.1:3306/app  (local, editable, ssl prefer)\n"
            "Billing  postgres://app@db.internal:5432/billing  (prod, read only, ssl require, via ssh)\n"
            "Reports  postgres://app@10.0.0.5:6432/reports  (qa, editable, ssl verify-full, via ssm)\n");

  const auto ids = listed_ids(folder);
  ASSERT_EQ(ids.size(), 4u);
  const auto json = folder.run({"connection", "list", "--json"});
  EXPECT_EQ(json.out,
            "[{\"id\":\"" + ids[0] + "\",\"name\":\"Shop\",\"env\":\"local\",\"engine\":\"sqlite\",\"host\":\"\","
            "\"port\":null,\"user\":\"\",\"database\":null,\"file\":\"" + file + "\",\"ssl\":\"off\","
            "\"readOnly\":false,\"tunnel\":null},"
            "{\"id\":\"" + ids[1] + "\",\"name\":\"Orders\",\"env\":\"local\",\"engine\":\"mysql\","
            "\"host\":\"127.0.0.1\",\"port\":3306,\"user\":\"root\",\"database\":\"app\",\"file\":null,"
            "\"ssl\":\"prefer\",\"readOnly\":false,\"tunnel\":null},"
            "{\"id\":\"" + ids[2] + "\",\"name\":\"Billing\",\"env\":\"prod\",\"engine\":\"postgres\","
            "\"host\":\"db.internal\",\"port\":5432,\"user\":\"app\",\"database\":\"billing\",\"file\":null,"
            "\"ssl\":\"require\",\"readOnly\":true,\"tunnel\":\"ssh\"},"
            "{\"id\":\"" + ids[3] + "\",\"name\":\"Reports\",\"env\":\"qa\",\"engine\":\"postgres\","
            "\"host\":\"10.0.0.5\",\"port\":6432,\"user\":\"app\",\"database\":\"reports\",\"file\":null,"
            "\"ssl\":\"verify-full\",\"readOnly\":false,\"tunnel\":\"ssm\"}]\n");
}

TEST(ConnectionCommand, RemovesByExactIdFirstThenByNameInAnyLetterCase) {
  CliFolder folder;
  folder.set_up_like_the_app();
  const std::map<std::string, std::string> pw = {{"VESK_E2E_REMOVE_PW", "remove-me-secret"}};
  ASSERT_EQ(folder.run({"connection", "add", "postgres://app@127.0.0.1:5501/a", "--name", "Billing",
                        "--password-env", "VESK_E2E_REMOVE_PW"},
                       "", pw)
                .exit_code,
            0);
  const std::string billing_id = listed_ids(folder).at(0);
  // A second connection named after the first one's id, and a third.
  ASSERT_EQ(folder.run({"connection", "add", "postgres://app@127.0.0.1:5502/b", "--name", billing_id}).exit_code, 0);
  ASSERT_EQ(folder.run({"connection", "add", "postgres://app@127.0.0.1:5503/c", "--name", "Shop"}).exit_code, 0);
  ASSERT_NE(vesk::test::read_file(folder.data() / "secrets.json").find("remove-me-secret"), std::string::npos);

  auto removed = folder.run({"connection", "remove", billing_id});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed Billing.\n");
  EXPECT_EQ(vesk::test::read_file(folder.data() / "secrets.json").find("remove-me-secret"), std::string::npos);

  auto ids = listed_ids(folder);
  ASSERT_EQ(ids.size(), 2u);
  removed = folder.run({"connection", "remove", "sHOP", "--json"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "{\"removed\":\"" + ids[1] + "\",\"name\":\"Shop\"}\n");

  const auto missing = folder.run({"connection", "remove", "Nothing here"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "No saved connection is called Nothing here. vesk connection list shows them.\n");
  EXPECT_EQ(listed_ids(folder), std::vector<std::string>{ids[0]});

  // A name that looks like an option is given after "--", which ends the
  // options.
  ASSERT_EQ(folder.run({"connection", "add", "postgres://app@127.0.0.1:5504/d", "--name", "--json"}).exit_code, 0);
  removed = folder.run({"connection", "remove", "--", "--json"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed --json.\n");
  EXPECT_EQ(listed_ids(folder), std::vector<std::string>{ids[0]});
}

TEST(ConnectionCommand, AddRefusesWithExitOneAndADryRunStoresNothing) {
  CliFolder folder;
  folder.set_up_like_the_app();
  const std::string file = (folder.home() / "shop.db").string();
  vesk::test::write_file(file, "");
  const auto saved = folder.run({"connection", "add", "sqlite://" + file});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.out, "Saved Shop  " + file + "  (local, editable)\n");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"connection", "add", "sqlite://" + file, "--name", "Other"}, "That file is already saved as \"Shop\".\n"},
      {{"connection", "add", "postgres://app@127.0.0.1/x", "--name", "SHOP"},
       "The name \"Shop\" is taken. Pick another name.\n"},
      {{"connection", "add", "postgres://app@db.example.com/orders"},
       "VESK cannot tell what this server is. Say which it is: dev, qa, prod or local.\n"},
      {{"connection", "add", "postgres://app@127.0.0.1/x", "--password-env", "VESK_E2E_UNSET"},
       "The environment variable VESK_E2E_UNSET is not set\n"},
      {{"connection", "add", "postgres://app@127.0.0.1/x", "--password-stdin"}, "stdin held no password\n"},
  };
  for (const auto& c : cases) {
    const auto refused = folder.run(c.args);
    SCOPED_TRACE(c.args[2]);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, c.err);
  }

  const auto dry = folder.run({"connection", "add", "mysql://root@127.0.0.1/app", "--dry-run", "--json"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(dry.out.starts_with("{\"saved\":false,\"connection\":{")) << dry.out;
  EXPECT_EQ(std::count(dry.out.begin(), dry.out.end(), '\n'), 1);
  EXPECT_EQ(listed_ids(folder).size(), 1u);
}

TEST(ConnectionCommand, PasswordsReachOnlyTheSecretStore) {
  CliFolder folder;
  folder.set_up_like_the_app();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::map<std::string, std::string> env;
    std::string secret;
    bool warned;
  };
  const std::vector<Case> cases = {
      {{"connection", "add", "postgres://app@127.0.0.1:5601/a", "--name", "one", "--password-stdin"}, "stdin-secret-1\nline 2\n", {},
       "stdin-secret-1", false},
      {{"connection", "add", "postgres://app@127.0.0.1:5602/a", "--name", "two", "--password-env", "VESK_E2E_PW"}, "",
       {{"VESK_E2E_PW", "env-secret-2"}}, "env-secret-2", false},
      {{"connection", "add", "postgres://app:url-secret-3@127.0.0.1:5603/a", "--name", "three"}, "", {}, "url-secret-3", true},
  };
  for (const auto& c : cases) {
    const auto added = folder.run(c.args, c.input, c.env);
    SCOPED_TRACE(c.secret);
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_EQ(added.out.find(c.secret), std::string::npos);
    EXPECT_EQ(added.err.find(c.secret), std::string::npos);
    EXPECT_EQ(added.err.find("--password-stdin") != std::string::npos, c.warned) << added.err;
    EXPECT_EQ(added.err.find("--password-env") != std::string::npos, c.warned) << added.err;
  }
  const auto secrets = folder.data() / "secrets.json";
  EXPECT_EQ(vesk::test::file_mode(secrets) & 0777, 0600u);
  const std::string stored = vesk::test::read_file(secrets);
  std::string rest;
  for (const auto& entry : std::filesystem::directory_iterator(folder.data())) {
    if (entry.path() != secrets && entry.is_regular_file()) rest += vesk::test::read_file(entry.path());
  }
  for (const auto& c : cases) {
    EXPECT_NE(stored.find(c.secret), std::string::npos) << c.secret;
    EXPECT_EQ(rest.find(c.secret), std::string::npos) << c.secret;
  }
}

TEST(ConnectionCommand, TestingFirstReachesRealServersAndSavesNothingWhenItFails) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_MYSQL(my);
  CliFolder folder;
  folder.set_up_like_the_app();
  const std::string pg_url = "postgres://" + pg.user + "@" + pg.host + ":" + std::to_string(pg.port) + "/" +
                             pg.database + (pg.ca_file.empty() ? "" : "?sslrootcert=" + pg.ca_file);
  const std::string my_url =
      "mysql://" + my.user + "@" + my.host + ":" + std::to_string(my.port) + "/" + my.database;
  struct Case {
    std::string url;
    std::string password;
    std::string version_word;  // in the report; empty for a refusal
    std::string ssl = "prefer";
    // A refusal's lines under its message: the hint and the detail, which
    // often say more than the message.
    std::string shown = {};
  };
  const std::vector<Case> cases = {
      // Before the same server is saved, which would refuse it as a duplicate.
      {pg_url, "", "", "prefer", "\nDetail: "},
      {pg_url, pg.password, "\"tested\":{\"version\":\"PostgreSQL"},
      // This MariaDB speaks no TLS: asked for it, the test must fail rather
      // than go on in the clear.
      {my_url, my.password, "", "require", "\nDetail: TLS is required"},
      {my_url, my.password, "\"tested\":{\"version\":\"MariaDB"},
      {"postgres://" + pg.user + "@127.0.0.1:1/" + pg.database, pg.password, "", "prefer",
       "\nNothing is listening on that port."},
  };
  std::size_t saved = 0;
  for (const auto& c : cases) {
    std::vector<std::string> args = {"connection", "add", c.url, "--name", c.url, "--env", "dev", "--ssl", c.ssl,
                                     "--test", "--json"};
    if (!c.password.empty()) args.insert(args.end(), {"--password-env", "VESK_E2E_TEST_PW"});
    const auto added = folder.run(args, "", {{"VESK_E2E_TEST_PW", c.password}});
    SCOPED_TRACE(c.url + " " + c.ssl);
    if (!c.password.empty()) {
      EXPECT_EQ(added.out.find(c.password), std::string::npos);
      EXPECT_EQ(added.err.find(c.password), std::string::npos);
    }
    if (c.version_word.empty()) {
      EXPECT_EQ(added.exit_code, 1);
      EXPECT_EQ(added.out, "");
      EXPECT_TRUE(added.err.starts_with("The test failed, nothing was saved: ")) << added.err;
      EXPECT_NE(added.err.find(c.shown), std::string::npos) << added.err;
    } else {
      ++saved;
      EXPECT_EQ(added.exit_code, 0) << added.err;
      EXPECT_NE(added.out.find(c.version_word), std::string::npos) << added.out;
    }
  }
  EXPECT_EQ(listed_ids(folder).size(), saved);
}

}  // namespace

// A SQLite file named from where the command runs is saved as that file,
// whatever folder the app starts in; a folder is said to be one.
TEST(ConnectionCommand, ASqliteFileIsTheOneBesideTheCommand) {
  CliFolder folder;
  folder.set_up_like_the_app();
  const std::filesystem::path work = folder.home() / "work";
  std::filesystem::create_directories(work / "inner");
  vesk::test::write_file(work / "shop.db", "");
  std::vector<std::string> argv = folder.argv({"connection", "add", "sqlite://inner/../shop.db"});
  std::string command = "cd '" + work.string() + "' && exec";
  for (const std::string& arg : argv) command += " '" + arg + "'";
  const ProcessResult added = vesk::test::run_process({"/bin/sh", "-c", command}, folder.options());
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_NE(added.out.find("  " + (work / "shop.db").string()), std::string::npos) << added.out;
  EXPECT_NE(folder.run({"connection", "list"}).out.find("  " + (work / "shop.db").string()), std::string::npos);

  const ProcessResult tested = folder.run({"connection", "add", "sqlite://" + work.string(), "--test"});
  EXPECT_EQ(tested.exit_code, 1);
  EXPECT_EQ(tested.err,
            "The test failed, nothing was saved: That is a folder, not a SQLite database file\n"
            "Pick the database file inside it.\n");
}
