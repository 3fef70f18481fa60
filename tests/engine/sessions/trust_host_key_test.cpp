/*
 * Checks how a connection that failed on an SSH host key gets that key trusted and is then
 * connected again. A trust must match the stored failure in fingerprint and in whether the key was
 * unknown or changed; for a changed key the old line is first taken out of the known hosts file.
 * Only then does the connect run, with the fingerprint passed along as approved. The fixture sets
 * up the failed state by hand and refuses each open, so tests can tell how far a trust got; the
 * live test runs the same path against a real SSH server.
 */
#include "engine/sessions/trust_host_key.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/ssh/host_key_info.h"
#include "core/ssh/ssh_test_keys.h"
#include "engine/sessions/close_all.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/live_engine_fixture.h"
#include "support/test_servers.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;

class TrustHostKeyTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection c = postgres("c");
    // The host and port are the same as in fail_on_key and in the "[jump]:2222" lines the tests
    // write, so the failure, the connection and the file all speak of one server.
    c.ssh = SshSettings{"jump", 2222, "ops", SshAuth::agent()};
    save_connection(c);
    config_.known_hosts_path = folder_.path() / "known_hosts";
    // Keeps the approved fingerprint of each open and refuses it with an Auth error. A failure of
    // that kind shows that the trust got past the host key and on to the connect, while an empty
    // list shows that it did not.
    core_->respond(K::OpenConnection, [this](const core::CoreRequest& request) {
      std::lock_guard guard(mutex_);
      approved_.push_back(std::get<core::requests::OpenConnection>(request.value).open.approved_fingerprint);
      return test::FakeCore::Reply(std::unexpected(core::VeskError(core::ErrorKind::Auth, "password refused")));
    });
  }

  // Leaves "c" failed on a host key of `kind`.
  void fail_on_key(core::ErrorKind kind, std::string fingerprint) {
    core::VeskError error(kind, "The SSH server's key is not trusted");
    error.host_key = std::make_unique<core::HostKeyInfo>();
    error.host_key->host = "jump";
    error.host_key->port = 2222;
    error.host_key->algorithm = "ssh-ed25519";
    error.host_key->fingerprint = std::move(fingerprint);
    // The state is reached the way a real attempt reaches it: beginning gives a number, and
    // finishing needs that number to store the failure.
    auto begun = engine().sessions->begin_connecting("c");
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(begun));
    ASSERT_TRUE(engine().sessions->finish_attempt("c", std::get<std::uint64_t>(begun),
                                                  ConnectionState{ConnectionState::Failed{std::move(error)}}));
  }

  // Uses config_ as it is at the time of the call, so a test can change the file paths between two
  // trusts.
  core::Result<ConnectionState> trust(std::string fingerprint, bool after_forget) {
    return runtime_.block_on(trust_host_key(engine_, config_, "c", std::move(fingerprint), after_forget));
  }

  std::vector<std::optional<std::string>> approved() {
    std::lock_guard guard(mutex_);
    return approved_;
  }

  test::TempDir folder_;
  core::CoreConfig config_;
  std::mutex mutex_;
  std::vector<std::optional<std::string>> approved_;
};

TEST_F(TrustHostKeyTest, AnUnknownKeyIsTrustedOnlyByItsExactFingerprintAndConnectsWithIt) {
  fail_on_key(core::ErrorKind::HostKeyUnknown, "SHA256:AbC");
  // Two near misses: the first differs only in letter case, and the second has the right
  // fingerprint but says that an old key was forgotten, which does not fit an unknown key.
  for (auto [fingerprint, after_forget] : {std::pair{"SHA256:abc", false}, std::pair{"SHA256:AbC", true}}) {
    auto refused = trust(fingerprint, after_forget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "There is no host key waiting to be trusted for this connection");
  }
  EXPECT_TRUE(approved().empty());

  auto trusted = trust("SHA256:AbC", false);
  ASSERT_TRUE(trusted) << core::debug_string(trusted.error());
  // The outcome is the connect's: here the server refused the password.
  ASSERT_TRUE(std::holds_alternative<ConnectionState::Failed>(trusted->value));
  EXPECT_EQ(std::get<ConnectionState::Failed>(trusted->value).error.kind, core::ErrorKind::Auth);
  // One open, carrying the fingerprint that was trusted. The two refused calls added nothing.
  EXPECT_EQ(approved(), (std::vector<std::optional<std::string>>{"SHA256:AbC"}));

  // Taken once: the failure it waited on is gone.
  EXPECT_FALSE(trust("SHA256:AbC", false));
}

