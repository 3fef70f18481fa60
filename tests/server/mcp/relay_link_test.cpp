/*
 * Tests the relay's side of the link to the app, from single frames up to whole tool calls. Two
 * tables check how frames and replies are read; the other tests run connect_to_app,
 * send_agent_request and relay_tool_call against a FakeApp in the same process. An app is
 * announced in the temporary data folder before the relay connects, because the relay takes port
 * and token from that record. The link and the session id live in the relay state's fields, so the
 * tests look there to see whether a link was kept or dropped after a call.
 */
#include "server/mcp/relay_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/runtime/runtime.h"
#include "server/mcp/connect_to_app.h"
#include "server/mcp/fake_app.h"
#include "server/mcp/local_mode.h"
#include "server/mcp/relay_state.h"
#include "server/mcp/relay_tool_call.h"
#include "support/temp_dir.h"

namespace vesk::server {
namespace {

using namespace std::chrono_literals;
using test::AppAnswer;
using test::FakeApp;

// Relies on the order of the alternatives in FrameMeaning: reordering them would mislabel frames
// here without a compile error. Any index past 2 counts as a failed link.
const char* kind_of(const FrameMeaning& meaning) {
  switch (meaning.index()) {
    case 0:
      return "skip";
    case 1:
      return "started";
    case 2:
      return "reply";
    default:
      return "link failed";
  }
}

TEST(RelayFrames, EachFrameIsToldApartForTheWaitingRequest) {
  struct Case {
    const char* frame;
    const char* meaning;
  };
  // The waiting request is number 4. A "started" member is looked at before the id, so a frame
  // with both means started. A refusal fails the link when its id is missing or is not a positive
  // integer that fits: 0, -4, 4.0, "4" and 18446744073709551616, one more than 64 bits hold. With
  // ok true, or with ok as a string, a frame without an id is skipped.
  const Case cases[] = {
      {R"({"id":4,"ok":true,"result":null})", "reply"},
      {R"({"id":3,"ok":true})", "skip"},  // a late reply to an earlier request
      {R"({"started":4})", "started"},
      {R"({"started":4,"id":4,"ok":true})", "started"},
      {R"({"started":3})", "skip"},
      {R"({"ok":false})", "link failed"},
      {R"({"id":0,"ok":false})", "link failed"},
      {R"({"id":-4,"ok":false})", "link failed"},
      {R"({"id":4.0,"ok":false})", "link failed"},
      {R"({"id":"4","ok":false})", "link failed"},
      {R"({"id":18446744073709551616,"ok":false})", "link failed"},
      {R"({"ok":true})", "skip"},
      {R"({"ok":"false"})", "skip"},
      {R"([4])", "skip"},
      {"not json", "skip"},
      {R"("text")", "skip"},
  };
  for (const Case& c : cases) EXPECT_STREQ(kind_of(classify_frame(c.frame, 4)), c.meaning) << c.frame;
}

TEST(RelayReplies, EachReplyBecomesTheAgentsOutcome) {
  // The parse result is dereferenced unchecked, so a reply in the table must be valid JSON. If
  // reading it fails, an empty reply is returned and the comparison below still runs.
  const auto reply = [](const char* text) {
    RelayReply out;
    auto value = base::json::parse(text);
    auto read = read_relay_reply(std::move(*value));
    EXPECT_TRUE(read.has_value()) << text;
    return read ? *read : out;
  };
  struct Case {
    const char* reply;
    ToolResult outcome;
  };
  const std::string unreadable(unreadable_reply_text);
  // A result without its isError flag counts as unreadable, not as a success, and so does a
  // refusal without an error object. A hint is joined to the message with a space, "Busy." and
  // "Wait." giving "Busy. Wait."; a null hint adds nothing.
  const Case cases[] = {
      {R"({"id":2,"ok":true,"result":{"text":"3 rows","isError":false}})", {"3 rows", false}},
      {R"({"id":2,"ok":true,"result":{"text":"refused","isError":true}})", {"refused", true}},
      {R"({"id":2,"ok":true,"result":{"text":"no flag"}})", {unreadable, true}},
      {R"({"id":2,"ok":true,"result":null})", {unreadable, true}},
      {R"({"id":2,"ok":true})", {unreadable, true}},
      {R"({"id":2,"ok":false,"error":{"kind":"other","message":"Busy.","hint":"Wait."}})", {"Busy. Wait.", true}},
      {R"({"id":2,"ok":false,"error":{"kind":"other","message":"Busy.","hint":null}})", {"Busy.", true}},
      {R"({"id":2,"ok":false})", {unreadable, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_outcome(reply(c.reply)), c.outcome) << c.reply;
}

// A relay state on a data folder without "vesk.db", limits shrunk.
std::shared_ptr<RelayState> quick_state(const std::filesystem::path& data) {
  RelayTimes times;
  // Short limits let the tests with a silent app end in under a second or so. They must still
  // leave time for a second attempt, which the handshake test below counts on.
  times.probe_timeout = 300ms;
  times.ready_timeout = 600ms;
  times.retry_pause = 20ms;
  return make_relay_state(data, "first-session", times);
}

class RelayToFakeApp : public ::testing::Test {
 protected:
  base::Runtime runtime_;
  // A folder for each test, so an "mcp.json" written by one test is not found by the next.
  test::TempDir data_;
};

TEST_F(RelayToFakeApp, ANewLinkIsCheckedWithPingOneAndHeldForTheNextCall) {
  // Holds characters with a meaning of their own in a query string, such as + & = % and a space.
  // Unless they are escaped, the app decodes another token and refuses the handshake.
  const std::string token = "a+b&c=d %e/f";
  FakeApp app(token, &FakeApp::answer_all);
  app.announce(data_.path());
  const auto state = quick_state(data_.path());
  runtime_.block_on([](std::shared_ptr<RelayState> state) -> base::Async<void> {
    auto route = co_await connect_to_app(state->fields);
    auto* remote = std::get_if<route::Remote>(&route);
    EXPECT_NE(remote, nullptr);
    // Leaves by co_return, since a fatal assertion cannot be used inside a coroutine.
    if (remote == nullptr) co_return;
    EXPECT_NE(state->fields.session_id, "first-session") << "a new link is a new agent session";
    auto sent = co_await send_agent_request(remote->link, "agentCall", base::json::Value(base::json::Object{}), nullptr);
    EXPECT_TRUE(std::holds_alternative<outcome::Replied>(sent));
    // connect_to_app hands a new link over in the route and does not store it. Putting it into the
    // fields is what makes the second connect find a held link to check.
    state->fields.link = std::move(remote->link);
    const std::string session = state->fields.session_id;
    auto again = co_await connect_to_app(state->fields);
    EXPECT_TRUE(std::holds_alternative<route::Remote>(again));
    EXPECT_EQ(state->fields.session_id, session) << "a held link that answers keeps the session";
  }(state));
  // FakeApp records a frame before answering it, so all three are present once the coroutine has
  // ended. The ids run on over the one connection: ping 1, the call 2, ping 3.
  const auto frames = app.frames();
  ASSERT_EQ(frames.size(), 3U);
  EXPECT_EQ(frames[0], R"({"id":1,"method":"ping","params":{}})");
  EXPECT_EQ(frames[1], R"({"id":2,"method":"agentCall","params":{}})");
  EXPECT_EQ(frames[2], R"({"id":3,"method":"ping","params":{}})");
  EXPECT_EQ(app.connections(), 1);
  const auto handshakes = app.handshakes();
  ASSERT_EQ(handshakes.size(), 1U);
  EXPECT_EQ(handshakes[0].token, token) << handshakes[0].target;
  EXPECT_TRUE(handshakes[0].target.starts_with("/agent?token=")) << handshakes[0].target;
  // A list of what is allowed: a handshake with any further header, such as Origin or User-Agent,
  // fails here.
  for (const auto& [name, value] : handshakes[0].headers) {
    EXPECT_TRUE(name == "Host" || name == "Upgrade" || name == "Connection" || name == "Sec-WebSocket-Key" ||
                name == "Sec-WebSocket-Version")
        << name << ": " << value;
  }
  EXPECT_EQ(handshakes[0].headers.at("Host"), "127.0.0.1:" + std::to_string(app.port()));
}

TEST_F(RelayToFakeApp, TheExchangeSkipsWhatIsNotItsReplyAndMarksTheStart) {
  FakeApp app("t", [](const std::string& text, std::uint64_t id) {
    // Pings get their normal answer, because the link must pass its check before the call is sent.
    if (text.find("agentCall") == std::string::npos) return FakeApp::answer_all(text, id);
    const std::string n = std::to_string(id);
    // The call has id 2 after the link's ping. The array, the refusal of id 1 and the ok without
    // an id are skipped; "started":2 then sets the flag, and the last frame is the reply. The
    // refusal of id 1 does not fail the link because it names an earlier request.
    return AppAnswer{{"[1]", R"({"id":1,"ok":false})", R"({"ok":true})", R"({"started":)" + n + "}",
                      R"({"id":)" + n + R"(,"ok":true,"result":{"text":"done","isError":false}})"}};
  });
  app.announce(data_.path());
  const auto state = quick_state(data_.path());
  const auto started = std::make_shared<std::atomic<bool>>(false);
  const ToolResult result = runtime_.block_on(
      relay_tool_call(state->fields, engine::AgentTool(engine::agent_tool::ListConnections{}), started));
  EXPECT_EQ(result, (ToolResult{"done", false}));
  EXPECT_TRUE(started->load());
  EXPECT_TRUE(state->fields.link.has_value()) << "the link is kept for the next call";
}

TEST_F(RelayToFakeApp, AnUnmatchedRefusalOrACloseLosesTheLink) {
  // Two ways to lose the link during a call: a refusal without an id, and a Close frame with no
  // reply before it.
  for (const AppAnswer& answer : {AppAnswer{{R"({"ok":false})"}}, AppAnswer{{}, true}}) {
    // The answer is captured by reference. That holds because the app is local to the loop body
    // and its destructor joins its threads before the next answer is taken.
    FakeApp app("t", [&answer](const std::string& text, std::uint64_t id) {
      return text.find("agentCall") == std::string::npos ? FakeApp::answer_all(text, id) : answer;
    });
    app.announce(data_.path());
    const auto state = quick_state(data_.path());
    const ToolResult result = runtime_.block_on(
        relay_tool_call(state->fields, engine::AgentTool(engine::agent_tool::SaveQuery{"c", "t", "SELECT 1", {}}),
                        std::make_shared<std::atomic<bool>>(false)));
    EXPECT_EQ(result, (ToolResult{std::string(write_link_lost_text), true}));
    EXPECT_FALSE(state->fields.link.has_value());
  }
}

TEST_F(RelayToFakeApp, AReadToolIsSentOnceMoreAfterALostLinkAndAWriteToolNever) {
  struct Case {
    engine::AgentTool tool;
    ToolResult outcome;
    int calls_sent;
  };
  // After a cut connection the relay cannot know whether the app already carried the call out.
  // Repeating a read does no harm, so it is sent twice and succeeds; repeating a write could apply
  // it twice, so it is sent once and reported as lost.
  const Case cases[] = {
      {engine::agent_tool::DescribeTable{"c", "t"}, {"app: agentCall", false}, 2},
      {engine::agent_tool::RunQuery{{"c", "SELECT 1", "r"}}, {"app: agentCall", false}, 2},
      {engine::agent_tool::RunWrite{{"c", "DELETE FROM t", "r"}}, {std::string(write_link_lost_text), true}, 1},
      {engine::agent_tool::OpenInVesk{"c", "SELECT 1", {}}, {std::string(write_link_lost_text), true}, 1},
      {engine::agent_tool::StageEdits{"c", "t", {}, "r"}, {std::string(write_link_lost_text), true}, 1},
  };
  for (const Case& c : cases) {
    // Declared before the app, so it outlives the app's threads, which count in it.
    std::atomic<int> calls{0};
    FakeApp app("t", [&calls](const std::string& text, std::uint64_t id) {
      // The counter moves for agentCall frames alone, since && skips it for pings. The first call
      // takes it from 0 to 1 and is cut off; a repeat takes it to 2 and is answered.
      if (text.find("agentCall") != std::string::npos && calls++ == 0) return AppAnswer{{}, false, true};
      return FakeApp::answer_all(text, id);
    });
    app.announce(data_.path());
    const auto state = quick_state(data_.path());
    const ToolResult result =
        runtime_.block_on(relay_tool_call(state->fields, c.tool, std::make_shared<std::atomic<bool>>(false)));
    EXPECT_EQ(result, c.outcome) << engine::agent_tool_name(c.tool.index());
    EXPECT_EQ(calls.load(), c.calls_sent) << engine::agent_tool_name(c.tool.index());
  }
}

TEST_F(RelayToFakeApp, AReadLostTwiceGivesUp) {
  FakeApp app("t", [](const std::string& text, std::uint64_t id) {
    // Pings still pass, so the relay can connect anew after the first loss. It is the repeated
    // call that is cut off as well.
    if (text.find("agentCall") != std::string::npos) return AppAnswer{{}, false, true};
    return FakeApp::answer_all(text, id);
  });
  app.announce(data_.path());
  const auto state = quick_state(data_.path());
  const ToolResult result = runtime_.block_on(relay_tool_call(
      state->fields, engine::AgentTool(engine::agent_tool::ListConnections{}), std::make_shared<std::atomic<bool>>()));
  EXPECT_EQ(result, (ToolResult{std::string(read_link_lost_text), true}));
}

TEST_F(RelayToFakeApp, AnAppThatDoesNotAnswerIsReportedAndItsLinkKept) {
  FakeApp app("t", [](const std::string& text, std::uint64_t id) {
    static std::atomic<int> pings{0};
    // Later frames get an empty answer: nothing is sent and the connection stays open, so the
    // relay meets silence and not a lost link.
    if (pings++ == 0) return FakeApp::answer_all(text, id);  // the link's first check
    return AppAnswer{};
  });
  app.announce(data_.path());
  const auto state = quick_state(data_.path());
  runtime_.block_on([](std::shared_ptr<RelayState> state) -> base::Async<void> {
    auto first = co_await connect_to_app(state->fields);
    EXPECT_TRUE(std::holds_alternative<route::Remote>(first));
    // Stored as a finished call would leave it, so that the next connect checks this link and runs
    // into the silence.
    if (auto* remote = std::get_if<route::Remote>(&first)) state->fields.link = std::move(remote->link);
    auto hung = co_await connect_to_app(state->fields);
    auto* failed = std::get_if<route::Failed>(&hung);
    EXPECT_NE(failed, nullptr);
    if (failed != nullptr) { EXPECT_EQ(failed->result, (ToolResult{std::string(not_answering_text), true})); }
    EXPECT_TRUE(state->fields.link.has_value()) << "the same app may answer at the next call";
  }(state));
  // The relay did not open a second connection to get round the silent one.
  EXPECT_EQ(app.connections(), 1);
}

TEST_F(RelayToFakeApp, AnAppThatNeverCompletesTheHandshakeIsReportedWithNoLink) {
  // With false the app accepts the TCP connection and reads, but never answers the upgrade
  // request.
  FakeApp app("t", &FakeApp::answer_all, false);
  app.announce(data_.path());
  const auto state = quick_state(data_.path());
  CallRoute route = runtime_.block_on(connect_to_app(state->fields));
  auto* failed = std::get_if<route::Failed>(&route);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->result.text, not_answering_text);
  EXPECT_FALSE(state->fields.link.has_value());
  EXPECT_GE(app.connections(), 2) << "attempts go on until the deadline";
}

TEST_F(RelayToFakeApp, AWrongTokenIsRefusedAndNoLinkHeld) {
  FakeApp app("right", &FakeApp::answer_all);
  FakeApp other("wrong", &FakeApp::answer_all);
  // Joins the second app's token to the first app's port, so the relay reaches a live server that
  // answers its handshake with 401.
  other.announce(data_.path(), app.port());  // the record's token is not the app's
  const auto state = quick_state(data_.path());
  CallRoute route = runtime_.block_on(connect_to_app(state->fields));
  EXPECT_TRUE(std::holds_alternative<route::Failed>(route));
  // The refusal comes before the WebSocket is open, so not even a ping arrives.
  EXPECT_TRUE(app.frames().empty());
}

TEST_F(RelayToFakeApp, WithoutARunningAppTheCallRunsHereAndNeedsTheStateDatabase) {
  const auto state = quick_state(data_.path());
  // The empty entry writes no file and must come first, because a record once written stays for
  // the entries after it. A pid of 0, a token with a control character and text that is not JSON
  // count the same as no record: the call would run here, and that fails for want of "vesk.db".
  for (const char* record : {"", "{\"port\":1,\"token\":\"t\",\"pid\":0,\"version\":\"0.3.0\"}",
                             "{\"port\":1,\"token\":\"t\\u0001\",\"pid\":1,\"version\":\"0.3.0\"}", "not json"}) {
    if (*record != '\0') test::write_file(data_.path() / "mcp.json", record);
    CallRoute route = runtime_.block_on(connect_to_app(state->fields));
    auto* failed = std::get_if<route::Failed>(&route);
    ASSERT_NE(failed, nullptr) << record;
    EXPECT_EQ(failed->result, (ToolResult{std::string(not_set_up_text), true})) << record;
  }
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "vesk.db")) << "the state database is never created here";
}

}  // namespace
}  // namespace vesk::server
