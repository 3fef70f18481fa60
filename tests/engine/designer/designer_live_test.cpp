// The designer through the real core on PostgreSQL, MariaDB and an SQLite
// file: object plans reviewed, applied and dropped with their
// confirmations; table plans that create, add, rename and drop; and what an
// apply reports when the database refuses, when a plan is stale, when
// editing is locked, and when two applies of one plan meet.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "base/async/task.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "engine/designer/object_apply.h"
#include "engine/designer/object_drafts.h"
#include "engine/designer/object_plan_registry.h"
#include "engine/designer/object_review.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/designer/table_designer_apply.h"
#include "engine/designer/table_designer_review.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/close_connection.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/unlock_connection.h"
#include "engine/support/live_engine_fixture.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;

// Builds names such as "vesk_dzpg4242_31337": a fixed prefix, the caller's tag, the process id and
// a random number below 100000, so runs that share a server are unlikely to meet. The result holds
// lowercase letters, digits and underscores as long as the tag does. That lets the tests splice it
// into SQL without quotes and still look it up under the same spelling, because PostgreSQL folds
// unquoted names to lower case.
std::string unique_name(std::string_view what) {
  std::random_device random;
  return std::string("vesk_dz") + std::string(what) + std::to_string(::getpid()) + "_" +
         std::to_string(random() % 100000u);
}

// Runs its action when the scope ends, which includes the early return of a failed ASSERT. The
// tests declare it after the connection its lambda captures by reference; locals are destroyed in
// reverse order, so the connection is still alive when the action uses it.
struct Cleanup {
  std::function<void()> action;
  ~Cleanup() {
    if (action) action();
  }
};

