/*
 * Drives closing, reconnecting and restarting a saved connection against a scripted core. An
 * unforced close is refused with a report while work is open; one that goes ahead releases every
 * handle of the connection and drops only certain drafts. Restart meets the same refusal and then
 * connects anew, while reconnect may answer with a closed state or replace a running attempt.
 * Results are read from the returned variants, the session registry, the handle table and the list
 * of handles the core was asked to close.
 */
#include "engine/sessions/close_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/task.h"
#include "engine/connections/connection_keys.h"
#include "engine/sessions/connect_connection.h"
#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/support/table_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using Reply = test::FakeCore::Reply;

const TableKey orders{"public", "orders"};
const TableKey items{"public", "items"};

Reply opened(std::uint64_t handle) {
  core::OpenedConnection connection;
  connection.connection = handle;
  return core::CoreReply(std::move(connection));
}

class CloseConnectionTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c"));
    // respond installs a standing answer, while script queues single steps. With both listings
    // answered here, a test that connects several times needs to script its opens only.
    core_->respond(K::ListTables, [](const core::CoreRequest&) -> Reply {
      return core::CoreReply(std::vector<core::TableEntry>{});
    });
    core_->respond(K::ListDatabases, [](const core::CoreRequest&) -> Reply {
      return core::CoreReply(std::vector<core::DatabaseEntry>{{"app", true}});
    });
  }

  // The connection open on `handle`, as a connect leaves it.
  void open_on(std::uint64_t handle) {
    mark_open("c", handle);
    // The session state and the handle table are separate: one connection can own further handles,
    // added with this call alone, as the test with handle 8 does.
    insert_open_handle(engine(), handle, postgres("c"), std::string("app"));
  }

  DisconnectOutcome disconnect(UnsavedWork counts, bool force) {
    return runtime_.block_on(disconnect_connection(engine_, "c", counts, force));
  }
};

TEST_F(CloseConnectionTest, AnUnforcedCloseWithOpenWorkIsRefusedWithItsReportAndChangesNothing) {
  open_on(7);
  engine().tables->open_view(7, orders);
  test::stage_table(engine(), 7, orders, {2, 1, 0});
  engine().tables->open_view(7, items);
  engine().tables->set_saving(7, items, true);

  const DisconnectOutcome outcome = disconnect(UnsavedWork{1, 1, 0, 0}, false);
  ASSERT_TRUE(outcome.refused);
  EXPECT_EQ(*outcome.refused, (CloseReport{3, 1, 2, 1, 2, 3, 1}));
  // The refusal comes before any effect: the session is still open and the core has not received a
  // single request.
  EXPECT_TRUE(engine().sessions->connection_state("c").if_open());
  EXPECT_TRUE(core_->kinds().empty());

  // A kept draft of a table never opened in this run counts as well.
  test::stage_table(engine(), 7, orders, {});
  engine().tables->set_saving(7, items, false);
  test::keep_table_draft(engine(), 7, {"public", "notes"}, {0, 1, 0});
  const DisconnectOutcome kept = disconnect(UnsavedWork{}, false);
  ASSERT_TRUE(kept.refused);
  // Orders was staged again as empty and items stopped saving, so this one edit can come only from
  // the {0, 1, 0} draft kept for notes.
  EXPECT_EQ(kept.refused->unsaved_edits, 1u);
}

