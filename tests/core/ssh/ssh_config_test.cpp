/*
 * Checks reading an OpenSSH client config and applying it to connection settings. Text is split
 * into blocks, the blocks matching a name are merged into one host entry, and that entry fills the
 * gaps in the settings the user gave, including a jump host. Other tests cover listing the aliases
 * and choosing which config file to read. HOME matters throughout, as it supplies both the default
 * file and the expansion of "~".
 */
#include "core/ssh/ssh_config.h"

#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/ssh/ssh_target.h"
#include "ssh_test_keys.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::write_text;

// Every test sets HOME to a folder of its own; the owner's files are never read.
class SshConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    home = dir.path() / "home";
    std::filesystem::create_directories(home / ".ssh");
    ::setenv("HOME", home.c_str(), 1);
    file = dir.path() / "config";
  }

  // Overwrites the same file on each call, so nothing carries over from one case to the next.
  std::optional<SshHostEntry> find(const std::string& text, const std::string& name) {
    write_text(file, text);
    return find_ssh_host(file, name);
  }

  test::TempDir dir;
  std::filesystem::path home, file;
};

TEST_F(SshConfig, HostLineSpellingsAllStartABlock) {
  for (const std::string line : {"Host db", "Host=db", "host = db", "HOST db", "  Host\t \"db\"  ", "Host ==db"}) {
    SCOPED_TRACE(line);
    const auto blocks = parse_ssh_config(line + "\r\n  User  ops\n");
    // Block 0 is there even when the file starts with a Host line. It holds the settings that come
    // before the first one, so the block under test is at index 1.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].patterns, std::vector<std::string>{"db"});
    // Keywords are stored in lower case and values without the spaces around them; the CRLF on the
    // line above leaves no trace either.
    EXPECT_EQ(blocks[1].settings, (std::vector<std::pair<std::string, std::string>>{{"user", "ops"}}));
  }
  const auto blocks = parse_ssh_config("User early\nHost\nHost a b\n# note\nMatch host x\nUser skipped\nHost c");
  // Three blocks remain: the implicit one with "User early", "a b", and "c". The Host line without
  // a pattern starts none. The Match line ends block "a b" and its settings are dropped, so "User
  // skipped" lands nowhere and that block stays empty.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].patterns, std::vector<std::string>{"*"});
  EXPECT_EQ(blocks[0].settings.size(), 1u);
  EXPECT_EQ(blocks[1].patterns, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(blocks[1].settings.empty());
  EXPECT_EQ(blocks[2].patterns, std::vector<std::string>{"c"});
}

TEST_F(SshConfig, ResolutionTable) {
  const std::string h = home.string();
  struct Case {
    const char* name;
    std::string text;
    std::string host;
    // The fields are alias, host name, identity files, user, jump host and port. No entry results
    // unless some Host line names the alias literally: "*.corp" matches x.corp but doesn't define
    // it.
    std::optional<SshHostEntry> expected;
  };
  // The first value found wins, so with "User deploy" under db and "User root", "Port 2200" under
  // "*", db gets deploy and 2200. Identity files are the exception: they add up across blocks in
  // order, without repeats. An unusable value doesn't claim its setting: 70000 is above 65535 and
  // "x" is no number, so both are passed over and "+22" gives 22. A ProxyJump of none, in any
  // case, leaves the jump host empty.
  const Case cases[] = {
      {"hostname token", "Host db\n  HostName %h.internal\n", "db",
       SshHostEntry{"db", "db.internal", {}, {}, {}, {}}},
      {"later wildcard fills the gaps", "Host db\n  User deploy\nHost *\n  User root\n  Port 2200\n", "db",
       SshHostEntry{"db", "db", {}, "deploy", {}, 2200}},
      {"earlier global wins", "User root\nHost db\n  User deploy\n", "db", SshHostEntry{"db", "db", {}, "root", {}, {}}},
      {"identity files accumulate once each", "Host db\n IdentityFile ~/.ssh/a\n IdentityFile /k/b\n"
                                              "Host d*\n IdentityFile \"~/.ssh/a\"\n IdentityFile /k/c\n",
       "db", SshHostEntry{"db", "db", {h + "/.ssh/a", "/k/b", "/k/c"}, {}, {}, {}}},
      {"negation excludes the block", "Host db !db\n  User x\n", "db", std::nullopt},
      {"case-insensitive patterns", "Host DB\n  User x\n", "db", SshHostEntry{"db", "db", {}, "x", {}, {}}},
      {"bad ports are skipped", "Host db\n Port 70000\n Port x\n Port +22\n", "db", SshHostEntry{"db", "db", {}, {}, {}, 22}},
      {"wildcard blocks define no host", "Host *.corp\n  User ops\n", "x.corp", std::nullopt},
      {"match section is dropped", "Host db\nMatch user x\n  User m\nHost db\n  User d\n", "db",
       SshHostEntry{"db", "db", {}, "d", {}, {}}},
      {"proxyjump none", "Host db\n  ProxyJump NoNe\n", "db", SshHostEntry{"db", "db", {}, {}, {}, {}}},
      {"proxyjump kept as written", "Host db\n  ProxyJump ops@bastion:2201,other\n", "db",
       SshHostEntry{"db", "db", {}, {}, "ops@bastion:2201,other", {}}},
      {"keyword alone and unknown keywords", "Host db\n  Compression\n  ForwardAgent yes\n", "db",
       SshHostEntry{"db", "db", {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find(c.text, c.host), c.expected);
  }
}

TEST_F(SshConfig, TildeStaysWithoutHome) {
  ::unsetenv("HOME");
  // With no home folder the path keeps its "~". Expanding it with an empty HOME would give
  // "/.ssh/id", a different place at the root, so an empty value is treated like a missing one.
  EXPECT_EQ(find("Host db\n IdentityFile ~/.ssh/id\n", "db")->identity_files, std::vector<std::string>{"~/.ssh/id"});
  ::setenv("HOME", "", 1);
  EXPECT_EQ(find("Host db\n IdentityFile ~/.ssh/id\n", "db")->identity_files, std::vector<std::string>{"~/.ssh/id"});
}

TEST_F(SshConfig, ListsLiteralAliasesOnceInFileOrder) {
  write_text(file, "Host a b\n  User u\nHost b c *.corp !d\nHost ?x\n");
  std::vector<std::string> aliases;
  for (const auto& entry : read_ssh_config_hosts(file)) aliases.push_back(entry.alias);
  // b is named on two lines but listed once, at its first position. Wildcards and negated names
  // aren't aliases, so "*.corp", "?x" and "!d" are left out.
  EXPECT_EQ(aliases, (std::vector<std::string>{"a", "b", "c"}));

  write_text(file, "Host *.corp\n  User ops\n");
  EXPECT_TRUE(read_ssh_config_hosts(file).empty());
  // One invalid byte rejects the file, so even "a", which was read before it, isn't listed.
  write_text(file, "Host a\n\xff\n");
  EXPECT_TRUE(read_ssh_config_hosts(file).empty());
  // A config that can't be read gives an empty list rather than an error, unlike a known_hosts
  // file.
  EXPECT_TRUE(read_ssh_config_hosts(dir.path() / "missing").empty());

  // A config kept as a link is read; one that is a device, a FIFO or past
  // 4 MiB defines no hosts, and reading it neither blocks nor grows.
  write_text(dir.path() / "dotfile", "Host linked\n");
  std::filesystem::create_symlink(dir.path() / "dotfile", dir.path() / "link");
  ASSERT_EQ(read_ssh_config_hosts(dir.path() / "link").size(), 1u);
  // Nothing opens the other end, so a plain blocking open for reading would wait here for good.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The Host line takes 10 bytes, which puts the file 10 bytes past the limit. Read in full it
  // would define a host, so an empty result shows that it was turned down.
  write_text(dir.path() / "huge", "Host huge\n" + std::string(4 * 1024 * 1024, '#'));
  for (const auto& other : {std::filesystem::path("/dev/zero"), dir.path() / "fifo", dir.path() / "huge"}) {
    EXPECT_TRUE(read_ssh_config_hosts(other).empty()) << other;
  }
}

TEST_F(SshConfig, HostListReadsTheFileBesideTheExtraKnownHostsOrHome) {
  // The two files name different hosts, so the alias that comes back tells which one was read.
  write_text(home / ".ssh" / "config", "Host from-home\n");
  std::filesystem::create_directories(dir.path() / "owner");
  write_text(dir.path() / "owner" / "config", "Host beside\n");
  const auto aliases = [](const CoreConfig& config) {
    std::vector<std::string> out;
    for (const auto& entry : list_ssh_config_hosts(config)) out.push_back(entry.alias);
    return out;
  };
  EXPECT_EQ(aliases(CoreConfig{"kh", std::nullopt}), std::vector<std::string>{"from-home"});
  // The config beside the extra known_hosts file replaces the one in the home folder; the two
  // aren't merged.
  EXPECT_EQ(aliases(CoreConfig{"kh", dir.path() / "owner" / "known_hosts"}), std::vector<std::string>{"beside"});
  // No path is given here although the list above found the home file, so the fallback to HOME
  // belongs to list_ssh_config_hosts and not to this function.
  EXPECT_EQ(ssh_config_path(CoreConfig{"kh", std::nullopt}), std::nullopt);
  ::unsetenv("HOME");
  EXPECT_TRUE(aliases(CoreConfig{"kh", std::nullopt}).empty());
}

TEST_F(SshConfig, TargetResolutionTable) {
  std::filesystem::create_directories(dir.path() / "keys");
  // Of the two identity files under jumpbox this one exists and /none/first doesn't. The file is
  // empty, so a key is picked by being there and not by its content.
  write_text(dir.path() / "keys" / "second", "");
  const std::string keys = (dir.path() / "keys").string();
  write_text(file, "Host db\n  HostName db.internal\n  Port 2222\n  User deploy\n  IdentityFile /none/first\n"
                   "Host via-jump\n  ProxyJump ssh://ops@bastion:2201,ignored\n"
                   "Host via-alias\n  User srv\n  ProxyJump jumpbox\n"
                   "Host jumpbox\n  HostName jump.internal\n  User jumper\n  Port 2022\n"
                   "  IdentityFile /none/first\n  IdentityFile " + keys + "/second\n"
                   "Host via-v6\n  ProxyJump [fe80::1]:2200\n"
                   "Host via-bare-v6\n  ProxyJump fe80::1\n"
                   "Host via-empty-port\n  User u\n  ProxyJump bastion:\n"
                   "Host via-none\n  ProxyJump none\n"
                   "Host *.corp\n  User ops\n");
  // Settings without a jump host; password sign-in unless another kind is passed.
  const auto with = [&](std::string host, std::string user, std::uint16_t port, SshAuth auth = SshPasswordAuth{}) {
    return SshSettings{std::move(auth), std::move(host), std::move(user), port, std::nullopt};
  };
  // Adds the expected jump host to a copy of the settings.
  const auto via = [](SshSettings settings, SshAuth auth, std::string host, std::string user, std::uint16_t port) {
    settings.proxy_jump = ProxyJumpHost{std::move(auth), std::move(host), std::move(user), port};
    return settings;
  };
  struct Case {
    const char* name;
    SshSettings in;
    SshSettings out;
  };
  // Port 22 counts as not chosen, so the config may replace it with 2222, while 2200 stays. A
  // blank user or key path counts as empty. The server takes its first identity file even if it
  // doesn't exist, whereas the jump host takes the first that does and falls back to the agent.
  // The jump user comes from the ProxyJump text, then the jump host's own entry, then the server's
  // resolved user. Only the first hop is used, and "fe80::1" without brackets is read as an
  // address with no port.
  const Case cases[] = {
      {"alias fills host, port and user", with("db", " ", 22), with("db.internal", "deploy", 2222)},
      {"given port and user stay", with("db", "me", 2200), with("db.internal", "me", 2200)},
      {"empty key path takes the first identity", with("db", "me", 22, SshKeyFileAuth{" "}),
       with("db.internal", "me", 2222, SshKeyFileAuth{"/none/first"})},
      {"given key path stays", with("db", "me", 22, SshKeyFileAuth{"/mine"}),
       with("db.internal", "me", 2222, SshKeyFileAuth{"/mine"})},
      {"wildcard-only host is unchanged", with("x.corp", "", 22), with("x.corp", "", 22)},
      {"unknown host is unchanged", with("elsewhere", "", 22), with("elsewhere", "", 22)},
      {"first hop with user and port", with("via-jump", "me", 22),
       via(with("via-jump", "me", 22), SshAgentAuth{}, "bastion", "ops", 2201)},
      {"jump host entry with the first existing key", with("via-alias", "", 22),
       via(with("via-alias", "srv", 22), SshKeyFileAuth{keys + "/second"}, "jump.internal", "jumper", 2022)},
      {"bracketed IPv6 with port", with("via-v6", "me", 22),
       via(with("via-v6", "me", 22), SshAgentAuth{}, "fe80::1", "me", 2200)},
      {"bare IPv6 takes the default port", with("via-bare-v6", "me", 22),
       via(with("via-bare-v6", "me", 22), SshAgentAuth{}, "fe80::1", "me", 22)},
      {"empty port text and the server's resolved user", with("via-empty-port", "", 22),
       via(with("via-empty-port", "u", 22), SshAgentAuth{}, "bastion", "u", 22)},
      {"proxyjump none", with("via-none", "me", 22), with("via-none", "me", 22)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole settings are compared, so a field that should have stayed as given is checked
    // along with the filled ones.
    EXPECT_EQ(resolve_ssh_target(c.in, file), c.out);
  }
  // Without a file the settings are used as given, even for a known alias.
  EXPECT_EQ(resolve_ssh_target(with("db", "", 22), std::nullopt), with("db", "", 22));
}

}  // namespace
}  // namespace vesk::core
