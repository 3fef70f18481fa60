// The event fan-out against a real WebSocket client: what the engine
// publishes reaches the socket as push frames, in order, under the right
// scopes; a lagging receiver gives exactly one "resync" and the job
// bookkeeping recovers from the engine's job list; a closed source ends the
// session.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "base/json/parse.h"
#include "engine/agents/agent_hub.h"
#include "engine/state/engine_push.h"
#include "engine/search/search_registry.h"
#include "engine/state/shell_state.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/table_states.h"
#include "server/dispatch/dispatcher_state.h"
#include "server/http/socket_routes.h"
#include "server/session/ui_session.h"
#include "server/wire/encode/reply_value.h"
#include "server/wire/job_payload.h"
#include "engine/sessions/open_handles.h"
#include "server/wire/connection_state_dto.h"
#include "server/wire/push_frame.h"
#include "support/ws_client.h"

namespace vesk::server {
namespace {

namespace asio = boost::asio;
namespace json = base::json;
using asio::ip::tcp;

// Runs a UI session on every socket it accepts, on the fixture's engine;
// `sources`, when set, gives each session receivers subscribed beforehand.
class EventServer {
 public:
  using Sources = std::function<std::optional<UiEventSources>()>;

  // Both arguments are stored before serve() is spawned, because the sessions it starts copy
  // engine_ and call sources_. An empty `sources` means that run_ui_session is handed no
  // receivers.
  EventServer(asio::any_io_executor executor, engine::EngineContext engine, Sources sources = {})
      : engine_(std::move(engine)), sources_(std::move(sources)) {
    // Port 0 asks the system for a free port. The acceptor is already listening when this
    // constructor returns, so a client that connects at once waits in the backlog until serve()
    // accepts it.
    tcp::acceptor acceptor(executor, {asio::ip::make_address_v4("127.0.0.1"), 0});
    // Read before the acceptor is moved into the serving task; the moved-from object could not
    // answer.
    port_ = acceptor.local_endpoint().port();
    serving_ = base::AbortOnDrop<void>(base::spawn(executor, serve(std::move(acceptor))));
  }

  std::uint16_t port() const { return port_; }

 private:
  // Takes one accepted socket through the WebSocket handshake and then runs the UI session on it
  // to its end. Each session has a DispatcherState of its own, while the engine comes from the one
  // context given to the server.
  base::Async<void> session(tcp::socket socket) {
    WebSocket stream(std::move(socket));
    // Limits what the client may send; the push frames going the other way are not measured by it.
    stream.read_message_max(ui_socket_max_message);
    // as_tuple returns the failure as a value instead of throwing it, so a failed handshake ends
    // this one session quietly.
    auto [error] = co_await stream.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    ServerState state;
    state.engine = engine_;
    state.shared_map = std::make_shared<DispatcherState>();
    // Called once per socket and after the handshake, so a `sources_` that can give its receivers
    // away a single time serves a single client.
    std::optional<UiEventSources> sources = sources_ ? sources_() : std::nullopt;
    auto running = run_ui_session(std::move(stream), std::move(state), ui_dispatcher(), std::move(sources));
    co_await std::move(running);
  }