TEST_F(CloseConnectionTest, ACloseReleasesEveryHandleAndDropsOnlyTheDraftsItMay) {
  // One way of closing and which drafts survive it: that of the table opened on handle 7, and that
  // of the table never opened, kept through handle 8. Unforced, the first is dropped and the
  // second kept; forced, both go.
  struct Case {
    const char* what;
    bool force;
    bool opened_draft_kept;
    bool unopened_draft_kept;
  };
  for (const Case& c : {Case{"unforced", false, false, true}, Case{"forced", true, false, false}}) {
    open_on(7);
    insert_open_handle(engine(), 8, postgres("c"), std::string("other"));
    // Empty drafts leave an unforced close free to go on.
    engine().tables->open_view(7, orders);
    test::keep_table_draft(engine(), 7, orders);
    test::keep_table_draft(engine(), 8, items);
    // Kept drafts are keyed by connection and database, so they outlive the
    // handles the close releases.
    const auto opened_key = kept_draft_key(engine(), 7, orders.schema, orders.name);
    const auto unopened_key = kept_draft_key(engine(), 8, items.schema, items.name);
    ASSERT_TRUE(opened_key && unopened_key);
    const auto is_kept = [&](const std::string& key) {
      KeptDrafts& kept = engine().tables->kept_drafts();
      std::lock_guard guard(kept.mutex);
      return kept.map.contains(key);
    };
    const DisconnectOutcome outcome = disconnect(UnsavedWork{}, c.force);
    EXPECT_TRUE(outcome.closed()) << c.what;
    EXPECT_TRUE(engine().sessions->connection_state("c").is_closed()) << c.what;
    EXPECT_TRUE(handles_of_connection(engine(), "c").empty()) << c.what;
    EXPECT_EQ(is_kept(*opened_key), c.opened_draft_kept) << c.what;
    EXPECT_EQ(is_kept(*unopened_key), c.unopened_draft_kept) << c.what;
    {
      // The unforced round leaves the items draft behind, so the map is emptied to give the forced
      // round a fresh start. The inner scope ends the lock before the next round calls into the
      // engine again.
      KeptDrafts& kept = engine().tables->kept_drafts();
      std::lock_guard guard(kept.mutex);
      kept.map.clear();
    }
  }
  // Each of the two rounds closes handle 7 and then handle 8, including the second handle that the
  // session state does not name.
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{7, 8, 7, 8}));
}

TEST_F(CloseConnectionTest, TheOwnersCloseForgetsTheRunTimeDatabaseAndTheLastSessionEntry) {
  set_last_session_recording(engine(), true);
  open_on(7);
  engine().sessions->set_current_database("c", "app");
  remember_in_last_session(engine(), "c", {});
  // Both halves of the test prepare the same state, so the different results show what
  // disconnect_and_remember clears beyond a plain disconnect_connection.
  ASSERT_TRUE(runtime_.block_on(disconnect_and_remember(engine_, "c", UnsavedWork{}, false)).closed());
  EXPECT_FALSE(engine().sessions->current_database("c"));
  EXPECT_FALSE(read_last_session(*store_).databases.contains("c"));

  // The plain close keeps both.
  open_on(9);
  engine().sessions->set_current_database("c", "app");
  remember_in_last_session(engine(), "c", {});
  ASSERT_TRUE(disconnect(UnsavedWork{}, false).closed());
  EXPECT_EQ(engine().sessions->current_database("c"), "app");
  EXPECT_TRUE(read_last_session(*store_).databases.contains("c"));
}

TEST_F(CloseConnectionTest, ReconnectOpensAClosedConnectionOnlyWhenItsConnectWasAbandoned) {
  engine().sessions->begin_connecting("c");
  engine().sessions->mark_connection_closed("c", false);
  // A connect ended by mark_connection_closed is not taken up again: reconnect hands back the
  // closed state and the core hears nothing.
  auto plain = runtime_.block_on(reconnect_connection(engine_, "c", UnsavedWork{}, false));
  ASSERT_TRUE(std::holds_alternative<ConnectionState>(plain.value));
  EXPECT_TRUE(std::get<ConnectionState>(plain.value).is_closed());
  EXPECT_TRUE(core_->kinds().empty());

  engine().sessions->begin_connecting("c");
  // Abandoning the attempt, unlike closing it, leaves a mark that reconnect acts on, so the same
  // call now opens handle 4.
  engine().sessions->abandon_pending_connect("c");
  core_->script(K::OpenConnection, opened(4));
  auto reopened = runtime_.block_on(reconnect_connection(engine_, "c", UnsavedWork{}, false));
  ASSERT_TRUE(std::holds_alternative<ConnectionState>(reopened.value));
  EXPECT_EQ(std::get<ConnectionState>(reopened.value).if_open()->handle, 4u);
}

