// The core bridge end to end on its own thread, with scripted engines: which
// kinds may be cancelled, the lost-connection mapping, run registration and
// cancel, closing in order, the page guards, crashes, and what happens when
// the asker or the core goes away.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/async/timeout.h"
#include "base/runtime/runtime.h"
#include "core/bridge/core_client.h"
#include "core/bridge/request_kinds.h"
#include "core/bridge/scripted_engine.h"

namespace vesk::core {
namespace {

using namespace std::chrono_literals;
using test::ScriptedEngine;

// Drives a real core with engines that follow a script, so tests decide when an operation starts,
// waits, fails or throws. The fixture maps a host name to a scripted engine, and the core's opener
// looks engines up in that same map. A request goes out through send and its reply is collected by
// wait, or both at once through ask. Tests that need overlap send first, wait for the script's
// started signal, act, and then fire release. The engine's log shows afterwards which operations
// arrived and in which order. This timeout bounds each wait, so a missing reply fails the test and
// does not hang it.
constexpr auto patience = 10s;  // only ever reached when the bridge is broken

class CoreBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The opener captures copies of the shared pointers and not the fixture, so the map and the
    // release handle stay alive for as long as the core holds the opener.
    auto engines = engines_;
    auto opener_release = opener_release_;
    BridgeOptions options;
    options.open_engine = [engines, opener_release](ConnectionSpec spec,
                                                   std::optional<std::string>) -> base::Async<Result<EngineHandle>> {
      // The host name slow holds the open until a test fires opener_release_, which leaves time to
      // act while an open is under way.
      if (spec.host == "slow") co_await opener_release->cancelled();
      auto found = engines->find(spec.host);
      // A host without a registered engine plays an unreachable server, so engine(name) has to run
      // before a connection to that name is opened.
      if (found == engines->end()) co_return fail(VeskError(ErrorKind::Unreachable, "Could not reach the server"));
      co_return EngineHandle(found->second);
    };
    // Short limits keep the tests quick where a run ignores its cancel. Even added together the
    // three come to 900 ms, far below the 10 s patience, so a close that uses up its limits still
    // answers in time.
    options.limits.run_wait_on_connection_close = 200ms;
    options.limits.run_wait_on_session_close = 200ms;
    options.limits.session_end = 500ms;
    auto spawned = spawn_core_bridge(CoreConfig{}, std::move(options));
    ASSERT_TRUE(spawned);
    client_.emplace(std::move(*spawned));
  }

  // The first call for a name creates the engine and later calls return the same one. A test can
  // therefore change scripts or read the log after the core has opened it.
  std::shared_ptr<ScriptedEngine> engine(const std::string& name) {
    auto& slot = (*engines_)[name];
    if (!slot) slot = std::make_shared<ScriptedEngine>();
    return slot;
  }

  // Returns without waiting, so several requests can be in flight at once. Dropping the returned
  // receiver plays an asker that has gone away.
  CoreReplyReceiver send(CoreRequest request) { return send_core_request(client_->requests, std::move(request)); }

  // Takes the receiver by value, since a request gets one reply. A timeout becomes an ordinary
  // error with its own text, so expect_error shows it as a wrong message.
  Result<CoreReply> wait(CoreReplyReceiver receiver) {
    auto reply = runtime_.block_on(base::with_timeout(patience, await_core_reply(std::move(receiver))));
    if (!reply) return fail(VeskError::other("no reply in time"));
    return std::move(*reply);
  }

  Result<CoreReply> ask(CoreRequest request) { return wait(send(std::move(request))); }

  // The started handle is used as a signal that fires once. Waiting for it ensures that the
  // operation is inside the engine before the test cancels, closes or competes with it. To wait
  // for a second start, the test must first put a fresh handle in the script.
  void wait_started(const test::OpScript& script) {
    ASSERT_TRUE(runtime_.block_on(base::with_timeout(patience, script.started.cancelled())));
  }

  // Opens the named scripted engine and gives its handle.
  std::uint64_t open(const std::string& name) {
    engine(name);
    requests::OpenConnection request;
    request.open.spec.host = name;
    auto opened = reply_as<OpenedConnection>(ask(std::move(request)));
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. After
    // a failure the handle is 0 and the test goes on with its failure recorded.
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? opened->connection : 0;
  }