  // Accepts until the acceptor fails, which ends the loop without an exception. The acceptor is a
  // parameter, so it lives in the coroutine's frame and closes with it.
  base::Async<void> serve(tcp::acceptor acceptor) {
    // The query yields the base execution context. The downcast holds as long as the executor
    // given to the constructor belongs to an io_context.
    auto& context = static_cast<asio::io_context&>(asio::query(acceptor.get_executor(), asio::execution::context));
    for (;;) {
      // A strand for each socket keeps its handlers from running at the same time, even if several
      // threads run the context.
      tcp::socket socket(asio::make_strand(context));
      auto [error] = co_await acceptor.async_accept(socket, asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      // Spawned rather than awaited, so the loop can accept the next client while this session is
      // still running.
      base::spawn(acceptor.get_executor(), session(std::move(socket)));
    }
  }

  engine::EngineContext engine_;
  Sources sources_;
  std::uint16_t port_ = 0;
  // Declared last and therefore destroyed first: the accept loop is aborted while engine_ and
  // sources_, which it uses through `this`, still exist.
  base::AbortOnDrop<void> serving_;
};

// The parse result is dereferenced unchecked, so pass it valid JSON literals.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// The index is set twice because it is written twice: statement_payload(2) gives "index":2 beside
// "result" and again inside it.
json::Value statement_payload(std::uint32_t index) {
  payload::Statement statement;
  statement.index = index;
  statement.result.index = index;
  statement.result.kind = StatementKindDto::Rows;
  return to_reply_value(JobPayloadDto(statement));
}

// Builds the exact text a push frame must have. Nothing is escaped: scope and event must need no
// escaping, and data must already be JSON. The tests compare whole strings, so the order of keys
// and the spacing count too.
std::string frame(const std::string& scope, const std::string& event, const std::string& data) {
  return R"({"scope":")" + scope + R"(","event":")" + event + R"(","data":)" + data + "}";
}

// The result that statement_payload(2) must turn into. The index 2 is fixed in the text, so a case
// with another index needs another header.
const std::string statement_header =
    R"({"index":2,"statement":0,"set":0,"startLine":0,"endLine":0,"kind":"rows","columns":[],"rowCount":0,)"
    R"("capped":false,"elapsedMs":0,"message":"","footer":"","command":null,"affected":null,"error":null,)"
    R"("skipped":null,"emptyTable":null})";

class UiEventFanOutTest : public test::EngineFixture {
 protected:
  // The server takes copies of engine_ and sources_ here, so the base SetUp must come first, and a
  // derived fixture has to fill sources_ before it calls this one.
  void SetUp() override {
    test::EngineFixture::SetUp();
    server_.emplace(runtime_.executor(), engine_, sources_);
  }
  // The reverse of SetUp: the client goes first, then the server, and the engine they depend on
  // last.
  void TearDown() override {
    client_.reset();
    server_.reset();
    test::EngineFixture::TearDown();
  }

  // A client whose session is known to be running (and so subscribed): the
  // dispatcher has answered it once. Push frames that came first are kept.
  test::WsClient& connect() {
    // The unknown method is a probe: the dispatcher answers it with an error, which is enough to
    // show that the session is serving.
    client_.emplace(server_->port(), "/ws");
    client_->send_text(R"({"id":1,"method":"noSuchMethod"})");
    for (;;) {
      auto text = client_->read_text();
      // Replies begin with "id" and push frames with "scope", so the prefix tells them apart. The
      // reply is dropped. A closed socket also ends the loop, and a test then fails at its first
      // read.
      if (!text || text->starts_with(R"({"id":)")) break;
      pending_.push_back(*text);
    }
    return *client_;
  }

  // Returns the frames connect() set aside, then reads until there are `count`. A socket that
  // closes early gives a shorter list, and more than `count` set aside gives a longer one, so
  // comparing the whole list catches both.
  std::vector<std::string> read_frames(std::size_t count) {
    // The exchange empties pending_, so a second call does not return the same frames again.
    std::vector<std::string> frames = std::exchange(pending_, {});
    while (frames.size() < count) {
      auto text = client_->read_text();
      if (!text) break;
      frames.push_back(*text);
    }
    return frames;
  }

