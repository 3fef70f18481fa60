// The server tools against a scripted core: which sessions are the
// application's own, every refusal of ending a session and the order of the
// checks, the ending's outcomes and its time-out, SQLite refused.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/async/task.h"
#include "engine/admin/database_list.h"
#include "engine/admin/end_server_session.h"
#include "engine/admin/server_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using namespace std::chrono_literals;

// Runs the server tools against a scripted core, with handle 7 as the open connection in most
// tests. SetUp installs a standing answer that looks up rows_ by handle, so set_rows decides what
// the next listing sees, and record_ends answers end requests while noting them in ends_. A kill
// reads the list afresh before it sends anything, so rows are set first and ends() is examined
// afterwards to tell a refusal from a request that went out. The scripted answers and the tests
// share rows_ and ends_ under mutex_.
core::ServerSession session(std::string id, std::optional<std::string> user, bool own = false) {
  core::ServerSession s;
  s.id = std::move(id);
  s.user = std::move(user);
  s.own = own;
  return s;
}

// Blanks around the digits and leading zeros are dropped, while signs, inner blanks, letters and
// hex prefixes make the text no id at all.
TEST(SessionIdTest, OnlyPlainDigitsThatFitIn64BitsAreSessionIds) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> id;
  };
  // 18446744073709551615 is 2^64 - 1, the largest id that fits. One more has to give nothing;
  // wrapping round to 0 would name another session.
  for (const Case& c : std::initializer_list<Case>{{"42", 42},
                                                   {" 0042\t", 42},
                                                   {"0", 0},
                                                   {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                                                   {"18446744073709551616", std::nullopt},
                                                   {"99999999999999999999999", std::nullopt},
                                                   {"", std::nullopt},
                                                   {"   ", std::nullopt},
                                                   {"-1", std::nullopt},
                                                   {"+1", std::nullopt},
                                                   {"4 2", std::nullopt},
                                                   {"42a", std::nullopt},
                                                   {"0x2a", std::nullopt},
                                                   {"\xD9\xA4", std::nullopt}}) {  // an Arabic-Indic four
    EXPECT_EQ(parse_session_id(c.text), c.id) << c.text;
  }
}

// The message, the detail and the server text are searched without regard to case. The hint is not
// searched, although in_hint holds the full phrase.
TEST(SessionIdTest, AnUnknownThreadIsRecognisedInAnyField) {
  core::VeskError in_message = core::VeskError::other("Unknown THREAD id: 42");
  core::VeskError in_detail = core::VeskError::other("failed");
  in_detail.detail = "unknown thread id: 42";
  core::VeskError in_server = core::VeskError::other("failed");
  in_server.server = "Unknown thread id: 42";
  core::VeskError in_hint = core::VeskError::other("failed");
  in_hint.hint = "unknown thread id";
  EXPECT_TRUE(is_unknown_thread_error(in_message));
  EXPECT_TRUE(is_unknown_thread_error(in_detail));
  EXPECT_TRUE(is_unknown_thread_error(in_server));
  EXPECT_FALSE(is_unknown_thread_error(in_hint));
  // The phrase must include "id": "unknown thread" alone is not enough.
  EXPECT_FALSE(is_unknown_thread_error(core::VeskError::other("unknown thread")));
}

class ServerToolsTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    SavedConnection server = postgres("c");
    server.engine = core::EngineKind::MySql;
    // Puts the connection straight into the table of open handles, so no connect request reaches
    // the core and a test can expect its request log to be empty. Inserting under 7 again replaces
    // this record, which several tests use to change engine or lock.
    insert_open_handle(engine(), 7, server, std::nullopt);
    // Lists through the connection's handle; a handle with no rows scripted
    // answers an error.
    core_->respond(K::Cancellable, [this](const core::CoreRequest& request) -> test::FakeCore::Reply {
      // List requests arrive wrapped in a Cancellable. The outer std::get throws if the request is
      // of another kind, while get_if below turns any other wrapped request into an error reply.
      const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
      const auto* list = std::get_if<core::requests::ListServerSessions>(&wrapped.value);
      if (!list) return std::unexpected(core::VeskError::other("unexpected request"));
      std::lock_guard guard(mutex_);
      auto rows = rows_.find(list->connection);
      // This error is what makes a handle unreadable: a test gets it by erasing the handle's rows.
      if (rows == rows_.end()) return std::unexpected(core::VeskError::other("no list on " + std::to_string(list->connection)));
      return core::CoreReply(rows->second);
    });
    // Session id "7" and handle 7 are unrelated numbers that happen to be equal. Session 7 is the
    // app's own, and 42 is the one that may be ended.
    set_rows(7, {session("7", "owner", true), session("42", "bob")});
  }

  // Replaces the whole list of that handle; other handles keep theirs.
  void set_rows(std::uint64_t handle, std::vector<core::ServerSession> rows) {
    std::lock_guard guard(mutex_);
    rows_[handle] = std::move(rows);
  }

  // Opens a read-only connection on 7 whose edits run through handle 9.
  void unlock_through(std::uint64_t writable) {
    // The record has to be inserted before its lock is changed, because the insert replaces
    // whatever was stored under 7.
    SavedConnection server = postgres("c", true);
    insert_open_handle(engine(), 7, server, std::nullopt);
    auto& table = engine().sessions->handles();
    std::lock_guard guard(table.mutex);
    // Sets the unlocked state by hand, so the unlock sends no request of its own. `at` throws if 7
    // is not in the table.
    table.records.at(7).lock.value = EditingLock::Unlocked{writable};
  }

  // Bound to handle 7 and blocking until the end has finished. Tests that need another handle, or
  // must act while the end is under way, call end_server_session themselves.
  core::Result<KillProcessResult> kill(std::string id, bool query_only = false,
                                       std::optional<std::string> expected_user = std::nullopt) {
    return runtime_.block_on(end_server_session(engine_, KillProcessParams{7, std::move(id), query_only, std::move(expected_user)}));
  }

  // Returns a copy taken under the lock, so each call is a snapshot and later ends do not show in
  // it.
  std::vector<core::requests::EndServerSession> ends() const {
    std::lock_guard guard(mutex_);
    return ends_;
  }

  // Gives the same answer to every end request. Calling it again replaces the answer but keeps
  // what ends_ has gathered so far.
  void record_ends(test::FakeCore::Reply answer) {
    core_->respond(K::EndServerSession, [this, answer](const core::CoreRequest& request) {
      std::lock_guard guard(mutex_);
      const auto& end = std::get<core::requests::EndServerSession>(request.value);
      ends_.push_back(core::requests::EndServerSession{end.connection, end.session_id, end.cancel});
      return answer;
    });
  }

  // The scripted answers lock this too, so a test must let go of it before it waits for a kill or
  // a listing, or both would block for good.
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::vector<core::ServerSession>> rows_;
  std::vector<core::requests::EndServerSession> ends_;
};

TEST_F(ServerToolsTest, EndingASessionNamesItInPlainDecimal) {
  record_ends(core::CoreReply(true));
  struct Case {
    std::string id;
    bool query_only;
    std::string note;
  };
  // " 0042 " and "42" must both reach the core and the note as "42", and query_only must arrive as
  // the request's cancel flag.
  for (const Case& c : {Case{" 0042 ", false, "Ended session 42."}, Case{"42", true, "Cancelled the query in session 42."}}) {
    auto ended = kill(c.id, c.query_only, "bob");
    ASSERT_TRUE(ended) << core::debug_string(ended.error());
    EXPECT_EQ(*ended, (KillProcessResult{"42", c.query_only, true, c.note}));
  }
  ASSERT_EQ(ends().size(), 2u);
  EXPECT_EQ(ends()[0].session_id, "42");
  EXPECT_FALSE(ends()[0].cancel);
  EXPECT_TRUE(ends()[1].cancel);
  // A finished end leaves no job behind.
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());
}

