/*
 * Runs agent tools through run_agent_tool against a fixture engine and checks three traces of a
 * call: the reply, the row in the activity table and the session events. A call first has to pass
 * the checks on its session, so calls from an ended session or with the app closed are denied and
 * recorded without doing their work. A call that passes but names an unknown connection is
 * recorded as failed instead.
 */
#include "engine/agents/run_agent_tool.h"

#include <gtest/gtest.h>

#include "engine/agents/agent_hub.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class RunAgentTool : public test::EngineFixture {
 protected:
  // Drives the asynchronous call to its end on the fixture's runtime, so the activity rows can be
  // read as soon as it returns.
  AgentToolReply call(AgentTool tool, AgentSession session) {
    return runtime_.block_on(run_agent_tool(std::move(tool), engine_, std::move(session), {}));
  }

  // Each row comes back as its columns joined by "|", oldest first. A column with no value leaves
  // nothing between the bars, as in "run_query|||denied", where both connection columns are empty.
  std::vector<std::string> activity() {
    return raw_->rows(
        "SELECT tool, connection_id, connection_name, outcome, words, sql, reason FROM agent_activity ORDER BY id");
  }

  // Takes what is already queued and stops when nothing is left, so each call reports only the
  // events since the one before. Other kinds of event are dropped on the way.
  std::vector<std::uint64_t> sessions_events(base::BroadcastReceiver<AgentEvent>& events) {
    std::vector<std::uint64_t> counts;
    while (auto event = events.try_recv()) {
      if (!*event) continue;
      if (const auto* sessions = std::get_if<agent_event::Sessions>(&**event)) counts.push_back(sessions->connected);
    }
    return counts;
  }
};

TEST_F(RunAgentTool, FirstCallsAnnounceSessionsAndEndedOnesAreRefused) {
  // Subscribing has to come before the first call, or its announcement would be missed.
  auto events = engine_->agents->events.subscribe();
  const AgentSession one{"one", "Claude", false};
  const AgentSession two{"two", "Cursor", false};
  call(agent_tool::ListObjects{"nothing", std::nullopt}, one);
  call(agent_tool::ListObjects{"nothing", std::nullopt}, one);
  call(agent_tool::ListObjects{"nothing", std::nullopt}, two);
  // Three calls give two events, because the second call of session "one" does not change the
  // count.
  EXPECT_EQ(sessions_events(events), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(connected_agent_count(*engine_->agents), 2u);

  runtime_.block_on(end_agent_session(engine_, "one"));
  EXPECT_EQ(sessions_events(events), (std::vector<std::uint64_t>{1}));
  // A session that never called still ends, and says so.
  runtime_.block_on(end_agent_session(engine_, "never"));
  EXPECT_EQ(sessions_events(events), (std::vector<std::uint64_t>{1}));

  const auto refused = call(agent_tool::RunQuery{{"shop", "SELECT 1", "look"}}, one);
  EXPECT_EQ(refused, (AgentToolReply{"This agent session has ended. Reconnect to VESK.", true}));
  const auto listed = call(agent_tool::ListConnections{}, one);
  EXPECT_EQ(listed, refused);
  EXPECT_EQ(connected_agent_count(*engine_->agents), 1u);
  const auto rows = activity();
  // Three object listings come first, then the two refused calls, which are recorded as well. Here
  // the connection name stays empty although the query named "shop".
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3], "run_query|||denied|This agent session has ended. Reconnect to VESK.|SELECT 1|look");
  EXPECT_EQ(rows[4], "list_connections|||denied|This agent session has ended. Reconnect to VESK.||");
}

TEST_F(RunAgentTool, ToolsThatNeedTheAppAreRefusedWhileItIsClosed) {
  // The last field marks the app as closed, and the replies below follow from it.
  const AgentSession closed{"s", "Claude", true};
  const auto reply = call(agent_tool::SaveQuery{"shop", "Orders", "SELECT * FROM orders", std::nullopt}, closed);
  EXPECT_EQ(reply, (AgentToolReply{"VESK is closed. Open it to use save_query.", true}));
  const auto staged = call(agent_tool::StageEdits{"shop", "orders", {}, "fix"}, closed);
  EXPECT_EQ(staged, (AgentToolReply{"VESK is closed. Open it to use stage_edits.", true}));
  const auto rows = activity();
  ASSERT_EQ(rows.size(), 2u);
  // The name the agent asked for is recorded while the connection id stays empty.
  EXPECT_EQ(rows[0], "save_query||shop|denied|VESK is closed. Open it to use save_query.|SELECT * FROM orders|");
  EXPECT_EQ(rows[1], "stage_edits||shop|denied|VESK is closed. Open it to use stage_edits.||fix");
}

TEST_F(RunAgentTool, AnUnknownConnectionFailsWithItsTextRecorded) {
  // The name is kept as the agent wrote it, slash included, and the recorded words equal the
  // reply.
  const auto reply = call(agent_tool::DescribeTable{"shop/sales", "orders"}, AgentSession{"s", "Claude", false});
  const std::string text = "No connection named 'shop/sales' is available to agents. Use list_connections.";
  EXPECT_EQ(reply, (AgentToolReply{text, true}));
  EXPECT_EQ(activity(), (std::vector<std::string>{"describe_table||shop/sales|failed|" + text + "||"}));
}

}  // namespace
}  // namespace vesk::engine
