/*
 * Checks how holds on SSH sessions are counted under a key, which session the key hands out, and
 * when the registry lets go. Weak pointers show whether a session outlives the test's own pointer,
 * which would mean the registry still owns it.
 */
#include "core/ssh/tunnel/ssh_session_registry.h"

#include <gtest/gtest.h>

namespace vesk::core {
namespace {

// Sessions that never connect: the registry only counts and compares them.
std::shared_ptr<SshSession> session() { return std::make_shared<SshSession>(nullptr); }

// The settings are fixed, so separate calls give equal keys unless the secret differs.
SshSessionKey key(std::optional<std::string> secret = std::nullopt) {
  return ssh_session_key(SshSettings{SshPasswordAuth{}, "jump", "deploy", 22, {}}, secret);
}

TEST(SshSessionRegistry, CountsTheTunnelsOfOneSessionAndForgetsItWithTheLast) {
  SshSessionRegistry registry;
  auto shared = session();
  std::weak_ptr<SshSession> watched = shared;
  registry.hold(key(), shared);
  registry.hold(key(), shared);
  EXPECT_EQ(registry.use_count(key()), 2u);

  registry.release(key(), shared);
  EXPECT_EQ(registry.use_count(key()), 1u);
  EXPECT_EQ(registry.current(key()), shared);

  registry.release(key(), shared);
  EXPECT_EQ(registry.size(), 0u);
  shared.reset();
  EXPECT_TRUE(watched.expired());
}

TEST(SshSessionRegistry, TunnelsThatReconnectedOneByOneLeaveNothingBehind) {
  SshSessionRegistry registry;
  auto dropped = session();
  registry.hold(key(), dropped);  // tunnel A
  registry.hold(key(), dropped);  // tunnel B

  auto fresh_a = session();
  // Moves A's hold alone; B still counts on `dropped`, which its own replace names later.
  registry.replace(key(), dropped, fresh_a);
  EXPECT_EQ(registry.current(key()), fresh_a);
  auto fresh_b = session();
  registry.replace(key(), dropped, fresh_b);
  // B's reconnection leaves the session new tunnels reuse alone.
  EXPECT_EQ(registry.current(key()), fresh_a);

  std::weak_ptr<SshSession> watched[] = {dropped, fresh_a, fresh_b};
  dropped.reset();
  // `fresh_b` was never the current session, yet its hold must end without touching the one on
  // `fresh_a`.
  registry.release(key(), fresh_b);
  fresh_b.reset();
  EXPECT_EQ(registry.size(), 1u);
  registry.release(key(), fresh_a);
  fresh_a.reset();
  EXPECT_EQ(registry.size(), 0u);
  for (const auto& w : watched) EXPECT_TRUE(w.expired());
}

TEST(SshSessionRegistry, ReleasingASessionTheKeyNoLongerPointsAtKeepsTheCurrentOne) {
  SshSessionRegistry registry;
  auto old_session = session();
  auto new_session = session();
  registry.hold(key(), old_session);
  registry.hold(key(), new_session);  // opened after the old one dropped
  EXPECT_EQ(registry.current(key()), new_session);

  // A release has to name its session: going by the key alone, it would take the hold from
  // `new_session`.
  registry.release(key(), old_session);
  EXPECT_EQ(registry.current(key()), new_session);
  EXPECT_EQ(registry.use_count(key()), 1u);
}

TEST(SshSessionRegistry, KeysDifferByTheSecretButNeverHoldItPlainly) {
  // The digest must repeat for the same secret; a random salt per call would keep equal logins
  // from sharing a session.
  EXPECT_EQ(key("pw1"), key("pw1"));
  EXPECT_NE(key("pw1"), key("pw2"));
  EXPECT_NE(key("pw1"), key());
  EXPECT_EQ(key("pw1").secret_digest.find("pw1"), std::string::npos);
  EXPECT_EQ(key("pw1").secret_digest.size(), 64u);
}

}  // namespace
}  // namespace vesk::core