// Session 42 is in the list, so every check passes and the core's answer alone tells that it has
// ended meanwhile. That counts as success with `done` false rather than as an error.
TEST_F(ServerToolsTest, AThreadThatEndedBetweenListAndEndIsReportedAsFinished) {
  core::VeskError unknown(core::ErrorKind::Other, "The server refused the statement");
  // The phrase stands in the server text alone, so the message by itself would not be recognised.
  unknown.server = "Unknown thread id: 42";
  record_ends(std::unexpected(unknown));
  auto ended = kill("42");
  ASSERT_TRUE(ended) << core::debug_string(ended.error());
  EXPECT_EQ(*ended, (KillProcessResult{"42", false, false, "Session 42 had already finished."}));

  // An error that is not about an unknown thread is passed on unchanged.
  record_ends(std::unexpected(core::VeskError(core::ErrorKind::Auth, "Access denied")));
  auto denied = kill("42");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "Access denied");
}

// The ids are well formed and the connection is open and unlocked, so these kills get as far as
// reading the list. They fail there in turn on an own session, a missing one and one with another
// user.
TEST_F(ServerToolsTest, ListChecksRefuseBeforeAnythingIsEnded) {
  record_ends(core::CoreReply(true));
  struct Case {
    std::string id;
    std::optional<std::string> user;
    std::string message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"7", std::nullopt, "That session is the one this app is using, so it cannot be ended from here."},
           {"43", std::nullopt, "That session has already finished."},
           {"42", "alice", "That session is not the one the list showed any more. Refresh and try again."}}) {
    auto refused = kill(c.id, false, c.user);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error().message, c.message);
    EXPECT_EQ(refused.error().kind, core::ErrorKind::Other);
  }
  // A listed session without a user never matches an expected one.
  set_rows(7, {session("7", "owner", true), session("42", std::nullopt)});
  auto no_user = kill("42", false, "bob");
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error().message, "That session is not the one the list showed any more. Refresh and try again.");
  // The lists were requested, but no end request followed any of the refusals.
  EXPECT_TRUE(ends().empty());
}

TEST_F(ServerToolsTest, RefusalsBeforeTheJobSendNothing) {
  // Subscribed before the first kill, so that a job started by any of the refusals would leave an
  // event to be found at the end.
  auto events = engine().jobs->subscribe();
  // No digits, a letter, a sign, and 2^64, which is one past the largest id.
  for (std::string id : {"", "4a", "-42", "18446744073709551616"}) {
    auto refused = kill(id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "That is not a session id") << id;
  }
  SavedConnection file = postgres("lite");
  file.engine = core::EngineKind::Sqlite;
  // Replaces the server under handle 7 by an SQLite file, so the same valid id is now refused
  // because of the engine.
  insert_open_handle(engine(), 7, file, std::nullopt);
  auto sqlite = kill("42");
  ASSERT_FALSE(sqlite);
  EXPECT_EQ(sqlite.error().message, "SQLite files have no sessions or roles.");
  EXPECT_EQ(sqlite.error().kind, core::ErrorKind::Other);

  SavedConnection locked = postgres("prod", true);
  insert_open_handle(engine(), 7, locked, std::nullopt);
  // Cancelling a statement needs editing as much as ending a session does, so both forms meet the
  // lock.
  for (bool query_only : {false, true}) {
    auto refused = kill("42", query_only);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Unlock editing first: this connection is read only.");
    EXPECT_EQ(refused.error().kind, core::ErrorKind::ReadOnly);
  }
  // Handle 8 was not opened by this test, and the kill helper is bound to 7, hence the direct
  // call.
  auto closed = runtime_.block_on(end_server_session(engine_, KillProcessParams{8, "42", false, std::nullopt}));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "That connection is closed");
  EXPECT_EQ(closed.error().kind, core::ErrorKind::Lost);

  // Neither a core request nor a job event may come from any of the refusals above.
  EXPECT_TRUE(core_->kinds().empty());
  EXPECT_FALSE(events.try_recv());
}