  // Works like open, one level down: the session handle returned belongs to the given connection,
  // and 0 stands for a failed open.
  std::uint64_t open_session(std::uint64_t connection) {
    auto opened = reply_as<OpenedSqlSession>(ask(requests::OpenSqlSession{connection, 1, 1}));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
    return opened ? opened->session : 0;
  }

  static void expect_error(const Result<CoreReply>& reply, ErrorKind kind, const std::string& message) {
    // The error may be read only from a failed reply, so a success has to end the helper here.
    // ASSERT returns from this function only; the calling test continues.
    ASSERT_FALSE(reply) << "expected " << message;
    EXPECT_EQ(reply.error().kind, kind) << reply.error().message;
    EXPECT_EQ(reply.error().message, message);
  }

  base::Runtime runtime_{2};
  // Shared with the opener inside the core, which sees engines added after SetUp because both
  // sides hold the same map.
  std::shared_ptr<std::map<std::string, std::shared_ptr<ScriptedEngine>>> engines_ =
      std::make_shared<std::map<std::string, std::shared_ptr<ScriptedEngine>>>();
  std::shared_ptr<base::CancelHandle> opener_release_ = std::make_shared<base::CancelHandle>();
  // Declared last and so destroyed first: the client goes away while the runtime, the engines and
  // the release handle still exist.
  std::optional<CoreClient> client_;
};

// One request of each kind that acts on an open connection through one
// engine operation, whether it may be cancelled, and whether a network or
// TLS failure reads as a lost connection.
struct EngineRequest {
  // The operation's name serves as the key of its script, as its entry in the engine's log and, in
  // some tests, as the host name.
  const char* op;
  // Builds a fresh request for the given connection handle on each call, since sending consumes
  // the request.
  std::function<CoreRequest(std::uint64_t)> make;
  bool cancellable;
  // Takes the value of cancellable unless a row gives its own, which works because cancellable is
  // declared and initialised first. A row ending in true gets lost true; the apply_object_change
  // row ends in false, true and so reads as lost without being cancellable.
  bool lost = cancellable;
};

std::vector<EngineRequest> engine_requests() {
  // The lambdas capture this by value because they are called after the function has returned.
  const TableRef t{"public", "a"};
  // The first field names the engine operation that is reached, not the request, so names repeat:
  // ListDatabases, ListServerSessions, EndServerSession and ListRoles all arrive as query_rows,
  // and both row-saving requests as save_rows.
  return {
      {"list_tables", [](std::uint64_t c) { return CoreRequest(requests::ListTables{c}); }, true},
      {"grid_columns", [t](std::uint64_t c) { return CoreRequest(requests::TableColumns{c, t}); }, true},
      {"table_structure", [t](std::uint64_t c) { return CoreRequest(requests::TableStructure{c, t}); }, true},
      {"all_columns", [](std::uint64_t c) { return CoreRequest(requests::AllColumns{c}); }, true},
      {"list_objects", [](std::uint64_t c) { return CoreRequest(requests::ListObjects{c}); }, true},
      {"review_object_change",
       [](std::uint64_t c) { return CoreRequest(requests::ReviewObjectDefinition{c, {}, std::nullopt}); }, true},
      {"apply_object_change", [](std::uint64_t c) { return CoreRequest(requests::ApplyObjectDefinition{c, {}}); },
       false, true},
      {"plan_schema_change", [t](std::uint64_t c) { return CoreRequest(requests::PlanTableDraft{c, t, {}}); }, true},
      {"plan_schema_changes", [t](std::uint64_t c) { return CoreRequest(requests::PlanSchemaBatch{c, t, {}}); },
       true},
      {"apply_schema_plan", [](std::uint64_t c) { return CoreRequest(requests::ApplySchemaDraft{c, {}}); }, true},
      {"count_rows", [t](std::uint64_t c) { return CoreRequest(requests::CountRows{c, t, {}, {}}); }, true},
      {"fetch_page", [t](std::uint64_t c) { return CoreRequest(requests::FetchTablePage{c, t, {}, {}, {}}); }, true},
      {"distinct_values", [t](std::uint64_t c) { return CoreRequest(requests::DistinctValues{c, t, "x", 5}); }, true},
      {"save_rows", [t](std::uint64_t c) { return CoreRequest(requests::ApplyRowBatch{c, t, {}, {}, {}}); },
       true},
      {"save_rows", [](std::uint64_t c) { return CoreRequest(requests::SaveRowEdits{c, {}}); }, true},
      {"estimate_row_count", [t](std::uint64_t c) { return CoreRequest(requests::EstimateRowCount{c, t}); }, true},
      {"enum_labels", [t](std::uint64_t c) { return CoreRequest(requests::EnumLabels{c, t}); }, true},
      {"reread_row", [t](std::uint64_t c) { return CoreRequest(requests::ReadCell{c, t, {}, {"1"}, "x"}); }, true},
      {"query_rows", [](std::uint64_t c) { return CoreRequest(requests::ListDatabases{c}); }, true},
      {"query_rows", [](std::uint64_t c) { return CoreRequest(requests::ListServerSessions{c}); }, true},
      {"query_rows", [](std::uint64_t c) { return CoreRequest(requests::EndServerSession{c, "42", true}); }, true},
      {"query_rows", [](std::uint64_t c) { return CoreRequest(requests::ListRoles{c}); }, true},
      {"server_version", [](std::uint64_t c) { return CoreRequest(requests::ServerStatistics{c}); }, true},
      {"open_sql_session", [](std::uint64_t c) { return CoreRequest(requests::OpenSqlSession{c, 0, 0}); }, false},
      {"run_script", [](std::uint64_t c) { return CoreRequest(requests::RunScript{c, 900, 0, 0, {}, {}}); }, false},
      {"close_pool", [](std::uint64_t c) { return CoreRequest(requests::CloseConnection{c}); }, false},
  };
}