// Helpers that return a value check with EXPECT, because gtest's ASSERT macros return from the
// enclosing function and compile only where that function returns void. After a failure they hand
// back 0 or an empty plan, so a test should check the handle before it goes on.
class DesignerLiveTest : public support::LiveEngineFixture {
 protected:
  // Files each connection under the one id "c", whatever the caller set, so that reconnect() can
  // find it again. Returns 0 when the connection did not open.
  std::uint64_t open(SavedConnection connection, std::optional<std::string> password) {
    connection.id = connection.name = "c";
    save(connection, std::move(password));
    const ConnectionState state = connect("c");
    EXPECT_TRUE(state.if_open());
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // Closes and reopens the connection saved as "c". Callers must replace their old handle with the
  // returned one; plans reviewed under the old handle are refused afterwards. A failed reconnect
  // shows as 0, without an expectation of its own.
  std::uint64_t reconnect() {
    (void)within(disconnect_connection(engine_, "c", UnsavedWork{}, true));
    const ConnectionState state = connect("c");
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // The password is not part of the result: it goes to open() separately. Callers adjust the copy
  // before opening it, for example with another database or with read_only set.
  static SavedConnection server(const support::ServerSettings& settings, core::EngineKind kind) {
    SavedConnection c;
    c.engine = kind;
    c.host = settings.host;
    c.port = settings.port;
    c.username = settings.user;
    c.database = settings.database;
    return c;
  }

  SchemaPlanDto review(std::uint64_t handle, const core::TableRef& table, core::SchemaChange change) {
    // Worked out before the call, since the order in which arguments are evaluated is unspecified
    // and the change could already be moved from when its kind is read.
    const PlanKind kind = plan_kind_of(change);
    auto plan = within(check_designer_draft(engine_, handle, table, std::move(change), kind,
                                            "Connect before reviewing this draft."));
    // Two layers are checked: the outer one says whether an answer arrived at all, the inner one
    // whether the review accepted the change.
    EXPECT_TRUE(plan && *plan) << (plan && !*plan ? core::debug_string(plan->error()) : "");
    return plan && *plan ? **plan : SchemaPlanDto{};
  }

  // Folds a missing answer and a refusal into one error. A statement that the database rejects is
  // neither: the call then succeeds and the outcome carries its own error. Tests therefore check
  // the result first and outcome->error second.
  core::Result<SchemaApplyOutcome> apply(std::uint64_t plan_id, bool understood = false,
                                         std::optional<std::string> typed = std::nullopt) {
    auto outcome = within(apply_designer_draft(engine_, ApplySchemaRequest{plan_id, understood, std::move(typed)}));
    if (!outcome) return std::unexpected(core::VeskError::other("no answer"));
    return std::move(*outcome);
  }

  // The column grid exactly as the table stands now.
  std::vector<ColumnDraft> grid_of(std::uint64_t handle, const core::TableRef& table) {
    // Gives an empty grid when the structure cannot be read, so check the size before indexing.
    // The unique mark starts false even for a column that has a unique key; reviewing such a row
    // unedited would ask to drop that key, so this suits tables without one.
    core::requests::TableStructure read{handle, table};
    auto structure = within(core::ask_core(engine().core, core::CoreRequest(std::move(read))));
    std::vector<ColumnDraft> rows;
    if (!structure || !*structure) return rows;
    for (const core::StructureColumn& c : std::get<core::TableStructure>(**structure).columns) {
      // The third value is the column's original name. It ties the row to an existing column even
      // after the name is edited; a row without it counts as a new column.
      rows.push_back(ColumnDraft{c.name, c.declared, c.name, c.default_value, c.nullable, c.pk_ordinal.has_value(),
                                 false, false});
    }
    return rows;
  }

  // Needs a row for every existing column, in table order, because the review refuses a grid with
  // a column missing or moved. Start from grid_of() and edit that.
  SchemaPlanDto review_grid(std::uint64_t handle, const core::TableRef& table, std::vector<ColumnDraft> rows) {
    auto plan = within(review_column_grid(engine_, handle, table, std::move(rows)));
    EXPECT_TRUE(plan && *plan) << (plan && !*plan ? core::debug_string(plan->error()) : "");
    return plan && *plan ? **plan : SchemaPlanDto{};
  }

  // The designer's round on one engine: create, add a column, rename it,
  // drop the table with its typed name.
  void create_add_rename_drop(std::uint64_t handle, const std::string& schema) {
    // Works on a table of its own, so the caller's tables are untouched. A failed ASSERT here
    // leaves this helper but not the test that called it.
    const std::string name = unique_name("t");
    NewTableDraft draft{schema, name, {ColumnInput{"id", "integer", "", false, true}, ColumnInput{"label", "varchar(20)", "", true, false}}};
    auto created = within(validate_table_draft(engine_, handle, draft));
    ASSERT_TRUE(created && *created) << core::debug_string((*created).error());
    const core::TableRef table{schema, name};
    auto done = apply((*created)->plan_id);
    ASSERT_TRUE(done) << core::debug_string(done.error());
    // The streamed message is evaluated only when the expectation fails, so the empty error is not
    // dereferenced on the good path.
    EXPECT_FALSE(done->error) << core::debug_string(*done->error);
    EXPECT_EQ(done->message, "Table created. It opens in a new tab.");
    EXPECT_EQ(done->created, table);
    ASSERT_TRUE(done->catalog_version);
    // The version reported by the apply must be the engine's current one for this handle, not
    // merely some value.
    EXPECT_EQ(*done->catalog_version, catalog_version(engine(), handle));

    auto rows = grid_of(handle, table);
    ASSERT_EQ(rows.size(), 2u);
    // No original name marks the row as new, and it goes last because the review refuses new
    // columns between existing ones.
    rows.push_back(ColumnDraft{"note", "varchar(40)", std::nullopt, std::nullopt, true, false, false, false});
    auto added = apply(review_grid(handle, table, rows).plan_id);
    ASSERT_TRUE(added && !added->error) << (added ? core::debug_string(*added->error) : "");
    EXPECT_EQ(added->message, "Change applied. Database navigation and structure are refreshing.");

    // The grid is read afresh because the row added above has no original name. Reused as it is,
    // it would leave the now existing column "note" without a row that stands for it.
    rows = grid_of(handle, table);
    ASSERT_EQ(rows.size(), 3u);
    // Only the name changes while the original stays "note"; that difference is what makes this a
    // rename instead of a drop and an addition.
    rows[2].name = "remark";
    auto renamed = apply(review_grid(handle, table, rows).plan_id);
    ASSERT_TRUE(renamed && !renamed->error) << (renamed ? core::debug_string(*renamed->error) : "");
    rows = grid_of(handle, table);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].name, "remark");

    const SchemaPlanDto drop = review(handle, table, core::SchemaChange{core::SchemaChange::DropTable{}});
    EXPECT_TRUE(drop.asks_for_name);
    EXPECT_TRUE(drop.destructive);
    // The understanding is confirmed but the name is one letter too long. The refusal must leave
    // the plan in place, as the next apply uses the same id; that one also shows that blanks
    // around the typed name are ignored.
    auto unconfirmed = apply(drop.plan_id, true, name + "x");
    ASSERT_FALSE(unconfirmed);
    EXPECT_EQ(unconfirmed.error().message, "Type the table name to confirm");
    auto dropped = apply(drop.plan_id, true, " " + name + " ");
    ASSERT_TRUE(dropped && !dropped->error) << (dropped ? core::debug_string(*dropped->error) : "");
    EXPECT_TRUE(dropped->dropped);
    EXPECT_FALSE(find_schema_plan(engine(), drop.plan_id));
  }
};