TEST_F(ServerToolsTest, SqliteHasNoSessionsOrRolesButHasASummaryAndDatabases) {
  SavedConnection file = postgres("lite");
  file.engine = core::EngineKind::Sqlite;
  insert_open_handle(engine(), 7, file, std::nullopt);
  auto processes = runtime_.block_on(load_server_processes(engine_, 7));
  auto roles = runtime_.block_on(load_server_roles(engine_, 7));
  ASSERT_FALSE(processes);
  ASSERT_FALSE(roles);
  for (const auto* error : {&processes.error(), &roles.error()}) {
    EXPECT_EQ(error->message, "SQLite files have no sessions or roles.");
  }
  EXPECT_TRUE(core_->kinds().empty());

  // Takes the place of the list answer from SetUp. Statistics get an empty summary, and any other
  // wrapped request gets a single database entry.
  core_->respond(K::Cancellable, [](const core::CoreRequest& request) -> test::FakeCore::Reply {
    const auto& wrapped = *std::get<core::requests::Cancellable>(request.value).wrapped;
    if (std::holds_alternative<core::requests::ServerStatistics>(wrapped.value)) return core::CoreReply(core::ServerStats{});
    return core::CoreReply(std::vector<core::DatabaseEntry>{core::DatabaseEntry{"main", true, {}, "/tmp/a.db", true}});
  });
  EXPECT_TRUE(runtime_.block_on(load_server_stats(engine_, 7)));
  auto databases = runtime_.block_on(load_database_list(engine_, 7));
  ASSERT_TRUE(databases);
  // The list is kept under the connection's id, "lite", and not under its handle.
  EXPECT_EQ(engine().sessions->cached_databases_of("lite"), *databases);
}

// Session 8 is listed through both handles: handle 9 calls it own, handle 7 does not. The merged
// list must take the own mark from 9.
TEST_F(ServerToolsTest, TheUnlockSessionsAreOwnAndAnUnreadableUnlockStopsTheEnd) {
  unlock_through(9);
  set_rows(9, {session("42", "bob"), session("8", "owner", true)});
  set_rows(7, {session("7", "owner", true), session("8", "owner"), session("42", "bob")});
  auto processes = runtime_.block_on(load_server_processes(engine_, 7));
  ASSERT_TRUE(processes) << core::debug_string(processes.error());
  // Three rows and not five: the rows read through handle 9 lend their own marks to the list of 7
  // and are not added to it.
  ASSERT_EQ(processes->size(), 3u);
  EXPECT_TRUE((*processes)[0].own);
  // This is session 8, own by the word of handle 9 alone.
  EXPECT_TRUE((*processes)[1].own);
  EXPECT_FALSE((*processes)[2].own);

  record_ends(core::CoreReply(true));
  auto unlock_session = kill("8");
  ASSERT_FALSE(unlock_session);
  EXPECT_EQ(unlock_session.error().message,
            "That session is the one this app is using, so it cannot be ended from here.");
  ASSERT_TRUE(kill("42"));
  ASSERT_EQ(ends().size(), 1u);
  EXPECT_EQ(ends()[0].connection, 9u);  // through the unlock's own handle

  {
    // From here a list through handle 9 fails. The block ends before the next kill, because
    // answering its lists needs this mutex.
    std::lock_guard guard(mutex_);
    rows_.erase(9);
  }
  // Session 42 could have been ended a moment ago, but without the unlock's list nobody can tell
  // whether it is the app's own, so the kill is refused.
  auto unsure = kill("42");
  ASSERT_FALSE(unsure);
  EXPECT_EQ(unsure.error().message, "Could not tell which sessions this app is using, so nothing was ended.");
  // Reading the list alone does not need the unlock's sessions.
  EXPECT_TRUE(runtime_.block_on(load_server_processes(engine_, 7)));
  // Still the one end from before: the unsure kill sent none.
  EXPECT_EQ(ends().size(), 1u);
}

