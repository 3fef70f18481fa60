// The server tools through the real core on PostgreSQL and MariaDB: the
// application's own sessions (the unlock's included) are marked and cannot
// be ended, a second client's sleeping statement is cancelled and then its
// session ended, a stale expected user is refused, SQLite is refused.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>

#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/bridge/core_client.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "engine/admin/database_list.h"
#include "engine/admin/end_server_session.h"
#include "engine/admin/server_sessions.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/sessions/unlock_connection.h"
#include "engine/support/live_engine_fixture.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;
using namespace std::chrono_literals;

// Checks session listing and ending against live servers with one saved connection, "c", whose
// handle every helper except open takes. The list is polled until a second client's statement
// shows up, and the session id found there feeds the later requests. end_another_client is shared
// by the PostgreSQL and MariaDB tests and depends on its order: refusals while the statement still
// sleeps, then the cancel, then the end, since a session ended first could not show that a cancel
// leaves it usable. The random marker keeps a listing from matching statements of other runs on
// the same server.
std::string unique_marker() {
  std::random_device random;
  return "vesk_kill_" + std::to_string(::getpid()) + "_" + std::to_string(random() % 1000000u);
}

// Answers from `within` have two layers: the outer one tells whether an answer came at all, the
// inner one is the engine's own result or error. Both have to be tested before the value is read.
class ServerToolsLiveTest : public support::LiveEngineFixture {
 protected:
  // Uses "c" as both id and name, because connect looks the saved connection up by it. A failed
  // connect is recorded as a test failure and gives 0, which the callers then refuse with
  // ASSERT_NE.
  std::uint64_t open(const support::ServerSettings& settings, core::EngineKind kind, bool read_only) {
    SavedConnection c;
    c.id = c.name = "c";
    c.engine = kind;
    c.host = settings.host;
    c.port = settings.port;
    c.username = settings.user;
    c.database = settings.database;
    c.read_only = read_only;
    save(c, settings.password);
    const ConnectionState state = connect("c");
    EXPECT_TRUE(state.if_open());
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // A failed listing is recorded as a failure and comes back as an empty list, so callers can loop
  // over it without a check of their own.
  std::vector<core::ServerSession> processes(std::uint64_t handle) {
    auto listed = within(load_server_processes(engine_, handle));
    EXPECT_TRUE(listed && *listed) << core::debug_string((*listed).error());
    return listed && *listed ? **listed : std::vector<core::ServerSession>{};
  }

  // The session running a statement that holds `marker`, once it runs.
  std::optional<core::ServerSession> running(std::uint64_t handle, const std::string& marker) {
    // The pauses add up to 1000 * 20 ms = 20 s, less than the 30 s the other client's statement
    // sleeps.
    for (int i = 0; i < 1000; ++i) {
      for (const core::ServerSession& row : processes(handle)) {
        // The search is case-sensitive, so "SLEEP" matches the MariaDB statement and the
        // "pg_sleep" test below matches the PostgreSQL one. Sessions without a statement have no
        // query text and are passed over.
        if (row.query && row.query->find(marker) != std::string::npos && row.query->find("SLEEP") != std::string::npos) {
          return row;
        }
        if (row.query && row.query->find(marker) != std::string::npos && row.query->find("pg_sleep") != std::string::npos) {
          return row;
        }
      }
      support::run(base::sleep_for(20ms));
    }
    return std::nullopt;
  }

  // Folds the two layers into one result. A missing answer becomes the error "no answer", so a
  // test that compares the refusal's message cannot mistake it for a real refusal.
  core::Result<KillProcessResult> kill(std::uint64_t handle, std::string id, bool query_only,
                                       std::optional<std::string> user) {
    auto ended = within(end_server_session(engine_, KillProcessParams{handle, std::move(id), query_only, std::move(user)}));
    return ended ? *ended : std::unexpected(core::VeskError::other("no answer"));
  }

  // Cancels the other client's statement, then ends its session; the app's
  // own sessions and a wrong user are refused on the way.
  template <class Connection>
  void end_another_client(std::uint64_t handle, Connection& other, const std::string& sleep_sql,
                          const std::string& marker, const std::string& user) {
    // Spawned rather than run, because the statement has to be still running while this thread
    // lists and cancels it. `other` is not used again until the task has been joined.
    auto sleeping = base::spawn(support::driver_runtime().executor(), other.execute(sleep_sql));
    const auto sleeper = running(handle, marker);
    ASSERT_TRUE(sleeper);
    // The other client logs in with the same user as the app, so the user name alone cannot be
    // what marks a session as own.
    EXPECT_FALSE(sleeper->own);

    // The request reads the list again, and refuses by that reading. A pooled
    // session the app closed after the test's listing can still show while
    // its backend exits, and is then no longer the app's: that attempt is
    // tried again, as long as the session did not stay the app's.
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
      const auto rows = processes(handle);
      const auto own = std::find_if(rows.begin(), rows.end(), [](const core::ServerSession& row) { return row.own; });
      ASSERT_NE(own, rows.end());
      // Asks for a cancel rather than an end, so an attempt that is let through does not ask the
      // server to close the session.
      auto refused_own = kill(handle, own->id, true, std::nullopt);
      if (!refused_own) {
        // A refusal with any other text fails here but still ends the loop: only attempts that
        // were let through are repeated.
        EXPECT_EQ(refused_own.error().message,
                  "That session is the one this app is using, so it cannot be ended from here.");
        refused = true;
        continue;
      }
      // Read again after the kill went through: if the same id is still listed as own, the refusal
      // was missed; if it is gone or no longer own, another attempt is fair.
      const auto now = processes(handle);
      EXPECT_FALSE(std::any_of(now.begin(), now.end(),
                               [&](const core::ServerSession& row) { return row.own && row.id == own->id; }))
          << "the app's own session " << own->id << " was not refused";
    }
    EXPECT_TRUE(refused);
    // The id is right and only the user differs, so this refusal comes from the user check. The
    // statement keeps sleeping, which the cancel below needs.
    auto refused_user = kill(handle, sleeper->id, true, user + "_someone_else");
    ASSERT_FALSE(refused_user);
    EXPECT_EQ(refused_user.error().message,
              "That session is not the one the list showed any more. Refresh and try again.");

    // Blanks and a leading zero are accepted around the id: for session 42 this sends " 042 ", and
    // the result must still name it "42".
    auto cancelled = kill(handle, " 0" + sleeper->id + " ", true, user);
    ASSERT_TRUE(cancelled) << core::debug_string(cancelled.error());
    EXPECT_EQ(*cancelled, (KillProcessResult{sleeper->id, true, true, "Cancelled the query in session " + sleeper->id + "."}));
    (void)support::run(std::move(sleeping).join());
    // Comes after the join, since the connection is busy with the sleep until that statement has
    // returned.
    ASSERT_TRUE(support::run(other.execute("SELECT 1"))) << "cancelling the query keeps the session";

    // Without an expected user the user check is skipped, and with query_only false the whole
    // session goes.
    auto ended = kill(handle, sleeper->id, false, std::nullopt);
    ASSERT_TRUE(ended) << core::debug_string(ended.error());
    EXPECT_EQ(ended->note, "Ended session " + sleeper->id + ".");
    EXPECT_TRUE(ended->done);
    // Any error will do here; what counts is that the client's connection no longer answers.
    EXPECT_FALSE(support::run(other.execute("SELECT 1")));
  }
};