// Pins both properties to the numeric value of each kind. The two sets differ in two places: 14
// reports a lost connection but may not be cancelled, and 15 is the reverse.
TEST(CoreRequestKinds, CancellableAndLostKindsAreTheFixedSets) {
  const std::set<int> cancellable{4, 5, 6, 7, 8, 13, 15, 18, 19, 20, 21, 22, 23, 24, 25, 31, 32, 33, 34, 35, 36, 37, 38};
  const std::set<int> lost{4, 5, 6, 7, 8, 13, 14, 18, 19, 20, 21, 22, 23, 24, 25, 31, 32, 33, 34, 35, 36, 37, 38};
  // Walks every kind up to the count, so a kind added later must be absent from both properties or
  // be entered here. One inserted in the middle shifts the numbers behind it.
  for (int kind = 0; kind < core_request_kind_count; ++kind) {
    EXPECT_EQ(is_cancellable_kind(static_cast<CoreRequestKind>(kind)), cancellable.contains(kind)) << kind;
    EXPECT_EQ(reports_lost_connection(static_cast<CoreRequestKind>(kind)), lost.contains(kind)) << kind;
  }
}

TEST_F(CoreBridgeTest, CancellableRunsOnlyTheKindsThatMayBeCancelled) {
  for (const auto& request : engine_requests()) {
    SCOPED_TRACE(request.op);
    const std::uint64_t connection = open(request.op);
    // A fresh run id for each request rules out a refusal because the id is already active.
    auto reply = ask(cancellable(client_->next_run_id(), request.make(connection)));
    const auto log = engine(request.op)->log();
    const bool ran = std::find(log.begin(), log.end(), request.op) != log.end();
    if (request.cancellable) {
      EXPECT_TRUE(reply) << reply.error().message;
      EXPECT_TRUE(ran);
    } else {
      // The refusal has to come before any work: run_script, for example, must not show up in the
      // log at all.
      expect_error(reply, ErrorKind::Other, "That request cannot be cancelled");
      EXPECT_FALSE(ran);
    }
  }
  // A cancel and an already wrapped request act on no engine, so they are outside the table and
  // are checked here.
  expect_error(ask(cancellable(client_->next_run_id(), requests::Cancel{1})), ErrorKind::Other,
               "That request cannot be cancelled");
  expect_error(ask(cancellable(client_->next_run_id(), cancellable(2, requests::ListTables{1}))), ErrorKind::Other,
               "That request cannot be cancelled");
}