TEST_F(DesignerLiveTest, PostgresObjectPlansAndTableDesigner) {
  VESK_REQUIRE_POSTGRES(pg);
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  const std::string schema = unique_name("pg");
  // A failed ASSERT inside the lambda returns from the lambda alone: the test is marked as failed
  // but carries on with its next statement.
  const auto exec = [&admin](const std::string& sql) { ASSERT_TRUE(support::run(admin->execute(sql))) << sql; };
  exec("CREATE SCHEMA " + schema);
  Cleanup drop{[&] { (void)support::run(admin->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE")); }};
  exec("CREATE TABLE " + schema + ".orders (id integer PRIMARY KEY, name text)");
  // The row matters further down: while the table holds a row, PostgreSQL refuses to add a NOT
  // NULL column that has no default.
  exec("INSERT INTO " + schema + ".orders VALUES (1, NULL)");
  std::uint64_t handle = open(server(pg, core::EngineKind::Postgres), pg.password);
  ASSERT_NE(handle, 0u);
  // Drafting gives starting text and creates nothing. The name loses its surrounding blanks, and
  // the missing schema becomes "public", not the schema made for this test.
  auto drafted = draft_new_object(engine(), NewObjectDraft{handle, core::ObjectKind::View, std::nullopt, " named ", std::nullopt});
  ASSERT_TRUE(drafted) << core::debug_string(drafted.error());
  EXPECT_EQ(drafted->object.schema, "public");
  EXPECT_EQ(drafted->sql, "CREATE VIEW \"public\".\"named\" AS\nSELECT 1 AS id;");

  // A view reviewed, applied, then dropped with both confirmations.
  const core::ObjectRef view{core::ObjectKind::View, schema, "named", "", std::nullopt};
  auto reviewed = within(review_object_change(
      engine_, handle, core::ObjectChange{view, "CREATE VIEW " + schema + ".named AS SELECT name FROM " + schema + ".orders"}));
  ASSERT_TRUE(reviewed && *reviewed) << core::debug_string((*reviewed).error());
  EXPECT_TRUE((*reviewed)->atomic);
  EXPECT_FALSE((*reviewed)->asks_for_name);
  // Neither confirmation is given, which is enough here because the plan is not a drop.
  auto applied = within(apply_object_plan(engine_, ApplyObjectRequest{handle, (*reviewed)->plan_id, false, std::nullopt}));
  ASSERT_TRUE(applied && *applied) << core::debug_string((*applied).error());
  EXPECT_FALSE((*applied)->error);
  EXPECT_TRUE((*applied)->created);
  EXPECT_EQ((*applied)->completed_steps, (*reviewed)->statements.size());
  EXPECT_EQ((*applied)->message, "Applied " + std::to_string((*reviewed)->statements.size()) + " reviewed steps");
  EXPECT_EQ((*applied)->catalog_version, catalog_version(engine(), handle));
  EXPECT_FALSE(object_plan_exists(engine(), (*reviewed)->plan_id));

  // A change without SQL text asks for the object to be dropped.
  auto drop_plan = within(review_object_change(engine_, handle, core::ObjectChange{view, std::nullopt}));
  ASSERT_TRUE(drop_plan && *drop_plan) << core::debug_string((*drop_plan).error());
  EXPECT_TRUE((*drop_plan)->destructive);
  EXPECT_TRUE((*drop_plan)->asks_for_name);
  const std::uint64_t drop_id = (*drop_plan)->plan_id;
  // The name is right but the understanding is not confirmed, so this meets the first of the two
  // checks. The next attempt passes that one and fails on letter case, and the third succeeds with
  // blanks around the name. All three use one plan id, so a refusal does not use the plan up.
  auto refused = within(apply_object_plan(engine_, ApplyObjectRequest{handle, drop_id, false, "named"}));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ((*refused).error().message, "Confirm that you understand this drop first");
  refused = within(apply_object_plan(engine_, ApplyObjectRequest{handle, drop_id, true, "NAMED"}));
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ((*refused).error().message, "Type the object name to confirm");
  EXPECT_EQ((*refused).error().hint, "Type named to confirm this drop");
  auto dropped = within(apply_object_plan(engine_, ApplyObjectRequest{handle, drop_id, true, " named "}));
  ASSERT_TRUE(dropped && *dropped) << core::debug_string((*dropped).error());
  EXPECT_TRUE((*dropped)->dropped);
  EXPECT_FALSE((*dropped)->error);

  // A plan from before a reconnect is refused and gone.
  auto stale = within(review_object_change(
      engine_, handle, core::ObjectChange{view, "CREATE VIEW " + schema + ".named AS SELECT 2 AS id"}));
  ASSERT_TRUE(stale && *stale);
  handle = reconnect();
  ASSERT_NE(handle, 0u);
  // The plan id is sent with the new, open handle. The refusal therefore comes from the connection
  // the plan was reviewed on, not from a closed handle in the request.
  auto closed = within(apply_object_plan(engine_, ApplyObjectRequest{handle, (*stale)->plan_id, false, std::nullopt}));
  ASSERT_TRUE(closed && !*closed);
  EXPECT_EQ((*closed).error().kind, core::ErrorKind::Lost);
  EXPECT_EQ((*closed).error().message, "The connection this draft was reviewed on is closed");
  EXPECT_FALSE(object_plan_exists(engine(), (*stale)->plan_id));

  create_add_rename_drop(handle, schema);

  // A failing statement rolls the whole change back; the plan stays and
  // applies once the data allows it.
  const core::TableRef orders{schema, "orders"};
  auto rows = grid_of(handle, orders);
  // Not nullable and without a default, so the statement fails on the one row in the table.
  rows.push_back(ColumnDraft{"must", "text", std::nullopt, std::nullopt, false, false, false, false});
  const SchemaPlanDto must = review_grid(handle, orders, rows);
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test.
  EXPECT_EQ(must.sql.rfind("BEGIN;\n\n", 0), 0u);
  auto failed = apply(must.plan_id);
  ASSERT_TRUE(failed) << core::debug_string(failed.error());
  ASSERT_TRUE(failed->error);
  // The rollback leaves the database as it was. That is why the plan can be kept for another try,
  // the outcome is not in doubt, and no new catalog version is reported.
  EXPECT_TRUE(failed->rolled_back);
  EXPECT_TRUE(failed->retained);
  EXPECT_FALSE(failed->unknown);
  EXPECT_FALSE(failed->catalog_version);
  EXPECT_NE(failed->message.find("The complete change was rolled back. Your draft is kept."), std::string::npos);
  exec("DELETE FROM " + schema + ".orders");
  auto retried = apply(must.plan_id);
  ASSERT_TRUE(retried && !retried->error) << (retried ? core::debug_string(*retried->error) : "");
  // The text also holds the BEGIN, yet one step is counted: the added column, without the
  // transaction around it.
  EXPECT_EQ(retried->completed_steps, 1u);
}

// The apply waits on a lock the test holds: a second apply of the plan is
// refused meanwhile, and ending the waiting session leaves the outcome
// unknown and locks editing again.
TEST_F(DesignerLiveTest, PostgresApplyMetTwiceAndASessionEndedMidApply) {
  VESK_REQUIRE_POSTGRES(pg);
  // The holder keeps a transaction open to hold the lock. The watcher needs its own session
  // outside it, because PostgreSQL keeps one snapshot of pg_stat_activity for the length of a
  // transaction and polling there would not see changes.
  auto holder = support::run(core::PgConnection::connect(support::pg_options(pg)));
  auto watcher = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(holder && watcher);
  const std::string schema = unique_name("pgw");
  // Reports failure as false in place of asserting, since the polling below expects its statement
  // to fail until the apply waits.
  const auto exec = [](auto& connection, const std::string& sql) {
    auto done = support::run(connection->execute(sql));
    return done.has_value();
  };
  ASSERT_TRUE(exec(holder, "CREATE SCHEMA " + schema));
  // The rollback comes first: inside the holder's open transaction the DROP would be undone when
  // the session closes, or refused if that transaction had already failed.
  Cleanup drop{[&] {
    (void)exec(holder, "ROLLBACK");
    (void)exec(holder, "DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }};
  ASSERT_TRUE(exec(holder, "CREATE TABLE " + schema + ".orders (id integer)"));
  SavedConnection c = server(pg, core::EngineKind::Postgres);
  c.read_only = true;
  const std::uint64_t handle = open(c, pg.password);
  ASSERT_NE(handle, 0u);
  auto unlocked = within(unlock_connection(engine_, handle));
  ASSERT_TRUE(unlocked && *unlocked) << core::debug_string((*unlocked).error());
  // Once unlocked, editing has a handle of its own, different from the one that was opened. An
  // empty answer means editing is locked, which the end of this test relies on.
  const std::optional<std::uint64_t> writable = editing_allowed(engine(), handle);
  ASSERT_TRUE(writable);
  ASSERT_NE(*writable, handle);

  const std::string view = unique_name("v");
  const core::ObjectRef ref{core::ObjectKind::View, schema, view, "", std::nullopt};
  auto reviewed = within(review_object_change(
      engine_, handle, core::ObjectChange{ref, "CREATE VIEW " + schema + "." + view + " AS SELECT id FROM " + schema + ".orders"}));
  ASSERT_TRUE(reviewed && *reviewed) << core::debug_string((*reviewed).error());
  const std::uint64_t id = (*reviewed)->plan_id;

  ASSERT_TRUE(exec(holder, "BEGIN"));
  // ACCESS EXCLUSIVE conflicts with every other table lock, even the light one that CREATE VIEW
  // takes on a table it reads. It is taken after the review, so the apply is what runs into it.
  ASSERT_TRUE(exec(holder, "LOCK TABLE " + schema + ".orders IN ACCESS EXCLUSIVE MODE"));
  // Spawned so that the test's thread stays free to poll, to send the second apply and to end the
  // session.
  auto first = base::spawn(runtime_.executor(), apply_object_plan(engine_, ApplyObjectRequest{handle, id, false, std::nullopt}));
  // Shared by the polling and the termination, so both pick the same session. The unique view name
  // keeps other sessions on the server out, and the pid test excludes the watcher, whose own query
  // text contains the pattern too.
  const std::string waiting = "FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND pid <> pg_backend_pid() AND query LIKE '%" + view + " AS%'";
  bool seen = false;
  // Stops early, and says why, when the apply ended without waiting or the
  // watcher itself cannot ask.
  std::string why = "the apply never waited on the lock";
  // At most 600 rounds with a 50 ms pause, so roughly 30 seconds before giving up.
  for (int i = 0; i < 600 && !seen; ++i) {
    // The helper reports only success or failure, not rows. The block turns "no such session" into
    // an exception, so true means that the apply is waiting.
    seen = exec(watcher, "DO $$BEGIN IF NOT EXISTS (SELECT 1 " + waiting + ") THEN RAISE EXCEPTION 'not yet'; END IF; END$$");
    if (seen) break;
    if (first.is_finished()) {
      auto early = runtime_.block_on(std::move(first).join());
      // Joining consumes the task, so this path must leave the loop and end at the ASSERT below;
      // the later join would otherwise use a task already moved from. The text tells apart an
      // aborted task, a refusal, a database error and a plain success.
      why = "the apply ended without waiting on the lock: " +
            (!early ? std::string("aborted")
                    : !*early ? core::debug_string((*early).error())
                              : (**early).error ? core::debug_string(*(**early).error) : (**early).message);
      break;
    }
    // A false answer above can mean "not yet" or a broken session. A trivial query separates the
    // two.
    if (!exec(watcher, "SELECT 1")) {
      why = "the watcher's session failed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(seen) << why;

  // Sent while the first apply is known to be waiting, so the conflict does not depend on timing.
  auto second = within(apply_object_plan(engine_, ApplyObjectRequest{handle, id, false, std::nullopt}));
  ASSERT_TRUE(second && !*second);
  EXPECT_EQ((*second).error().kind, core::ErrorKind::Conflict);
  EXPECT_EQ((*second).error().message, "This change is already being applied");

  // The holder is not hit: it owns the lock and does not wait for one.
  ASSERT_TRUE(exec(watcher, "SELECT pg_terminate_backend(pid) " + waiting));
  auto ended = runtime_.block_on(std::move(first).join());
  ASSERT_TRUE(ended && *ended) << (ended ? core::debug_string((*ended).error()) : "aborted");
  const ObjectApplyOutcome& outcome = **ended;
  ASSERT_TRUE(outcome.error);
  // The session's end is a lost connection: nobody can tell how far the
  // change got, so editing locks again and the plan goes; the server's words
  // stay in the detail.
  EXPECT_EQ(outcome.error->kind, core::ErrorKind::Lost) << core::debug_string(*outcome.error);
  EXPECT_NE(outcome.error->detail.value_or("").find("terminating connection due to administrator command"),
            std::string::npos);
  EXPECT_TRUE(outcome.unknown);
  EXPECT_FALSE(outcome.rolled_back);
  EXPECT_FALSE(outcome.retained);
  EXPECT_FALSE(object_plan_exists(engine(), id));
  EXPECT_EQ(editing_allowed(engine(), handle), std::nullopt);
}

TEST_F(DesignerLiveTest, MariaDbDesignerAndAPartialPlan) {
  VESK_REQUIRE_MYSQL(my);
  auto admin = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
  ASSERT_TRUE(admin);
  const std::string database = unique_name("my");
  const auto exec = [&admin](const std::string& sql) { ASSERT_TRUE(support::run(admin->execute(sql))) << sql; };
  exec("CREATE DATABASE " + database);
  Cleanup drop{[&] { (void)support::run(admin->execute("DROP DATABASE IF EXISTS " + database)); }};
  exec("CREATE TABLE " + database + ".orders (id int PRIMARY KEY, name varchar(20))");
  // Two equal names, so that a unique key on this column must fail later.
  exec("INSERT INTO " + database + ".orders VALUES (1, 'same'), (2, 'same')");
  SavedConnection c = server(my, core::EngineKind::MySql);
  c.database = database;
  const std::uint64_t handle = open(c, my.password);
  ASSERT_NE(handle, 0u);

  // With no schema given, the draft takes the connection's database, which was set to this test's
  // own above.
  auto drafted = draft_new_object(engine(), NewObjectDraft{handle, core::ObjectKind::Sequence, std::nullopt, "n", std::nullopt});
  ASSERT_TRUE(drafted);
  EXPECT_EQ(drafted->object.schema, database);

  create_add_rename_drop(handle, database);

  // The column is added, then the unique key fails on the duplicates: one
  // statement stays committed.
  const core::TableRef orders{database, "orders"};
  auto rows = grid_of(handle, orders);
  ASSERT_EQ(rows.size(), 2u);
  // The unique mark sits on an earlier row than the new column, yet additions run before unique
  // keys. Step 1 adds "extra" and step 2 is the key that fails.
  rows[1].unique = true;
  rows.push_back(ColumnDraft{"extra", "int", std::nullopt, std::nullopt, true, false, false, false});
  const SchemaPlanDto plan = review_grid(handle, orders, rows);
  // MariaDB commits each schema statement by itself, so the plan cannot be undone as a whole.
  EXPECT_FALSE(plan.atomic);
  ASSERT_EQ(plan.steps.size(), 2u);
  auto outcome = apply(plan.plan_id);
  ASSERT_TRUE(outcome) << core::debug_string(outcome.error());
  ASSERT_TRUE(outcome->error);
  // Completed steps are a count and the failed step is numbered from 1, so one completed step goes
  // with failed step 2.
  EXPECT_EQ(outcome->completed_steps, 1u);
  EXPECT_TRUE(outcome->partial);
  // The plan is not kept, since a second run would add "extra" again. A catalog version is
  // reported in spite of the error, because the first step did change the schema.
  EXPECT_FALSE(outcome->retained);
  ASSERT_TRUE(outcome->failed_step);
  EXPECT_EQ(outcome->failed_step->number, 2u);
  EXPECT_NE(outcome->failed_step->sql.find("UNIQUE"), std::string::npos);
  EXPECT_NE(outcome->message.find("1 statement(s) completed before the error"), std::string::npos);
  EXPECT_TRUE(outcome->catalog_version);
  EXPECT_FALSE(find_schema_plan(engine(), plan.plan_id));
}

TEST_F(DesignerLiveTest, SqliteDesignerRebuildAndLockedEditing) {
  support::TempDir folder;
  const auto file = folder.path() / "shop.sqlite";
  support::make_sqlite_file(file.string(), "CREATE TABLE orders (id INTEGER PRIMARY KEY, qty TEXT);");
  SavedConnection c;
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  const std::uint64_t handle = open(c, std::nullopt);
  ASSERT_NE(handle, 0u);

  // A blank schema is treated like a missing one and becomes "main", SQLite's name for the opened
  // file. The last value is the table the trigger belongs to.
  auto drafted = draft_new_object(engine(), NewObjectDraft{handle, core::ObjectKind::Trigger, " ", "t", "orders"});
  ASSERT_TRUE(drafted);
  EXPECT_EQ(drafted->sql, "CREATE TRIGGER \"main\".\"t\" AFTER UPDATE ON \"main\".\"orders\" BEGIN SELECT 1; END;");

  create_add_rename_drop(handle, "main");

  const core::TableRef orders{"main", "orders"};
  auto rows = grid_of(handle, orders);
  ASSERT_EQ(rows.size(), 2u);
  // SQLite has no statement that changes a column's type in place, so this edit makes the plan
  // rebuild the table.
  rows[1].type_name = "INTEGER";
  const SchemaPlanDto rebuild = review_grid(handle, orders, rows);
  EXPECT_TRUE(rebuild.rebuild);
  EXPECT_EQ(rebuild.sql.rfind("PRAGMA foreign_keys = OFF;\nBEGIN IMMEDIATE;", 0), 0u);
  auto rebuilt = apply(rebuild.plan_id, true);
  ASSERT_TRUE(rebuilt && !rebuilt->error) << (rebuilt ? core::debug_string(*rebuilt->error) : "");
  EXPECT_EQ(grid_of(handle, orders)[1].type_name, "INTEGER");
}

TEST_F(DesignerLiveTest, LockedEditingRefusesAndKeepsThePlan) {
  support::TempDir folder;
  const auto file = folder.path() / "locked.sqlite";
  support::make_sqlite_file(file.string(), "CREATE TABLE orders (id INTEGER PRIMARY KEY);");
  SavedConnection c;
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  c.read_only = true;
  const std::uint64_t handle = open(c, std::nullopt);
  ASSERT_NE(handle, 0u);

  NewTableDraft draft{"main", "fresh", {ColumnInput{"id", "integer", "", false, true}}};
  auto created = within(validate_table_draft(engine_, handle, draft));
  ASSERT_TRUE(created && *created) << core::debug_string((*created).error());
  // Reviewing works while editing is locked; the plan just carries the mark, and the apply is what
  // refuses.
  EXPECT_TRUE((*created)->locked);
  // The second attempt must get the same refusal as the first, which shows that the plan was not
  // used up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = apply((*created)->plan_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, core::ErrorKind::ReadOnly);
    EXPECT_EQ(refused.error().message, "Unlock editing before creating a table.");
  }
  const SchemaPlanDto add = review(handle, core::TableRef{"main", "orders"},
                                   core::SchemaChange{core::SchemaChange::AddColumn{core::ColumnSpec{"n", "int", std::nullopt, true}}});
  // Same lock, other wording: the message for a change to an existing table differs from the one
  // for creating a table.
  auto refused = apply(add.plan_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unlock editing before applying this draft.");
  EXPECT_TRUE(discard_schema_plan(engine(), add.plan_id));

  auto reviewed = within(review_object_change(
      engine_, handle, core::ObjectChange{core::ObjectRef{core::ObjectKind::View, "main", "v", "", std::nullopt},
                                          "CREATE VIEW v AS SELECT 1 AS id"}));
  ASSERT_TRUE(reviewed && *reviewed) << core::debug_string((*reviewed).error());
  EXPECT_TRUE((*reviewed)->locked);
  auto object = within(apply_object_plan(engine_, ApplyObjectRequest{handle, (*reviewed)->plan_id, false, std::nullopt}));
  ASSERT_TRUE(object && !*object);
  EXPECT_EQ((*object).error().message, "Unlock editing before applying this draft.");
  EXPECT_TRUE(discard_change_plan(engine(), (*reviewed)->plan_id));

  // No connection has handle 999 and the change is left empty. The answer is the lost connection,
  // so that is checked before anything in the change.
  auto gone = within(review_object_change(engine_, 999, core::ObjectChange{}));
  ASSERT_TRUE(gone && !*gone);
  EXPECT_EQ((*gone).error().kind, core::ErrorKind::Lost);
  EXPECT_EQ((*gone).error().message, "Connect before reviewing this draft.");
  // Asking for the engine works while editing is locked, but not without an open connection.
  auto options = within(designer_engine(engine_, handle));
  ASSERT_TRUE(options && *options);
  EXPECT_EQ(**options, core::EngineKind::Sqlite);
  auto closed_options = within(designer_engine(engine_, 999));
  ASSERT_TRUE(closed_options && !*closed_options);
  EXPECT_EQ((*closed_options).error().message, "Connect before using the designer");
}

}  // namespace
}  // namespace vesk::engine
