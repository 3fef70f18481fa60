/*
 * Writes known_hosts files with newly made keys and checks which lines forget_host_key takes out,
 * what it reports and which files it leaves as they were. The app's own file may be rewritten,
 * guarded by a lock file beside it; the user's file is only read, to tell whether the host is
 * still listed there. The last test covers how both paths are shown to the user.
 */
#include "engine/connections/host_keys.h"

#include <gtest/gtest.h>

#include "core/ssh/ssh_test_keys.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

using test::read_text;
using test::write_text;

class ForgetHostKey : public ::testing::Test {
 protected:
  // Sets the path of the app's file without creating it: each test puts there what it needs, and
  // one relies on nothing being there.
  ForgetHostKey() {
    key = test::key_text(test::make_key(dir.path(), "host", "ed25519").string() + ".pub");
    other = test::key_text(test::make_key(dir.path(), "other", "ed25519").string() + ".pub");
    config.known_hosts_path = dir.path() / "known_hosts";
  }

  test::TempDir dir;
  std::string key, other;
  core::CoreConfig config;
};

TEST_F(ForgetHostKey, RemovesOnlyThePlainEntriesOfThatHostAndPort) {
  struct Case {
    const char* name;
    std::string before;
    std::uint16_t port;
    std::string after;  // empty: the file is left untouched
    std::uint64_t removed;
  };
  // Hosts are matched whatever their key, so both db1 lines go in the first case. A line is
  // removed whole: "db1,db2" takes db2's entry with it. "db*" covers db1 and goes, while
  // "!db1,db*" excludes db1 and stays.
  const Case cases[] = {
      {"bare host on port 22, comment and other host kept",
       "# db1 is our server\ndb1 " + key + "\nother " + other + "\ndb1," + "db2 " + other + "\n", 22,
       "# db1 is our server\nother " + other + "\n", 2},
      {"port 2222 matches only the bracketed form", "db1 " + key + "\n[db1]:2222 " + other + "\n", 2222,
       "db1 " + key + "\n", 1},
      {"wildcards and negations", "db* " + key + "\n!db1,db* " + other + "\n", 22, "!db1,db* " + other + "\n", 1},
      {"marked lines and malformed lines stay", "@revoked db1 " + key + "\n@cert-authority db1 " + other +
                                                    "\ndb1 not-a-key\ndb1 " + key,
       22, "@revoked db1 " + key + "\n@cert-authority db1 " + other + "\ndb1 not-a-key\n", 1},
      {"CRLF endings written back with LF", "other " + other + "\r\ndb1 " + key + "\r\n", 22, "other " + other + "\n",
       1},
      {"CRLF file without a match is untouched", "other " + other + "\r\n", 22, "", 0},
      {"host text is not case-folded", "DB1 " + key + "\n", 22, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(config.known_hosts_path, c.before);
    const auto outcome = forget_host_key(config, "db1", c.port);
    ASSERT_TRUE(outcome) << debug_string(outcome.error());
    EXPECT_EQ(outcome->removed, c.removed);
    EXPECT_FALSE(outcome->still_in_user_file);
    // With no match the original bytes are expected. The CRLF case would give a needless rewrite
    // away, since rewriting turns the endings into LF.
    EXPECT_EQ(read_text(config.known_hosts_path), c.after.empty() ? c.before : c.after);
  }
}

TEST_F(ForgetHostKey, HashedEntryIsRemoved) {
  write_text(config.known_hosts_path, "db1 " + key + "\nother " + other + "\n");
  // -H replaces the host names in the file with hashes. The check after it makes sure that db1 is
  // no longer there as plain text, so the entry can be found only by hashing the name asked for.
  test::run_ok({"/usr/bin/ssh-keygen", "-q", "-H", "-f", config.known_hosts_path.string()});
  ASSERT_EQ(read_text(config.known_hosts_path).find("db1"), std::string::npos);
  const auto outcome = forget_host_key(config, "db1", 22);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->removed, 1u);
  const auto left = read_text(config.known_hosts_path);
  // With the names hashed, the keys are what tells the two lines apart.
  EXPECT_EQ(left.find(key), std::string::npos);
  EXPECT_NE(left.find(other), std::string::npos);
}