TEST_F(CoreBridgeTest, NetworkAndTlsFailuresOfAnOpenConnectionReadAsLost) {
  for (const auto& request : engine_requests()) {
    if (std::string(request.op) == "run_script" || std::string(request.op) == "close_pool") continue;
    // NotFound is the counterexample: the server did answer, so the error must pass through
    // unchanged.
    for (ErrorKind kind : {ErrorKind::Unreachable, ErrorKind::Tls, ErrorKind::NotFound}) {
      SCOPED_TRACE(std::string(request.op) + " " + std::string(debug_name(kind)));
      const std::string name = std::string(request.op) + std::string(debug_name(kind));
      const std::uint64_t connection = open(name);
      // Scripted after the open, because opening already asks the engine for its version and a
      // failing server_version could spoil the open itself.
      engine(name)->script(request.op).error = VeskError(kind, "driver words").with_hint("the hint");
      auto reply = ask(request.make(connection));
      ASSERT_FALSE(reply);
      // For list_tables a Tls error turns into Lost with the text Connection lost. For
      // open_sql_session, whose lost is false, the same error stays Tls with the driver's words.
      // The hint survives in both cases.
      const bool lost = request.lost && kind != ErrorKind::NotFound;
      EXPECT_EQ(reply.error().kind, lost ? ErrorKind::Lost : kind);
      EXPECT_EQ(reply.error().message, lost ? "Connection lost" : "driver words");
      EXPECT_EQ(reply.error().hint, "the hint");
    }
  }
}

TEST_F(CoreBridgeTest, RequestsOnAClosedConnectionNeverReachTheEngine) {
  const std::uint64_t connection = open("db");
  ASSERT_TRUE(ask(requests::CloseConnection{connection}));
  for (const auto& request : engine_requests()) {
    if (std::string(request.op) == "close_pool") continue;
    SCOPED_TRACE(request.op);
    expect_error(ask(request.make(connection)), ErrorKind::Lost, "That connection is closed");
  }
  const auto log = engine("db")->log();
  // The single close_pool comes from the close at the top; none of the refused requests adds
  // another.
  EXPECT_EQ(std::count(log.begin(), log.end(), "close_pool"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "list_tables"), 0);  // an open leaves the listing to its keeper
  // Session 12345 was never opened. The answer speaks of the session, while the requests below
  // name the closed connection and get the connection's message.
  expect_error(ask(requests::RunOnSession{12345, 77, {}, {}, false}), ErrorKind::Lost, "This SQL session is closed");
  expect_error(ask(requests::ImportRows{connection, 78, {}, {}}), ErrorKind::Lost, "That connection is closed");
  expect_error(ask(requests::ExportRows{connection, 79, {}, {}}), ErrorKind::Lost, "That connection is closed");
  expect_error(ask(requests::SearchStart{connection, 80, {}, {}}), ErrorKind::Lost, "That connection is closed");
  expect_error(ask(requests::Explain{connection, 81, "SELECT 1", false, std::nullopt, std::nullopt}), ErrorKind::Lost,
               "That connection is closed");
  // Closing a session that does not exist succeeds, so a caller may close without first checking
  // that the session is still open.
  EXPECT_TRUE(ask(requests::CloseSqlSession{12345}));
}

TEST_F(CoreBridgeTest, ARunIdIsActiveUntilItsReplyAndACancelStopsItAtOnce) {
  const std::uint64_t connection = open("db");
  // A reference to the script stored in the engine, so changes made through it reach the operation
  // the core runs.
  auto& slow = engine("db")->script("count_rows");
  slow.waits = true;
  auto first = send(cancellable(7, requests::CountRows{connection, {}, {}, {}}));
  // Run 7 must be inside the engine before the duplicates are sent, otherwise they could not
  // collide with an active run.
  wait_started(slow);
  expect_error(ask(cancellable(7, requests::ListTables{connection})), ErrorKind::Other, "That run is already active");
  // A script carries its run id itself and is not wrapped, yet it shares one set of ids with the
  // cancellable requests.
  expect_error(ask(requests::RunScript{connection, 7, 0, 0, {}, {}}), ErrorKind::Other, "That run is already active");

  // A slow request that is not a run does not hold the cancel up.
  engine("db")->script("distinct_values").waits = true;
  auto unrelated = send(requests::DistinctValues{connection, {}, "x", 1});
  EXPECT_TRUE(ask(requests::Cancel{7}));
  // The script was never released, so this reply can come only from the cancel.
  expect_error(wait(std::move(first)), ErrorKind::Cancelled, "Stopped");

  // The id is free again once the reply came; a cancel of an ended run is a no-op.
  EXPECT_TRUE(ask(requests::Cancel{7}));
  // No run ever had this id, and the cancel still succeeds, so a cancel that arrives late needs no
  // special handling by the asker.
  EXPECT_TRUE(ask(requests::Cancel{999}));
  EXPECT_TRUE(ask(cancellable(7, requests::ListTables{connection})));
  // The unrelated request was still waiting all this time. It ends normally on its release, which
  // shows that the cancel touched run 7 alone.
  engine("db")->script("distinct_values").release.cancel();
  EXPECT_TRUE(wait(std::move(unrelated)));
}

