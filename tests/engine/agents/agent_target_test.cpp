// Connecting a connection for an agent on the fake core: the texts an agent
// gets for a connect that fails, and the deadline of the wait for a
// connection that someone else is still connecting.

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/task.h"
#include "engine/agents/agent_target.h"
#include "engine/sessions/connect_connection.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using core::CoreRequestKind;
using test::FakeCore;

// Saves a connection under a given id and wraps it as a read-only agent target. The core's
// replies, the keychain and the clock are all set by the test.
class AgentTarget : public test::EngineFixture {
 protected:
  AgentConnection agent_connection(const std::string& id) {
    AgentConnection connection;
    connection.connection = save_connection(postgres(id));
    connection.id = id;
    connection.level = AgentLevel::ReadOnly;
    connection.access = AgentAccess::ReadOnly;
    return connection;
  }

  // Blocks until the connect has ended, so it suits connects that fail at once. The deadline test
  // has to move the clock meanwhile and therefore spawns the call.
  std::optional<std::string> connect_for_agent(const AgentConnection& connection, bool app_closed) {
    return runtime_.block_on(connect_agent_connection(engine_, connection, app_closed));
  }
};

TEST_F(AgentTarget, FailedConnectsGiveTheAgentsText) {
  core::VeskError hinted(core::ErrorKind::Auth, "Password authentication failed");
  hinted.hint = "Check the user name and password.";
  // Both host key errors give one text, whatever app_closed says. A hint goes on a line of its own
  // after the message. For an unreadable password app_closed picks the wording: with it set, the
  // agent is told to have VESK opened.
  const struct {
    std::optional<core::VeskError> core_error;  // none: the password cannot be read
    bool app_closed;
    std::string text;
  } cases[] = {
      {core::VeskError(core::ErrorKind::HostKeyUnknown, "The SSH host is not known"), false,
       "VESK does not trust this SSH host yet. Open VESK once and connect to trust it."},
      {core::VeskError(core::ErrorKind::HostKeyChanged, "The SSH host key changed"), true,
       "VESK does not trust this SSH host yet. Open VESK once and connect to trust it."},
      {hinted, false, "Password authentication failed\nCheck the user name and password."},
      {std::nullopt, true, "Couldn't read this connection's password. Open VESK once."},
      {std::nullopt, false, "Could not read the saved password from the Keychain"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh id for each case, "c0" to "c4", keeps the state left by one failed connect away from
    // the next.
    const AgentConnection connection = agent_connection("c" + std::to_string(n++));
    if (c.core_error) {
      // The keychain failure stays set until it is cleared, so clearing it here lets the cases
      // stand in any order.
      keychain_->fail_get.reset();
      core_->script(CoreRequestKind::OpenConnection, FakeCore::Reply(std::unexpected(*c.core_error)));
    } else {
      // These words must not reach the agent; both expected texts differ from them.
      keychain_->fail_get = "The secret store is locked";
    }
    EXPECT_EQ(connect_for_agent(connection, c.app_closed), c.text);
  }
}

TEST_F(AgentTarget, WaitingForAConnectionStillConnectingEndsAtTheDeadline) {
  const AgentConnection connection = agent_connection("pg");
  // The owner's connect is under way and its open never answers.
  core_->script(CoreRequestKind::OpenConnection, FakeCore::Hold{});
  auto owner = base::spawn(runtime_.executor(), connect_connection(engine_, "pg", std::nullopt));
  // The owner's open must have reached the core before the agent starts. Otherwise the agent could
  // be the one that begins the connect, and there would be nothing to wait for.
  runtime_.block_on(core_->wait_for_requests(1));
  ASSERT_TRUE(engine_->sessions->connection_state("pg").is_connecting());

  // Counted before the agent starts, since the owner's connect may have sleeps of its own. One
  // more sleep means that the agent's deadline is running; moving the clock earlier would miss it,
  // and the join below would hang.
  const int sleeps = clock_->sleeps_started();
  auto agent = base::spawn(runtime_.executor(), connect_agent_connection(engine_, connection, false));
  runtime_.block_on(clock_->wait_for_sleeps(sleeps + 1));
  clock_->advance(std::chrono::seconds(120));
  auto text = runtime_.block_on(std::move(agent).join());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Connecting took too long. Try again.");
  // The agent gave up waiting; the owner's attempt is still its own.
  EXPECT_TRUE(engine_->sessions->connection_state("pg").is_connecting());
  // A single open request shows that the agent waited for the owner's attempt and did not start a
  // second one.
  EXPECT_EQ(core_->kinds(), std::vector<CoreRequestKind>{CoreRequestKind::OpenConnection});

  // Answers the held open so that the owner's task can end before the fixture is torn down; its
  // result does not matter here.
  ASSERT_TRUE(core_->answer_held(std::unexpected(core::VeskError::other("The server went away"))));
  runtime_.block_on(std::move(owner).join());
}

}  // namespace
}  // namespace vesk::engine