TEST_F(ForgetHostKey, MissingFileCreatesNothingAndTheUserFileIsOnlyAsked) {
  const auto user_file = dir.path() / "user_known_hosts";
  const std::string user_text = "db1 " + key + "\n@revoked db9 " + key + "\n";
  write_text(user_file, user_text);
  config.extra_known_hosts_path = user_file;

  const auto outcome = forget_host_key(config, "db1", 22);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->removed, 0u);
  // removed counts lines of the app's file alone, so 0 together with this flag means the host is
  // listed only in the user's file.
  EXPECT_TRUE(outcome->still_in_user_file);
  EXPECT_FALSE(std::filesystem::exists(config.known_hosts_path));
  // With nothing to rewrite, the lock is not taken either, so no lock file appears.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "known_hosts.lock"));
  EXPECT_EQ(read_text(user_file), user_text);

  // A revoked line alone does not count as the host still being there.
  const auto revoked_only = forget_host_key(config, "db9", 22);
  ASSERT_TRUE(revoked_only);
  EXPECT_FALSE(revoked_only->still_in_user_file);
}

TEST_F(ForgetHostKey, FailuresNameTheAppFile) {
  std::filesystem::create_directory(config.known_hosts_path);  // a folder cannot be read as the file
  const auto unreadable = forget_host_key(config, "db1", 22);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message, "A known_hosts file could not be read");
  EXPECT_EQ(unreadable.error().detail, config.known_hosts_path.string());
  // The folder has to make way for a real file at the same path; remove can take it because it is
  // empty.
  std::filesystem::remove(config.known_hosts_path);

  // A rewrite that cannot take the writers' lock (a folder stands at its
  // name) fails before touching the file.
  const std::string before = "db1 " + key + "\n";
  // The file lists db1 so that there is a line to remove and the call gets as far as the rewrite.
  write_text(config.known_hosts_path, before);
  std::filesystem::create_directory(dir.path() / "known_hosts.lock");
  const auto failed = forget_host_key(config, "db1", 22);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Could not update VESK's known_hosts file");
  EXPECT_EQ(failed.error().detail, config.known_hosts_path.string());
  EXPECT_EQ(read_text(config.known_hosts_path), before);
}

TEST(KnownHostsDisplay, HomeBecomesTildeOnlyAtAFolderBoundary) {
  // "/home/me" is also the start of "/home/meg", so the match has to end at a slash. An empty home
  // must shorten nothing, or "/home/me/x" would be shown as "~/home/me/x".
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/home/me", "/home/me/.vesk/known_hosts", "~/.vesk/known_hosts"},
      {"/home/me", "/home/meg/known_hosts", "/home/meg/known_hosts"},
      {"/home/me", "/home/me", "/home/me"},
      {"", "/home/me/x", "/home/me/x"},
  };
  for (const auto& [home, path, shown] : cases) EXPECT_EQ(home_relative_path(home, path), shown) << path;

  const test::ScopedEnv home("HOME", "/home/me");
  // Without an extra path the user's file is shown at its usual place under the home folder; once
  // one is set, that path is shown instead.
  core::CoreConfig config{"/home/me/data/known_hosts", std::nullopt};
  const auto [app, user] = known_hosts_display_paths(config);
  EXPECT_EQ(app, "~/data/known_hosts");
  EXPECT_EQ(user, "~/.ssh/known_hosts");
  config.extra_known_hosts_path = "/etc/ssh/known_hosts";
  EXPECT_EQ(known_hosts_display_paths(config).second, "/etc/ssh/known_hosts");
}

}  // namespace
}  // namespace vesk::engine