TEST_F(CoreBridgeTest, CloseConnectionCancelsRunsThenClosesSessionsThenTheEngine) {
  const std::uint64_t connection = open("db");
  auto db = engine("db");
  const std::uint64_t session = open_session(connection);
  // A run that stops when cancelled, and a script run that ignores it.
  auto& listing = db->script("list_tables");
  listing.waits = true;
  listing.started = base::CancelHandle();  // the open listed the tables already
  auto stoppable = send(cancellable(1, requests::ListTables{connection}));
  wait_started(listing);
  auto& stubborn = db->script("run_script");
  stubborn.waits = true;
  auto script = send(requests::RunScript{connection, 2, 0, 0, {}, {}});
  wait_started(stubborn);

  // Succeeds although the script run is still held: the close waits for runs only up to its 200 ms
  // limit and then carries on.
  EXPECT_TRUE(ask(requests::CloseConnection{connection}));
  expect_error(wait(std::move(stoppable)), ErrorKind::Cancelled, "Stopped");
  const auto log = db->log();
  // Gives the position of an entry, or the log's size when it is missing. Without the two size
  // checks below, a missing close_pool would count as coming last and the order check would pass:
  // in a log of 4 entries it would get position 4.
  const auto at = [&log](const std::string& entry) { return std::find(log.begin(), log.end(), entry) - log.begin(); };
  ASSERT_LT(at("session close"), static_cast<std::ptrdiff_t>(log.size()));
  ASSERT_LT(at("close_pool"), static_cast<std::ptrdiff_t>(log.size()));
  EXPECT_LT(at("session close"), at("close_pool"));

  // The script outlived the close's wait; it still gets its one reply.
  stubborn.release.cancel();
  EXPECT_TRUE(wait(std::move(script)));
  // The session was closed along with its connection, so a run on it is refused without a separate
  // CloseSqlSession.
  expect_error(ask(requests::RunOnSession{session, 3, {}, {}, false}), ErrorKind::Lost, "This SQL session is closed");
}

TEST_F(CoreBridgeTest, AnSqlSessionOpenedWhileItsConnectionClosedIsEndedAgain) {
  const std::uint64_t connection = open("db");
  auto db = engine("db");
  auto& opening = db->script("open_sql_session");
  opening.waits = true;
  auto session = send(requests::OpenSqlSession{connection, 0, 0});
  wait_started(opening);
  // The close completes while the session is still being opened, at a moment when there is no
  // finished session for it to end.
  EXPECT_TRUE(ask(requests::CloseConnection{connection}));
  opening.release.cancel();
  expect_error(wait(std::move(session)), ErrorKind::Lost, "That connection is closed");
  const auto log = db->log();
  // The late session is closed exactly once. Without that it would stay open with no handle by
  // which anyone could close it.
  EXPECT_EQ(std::count(log.begin(), log.end(), "session close"), 1);
}