TEST_F(ServerToolsTest, AnEndThatHangsPastTheTimeOutIsReportedAsSuch) {
  {
    // Sets the limit that the clock is moved by below; the expected message repeats it as "5 s".
    std::lock_guard guard(engine().settings->mutex);
    engine().settings->value.editor.query_timeout_secs = 5;
  }
  // Hold leaves the request without an answer, so that nothing but the time-out can finish the
  // end.
  core_->script(K::EndServerSession, test::FakeCore::Hold{});
  // Spawned because the test has to move the clock while the end is waiting; the blocking helper
  // would not return to let it.
  auto ending = base::spawn(runtime_.executor(), end_server_session(engine_, KillProcessParams{7, "42", false, {}}));
  runtime_.block_on(core_->wait_for_requests(5));  // four lists and the end
  // The time-out must already be sleeping on the test's clock. Advancing earlier would let the 5 s
  // pass before the wait had begun, and the join would not return.
  runtime_.block_on(clock_->wait_for_sleeps(1));
  clock_->advance(5s);
  auto ended = runtime_.block_on(std::move(ending).join());
  ASSERT_TRUE(ended);
  ASSERT_FALSE(*ended);
  EXPECT_EQ(ended->error().message, "Ending the session took longer than the query timeout (5 s)");
  // The job is gone although the core did not answer the end.
  EXPECT_TRUE(jobs_snapshot(*engine().jobs).empty());
}

TEST_F(ServerToolsTest, StoppingTheListGivesStopped) {
  // One hold for each of the four list requests that a single load sends. Scripted replies are
  // used ahead of the standing answer from SetUp.
  for (int i = 0; i < 4; ++i) core_->script(K::Cancellable, test::FakeCore::Hold{});
  auto listing = base::spawn(runtime_.executor(), load_server_processes(engine_, 7));
  runtime_.block_on(core_->wait_for_requests(4));
  // A request is noted on its job just after it is sent, so the fourth may
  // reach the core a moment before its job lists it.
  std::vector<JobListing> jobs = jobs_snapshot(*engine().jobs);
  // Polls for up to 10 s of real time and leaves the verdict to the asserts below, so a job that
  // stays short of four requests fails there instead of hanging.
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !(jobs.size() == 1 && jobs[0].request_ids.size() == 4) && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
    jobs = jobs_snapshot(*engine().jobs);
  }
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].kind.text(), "processes");
  EXPECT_EQ(jobs[0].request_ids.size(), 4u);
  // One cancel of the job has to reach all four requests noted on it.
  engine().jobs->cancel(jobs[0].job_id);
  auto listed = runtime_.block_on(std::move(listing).join());
  // The outer value tells that the task itself finished; the inner one carries the error.
  ASSERT_TRUE(listed);
  ASSERT_FALSE(*listed);
  EXPECT_EQ(listed->error().message, "Stopped");
  EXPECT_EQ(listed->error().kind, core::ErrorKind::Cancelled);
  runtime_.block_on(core_->wait_for_requests(8));  // the four lists and a cancel of each
  EXPECT_EQ(core_->cancelled().size(), 4u);
}

TEST_F(ServerToolsTest, ADatabaseListIsKeptOnlyWhileItsHandleIsOpen) {
  const auto list_of = [](std::string name) {
    return core::CoreReply(std::vector<core::DatabaseEntry>{core::DatabaseEntry{std::move(name), true, {}, {}, true}});
  };
  // Scripted replies are used up in order, so the first load gets "first" and the second gets
  // "second".
  core_->script(K::Cancellable, list_of("first"));
  core_->script(K::Cancellable, list_of("second"));
  ASSERT_TRUE(runtime_.block_on(load_database_list(engine_, 7)));
  ASSERT_TRUE(runtime_.block_on(load_database_list(engine_, 7)));
  // The second load replaces the kept list; adding to it would give two entries.
  ASSERT_EQ(engine().sessions->cached_databases_of("c").size(), 1u);
  EXPECT_EQ(engine().sessions->cached_databases_of("c")[0].name, "second");

  core_->script(K::Cancellable, list_of("closed"));
  // Handle 8 is not open, so its list is returned to the caller but there is no connection to keep
  // it for, and "c" must still hold "second".
  auto closed = runtime_.block_on(load_database_list(engine_, 8));
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)[0].name, "closed");
  EXPECT_EQ(engine().sessions->cached_databases_of("c")[0].name, "second");
}

}  // namespace
}  // namespace vesk::engine