// Opened read only on purpose: the first kill has to meet the lock, and the unlock then creates
// the second handle whose session is examined.
TEST_F(ServerToolsLiveTest, PostgresEndsAnotherClientAndMarksTheUnlockSessionOwn) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t handle = open(pg, core::EngineKind::Postgres, true);
  ASSERT_NE(handle, 0u);

  // The id need not belong to a real session, as the lock is checked before the list is read.
  auto locked = kill(handle, "1", true, std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message, "Unlock editing first: this connection is read only.");

  const auto before = processes(handle);
  EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](const core::ServerSession& row) { return row.own; }));
  auto unlocked = within(unlock_connection(engine_, handle));
  ASSERT_TRUE(unlocked && *unlocked);
  // Gives the handle that edits run through. It must differ from the one the connection was opened
  // with, or the check below would look at the connection's ordinary sessions.
  const auto writable = editing_allowed(engine(), handle);
  ASSERT_TRUE(writable && *writable != handle);

  // The unlock runs on a server session of its own, which is the app's too.
  // Its id is read through the unlock's handle alone: how many sessions the
  // connection's own pool shows varies with load, so counts prove nothing.
  auto asked = core::send_core_request(engine().core.requests, core::requests::ListServerSessions{.connection = *writable});
  // Sent straight to the core, because load_server_processes would answer for the connection as a
  // whole instead of for this one handle.
  auto answered = within(core::await_core_reply(std::move(asked)));
  ASSERT_TRUE(answered);
  auto unlock_rows = core::reply_as<std::vector<core::ServerSession>>(std::move(*answered));
  ASSERT_TRUE(unlock_rows) << core::debug_string(unlock_rows.error());
  const auto unlock_session =
      std::find_if(unlock_rows->begin(), unlock_rows->end(), [](const core::ServerSession& row) { return row.own; });
  ASSERT_NE(unlock_session, unlock_rows->end());
  // Now the same session is looked up in the list the user would see, where it has to carry the
  // own mark as well.
  const auto after = processes(handle);
  const auto listed =
      std::find_if(after.begin(), after.end(), [&](const core::ServerSession& row) { return row.id == unlock_session->id; });
  ASSERT_NE(listed, after.end());
  EXPECT_TRUE(listed->own);
  // Editing is unlocked by now, so the lock can no longer be the reason for this refusal;
  // ownership is.
  auto refused_unlock = kill(handle, unlock_session->id, false, std::nullopt);
  ASSERT_FALSE(refused_unlock);
  EXPECT_EQ(refused_unlock.error().message,
            "That session is the one this app is using, so it cannot be ended from here.");

  // Connected through the driver directly, so the engine has no record of this session and must
  // treat it as someone else's.
  auto other = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(other);
  const std::string marker = unique_marker();
  // The marker sits in an SQL comment: it shows in the listed query text without changing what the
  // statement does.
  end_another_client(handle, *other, "SELECT pg_sleep(30) /* " + marker + " */", marker, pg.user);
}