TEST_F(CoreBridgeTest, PageGuardsSkipReadsThatAreNoLongerWanted) {
  const std::uint64_t connection = open("db");
  auto db = engine("db");
  // The guard names key 5, the sequence the read belongs to and the read's own request id; the
  // checks below vary the last two.
  const auto fetch = [connection](std::uint64_t sequence, std::uint64_t request_id) {
    return CoreRequest(requests::FetchTablePage{connection, {}, {}, {}, PageGuard{5, sequence, request_id}});
  };
  const auto page_reads = [&db] {
    const auto log = db->log();
    return std::count(log.begin(), log.end(), "fetch_page");
  };
  expect_error(ask(fetch(1, 10)), ErrorKind::Skipped, "Skipped");  // key not set
  ASSERT_TRUE(ask(requests::SetPageRequests{5, 2, {10, 11, 12}}));
  ASSERT_TRUE(ask(requests::SetPageRequests{5, 1, {20}}));  // older: ignored
  // This read would be let through if the older set had replaced the newer one, so the refusal
  // proves that the set with sequence 1 had no effect.
  expect_error(ask(fetch(1, 20)), ErrorKind::Skipped, "Skipped");
  // The sequence is current but 13 is not among the wanted ids 10, 11 and 12.
  expect_error(ask(fetch(2, 13)), ErrorKind::Skipped, "Skipped");
  EXPECT_TRUE(ask(fetch(2, 10)));
  // Of the four guarded reads so far only the last one reached the engine; the skipped ones cost
  // it nothing.
  EXPECT_EQ(page_reads(), 1);

  // Two reads of a key at a time; a third waits, and forgetting the key ends its wait.
  auto& held = db->script("fetch_page");
  held.waits = true;
  held.started = base::CancelHandle();  // the read above fired the first one
  auto first = send(fetch(2, 10));
  wait_started(held);
  // A new handle again, so that the next wait is for the second read and not satisfied by the
  // first.
  held.started = base::CancelHandle();
  auto second = send(fetch(2, 11));
  wait_started(held);
  auto third = send(fetch(2, 12));
  // Both running reads are still held here, so no place has come free. The third can end only
  // because its key was forgotten.
  ASSERT_TRUE(ask(requests::ForgetPageKey{5}));
  expect_error(wait(std::move(third)), ErrorKind::Skipped, "Skipped");
  // Forgetting the key does not stop reads that have already started: both finish with a page once
  // they are released.
  held.release.cancel();
  for (auto* pending : {&first, &second}) {
    auto read = wait(std::move(*pending));
    EXPECT_TRUE(read) << read.error().message;
  }
  // One read from before plus the two held ones; the third never reached the engine.
  EXPECT_EQ(page_reads(), 3);
  EXPECT_TRUE(ask(requests::FetchTablePage{connection, {}, {}, {}, std::nullopt}));  // no guard, no check
}

TEST_F(CoreBridgeTest, ACrashingWorkerAnswersItsCrashErrorAndTheCoreGoesOn) {
  const std::uint64_t connection = open("db");
  auto db = engine("db");
  db->script("count_rows").throws = true;
  expect_error(ask(requests::CountRows{connection, {}, {}, {}}), ErrorKind::Other, "The database worker failed");
  // The same crash inside a cancellable run must give the same answer, and must also give up run
  // id 4, which is checked at the end.
  expect_error(ask(cancellable(4, requests::CountRows{connection, {}, {}, {}})), ErrorKind::Other,
               "The database worker failed");
  db->script("run_script").throws = true;
  expect_error(ask(requests::RunScript{connection, 5, 0, 0, {}, {}}), ErrorKind::Other, "The database worker failed");

  // A transfer crashes like every other worker and loses its connection as
  // the engine operations do.
  db->script("check_atomic_edits").throws = true;
  expect_error(ask(requests::ImportRows{connection, 8, {}, {}}), ErrorKind::Other, "The database worker failed");
  // Replaces the whole script, so the earlier throw is gone and the operation fails with a plain
  // Tls error. Run id 8 is used again just below, which also shows that the crashed import
  // released it.
  db->script("check_atomic_edits") = test::OpScript{VeskError(ErrorKind::Tls, "handshake broke").with_hint("h")};
  auto lost = ask(requests::ImportRows{connection, 8, {}, {}});
  expect_error(lost, ErrorKind::Lost, "Connection lost");
  EXPECT_EQ(lost.error().hint, "h");

  const std::uint64_t session = open_session(connection);
  // The throw comes from the statement on the session's own connection, so it hits the session
  // worker and not the one for the engine, and the error text differs accordingly.
  db->session_connection.statements["SELECT 1"].on_start = [] { throw std::logic_error("broken"); };
  // The receiver gets a name so that the channel keeps a reader until the test ends.
  auto [events, events_receiver] = base::unbounded_channel<RunEvent>();
  expect_error(ask(requests::RunOnSession{session, 6, events, {ScriptStatement{"SELECT 1", 1, 1}}, false}),
               ErrorKind::Other, "The SQL session worker failed");

  // The crashed runs were unregistered: their ids are free, the connection works.
  db->script("count_rows").throws = false;
  // Ids 4, 5 and 6 belonged to a crashed cancellable request, a crashed script and a crashed
  // session run, so each of the three paths is covered.
  EXPECT_TRUE(ask(cancellable(4, requests::CountRows{connection, {}, {}, {}})));
  EXPECT_TRUE(ask(cancellable(5, requests::ListTables{connection})));
  EXPECT_TRUE(ask(cancellable(6, requests::ListTables{connection})));
}