TEST_F(TrustHostKeyTest, AChangedKeyNeedsAfterForgetAndLosesTheOldLine) {
  const std::string old_key = test::key_text(test::make_key(folder_.path(), "old", "ed25519").string() + ".pub");
  // Both lines hold the same key under different hosts, so what is left afterwards shows that
  // lines are removed by host and not by key.
  test::write_text(config_.known_hosts_path, "[jump]:2222 " + old_key + "\nother " + old_key + "\n");
  fail_on_key(core::ErrorKind::HostKeyChanged, "SHA256:new");

  // A changed key is refused without after_forget even when the fingerprint is right, and the next
  // line shows that after_forget does not excuse a wrong one. Neither touches the file.
  EXPECT_FALSE(trust("SHA256:new", false));
  EXPECT_FALSE(trust("SHA256:other", true));
  EXPECT_EQ(test::read_text(config_.known_hosts_path), "[jump]:2222 " + old_key + "\nother " + old_key + "\n");

  // The owner's own file still holding the host stops the trust, the
  // connection still failed.
  const auto user_file = folder_.path() / "user_known_hosts";
  test::write_text(user_file, "[jump]:2222 " + old_key + "\n");
  // A second file that is only read. While it still lists the host, removing the line from the
  // first file would not be enough, so the trust stops and names this file.
  config_.extra_known_hosts_path = user_file;
  auto blocked = trust("SHA256:new", true);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "The old key is also in " + user_file.string() +
                                         ", which VESK does not edit. Remove this server's line there, then connect "
                                         "again.");
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Failed>(engine().sessions->connection_state("c").value));
  EXPECT_TRUE(approved().empty());

  // The state was left as failed, so the same trust can be tried again once the other file is out
  // of the way.
  config_.extra_known_hosts_path.reset();
  auto trusted = trust("SHA256:new", true);
  ASSERT_TRUE(trusted) << core::debug_string(trusted.error());
  // Just the line for port 2222 on "jump" is gone. The new key is not in the file here; its
  // fingerprint went to the fake core with the open request.
  EXPECT_EQ(test::read_text(config_.known_hosts_path), "other " + old_key + "\n");
  EXPECT_EQ(approved(), (std::vector<std::optional<std::string>>{"SHA256:new"}));
}

class TrustHostKeyLiveTest : public test::LiveEngineFixture {
 protected:
  // Points into the given state, so the state must outlive the pointer; the tests keep it in a
  // named local. Null means the connection did not fail.
  const core::VeskError* failure(const ConnectionState& state) {
    const auto* failed = std::get_if<ConnectionState::Failed>(&state.value);
    return failed ? &failed->error : nullptr;
  }
};

TEST_F(TrustHostKeyLiveTest, UnknownThenChangedKeysOfTheSshServerAreTrustedAndRecorded) {
  VESK_REQUIRE_POSTGRES(pg);
  VESK_REQUIRE_SSH(sshd);
  SavedConnection c;
  c.id = c.name = "c";
  c.host = pg.host;
  c.port = pg.port;
  c.username = pg.user;
  c.database = pg.database;
  c.ssh = SshSettings{sshd.server.host, sshd.server.port, sshd.server.user, SshAuth::password()};
  // Stores two passwords, the database's and then the SSH server's, since both logins have to work
  // once the key is trusted.
  ASSERT_TRUE(store_->upsert_connection(c, SecretChange::set(pg.password), SecretChange::set(sshd.server.password)));
  core::CoreConfig config;
  // The connects read this file too: writing another key to it below is what makes the next one
  // fail as changed. It is empty of this server at first, so the first connect finds the key
  // unknown.
  config.known_hosts_path = dir_.path() / "known_hosts";

  const ConnectionState unknown = connect("c");
  ASSERT_TRUE(failure(unknown) && failure(unknown)->host_key);
  ASSERT_EQ(failure(unknown)->kind, core::ErrorKind::HostKeyUnknown);
  auto trusted = within(trust_host_key(engine_, config, "c", failure(unknown)->host_key->fingerprint, false));
  ASSERT_TRUE(trusted && *trusted) << core::debug_string((*trusted).error());
  ASSERT_TRUE((*trusted)->if_open());
  const std::string pattern =
      sshd.server.port == 22 ? sshd.server.host : "[" + sshd.server.host + "]:" + std::to_string(sshd.server.port);
  // Looks for the host followed by the start of a key type, so the match does not depend on which
  // kind of key the server has.
  EXPECT_NE(test::read_text(config.known_hosts_path).find(pattern + " ssh-"), std::string::npos)
      << test::read_text(config.known_hosts_path);
  // The open connection has to go first, so that the connect below makes a new one and checks the
  // key again.
  within(close_all_connections(engine_));

  // Another key recorded for the server: the next connect finds it changed.
  const std::string other = test::key_text(test::make_key(dir_.path(), "other", "ed25519").string() + ".pub");
  // Replaces the whole file, so the key recorded a moment ago is gone and only the wrong one is
  // left.
  test::write_text(config.known_hosts_path, pattern + " " + other + "\n");
  const ConnectionState changed = connect("c");
  ASSERT_TRUE(failure(changed) && failure(changed)->host_key);
  ASSERT_EQ(failure(changed)->kind, core::ErrorKind::HostKeyChanged);
  auto retrusted = within(trust_host_key(engine_, config, "c", failure(changed)->host_key->fingerprint, true));
  ASSERT_TRUE(retrusted && *retrusted) << core::debug_string((*retrusted).error());
  EXPECT_TRUE((*retrusted)->if_open());
  // The wrong key must not stay in the file beside the trusted one.
  EXPECT_EQ(test::read_text(config.known_hosts_path).find(other), std::string::npos);
}

}  // namespace
}  // namespace vesk::engine