  // Left empty here, so the server passes no receivers to the session; LaggingFanOutTest sets it.
  EventServer::Sources sources_;
  std::vector<std::string> pending_;
  std::optional<EventServer> server_;
  std::optional<test::WsClient> client_;
};

TEST_F(UiEventFanOutTest, JobEventsGoOutUnderTheirScopes) {
  connect();
  using engine::JobKind;
  struct Case {
    const char* name;
    JobKind kind;
    engine::JobScope scope;
    std::optional<json::Value> payload;
    // In order of arrival: for each event the "jobs" frame comes before the tab's, and "run.ended"
    // follows the tab's "job.ended".
    std::vector<std::string> frames;
  };
  // The job ids follow the order of the cases, from 1.
  const std::vector<Case> cases = {
      {"a run job with a tab: the statement is also a run event; the end also ends the run",
       JobKind{},
       {3, 7, std::nullopt},
       statement_payload(2),
       {frame("jobs", "job.started", R"({"jobId":1,"seq":0,"kind":"run","scope":{"conn":3,"saved":null,"tab":7}})"),
        frame("3/7", "job.started", R"({"jobId":1,"seq":0,"kind":"run","scope":{"conn":3,"saved":null,"tab":7}})"),
        frame("jobs", "job.progress", R"({"jobId":1,"seq":1,"data":{"type":"statement","index":2,"result":)" +
                                          statement_header + "}}"),
        frame("3/7", "run.statement", R"({"jobId":1,"seq":1,"index":2,"result":)" + statement_header + "}"),
        frame("jobs", "job.ended", R"({"jobId":1,"seq":2,"outcome":{"state":"completed"}})"),
        frame("3/7", "job.ended", R"({"jobId":1,"seq":2,"outcome":{"state":"completed"}})"),
        frame("3/7", "run.ended",
              R"({"jobId":1,"seq":2,"outcome":{"state":"completed"},"timedOut":false,"summary":null,"transaction":null})")}},
      {"an export job with a tab: every event twice",
       JobKind{JobKind::Tag::Export, ""},
       {3, 8, std::nullopt},
       parsed(R"({"type":"exported","rows":5,"bytes":60,"path":"/tmp/x.csv"})"),
       {frame("jobs", "job.started", R"({"jobId":2,"seq":0,"kind":"export","scope":{"conn":3,"saved":null,"tab":8}})"),
        frame("3/8", "job.started", R"({"jobId":2,"seq":0,"kind":"export","scope":{"conn":3,"saved":null,"tab":8}})"),
        frame("jobs", "job.progress",
              R"({"jobId":2,"seq":1,"data":{"type":"exported","rows":5,"bytes":60,"path":"/tmp/x.csv"}})"),
        frame("3/8", "job.progress",
              R"({"jobId":2,"seq":1,"data":{"type":"exported","rows":5,"bytes":60,"path":"/tmp/x.csv"}})"),
        frame("jobs", "job.ended", R"({"jobId":2,"seq":2,"outcome":{"state":"completed"}})"),
        frame("3/8", "job.ended", R"({"jobId":2,"seq":2,"outcome":{"state":"completed"}})")}},
      {"a backup without a tab: only under jobs, its done renamed",
       JobKind{JobKind::Tag::Backup, ""},
       {std::nullopt, std::nullopt, "c1"},
       parsed(R"({"type":"done","operation":"backup","message":"Saved","path":"/b.sql","bytes":9})"),
       {frame("jobs", "job.started", R"({"jobId":3,"seq":0,"kind":"backup","scope":{"conn":null,"saved":"c1","tab":null}})"),
        frame("jobs", "job.progress",
              R"({"jobId":3,"seq":1,"data":{"type":"backupDone","operation":"backup","message":"Saved","path":"/b.sql","bytes":9}})"),
        frame("jobs", "job.ended", R"({"jobId":3,"seq":2,"outcome":{"state":"completed"}})")}},
      {"an import's progress is renamed",
       JobKind{JobKind::Tag::Import, ""},
       {4, std::nullopt, std::nullopt},
       parsed(R"({"type":"progress","done":3,"total":10})"),
       {frame("jobs", "job.started", R"({"jobId":4,"seq":0,"kind":"import","scope":{"conn":4,"saved":null,"tab":null}})"),
        frame("jobs", "job.progress", R"({"jobId":4,"seq":1,"data":{"type":"importProgress","done":3,"total":10}})"),
        frame("jobs", "job.ended", R"({"jobId":4,"seq":2,"outcome":{"state":"completed"}})")}},
      {"an unreadable payload of a run is other, with no run event",
       JobKind{},
       {3, 9, std::nullopt},
       parsed(R"({"type":"statement","index":"two"})"),
       {frame("jobs", "job.started", R"({"jobId":5,"seq":0,"kind":"run","scope":{"conn":3,"saved":null,"tab":9}})"),
        frame("3/9", "job.started", R"({"jobId":5,"seq":0,"kind":"run","scope":{"conn":3,"saved":null,"tab":9}})"),
        frame("jobs", "job.progress", R"({"jobId":5,"seq":1,"data":{"type":"other"}})"),
        frame("jobs", "job.ended", R"({"jobId":5,"seq":2,"outcome":{"state":"completed"}})"),
        frame("3/9", "job.ended", R"({"jobId":5,"seq":2,"outcome":{"state":"completed"}})"),
        frame("3/9", "run.ended",
              R"({"jobId":5,"seq":2,"outcome":{"state":"completed"},"timedOut":false,"summary":null,"transaction":null})")}},
  };
  // All cases share one engine and one socket, so the job ids in the expected text depend on the
  // cases before: a case put in the middle shifts every id after it. The sequence numbers start
  // again for each job, with 0 for the start, 1 for the payload and 2 for the end.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine::JobHandle job = engine_->jobs->start(c.kind, c.scope);
    if (c.payload) engine::job_push_payload(*engine_->jobs, job.id(), *c.payload);
    engine_->jobs->post(job.id(), engine::JobOutcome::completed());
    // Reads exactly as many frames as expected. A surplus frame would therefore show up as the
    // first frame of the next case.
    EXPECT_EQ(read_frames(c.frames.size()), c.frames);
  }
}

TEST_F(UiEventFanOutTest, ShellHistoryAndAgentEventsGoOutUnderTheirScopes) {
  connect();
  // Fields not set here appear in the frame with their defaults, such as "ms":0. The entry is
  // given no table, yet the frame names "orders", which can be found in the SQL alone.
  engine::HistoryEntry entry;
  entry.id = 12;
  entry.connection_id = "gone";
  entry.connection_name = "Gone";
  entry.title = "SELECT 1";
  entry.sql = "SELECT * FROM public.orders";
  entry.rows = 1;
  entry.ran_at = 1700000000000;
  entry.source = engine::HistorySource::Agent;
  entry.agent_client = "claude";
  struct Case {
    const char* name;
    std::function<void()> publish;
    std::string frame;
  };
  // The lambdas hold references to the test's locals and run in the loop below. The session count
  // of 5,000,000,000 must be clamped to 4294967295; cutting it to 32 bits would give 705032704
  // instead.
  const Case cases[] = {
      {"catalog change: scope conn",
       [&] { engine_->shell->push.send(engine::CatalogChangedPush{5, 44}); },
       frame("5", "catalog.changed", R"({"conn":5,"version":44})")},
      {"saved connections changed", [&] { engine_->shell->push.send(engine::ConnectionsPush{}); },
       frame("*", "connections", "{}")},
      {"keymap changed", [&] { engine_->shell->push.send(engine::KeymapPush{}); }, frame("*", "keymap", "{}")},
      {"history added, for a connection no longer saved",
       [&] { engine_->store->publish_change(engine::HistoryAdded{entry}); },
       frame("history", "history.added",
             R"({"id":12,"connectionId":"gone","connectionName":"Gone","env":"dev","title":"SELECT 1",)"
             R"("sql":"SELECT * FROM public.orders","kind":"read","status":"ok","errorLine":null,"rows":1,"ms":0,)"
             R"("ranAt":1700000000000,"table":"orders","repeats":1,"source":"agent","agentClient":"claude"})")},
      {"history cleared", [&] { engine_->store->publish_change(engine::HistoryCleared{}); },
       frame("history", "history.cleared", "{}")},
      {"agent sessions above 2^32 - 1",
       [&] { engine_->agents->events.send(engine::agent_event::Sessions{5'000'000'000}); },
       frame("agent", "agent.sessions", R"({"connected":4294967295})")},
      {"an approval answered",
       [&] {
         engine_->agents->events.send(engine::agent_event::ApprovalResolved{9, engine::ApprovalOutcome::TimedOut});
       },
       frame("agent", "agent.approvalResolved", R"({"id":9,"outcome":"timedOut"})")},
      {"activity cleared", [&] { engine_->agents->events.send(engine::agent_event::ActivityCleared{}); },
       frame("agent", "agent.activityCleared", "{}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    // Reads from the client directly, past pending_. That works because nothing is published
    // before connect() returns, and each case yields a single frame.
    EXPECT_EQ(client_->read_text(), c.frame);
  }
}

// Both frames carry the same data: the first goes to the connection's scope, "6", the second to
// the search's own, "search/21".
TEST_F(UiEventFanOutTest, EachSearchEventGoesOutTwice) {
  connect();
  engine::search_event::Hit hit;
  hit.table = {"public", "orders"};
  engine::SearchColumn id;
  id.name = "id";
  id.kind = core::ValueClass::Integer;
  id.type_name = "int4";
  id.pk_ordinal = 1;
  id.fill = engine::SearchFill{engine::SearchFill::Kind::Default, "nextval('s')"};
  // The kind is left unset and goes out as "text"; the missing key ordinal and fill go out as
  // null.
  engine::SearchColumn note;
  note.name = "note";
  note.type_name = "text";
  note.nullable = true;
  hit.columns = {id, note};
  // One row with a value for each column; the nullopt is the null in "rows":[["1",null]].
  hit.rows = {{"1", std::nullopt}};
  // Positions in `columns`, not names: 0 is "id", the column the filter below also names.
  hit.matched_columns = {0};
  hit.filter = {"id", core::FilterOp::Is, "1"};
  engine_->searches->events.send(engine::SearchEvent{21, 6, 3, hit});
  // One piece uses the delimiter x because its text contains a closing parenthesis followed by a
  // quote, after nextval('s'), which would end a plain raw string there.
  const std::string data =
      R"({"searchId":21,"conn":6,"seq":3,"hit":{"table":{"schema":"public","name":"orders"},"columns":[)"
      R"({"name":"id","kind":"int","typeName":"int4","pkOrdinal":1,"nullable":false,"generated":false,"rowid":false,)"
      R"x("blockedWhy":null,"enumLabels":null,"fill":{"kind":"default","text":"nextval('s')"}},)x"
      R"({"name":"note","kind":"text","typeName":"text","pkOrdinal":null,"nullable":true,"generated":false,)"
      R"("rowid":false,"blockedWhy":null,"enumLabels":null,"fill":null}],"columnsCut":false,"rows":[["1",null]],)"
      R"("more":false,"matchedColumns":[0],"filter":{"column":"id","op":"Is","value":"1"}}})";
  EXPECT_EQ(read_frames(2), (std::vector<std::string>{frame("6", "search.hit", data), frame("search/21", "search.hit", data)}));

  // The outcome and the error are not set, and the frame shows them as "completed" and null.
  engine::search_event::Ended ended;
  ended.tables_searched = 4;
  ended.tables_matched = 1;
  ended.words = "1 table";
  engine_->searches->events.send(engine::SearchEvent{21, 6, 4, ended});
  const std::string end =
      R"({"searchId":21,"conn":6,"seq":4,"end":{"outcome":"completed","error":null,"tablesSearched":4,)"
      R"("tablesMatched":1,"tablesFailed":0,"capped":false,"words":"1 table"}})";
  EXPECT_EQ(read_frames(2), (std::vector<std::string>{frame("6", "search.ended", end), frame("search/21", "search.ended", end)}));
}

TEST_F(UiEventFanOutTest, SessionStatesGoOutUnderTheirConnectionKeys) {
  engine::SavedConnection orders = save_connection(postgres("orders"));
  connect();
  // A key naming a database beside the connection is the scope as it is.
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(engine_->sessions->begin_connecting("orders@shop")));
  // The sequence number is not known to the test, so it checks the text before and after it.
  // Reading from client_ also leaves anything connect() set aside out of the comparison.
  const auto connecting = client_->read_text();
  ASSERT_TRUE(connecting);
  EXPECT_TRUE(connecting->starts_with(R"({"scope":"orders@shop","event":"session","data":{"seq":)")) << *connecting;
  EXPECT_TRUE(connecting->ends_with(R"(,"state":"connecting"}})")) << *connecting;

  // Connected: the database and environment of the last open database.
  engine::insert_open_handle(*engine_, 9, orders, std::string("shop"));
  // Publishes two states, connecting and then connected. The handle must be inserted before this,
  // since the database "shop" in the second frame comes from it; 9 is the "conn" expected there.
  mark_open("orders", 9);
  client_->read_text();  // connecting
  const auto connected = client_->read_text();
  ASSERT_TRUE(connected);
  EXPECT_NE(connected->find(R"("state":"connected","conn":9,"version":"","tableCount":0,"database":"shop","env":"dev")"),
            std::string::npos)
      << *connected;
  // A connected state must not mention read-only at all, not even as false.
  EXPECT_EQ(connected->find("readOnly"), std::string::npos) << *connected;

  // Lost, with and without a saved connection to explain it with.
  const core::VeskError lost = core::VeskError::other("The connection to the database was lost");
  // "orders" is saved and still open as 9 from above. "ghost" was never saved, so it is opened
  // here as 11 and its two opening frames are read away before the loss.
  for (const std::string key : {"orders", "ghost"}) {
    SCOPED_TRACE(key);
    if (key == "ghost") {
      mark_open(key, 11);
      client_->read_text();  // connecting
      client_->read_text();  // connected
      ASSERT_TRUE(engine_->sessions->mark_open_lost(key, 11, lost));
    } else {
      ASSERT_TRUE(engine_->sessions->mark_open_lost(key, 9, lost));
    }
    const engine::SavedConnection* saved = key == "orders" ? &orders : nullptr;
    const engine::ConnectionState state{engine::ConnectionState::Lost{lost}};
    const auto text = client_->read_text();
    ASSERT_TRUE(text);
    // Cuts the sequence number out of the received text: it starts 6 characters after the start of
    // "seq": and runs to the next comma, so "seq":12,"state" gives 12. The expected frame can then
    // be built with the same number.
    const std::string seq = text->substr(text->find(R"("seq":)") + 6, text->find(',', text->find(R"("seq":)")) - text->find(R"("seq":)") - 6);
    const std::string expected =
        write_push_frame(PushFrame{key, push::Session{connection_state_dto(std::stoull(seq), state, saved, {})}});
    EXPECT_EQ(*text, expected);
    // Guards the comparison above: if the frame read the same without the saved connection,
    // matching it would not show that the session had looked the connection up.
    if (saved) {
      // The saved connection shows in the explanation.
      EXPECT_NE(expected, write_push_frame(PushFrame{key, push::Session{connection_state_dto(std::stoull(seq), state,
                                                                                               nullptr, {})}}));
    }
  }
}

// Test publishers with room for 4 events: 10 sent before the session polls.
class LaggingFanOutTest : public UiEventFanOutTest {
 protected:
  // The channel and sources_ must be ready before the base SetUp, which copies sources_ into the
  // server. The receiver exists from here on, so events sent before a client connects already
  // count against its room.
  void SetUp() override {
    auto [jobs_tx, jobs_rx] = base::broadcast_channel<engine::JobEvent>(4);
    jobs_tx_.emplace(std::move(jobs_tx));
    jobs_rx_.emplace(std::move(jobs_rx));
    // Replaces the jobs receiver and takes the others from the engine. The exchange gives the
    // receiver away once and leaves nullopt behind, so a test of this fixture may connect a single
    // client.
    sources_ = [this]() -> std::optional<UiEventSources> {
      return UiEventSources{engine_->shell->push.subscribe(), engine_->sessions->subscribe_changes(),
                            *std::exchange(jobs_rx_, std::nullopt), engine_->store->subscribe_changes(),
                            engine_->agents->events.subscribe(), engine_->searches->events.subscribe(),
                            engine_->tables->subscribe()};
    };
    UiEventFanOutTest::SetUp();
  }

  // Optional so that a test can drop the sender, and with it close the channel, while the session
  // is running.
  std::optional<base::BroadcastSender<engine::JobEvent>> jobs_tx_;
  std::optional<base::BroadcastReceiver<engine::JobEvent>> jobs_rx_;
};

TEST_F(LaggingFanOutTest, OneResyncThenTheNextProgressStillFindsItsJob) {
  // The engine lists the run; its "started" is among the events lost.
  engine::JobHandle run = engine_->jobs->start(engine::JobKind{}, {3, 7, std::nullopt});
  // This event and the nine below make ten, sequence 0 to 9. With room for 4, the receiver keeps 6
  // to 9 and loses 0 to 5, the start among them.
  jobs_tx_->send(engine::JobEvent{run.id(), 0, engine::JobStarted{engine::JobKind{}, {3, 7, std::nullopt}}});
  for (std::uint64_t seq = 1; seq <= 9; ++seq) {
    jobs_tx_->send(engine::JobEvent{run.id(), seq, engine::JobPayload{parsed(R"({"type":"warning","message":"w"})")}});
  }
  // Connecting after the sends is what makes the receiver lag. The frames may arrive before the
  // reply to the probe, so they are read with read_frames(), which includes those set aside.
  connect();
  std::vector<std::string> expected{frame("*", "resync", "{}")};
  // Each of the four remaining events gives two frames, nine in all with the resync. The second
  // needs the job's kind and tab, which the lost start event carried, so they must come from the
  // engine's job list.
  for (std::uint64_t seq = 6; seq <= 9; ++seq) {
    const std::string n = std::to_string(seq);
    expected.push_back(frame("jobs", "job.progress", R"({"jobId":1,"seq":)" + n + R"(,"data":{"type":"warning","message":"w"}})"));
    expected.push_back(frame("3/7", "run.warning", R"({"jobId":1,"seq":)" + n + R"(,"message":"w"})"));
  }
  EXPECT_EQ(read_frames(expected.size()), expected);
}

TEST_F(LaggingFanOutTest, AClosedSourceEndsTheSession) {
  connect();
  // Done after connect(), so the session is already running when its source closes. The nullopt
  // below means that the socket ended with no further frame.
  jobs_tx_.reset();
  EXPECT_EQ(client_->read_text(), std::nullopt);
}

}  // namespace
}  // namespace vesk::server

namespace vesk::server {
namespace {

TEST_F(UiEventFanOutTest, TableStateChangesGoOutUnderTheirTables) {
  connect();
  const engine::TableKey items{"main", "items", 4};
  // The flag chooses the reason: false is "saved", true is "refreshed".
  engine_->tables->publish(engine::TableChange{4, items, false});
  engine_->tables->publish(engine::TableChange{4, items, true});
  // Order, hidden columns and frozen count form the "layout"; the widths go beside it and are
  // written as decimals, 80 as 80.0.
  engine::ColumnView view{{{"kind", "id"}, {"name"}, 1}, {80, 120, 200}};
  engine_->tables->publish(engine::TableLayoutChange{4, items, view});
  // A view change without a view has nothing to show.
  engine_->tables->publish(engine::TableViewChange{4, items, nullptr});
  // Also marks the end: had the change without a view sent a frame, that frame would take the
  // fourth place and the comparison would fail.
  engine_->tables->publish(engine::TableChange{5, {"public", "orders", 5}, true});
  EXPECT_EQ(read_frames(4),
            (std::vector<std::string>{
                frame("4/main/items", "rows", R"({"reason":"saved"})"),
                frame("4/main/items", "rows", R"({"reason":"refreshed"})"),
                frame("4/main/items", "view",
                      R"({"layout":{"order":["kind","id"],"hidden":["name"],"frozen":1},"widths":[80.0,120.0,200.0]})"),
                frame("5/public/orders", "rows", R"({"reason":"refreshed"})"),
            }));
}

}  // namespace
}  // namespace vesk::server