TEST_F(CoreBridgeTest, AnExplainIsAPlanRunOnItsConnectionOrOnANamedSessionOfIt) {
  const std::uint64_t connection = open("db");
  const std::uint64_t other = open("other");
  auto db = engine("db");
  const std::uint64_t session = open_session(connection);
  // The fake finds its statements by exact text. The request says SELECT 1; and the semicolon must
  // be dropped before the EXPLAIN prefix is put in front.
  const std::string explained = "EXPLAIN (FORMAT JSON) SELECT 1";
  const auto explain = [](std::uint64_t c, std::uint64_t run_id, std::optional<std::uint64_t> s) {
    return requests::Explain{c, run_id, "SELECT 1;", false, std::nullopt, s};
  };
  // One row with one JSON cell, the form PostgreSQL returns a plan in. Its single root has no
  // children, so exactly one node titled Result is expected.
  db->session_connection.statements[explained].outcome =
      StatementOutcome{RowsOutcome{{ResultColumn{"QUERY PLAN", "json"}}, {{R"([{"Plan": {"Node Type": "Result"}}])"}}},
                       {}};
  auto plan = reply_as<ExplainPlan>(ask(explain(connection, 1, session)));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->statement, explained);
  ASSERT_EQ(plan->nodes.size(), 1u);
  EXPECT_EQ(plan->nodes[0].title, "Result");

  // A session is explained on only together with its own connection.
  expect_error(ask(explain(other, 2, session)), ErrorKind::Lost, "That connection is closed");
  // Here the connection is right but the session is unknown, and the message changes from the
  // connection to the session.
  expect_error(ask(explain(connection, 2, 424242)), ErrorKind::Lost, "This SQL session is closed");
  const auto& log = db->session_connection.log;
  // Only the first explain was executed; the two refused ones never got as far as the session.
  EXPECT_EQ(std::count(log.begin(), log.end(), "execute: " + explained), 1);

  // A cancel of the run stops the statement on the session.
  base::CancelHandle started;
  auto& waiting = db->session_connection.statements[explained];
  waiting.kind = test::FakeStatement::Kind::WaitForCancel;
  // The lambda holds a copy of the handle, and firing the copy wakes the test that waits on the
  // original. It is mutable because cancel is called on that captured copy.
  waiting.on_start = [started]() mutable { started.cancel(); };
  auto running = send(explain(connection, 3, session));
  // The statement has to be running first, so that the cancel is seen to interrupt it on the
  // session and not merely a run that has yet to begin.
  ASSERT_TRUE(runtime_.block_on(base::with_timeout(patience, started.cancelled())));
  // Run ids are not kept per session: 3 is taken even for an explain that goes to the connection
  // itself.
  expect_error(ask(explain(connection, 3, std::nullopt)), ErrorKind::Other, "That run is already active");
  EXPECT_TRUE(ask(requests::Cancel{3}));
  expect_error(wait(std::move(running)), ErrorKind::Cancelled, "Stopped");

  // A crash, on a session or on the connection, is the plan worker's and
  // frees the run id.
  db->session_connection.statements[explained] = test::FakeStatement{};
  db->session_connection.statements[explained].on_start = [] { throw std::logic_error("broken"); };
  expect_error(ask(explain(connection, 4, session)), ErrorKind::Other, "The plan worker failed");
  // Without a session the plan goes through the engine's run_script, so that is the operation to
  // break here.
  db->script("run_script").throws = true;
  expect_error(ask(explain(connection, 5, std::nullopt)), ErrorKind::Other, "The plan worker failed");
  // Id 3 ended by a cancel, 4 by a crash on the session and 5 by a crash on the connection; all
  // three must be usable again.
  for (std::uint64_t run_id : {3, 4, 5}) EXPECT_TRUE(ask(cancellable(run_id, requests::ListTables{connection})));
}