// Opened with editing allowed, so kills work on the connection's own handle without an unlock.
TEST_F(ServerToolsLiveTest, MariaDbEndsAnotherClientAndReadsRolesAndDatabases) {
  VESK_REQUIRE_MYSQL(my);
  const std::uint64_t handle = open(my, core::EngineKind::MySql, false);
  ASSERT_NE(handle, 0u);
  auto other = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
  ASSERT_TRUE(other);
  const std::string marker = unique_marker();
  end_another_client(handle, *other, "SELECT SLEEP(30) /* " + marker + " */", marker, my.user);

  auto roles = within(load_server_roles(engine_, handle));
  ASSERT_TRUE(roles && *roles);
  EXPECT_FALSE((*roles)->empty());
  auto databases = within(load_database_list(engine_, handle));
  ASSERT_TRUE(databases && *databases);
  // Loading the list also stores it in the sessions registry under the connection's id, and the
  // stored copy must equal the returned one.
  EXPECT_EQ(engine().sessions->cached_databases_of("c"), **databases);
}

// A file connection has one database but no server behind it, so listing and ending are refused
// while the statistics still load.
TEST_F(ServerToolsLiveTest, SqliteRefusesSessionsAndRoles) {
  support::TempDir folder;
  const auto file = folder.path() / "shop.sqlite";
  support::make_sqlite_file(file.string(), "CREATE TABLE orders (id INTEGER PRIMARY KEY);");
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  save(c, std::nullopt);
  const ConnectionState state = connect("c");
  ASSERT_TRUE(state.if_open());
  const std::uint64_t handle = state.if_open()->handle;

  auto listed = within(load_server_processes(engine_, handle));
  auto ended = kill(handle, "1", false, std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_FALSE(*listed);
  ASSERT_FALSE(ended);
  // Taking the addresses of both errors lets one loop compare them; error() may be read because
  // the asserts above proved that both calls failed.
  for (const core::VeskError* error : {&(*listed).error(), &ended.error()}) {
    EXPECT_EQ(error->message, "SQLite files have no sessions or roles.");
  }
  auto stats = within(load_server_stats(engine_, handle));
  EXPECT_TRUE(stats && *stats);
}

}  // namespace
}  // namespace vesk::engine