TEST_F(CloseConnectionTest, ReconnectWhileConnectingDiscardsTheRunningAttempt) {
  // Scripted steps are used up in order: the first open is held without an answer, and the open
  // made by the reconnect gets handle 6.
  core_->script(K::OpenConnection, test::FakeCore::Hold{});
  core_->script(K::OpenConnection, opened(6));
  auto first = base::spawn(runtime_.executor(), connect_connection(engine_, "c", std::nullopt));
  // The first attempt must have reached the core before the reconnect starts; otherwise the
  // reconnect could take the held step and wait for an answer that comes only later in the test.
  runtime_.block_on(core_->wait_for_requests(1));

  auto reconnected = runtime_.block_on(reconnect_connection(engine_, "c", UnsavedWork{}, false));
  ASSERT_TRUE(std::holds_alternative<ConnectionState>(reconnected.value));
  EXPECT_EQ(std::get<ConnectionState>(reconnected.value).if_open()->handle, 6u);

  // The overtaken attempt gets its handle only now. It must not replace the newer session, so it
  // reports the state with handle 6, and its own handle 5 is closed.
  ASSERT_TRUE(core_->answer_held(opened(5)));
  auto late = runtime_.block_on(std::move(first).join());
  ASSERT_TRUE(late && *late);
  EXPECT_EQ((*late)->if_open()->handle, 6u);
  EXPECT_EQ(handles_of_connection(engine(), "c"), (std::vector<std::uint64_t>{6}));
  // Two opens, two table listings, two database listings and the close of handle 5 make seven. The
  // close may arrive after the attempt has answered, so the list is read only after this wait.
  runtime_.block_on(core_->wait_for_requests(7));
  const auto closed = core_->closed();
  EXPECT_NE(std::find(closed.begin(), closed.end(), 5), closed.end());
}

TEST_F(CloseConnectionTest, RestartAnswersTheStateWithItsSequenceAndSavedRecordOrWhyNot) {
  auto missing = runtime_.block_on(restart_connection(engine_, "gone", false));
  ASSERT_TRUE(std::holds_alternative<core::VeskError>(missing.value));
  EXPECT_EQ(std::get<core::VeskError>(missing.value).kind, core::ErrorKind::NotFound);

  open_on(7);
  // An uncommitted transaction alone is enough to refuse an unforced restart; the forced one
  // further down goes ahead although the mark is still set.
  mark_tab_transaction(1, "c", true);
  auto refused = runtime_.block_on(restart_connection(engine_, "c", false));
  ASSERT_TRUE(std::holds_alternative<CloseReport>(refused.value));
  EXPECT_EQ(std::get<CloseReport>(refused.value).uncommitted_transactions, 1u);
  EXPECT_TRUE(engine().sessions->connection_state("c").if_open());

  core_->script(K::OpenConnection, opened(8));
  auto restarted = runtime_.block_on(restart_connection(engine_, "c", true));
  ASSERT_TRUE(std::holds_alternative<Restarted>(restarted.value));
  const Restarted& done = std::get<Restarted>(restarted.value);
  EXPECT_EQ(done.state.state.if_open()->handle, 8u);
  // The answer carries the event number of the state it reports. Nothing has changed the state
  // since, so the registry must still show the same number.
  EXPECT_EQ(done.state.event, engine().sessions->connection_state_view("c").event);
  ASSERT_TRUE(done.saved);
  EXPECT_EQ(done.saved->id, "c");

  // A connect that fails is answered with the failed state.
  core_->script(K::OpenConnection, Reply(std::unexpected(core::VeskError(core::ErrorKind::Auth, "no"))));
  // The next restart is unforced, so a mark left standing would bring a CloseReport instead of the
  // failed state wanted here.
  mark_tab_transaction(1, "c", false);
  auto failed = runtime_.block_on(restart_connection(engine_, "c", false));
  ASSERT_TRUE(std::holds_alternative<Restarted>(failed.value));
  EXPECT_TRUE(std::holds_alternative<ConnectionState::Failed>(std::get<Restarted>(failed.value).state.state.value));
}

// The lookup gives no reason for a failure: the unknown id that restart_connection answers with
// NotFound is just an empty optional here.
TEST_F(CloseConnectionTest, SavedConnectionOptAnswersNoneForEveryFailure) {
  EXPECT_EQ(saved_connection_opt(*store_, "c")->id, "c");
  EXPECT_FALSE(saved_connection_opt(*store_, "gone"));
  EXPECT_FALSE(saved_connection_opt(*store_, "c@not-open"));
}

}  // namespace
}  // namespace vesk::engine