TEST_F(CoreBridgeTest, OpeningReportsTheFactsAndLeavesNothingOpenOnFailure) {
  auto db = engine("db");
  requests::OpenConnection request;
  request.open.spec.host = "db";
  auto opened = reply_as<OpenedConnection>(ask(std::move(request)));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->facts.server_version, "Fake 1.0");
  // An open leaves the listing to its keeper; a test counts the tables.
  EXPECT_EQ(opened->facts.table_count, 0u);
  EXPECT_FALSE(opened->facts.tunnel);

  requests::TestConnection test;
  test.open.spec.host = "db";
  auto tested = reply_as<OpenFacts>(ask(std::move(test)));
  ASSERT_TRUE(tested);
  // The scripted engine lists three tables. The open above reported 0 for the same engine, since
  // only a test counts them.
  EXPECT_EQ(tested->table_count, 3u);
  auto log = db->log();
  // Both requests use the same scripted engine, so one shared log shows that the test closed what
  // it opened while the open connection was left alone.
  EXPECT_EQ(std::count(log.begin(), log.end(), "close_pool"), 1);  // the test's engine, not the open one

  // A test's table list that fails closes the engine again and answers its
  // error.
  auto broken = engine("broken");
  broken->script("list_tables").error = VeskError(ErrorKind::Auth, "no access to the catalog");
  requests::TestConnection failing;
  failing.open.spec.host = "broken";
  expect_error(ask(std::move(failing)), ErrorKind::Auth, "no access to the catalog");
  log = broken->log();
  // Compares the complete log: the version is asked first, then the tables, and the close follows
  // even though the listing failed.
  EXPECT_EQ(log, (std::vector<std::string>{"server_version", "list_tables", "close_pool"}));
  // No engine is registered under this name, so the opener itself fails and there is nothing to
  // close.
  requests::TestConnection unreachable;
  unreachable.open.spec.host = "nowhere";
  expect_error(ask(std::move(unreachable)), ErrorKind::Unreachable, "Could not reach the server");
}

TEST_F(CoreBridgeTest, AnOpenWhoseAskerHasGoneIsClosedAndItsHandleNotReused) {
  const std::uint64_t first = open("db");
  auto slow = engine("slow");
  // The script's started signal will show that the engine is being closed, although nobody sends a
  // CloseConnection for it.
  auto& closing = slow->script("close_pool");
  {
    requests::OpenConnection request;
    request.open.spec.host = "slow";
    // The receiver is destroyed at the end of this block while the opener still holds the open
    // back, so the asker is gone before there is a result.
    auto dropped = send(std::move(request));
  }
  // Must come after the block above, or the open could be answered while its asker was still
  // there.
  opener_release_->cancel();
  wait_started(closing);
  const std::uint64_t next = open("db2");
  // The abandoned open used up the handle in between. If db got 1, slow took 2 and db2 gets 3, so
  // a stale handle can never point at a newer connection.
  EXPECT_EQ(next, first + 2);
}

TEST_F(CoreBridgeTest, RequestsAfterTheCoreEndedAreAnsweredWorkerStopped) {
  const std::uint64_t connection = open("db");
  engine("db")->script("count_rows").waits = true;
  auto running = send(requests::CountRows{connection, {}, {}, {}});
  // The request has to be inside the engine when the core ends, which makes this the case of work
  // cut off midway. Its script is never released.
  wait_started(engine("db")->script("count_rows"));
  // Destroying the client ends the core. The pending receiver must still get an answer and not be
  // left waiting until patience runs out.
  client_.reset();
  expect_error(wait(std::move(running)), ErrorKind::Other, "The database worker stopped");

  // A channel without a reader stands in for a core that is already gone. The send cannot be
  // delivered, yet the asker gets the same error through the usual receiver.
  auto [sender, receiver] = base::unbounded_channel<CoreMessage>();
  { auto gone = std::move(receiver); }
  expect_error(wait(send_core_request(sender, requests::ListTables{1})), ErrorKind::Other,
               "The database worker stopped");
}

}  // namespace
}  // namespace vesk::core
