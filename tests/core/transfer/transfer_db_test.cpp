// Imports and exports against the real servers, for every engine that
// exists: batches, progress, failing and cancelled imports that commit
// nothing, and a file round trip that keeps NULL and the text "NULL" apart.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <fmt/format.h>

#include "base/async/cancel_handle.h"
#include "base/async/mpsc_channel.h"
#include "base/async/race.h"
#include "base/async/sleep.h"
#include "base/async/task.h"
#include "core/driver/pg_connection.h"
#include "core/engine/open_engine_connection.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/engines/search_readings.h"
#include "core/run/fake_engine.h"
#include "core/dialect/table_queries.h"
#include "core/run/listener_gone.h"
#include "core/sql/statement_splitter.h"
#include "core/transfer/import/import_source.h"
#include "core/transfer/search/database_search.h"
#include "core/transfer/transfer_job.h"
#include "support/cut_proxy.h"
#include "support/driver_test_support.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using vesk::test::run;

// One parameter of the suite. SetUp picks its server by kind, the table helpers add table_options,
// and the reading queries cast with text_type. The name ends up in the test's own name.
struct EngineCase {
  const char* name;
  EngineKind kind;
  const char* table_options;  // after the column list of CREATE TABLE
  // Rows are read back as texts only: an integer is cast on the server.
  const char* text_type;
};

// The MariaDB case runs as EngineKind::MySql. It asks for InnoDB by name because the imports here
// rely on transactions, and it casts to char because MySQL's CAST has no text type.
const EngineCase engine_cases[] = {
    {"PostgreSQL", EngineKind::Postgres, "", "text"},
    {"MariaDB", EngineKind::MySql, " ENGINE=InnoDB", "char"},
    {"SQLite", EngineKind::Sqlite, "", "text"},
};

// What one finished job left behind: its result, and the row counts it reported in the order they
// were sent. The counts are running totals, so the last one of a completed import equals its
// number of rows.
struct JobOutcome {
  Result<TransferDone> done;
  std::vector<std::uint64_t> progress;
};

// Gives each test an engine of its parameter's kind and two empty tables of the same shape, table_
// to work on and copy_ as a second target. GoogleTest builds a new fixture object for each test,
// so nothing here carries over from one test to the next.
class TransferOnServers : public ::testing::TestWithParam<EngineCase> {
 protected:
  // An ASSERT that fails here returns from SetUp early. engine_ is then still null, or the tables
  // may not exist, and TearDown has to cope with both.
  void SetUp() override {
    // libpq fills whatever a caller leaves out from the PG variables, and TZ sets the process's
    // time zone. With them out of the way, the ConnectionSpec below decides alone which server is
    // reached and how.
    for (const char* name : {"PGHOST", "PGHOSTADDR", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSWORD", "PGPASSFILE",
                             "PGSSLMODE", "PGOPTIONS", "TZ"}) {
      env_.push_back(std::make_unique<vesk::test::ScopedEnv>(name, std::nullopt));
    }
    // Files looked up under the home directory, such as a .pgpass, must not come from the account
    // that runs the tests.
    env_.push_back(std::make_unique<vesk::test::ScopedEnv>("HOME", home_.path().string()));
    ConnectionSpec spec;
    std::optional<std::string> password;
    // The cases need their own braces: the VESK_REQUIRE macros declare a variable, and C++ does
    // not let a later case label jump past an initialisation in the same scope.
    switch (GetParam().kind) {
      case EngineKind::Postgres: {
        VESK_REQUIRE_POSTGRES(pg);
        spec.host = pg.host;
        spec.port = pg.port;
        spec.user = pg.user;
        spec.database = pg.database;
        spec.ssl = SslMode::Off;
        password = pg.password;
        break;
      }
      case EngineKind::MySql: {
        VESK_REQUIRE_MYSQL(my);
        spec.host = my.host;
        spec.port = my.port;
        spec.user = my.user;
        spec.database = my.database;
        spec.ssl = SslMode::Off;
        password = my.password;
        break;
      }
      case EngineKind::Sqlite: {
        // The engine opens existing files only.
        const std::string file = (home_.path() / "transfer.db").string();
        // Opening with the CREATE flag and closing at once leaves an empty file, which SQLite
        // accepts as a database without tables.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        sqlite3_close(db);
        spec.file = file;
        break;
      }
    }
    spec.engine = GetParam().kind;
    auto opened = run(open_engine_connection(std::move(spec), std::move(password)));
    ASSERT_TRUE(opened) << debug_string(opened.error());
    // Set only after a successful open, so a null engine_ tells TearDown that there is nothing to
    // drop or close.
    engine_ = *opened;
    // Jobs are handed this object and not the engine itself. It wraps the same engine, so a job
    // and the helper queries below share one pool.
    connections_ = std::make_unique<test::OneOpenConnection>(engine_);
    // Short names: PostgreSQL cuts identifiers at 63 bytes, which would make
    // a long name and its copy's name one table.
    static int tables_made = 0;
    // The process id keeps test processes on one server apart, and the counter keeps the tests of
    // one process apart: the second test of process 4321 gets xfer_4321_2 and xfer_4321_2_copy.
    // Suffixes such as _wide or _s4_t still stay far below 63 bytes.
    const std::string base = fmt::format("xfer_{}_{}", getpid(), ++tables_made);
    table_ = {schema(), base};
    copy_ = {schema(), base + "_copy"};
    create_table(table_.name);
    create_table(copy_.name);
  }

  // Drops only the two tables SetUp made; a test that creates others has to drop them itself. The
  // pool is closed last because the DROP statements still need it.
  void TearDown() override {
    if (!engine_) return;
    execute("DROP TABLE IF EXISTS " + table_.name);
    execute("DROP TABLE IF EXISTS " + copy_.name);
    run(engine_->close_pool());
  }

  // What each engine calls the place its tables live in: PostgreSQL's default schema, the
  // connected database on MySQL, and SQLite's fixed name for the file it opened. The last return
  // is there for the compiler, since the switch covers the three kinds of this suite.
  std::string schema() const {
    switch (GetParam().kind) {
      case EngineKind::Postgres: return "public";
      case EngineKind::MySql: return vesk::test::mysql_settings()->database;
      case EngineKind::Sqlite: return "main";
    }
    return "";
  }

  // Process ids come round again, so a table left by an earlier run is dropped first. label and
  // note allow NULL, which the NULL checks need, and the primary key on id is what failing imports
  // collide with and upserts match on.
  void create_table(const std::string& name) {
    execute("DROP TABLE IF EXISTS " + name);
    execute(fmt::format("CREATE TABLE {} (id int PRIMARY KEY, label varchar(40), note varchar(40)){}", name,
                        GetParam().table_options));
  }

  // ASSERT needs a function that returns void, and it leaves only this function: after a failed
  // statement the test is marked as failed, but its body runs on.
  void execute(std::string sql) {
    auto done = run(engine_->execute_cancelable(std::move(sql)));
    ASSERT_TRUE(done) << debug_string(done.error());
  }

  // Named apart from the column, so that ORDER BY id sorts numbers.
  std::string id_text() const { return fmt::format("CAST(id AS {}) AS id_text", GetParam().text_type); }

  // Reads the table in numeric id order, so row 10 comes after row 9 and, with ids from 1 without
  // gaps, index i holds id i + 1. A failed read marks the test as failed and gives no rows. Table
  // names go into the SQL unquoted, so they must stay plain lower-case names.
  std::vector<RawRow> rows_of(const std::string& table) {
    auto rows =
        run(engine_->query_rows("SELECT " + id_text() + ", label, note FROM " + table + " ORDER BY id", {}));
    EXPECT_TRUE(rows) << (rows ? "" : debug_string(rows.error()));
    return rows ? *rows : std::vector<RawRow>{};
  }

  // Counts by reading every row, so a failed read gives 0 but has also marked the test as failed.
  // A check for 0 rows therefore cannot pass on an error.
  std::size_t count(const std::string& table) { return rows_of(table).size(); }

  // Rows with ids 1 to count and labels "row 1", "row 2" and so on. note is not named at all, as
  // opposed to being given as NULL, so the server fills in the column's default; the
  // pooled-connection test builds on that.
  static std::vector<ImportRow> numbered(int count) {
    std::vector<ImportRow> rows;
    for (int i = 1; i <= count; ++i) rows.push_back({{"id", std::to_string(i)}, {"label", "row " + std::to_string(i)}});
    return rows;
  }

  // First half of an import: the rows are checked against the table as it is now, and nothing is
  // written. Without keys the rows are plainly inserted; with keys, a row whose key columns match
  // an existing one updates it.
  Result<PreparedImport> prepare(const TableRef& table, std::vector<ImportRow> rows,
                                 std::optional<std::vector<std::string>> keys = std::nullopt) {
    return run(import_rows(engine_, table, std::move(rows), std::move(keys)));
  }

  // Runs the job to its end and only then empties the channel. That works because the channel is
  // unbounded: the job can send without anyone receiving. std::get throws if a progress value is
  // anything but a row count.
  JobOutcome transfer(TransferRequest request) {
    auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
    JobOutcome outcome{run(run_transfer_job(std::move(request), *connections_, cancel_, sender)), {}};
    while (auto value = receiver.try_recv()) {
      outcome.progress.push_back(std::get<TransferProgress::Rows>(value->value).count);
    }
    return outcome;
  }

  // Second half of an import, after prepare(). The PreparedImport is moved in, so importing the
  // same rows twice takes a second prepare().
  JobOutcome import(PreparedImport prepared) { return transfer(ImportRowsRequest{"c1", std::move(prepared)}); }

  EngineHandle engine_;
  std::unique_ptr<test::OneOpenConnection> connections_;
  TableRef table_;
  TableRef copy_;
  // transfer() passes this handle to its jobs. Once cancelled it is of no use for another job, so
  // a test that cancels runs no further job with it.
  base::CancelHandle cancel_;
  vesk::test::TempDir home_;
  // Members are destroyed in reverse order, so the environment overrides end before home_ goes,
  // and HOME does not point at a directory that is already gone.
  std::vector<std::unique_ptr<vesk::test::ScopedEnv>> env_;
};

TEST_P(TransferOnServers, ImportsInBatchesWithProgress) {
  Result<PreparedImport> prepared = prepare(table_, numbered(2500));
  ASSERT_TRUE(prepared) << debug_string(prepared.error());
  // 2500 rows make five statements of 500, while progress comes once per thousand rows and once
  // more at the end: after batches 2, 4 and 5, hence 1000, 2000 and 2500 below.
  EXPECT_EQ(prepared->batch_rows, (std::vector<std::uint64_t>{500, 500, 500, 500, 500}));
  JobOutcome outcome = import(std::move(*prepared));
  ASSERT_TRUE(outcome.done) << debug_string(outcome.done.error());
  EXPECT_EQ(outcome.done->message, "Imported 2500 rows in one committed transaction");
  EXPECT_EQ(outcome.progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  EXPECT_EQ(count(table_.name), 2500u);

  // Upsert on the primary key updates what is there.
  Result<PreparedImport> upsert =
      prepare(table_, {{{"id", "7"}, {"label", "seven"}}}, std::vector<std::string>{"id"});
  ASSERT_TRUE(upsert) << debug_string(upsert.error());
  ASSERT_TRUE(import(std::move(*upsert)).done);
  const std::vector<RawRow> after = rows_of(table_.name);
  ASSERT_EQ(after.size(), 2500u);
  // Ids run from 1 without gaps, so index 6 is id 7. note stays NULL because the upsert row did
  // not name it.
  EXPECT_EQ(after[6], (RawRow{"7", "seven", std::nullopt}));
}

TEST_P(TransferOnServers, EveryBatchWritesItsOwnValues) {
  // Full batches share one statement shape; a row that leaves a column out
  // starts a batch of its own; the values are hostile texts and NULLs.
  const std::vector<std::optional<std::string>> labels = {
      "it's", "back\\slash\\", "line\nbreak", "caf\xc3\xa9", "", std::nullopt, "?", "$1", "'); --"};
  std::vector<ImportRow> rows;
  std::vector<RawRow> expected;
  for (int i = 1; i <= 1201; ++i) {
    // Nine labels taken in turn: i = 1 gets index 1, i = 5 gets the NULL, i = 9 wraps round to
    // "it's". 500 is not a multiple of nine, so the same place in two full batches holds different
    // labels, and a batch that wrote an earlier batch's values would show.
    const std::optional<std::string> label = labels[static_cast<std::size_t>(i) % labels.size()];
    ImportRow row{{"id", std::to_string(i)}, {"label", label}};
    std::optional<std::string> note;
    // Row 700 does not name note at all. Its expected note is still NULL, through the column's
    // default, while a NULL label is named and bound.
    if (i != 700) {
      note = "n" + std::to_string(i);
      row.push_back({"note", note});
    }
    rows.push_back(std::move(row));
    expected.push_back({std::to_string(i), label, note});
  }
  Result<PreparedImport> prepared = prepare(table_, std::move(rows));
  ASSERT_TRUE(prepared) << debug_string(prepared.error());
  // Rows 1 to 500 fill a batch, row 700's different columns end the next one after 501 to 699, and
  // 700 stands alone. Rows 701 to 1200 fill a batch again, which leaves 1201 by itself.
  EXPECT_EQ(prepared->batch_rows, (std::vector<std::uint64_t>{500, 199, 1, 500, 1}));
  JobOutcome outcome = import(std::move(*prepared));
  ASSERT_TRUE(outcome.done) << debug_string(outcome.done.error());
  EXPECT_EQ(rows_of(table_.name), expected);

  // More values in one batch than SQLite binds to a statement.
  const std::string wide = table_.name + "_wide";
  std::string columns = "id int PRIMARY KEY";
  // With id this makes 71 columns, so a batch of 500 rows carries 35,500 values: more than the
  // 32,766 parameters SQLite allows by default, yet below PostgreSQL's 65,535.
  for (int c = 1; c <= 70; ++c) columns += fmt::format(", c{} int", c);
  execute("DROP TABLE IF EXISTS " + wide);
  execute(fmt::format("CREATE TABLE {} ({}){}", wide, columns, GetParam().table_options));
  std::vector<ImportRow> wide_rows;
  for (int i = 1; i <= 500; ++i) {
    ImportRow row{{"id", std::to_string(i)}};
    // c stays below 100, so no two of these cells share a value: row 1 ends with 170 in c70 and
    // row 2 starts with 201 in c1. A value that slipped into another row would change the sum read
    // below.
    for (int c = 1; c <= 70; ++c) row.push_back({fmt::format("c{}", c), std::to_string(i * 100 + c)});
    wide_rows.push_back(std::move(row));
  }
  Result<PreparedImport> wide_import = prepare({schema(), wide}, std::move(wide_rows));
  ASSERT_TRUE(wide_import) << debug_string(wide_import.error());
  JobOutcome wide_outcome = import(std::move(*wide_import));
  EXPECT_TRUE(wide_outcome.done) << debug_string(wide_outcome.done.error());
  auto sums = run(engine_->query_rows(
      fmt::format("SELECT CAST(SUM(c70) AS {0}), CAST(COUNT(*) AS {0}) FROM {1}", GetParam().text_type, wide), {}));
  // Dropped before the checks on sums, because a failing ASSERT returns from the test and TearDown
  // does not know this table.
  execute("DROP TABLE " + wide);
  ASSERT_TRUE(sums) << debug_string(sums.error());
  ASSERT_EQ(sums->size(), 1u);
  // The sum of i * 100 + 70 for i from 1 to 500 is 125,250 * 100 + 35,000 = 12,560,000. It is c70
  // that is summed because the last column of each row is the first to go wrong if a row is split
  // badly.
  EXPECT_EQ((*sums)[0], (RawRow{"12560000", "500"}));
}

// Rows held as places in their source: skipped source rows, a column
// always NULL, a short row, and values the check writes in another form
// (trimmed numbers) next to values bound straight from the source.
TEST_P(TransferOnServers, RowsReadFromTheirSourceWriteTheirOwnValues) {
  using Cell = ImportSourceCell;
  auto source = std::make_shared<std::vector<ImportSourceRow>>(std::vector<ImportSourceRow>{
      {Cell::of_text(" 1 "), Cell::of_text("it's \\")},
      {Cell::of_text("x"), Cell::of_text("skipped")},
      {Cell::of_text("3"), Cell::of_text("")},
      {Cell::of_text("\t4\n"), Cell::null()},
      {Cell::of_text("5")},
      {Cell::of_text("6"), Cell::of_text("caf\xc3\xa9 ?")},
  });
  // feeds gives, for each target column, the index of the source column it reads: id from 0, label
  // from 1, note from none, so always NULL. skipped counts source rows from 0, so 1 leaves out the
  // row whose id is "x", which no integer column could take.
  ImportRowSet rows;
  rows.source = source;
  rows.columns = {"id", "label", "note"};
  rows.feeds = {0u, 1u, std::nullopt};
  rows.skipped = {1};
  Result<PreparedImport> prepared = run(import_rows(engine_, table_, std::move(rows), std::nullopt));
  ASSERT_TRUE(prepared) << debug_string(prepared.error());
  // Gives up the test's own share of the source. The import can read its cells only if the
  // prepared import holds a share too.
  source.reset();
  JobOutcome outcome = import(std::move(*prepared));
  ASSERT_TRUE(outcome.done) << debug_string(outcome.done.error());
  // The ids " 1 " and "\t4\n" arrive trimmed. The row that holds only "5" has no label cell and
  // gets NULL, while the empty label of row 3 stays an empty text.
  EXPECT_EQ(rows_of(table_.name), (std::vector<RawRow>{{"1", "it's \\", std::nullopt},
                                                        {"3", "", std::nullopt},
                                                        {"4", std::nullopt, std::nullopt},
                                                        {"5", std::nullopt, std::nullopt},
                                                        {"6", "caf\xc3\xa9 ?", std::nullopt}}));
}

TEST_P(TransferOnServers, AFailingBatchCommitsNothing) {
  // Id 1200 falls into the third batch, rows 1001 to 1500, so two batches have gone through when
  // the server refuses the duplicate key.
  execute("INSERT INTO " + table_.name + " (id, label) VALUES (1200, 'already here')");
  Result<PreparedImport> prepared = prepare(table_, numbered(2500));
  ASSERT_TRUE(prepared);
  JobOutcome outcome = import(std::move(*prepared));
  ASSERT_FALSE(outcome.done);
  EXPECT_TRUE(outcome.done.error().message.starts_with("Import rows 1001 to 1500: ")) << outcome.done.error().message;
  EXPECT_EQ(outcome.done.error().hint, "The import transaction was not committed. Your source and mappings are kept.");
  // Progress counts rows sent inside the open transaction, not rows saved: 1000 was reported
  // although the table ends with only the row that was there before.
  EXPECT_EQ(outcome.progress, (std::vector<std::uint64_t>{1000}));
  EXPECT_EQ(count(table_.name), 1u);
}

// PostgreSQL and MariaDB imports run on a pooled connection (the most
// recently returned, which the pool hands out first): the import's
// statements wait on the server's own limits, and the connection goes back
// to the pool with the pool's limits and no transaction, unless a cancel
// may still be on its way to it.
TEST_P(TransferOnServers, APooledImportGivesItsConnectionBackOnlyWhenItsSessionIsClean) {
  struct Sql {
    const char* limits;   // the session's lock and statement limits, as one text
    const char* session;  // the session's id, its limits, and whether no transaction is open
    const char* pool_limits;
    const char* no_transaction;
  };
  // The two servers show the same limits in their own ways: PostgreSQL's "10s 5min" is MariaDB's
  // 10 and 10 seconds for locks and 300 seconds for a statement. txid_current_if_assigned() hands
  // out no id itself, so it is NULL unless the session sits in a transaction that has written
  // something.
  Sql sql;
  switch (GetParam().kind) {
    case EngineKind::Postgres:
      sql = {"current_setting('lock_timeout') || ' ' || current_setting('statement_timeout')",
             "SELECT pg_backend_pid()::text, {}, (txid_current_if_assigned() IS NULL)::text", "10s 5min", "true"};
      break;
    case EngineKind::MySql:
      sql = {"CONCAT(@@lock_wait_timeout, ' ', @@innodb_lock_wait_timeout, ' ', @@max_statement_time)",
             "SELECT CAST(CONNECTION_ID() AS CHAR), {}, CAST(@@in_transaction AS CHAR)", "10 10 300.000000", "0"};
      break;
    case EngineKind::Sqlite: GTEST_SKIP() << "SQLite has no pool limits";
  }
  // What each imported row's note says: the limits its INSERT ran under.
  execute(fmt::format("ALTER TABLE {} ALTER COLUMN note SET DEFAULT ({})", table_.name, sql.limits));
  // Looks at the connection the pool hands out first. Run right before and right after an import,
  // the same session id means that the import's connection came back. A failed query gives an
  // empty row, so the size has to be checked before indexing. fmt::runtime is needed because the
  // format text is chosen at run time.
  const auto session = [&] {
    auto rows = run(engine_->query_rows(fmt::format(fmt::runtime(sql.session), sql.limits), {}));
    EXPECT_TRUE(rows) << (rows ? "" : debug_string(rows.error()));
    return rows && rows->size() == 1 ? rows->front() : RawRow{};
  };
  // given_back says whether the session id is expected to be the same afterwards. It is false only
  // for the cancelled import, whose connection might otherwise pass a late cancel on to its next
  // user.
  struct Case {
    const char* name;
    int rows;
    bool failing_batch;
    bool cancelled;
    bool given_back;
  };
  for (const Case& c : {Case{"committed", 2500, false, false, true}, Case{"a batch fails", 2500, true, false, true},
                        Case{"cancelled", 50000, false, true, false}}) {
    SCOPED_TRACE(c.name);
    execute("DELETE FROM " + table_.name);
    if (c.failing_batch) execute("INSERT INTO " + table_.name + " (id, label) VALUES (1200, 'already here')");
    const RawRow before = session();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[1], sql.pool_limits);
    Result<PreparedImport> prepared = prepare(table_, numbered(c.rows));
    ASSERT_TRUE(prepared) << debug_string(prepared.error());
    auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
    base::CancelHandle cancel;
    // Receives for as long as the job holds the sender. When the channel closes, it waits forever
    // instead of returning, because returning would let it win the race against the job.
    auto cancel_on_progress = [&, cancelled = c.cancelled]() -> base::Async<void> {
      while (co_await receiver.recv()) {
        if (cancelled) cancel.cancel();
      }
      co_await wait_forever();
    };
    auto raced = run(base::race(
        run_transfer_job(ImportRowsRequest{"c1", std::move(*prepared)}, *connections_, cancel, std::move(sender)),
        cancel_on_progress()));
    ASSERT_EQ(raced.index(), 0u);
    const Result<TransferDone>& done = std::get<0>(raced);
    // Only the case that neither collides nor is cancelled may succeed.
    EXPECT_EQ(done.has_value(), !c.failing_batch && !c.cancelled) << (done ? "" : debug_string(done.error()));
    if (!c.failing_batch && !c.cancelled) {
      const std::vector<RawRow> rows = rows_of(table_.name);
      ASSERT_EQ(rows.size(), 2500u);
      // The rows were written under limits other than the pool's, and the first and the last row
      // under the same ones, so the change held for the whole import and not just for its first
      // statement.
      EXPECT_NE(rows.front()[2], before[1]);
      EXPECT_EQ(rows.front()[2], rows.back()[2]);
    }

    const RawRow after = session();
    ASSERT_EQ(after.size(), 3u);
    // Compares ids both ways: a connection kept back after a cancel fails the check if it turns up
    // again, just as a connection lost after a commit does. Whichever connection is found must
    // have the pool's limits and no transaction.
    EXPECT_EQ(after[0] == before[0], c.given_back);
    EXPECT_EQ(after[1], sql.pool_limits);
    EXPECT_EQ(after[2], sql.no_transaction);
  }
}

// A PostgreSQL import sends its COMMIT behind its batches, so the server
// holds it while a batch still waits (here on a row another session holds):
// from then on what the server answers decides. A stop whose cancel never
// reaches the server lets the import commit, and it says so; a cancel that
// stops the waiting batch, or the server ending the session there, makes
// the server skip the COMMIT; a connection reset at the waiting batch
// leaves the outcome unknown.
TEST_P(TransferOnServers, AnImportWhoseCommitIsOnItsWayEndsAsTheServerSays) {
  if (GetParam().kind != EngineKind::Postgres) GTEST_SKIP() << "PostgreSQL sends the import's COMMIT ahead";
  VESK_REQUIRE_POSTGRES(pg);
  // What steer() does once the import's second batch is seen waiting.
  enum class Act : std::uint8_t { StopUnheard, Stop, EndSession, ResetConnection };
  struct Case {
    const char* name;
    Act act;
    std::optional<ErrorKind> failure;  // none: committed
    std::optional<std::size_t> rows;   // none: no rows or every row, whichever the server did
  };
  // The reset comes last: its server session may still commit once the
  // row is let go.
  const Case cases[] = {{"a stop the server never hears", Act::StopUnheard, std::nullopt, 1500},
                        {"a stop that cancels the waiting batch", Act::Stop, ErrorKind::Cancelled, 0},
                        {"the session ended by the server", Act::EndSession, ErrorKind::Lost, 0},
                        {"the connection reset", Act::ResetConnection, ErrorKind::OutcomeUnknown, std::nullopt}};
  // The import's INSERT waiting for the row the other session holds.
  const std::string waiting = fmt::format(
      "SELECT pid::text FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query LIKE 'INSERT INTO%{}%' AND pid "
      "<> pg_backend_pid()",
      table_.name);
  // Every case has its own relay, its own engine behind it and its own holder, so a connection
  // broken in one case cannot disturb the next. engine_ goes straight to the server and can watch
  // and count whatever the relay does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    execute("DELETE FROM " + table_.name);
    // The import and its cancels go through the relay; the holder does not.
    vesk::test::CutProxy relay(pg.port);
    ConnectionSpec spec;
    spec.engine = EngineKind::Postgres;
    spec.host = "127.0.0.1";
    spec.port = relay.port();
    spec.user = pg.user;
    spec.database = pg.database;
    spec.ssl = SslMode::Off;
    auto relayed = run(open_engine_connection(std::move(spec), pg.password));
    ASSERT_TRUE(relayed) << debug_string(relayed.error());
    test::OneOpenConnection relayed_connections(*relayed);
    // A connection outside any pool, because the transaction that holds the row has to stay on one
    // session until it is rolled back.
    auto holder = run(PgConnection::connect(vesk::test::pg_options(pg)));
    ASSERT_TRUE(holder);
    // Row 700 is in the second of three batches: the first has answered,
    // the third and COMMIT are on their way.
    ASSERT_TRUE(run(holder->execute("BEGIN")));
    // The row is inserted but not committed. PostgreSQL makes another INSERT of the same key wait
    // until it knows how this transaction ends: a commit would be a duplicate key, a rollback lets
    // the waiting INSERT go on.
    ASSERT_TRUE(run(holder->execute("INSERT INTO " + table_.name + " (id, label) VALUES (700, 'held')")));
    Result<PreparedImport> prepared = prepare(table_, numbered(1500));
    ASSERT_TRUE(prepared) << debug_string(prepared.error());
    ASSERT_EQ(prepared->batch_rows.size(), 3u);

    base::CancelHandle cancel;
    bool acted = false;
    auto steer = [&]() -> base::Async<void> {
      std::string pid;
      // Polls until the server reports the import's INSERT as waiting on a lock, for up to 3000
      // pauses of 20 ms, about a minute. Acting earlier could hit the import before its COMMIT is
      // on its way, which is a different situation. A failed query is treated like an empty answer
      // and tried again.
      for (int attempt = 0; attempt < 3000 && pid.empty(); ++attempt) {
        auto rows = co_await engine_->query_rows(waiting, {});
        if (rows && !rows->empty() && rows->front().front()) {
          pid = *rows->front().front();
        } else {
          co_await base::sleep_for(std::chrono::milliseconds(20));
        }
      }
      acted = !pid.empty();
      if (!acted) co_await wait_forever();
      switch (c.act) {
        case Act::StopUnheard:
          // The order matters. A PostgreSQL cancel request travels on a new connection, so the
          // relay must refuse new ones before the cancel is sent. Only then does the rollback free
          // the row; freed sooner, the import could commit before the stop was asked for.
          relay.cut(vesk::test::CutProxy::Cut::ResetOnAccept);
          cancel.cancel();
          (void)co_await holder->execute("ROLLBACK");
          break;
        // The relay still lets new connections through, so this cancel reaches the server while
        // the batch waits.
        case Act::Stop: cancel.cancel(); break;
        // Sent by the holder, whose own transaction stays open, so the waiting batch cannot get
        // the row before its session is ended.
        case Act::EndSession: (void)co_await holder->execute("SELECT pg_terminate_backend(" + pid + ")"); break;
        // Breaks the connections already open through the relay. The client then cannot learn
        // whether the server went on to the COMMIT, hence OutcomeUnknown.
        case Act::ResetConnection: relay.reset_open(); break;
      }
      co_await wait_forever();
    };
    auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
    auto raced = run(base::race(
        run_transfer_job(ImportRowsRequest{"c1", std::move(*prepared)}, relayed_connections, cancel, std::move(sender)),
        steer()));
    // steer() never returns, so the race can only end with the job's own result.
    ASSERT_EQ(raced.index(), 0u);
    EXPECT_TRUE(acted);
    (void)run(holder->execute("ROLLBACK"));
    relay.cut(vesk::test::CutProxy::Cut::None);
    const Result<TransferDone>& done = std::get<0>(raced);
    if (!c.failure) {
      ASSERT_TRUE(done) << debug_string(done.error());
      EXPECT_EQ(done->message, "Imported 1500 rows in one committed transaction");
    } else {
      ASSERT_FALSE(done) << done->message;
      EXPECT_EQ(done.error().kind, *c.failure) << debug_string(done.error());
    }
    const std::size_t rows = count(table_.name);
    if (c.rows) {
      EXPECT_EQ(rows, *c.rows);
    } else {
      // The server may have finished either way, but a part of the rows, such as the 500 of the
      // first batch, would mean that the import was not one transaction.
      EXPECT_TRUE(rows == 0 || rows == 1500) << rows;
    }
    // TearDown closes only engine_'s pool. This one is closed while its relay still exists, as the
    // relay goes at the end of the iteration.
    run((*relayed)->close_pool());
  }
}

TEST_P(TransferOnServers, AChangedTableIsRefused) {
  Result<PreparedImport> prepared = prepare(table_, numbered(3));
  ASSERT_TRUE(prepared);
  // The new column allows NULL, so the INSERTs would still succeed on the server. The refusal has
  // to come from comparing the table with what prepare() saw.
  execute("ALTER TABLE " + table_.name + " ADD COLUMN extra int");
  JobOutcome outcome = import(std::move(*prepared));
  ASSERT_FALSE(outcome.done);
  EXPECT_EQ(outcome.done.error().message, "The table structure changed. Validate this import again.");
  EXPECT_EQ(count(table_.name), 0u);
}

TEST_P(TransferOnServers, AMyIsamTableIsRefusedBeforeAnythingRuns) {
  if (GetParam().kind != EngineKind::MySql) GTEST_SKIP() << "MySQL storage engines only";
  // MyISAM has no transactions, so rows written before a failure could not be taken back.
  // Preparing still succeeds here; it is the job that refuses, and the count shows that it did so
  // before its first INSERT.
  execute("DROP TABLE " + table_.name);
  execute("CREATE TABLE " + table_.name + " (id int PRIMARY KEY, label varchar(40), note varchar(40)) ENGINE=MyISAM");
  Result<PreparedImport> prepared = prepare(table_, numbered(3));
  ASSERT_TRUE(prepared) << prepared.error().message;
  JobOutcome outcome = import(std::move(*prepared));
  ASSERT_FALSE(outcome.done);
  EXPECT_EQ(outcome.done.error().message, "This table cannot save an atomic edit batch");
  EXPECT_EQ(count(table_.name), 0u);
}

TEST_P(TransferOnServers, ACancelledImportCommitsNothing) {
  // A hundred batches of 500. At the first progress, after 1000 rows, 49,000 are still to come,
  // which leaves the cancel time to take effect before the commit.
  Result<PreparedImport> prepared = prepare(table_, numbered(50000));
  ASSERT_TRUE(prepared);
  auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
  base::CancelHandle cancel = cancel_;
  // Cancels once the first thousand rows are in; a job that ends before any
  // progress wins the race instead of leaving this waiting.
  auto cancel_on_progress = [&]() -> base::Async<void> {
    if (co_await receiver.recv()) cancel.cancel();
    co_await wait_forever();
  };
  auto raced = run(base::race(
      run_transfer_job(ImportRowsRequest{"c1", std::move(*prepared)}, *connections_, cancel, std::move(sender)),
      cancel_on_progress()));
  ASSERT_EQ(raced.index(), 0u);
  const Result<TransferDone>& done = std::get<0>(raced);
  ASSERT_FALSE(done) << done->message;
  // Stopped between statements it is "Import canceled"; stopped inside one,
  // that statement's rows are named. Either way nothing is committed.
  EXPECT_EQ(done.error().kind, ErrorKind::Cancelled) << done.error().message;
  EXPECT_EQ(count(table_.name), 0u);
}

TEST_P(TransferOnServers, ExportAndImportKeepNullAndTheTextNullApart) {
  // Values that are easily lost in a file: NULL and the word NULL in both columns, an empty text,
  // a comma with quotes and a line break, a text that looks like a formula, and a backslash before
  // N. MariaDB by default reads that doubled backslash as one where the others keep two, so the
  // copy is compared with the table and not with constants.
  execute("INSERT INTO " + table_.name +
          " (id, label, note) VALUES (1, NULL, 'NULL'), (2, 'NULL', NULL), (3, '', 'a,\"b\"\nc'), "
          "(4, '=1+2', '\\\\N')");
  vesk::test::TempDir out;
  for (const ExportFormat format : {ExportFormat::Csv, ExportFormat::Json}) {
    SCOPED_TRACE(static_cast<int>(format));
    // The second format brings the same ids again, which would collide with the rows the first one
    // imported.
    execute("DELETE FROM " + copy_.name);
    TableExportRequest request;
    request.connection_key = "c1";
    request.table = table_;
    request.format = format;
    request.destination = (out.path() / "rows.out").string();
    // NULL is written as the very word that some cells hold as text, so the word alone cannot tell
    // the two apart. The reading options further down must name the same null_text.
    request.options.null_text = "NULL";
    JobOutcome exported = transfer(request);
    ASSERT_TRUE(exported.done) << debug_string(exported.done.error());
    EXPECT_EQ(exported.done->message, "Exported 4 rows");

    ImportParseOptions options;
    options.null_text = "NULL";
    Result<ParsedImportSource> source =
        read_import_source(ImportSource::file(vesk::test::read_file(request.destination)), format, options);
    ASSERT_TRUE(source) << source.error().message;
    std::vector<ImportRow> rows;
    for (const ImportSourceRow& source_row : source->rows) {
      ImportRow row;
      for (std::size_t i = 0; i < source->headers.size(); ++i) {
        const ImportSourceCellView cell = source_row[i];
        // Keeps three states apart: an absent cell leaves the column out of the row, a null cell
        // names the column without a value, and any other cell carries its text, even if that text
        // is empty.
        if (cell.kind == ImportSourceCell::Kind::Absent) continue;
        row.push_back({source->headers[i], cell.kind == ImportSourceCell::Kind::Null
                                               ? std::nullopt
                                               : std::optional<std::string>(cell.text)});
      }
      rows.push_back(std::move(row));
    }
    Result<PreparedImport> prepared = prepare(copy_, std::move(rows));
    ASSERT_TRUE(prepared) << prepared.error().message;
    ASSERT_TRUE(import(std::move(*prepared)).done);
    EXPECT_EQ(rows_of(copy_.name), rows_of(table_.name));
  }
  // Shows that the table really held both a NULL and the text "NULL" in label. Without that, the
  // comparisons above could agree and prove nothing.
  const std::vector<RawRow> original = rows_of(table_.name);
  ASSERT_EQ(original.size(), 4u);
  EXPECT_EQ(original[0][1], std::nullopt);
  EXPECT_EQ(original[1][1], "NULL");
}

TEST_P(TransferOnServers, AnSqlExportRunsBackToTheSameRows) {
  execute("INSERT INTO " + table_.name +
          " (id, label, note) VALUES (1, NULL, 'NULL'), (2, 'it''s', 'back\\slash\nline'), (3, '', '\xc3\xa9')");
  // Read back from the server and not written as constants, because the engines store the literal
  // differently: MariaDB by default drops the backslash in \s, the others keep it.
  const std::vector<RawRow> before = rows_of(table_.name);
  vesk::test::TempDir out;
  TableExportRequest request;
  request.connection_key = "c1";
  request.table = table_;
  request.format = ExportFormat::Sql;
  request.destination = (out.path() / "rows.sql").string();
  JobOutcome exported = transfer(request);
  ASSERT_TRUE(exported.done) << debug_string(exported.done.error());
  // The script inserts the same ids again, so they have to be gone first.
  execute("DELETE FROM " + table_.name);

  const std::string script = vesk::test::read_file(request.destination);
  const EngineKind kind = GetParam().kind;
  // Three rows give three INSERT statements. PostgreSQL and MariaDB have one setting in front of
  // them, which makes four, and SQLite has none.
  const std::vector<ScriptStatement> statements = split_statements(script, kind, kind == EngineKind::MySql, false);
  // The servers' files begin with the setting their values are written in.
  ASSERT_EQ(statements.size(), kind == EngineKind::Sqlite ? 3u : 4u);
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  Result<RunSummary> ran = run(engine_->run_script(statements, 0, 1, base::CancelHandle(), sender));
  ASSERT_TRUE(ran);
  EXPECT_FALSE(ran->stopped_at);
  { auto closing = std::move(sender); }
  // recv() ends the loop only when the queue is empty and the sender is gone. That is why the
  // sender was moved into a block that has just closed; while it lived, the last recv() would wait
  // forever.
  while (auto event = run(receiver.recv())) {
    // A statement that fails is reported as an event, so a successful ran alone does not show that
    // each INSERT went through.
    if (const auto* f = std::get_if<RunEvent::StatementFinished>(&event->value); f && f->result.error()) {
      ADD_FAILURE() << f->result.error()->message;
    }
  }
  EXPECT_EQ(rows_of(table_.name), before);
}

TEST_P(TransferOnServers, SelectedRowsAreExportedOnceEach) {
  std::string values;
  for (int i = 1; i <= 250; ++i) values += fmt::format("{}({}, 'row {}')", i > 1 ? ", " : "", i, i);
  execute("INSERT INTO " + table_.name + " (id, label) VALUES " + values);
  // 250 distinct keys take three reads of at most 100; the repeated key
  // at the end is written once, where it was first selected.
  std::vector<std::vector<std::optional<std::string>>> selected;
  // Selected from the highest id down, against the order of the key, so that the rows found have
  // to come from the selection and not from reading the table in order.
  for (int i = 250; i >= 1; --i) selected.push_back({std::to_string(i), "row " + std::to_string(i), std::nullopt});
  selected.push_back({"250", "row 250", std::nullopt});
  vesk::test::TempDir out;
  TableExportRequest request;
  request.connection_key = "c1";
  request.table = table_;
  request.selected_columns = std::vector<std::string>{"id", "label", "note"};
  request.selected_rows = selected;
  request.destination = (out.path() / "selected.csv").string();
  JobOutcome exported = transfer(request);
  ASSERT_TRUE(exported.done) << debug_string(exported.done.error());
  EXPECT_EQ(exported.done->message, "Exported 250 rows");
  // A multiset ignores the order of the lines but counts repeats, so a row written twice makes the
  // comparison fail where a plain set would hide it.
  std::multiset<std::string> lines;
  std::istringstream file(vesk::test::read_file(request.destination));
  std::string header;
  std::getline(file, header);
  EXPECT_EQ(header, "id,label,note");
  for (std::string line; std::getline(file, line);) lines.insert(line);
  std::multiset<std::string> expected;
  // The line for id 1 is "1,row 1," and ends in a comma because its NULL note is written as
  // nothing.
  for (int i = 1; i <= 250; ++i) expected.insert(fmt::format("{},row {},", i, i));
  EXPECT_EQ(lines, expected);
}

TEST_P(TransferOnServers, AFilteredExportBindsItsValues) {
  execute("INSERT INTO " + table_.name +
          " (id, label, note) VALUES (1, 'a''b', 'x'), (2, 'ab', 'y'), (3, 'a''b', NULL), (4, 'a''b'' OR ''1''=''1', 'z')");
  vesk::test::TempDir out;
  TableExportRequest request;
  request.connection_key = "c1";
  request.table = table_;
  // Only rows 1 and 3 hold exactly a'b. The quote would break a statement it was pasted into, row
  // 2 lacks it, and row 4 holds a longer text that starts the same way and looks like SQL.
  request.filter.conditions = {{"label", "a'b", FilterOp::Is}};
  request.destination = (out.path() / "filtered.csv").string();
  JobOutcome exported = transfer(request);
  ASSERT_TRUE(exported.done) << debug_string(exported.done.error());
  EXPECT_EQ(vesk::test::read_file(request.destination), "id,label,note\n1,a'b,x\n3,a'b,\n");
}

TEST_P(TransferOnServers, AnSqlExportOfASpatialColumnIsRefusedAndLeavesNoFile) {
  if (GetParam().kind != EngineKind::MySql) GTEST_SKIP() << "MySQL spatial columns only";
  execute("DROP TABLE " + table_.name);
  execute("CREATE TABLE " + table_.name + " (id int PRIMARY KEY, at POINT) ENGINE=InnoDB");
  execute("INSERT INTO " + table_.name + " VALUES (1, POINT(1, 2))");
  vesk::test::TempDir out;
  TableExportRequest request;
  request.connection_key = "c1";
  request.table = table_;
  request.format = ExportFormat::Sql;
  request.destination = (out.path() / "points.sql").string();
  JobOutcome refused = transfer(request);
  ASSERT_FALSE(refused.done);
  EXPECT_EQ(refused.done.error().message,
            "SQL export does not support MySQL spatial columns. Use CSV or JSON to export their binary "
            "representation.");
  // Checks the whole directory and not just the destination, so a partly written file under
  // another name would be found too.
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));

  // The same request with only the format changed goes through, although the destination still
  // ends in .sql: the format decides and not the file's name.
  request.format = ExportFormat::Csv;
  JobOutcome csv = transfer(request);
  ASSERT_TRUE(csv.done) << debug_string(csv.done.error());
  EXPECT_EQ(csv.done->rows, 1u);
}

TEST_P(TransferOnServers, AnIdentityTableExportsAsSqlThatRunsBack) {
  if (GetParam().kind != EngineKind::Postgres) GTEST_SKIP() << "PostgreSQL identity columns only";
  execute("DROP TABLE " + table_.name);
  // PostgreSQL refuses explicit values for a GENERATED ALWAYS column unless the INSERT says
  // OVERRIDING SYSTEM VALUE, so the exported script needs that clause to bring the ids back.
  execute("CREATE TABLE " + table_.name + " (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, label text, note text)");
  execute("INSERT INTO " + table_.name + " (label) VALUES ('one'), ('two'), ('three')");
  // Leaves ids 1 and 3 with a gap. If the server numbered the rows again on the way back, they
  // would come out as 4 and 5 and not match.
  execute("DELETE FROM " + table_.name + " WHERE id = 2");
  const std::vector<RawRow> before = rows_of(table_.name);
  ASSERT_EQ(before.size(), 2u);
  vesk::test::TempDir out;
  TableExportRequest request;
  request.connection_key = "c1";
  request.table = table_;
  request.format = ExportFormat::Sql;
  request.destination = (out.path() / "identity.sql").string();
  JobOutcome exported = transfer(request);
  ASSERT_TRUE(exported.done) << debug_string(exported.done.error());
  const std::string script = vesk::test::read_file(request.destination);
  EXPECT_NE(script.find(" OVERRIDING SYSTEM VALUE VALUES ("), std::string::npos) << script;
  execute("DELETE FROM " + table_.name);

  const std::vector<ScriptStatement> statements = split_statements(script, EngineKind::Postgres, false, false);
  // The setting at the start of the file and one INSERT for each of the two rows left.
  ASSERT_EQ(statements.size(), 3u);
  auto [sender, receiver] = base::unbounded_channel<RunEvent>();
  Result<RunSummary> ran = run(engine_->run_script(statements, 0, 1, base::CancelHandle(), sender));
  ASSERT_TRUE(ran) << debug_string(ran.error());
  EXPECT_FALSE(ran->stopped_at);
  EXPECT_EQ(rows_of(table_.name), before);
}

TEST_P(TransferOnServers, SearchFindsATextInAnyColumn) {
  execute("INSERT INTO " + table_.name + " (id, label, note) VALUES (1, 'hay', 'a needle here'), (2, 'hay', NULL)");
  execute("INSERT INTO " + copy_.name + " (id, label) VALUES (1, 'hay')");
  // The spaces around the word also stand in row 1's note, so this test does not tell whether the
  // search trims them.
  DatabaseSearchRequest request{"c1", " needle ", std::vector<std::string>{schema()}, 100, 5, false};
  auto [sender, receiver] = base::unbounded_channel<SearchEvent>();
  Result<SearchSummary> summary = run(run_database_search(*connections_, request, cancel_, sender));
  ASSERT_TRUE(summary) << debug_string(summary.error());
  // Other tests' tables come and go in a shared schema, some holding the
  // same text: only this test's two tables must be found as they hold it
  // and read cleanly.
  std::vector<std::string> hits;
  while (auto event = receiver.try_recv()) {
    if (auto* hit = std::get_if<SearchEvent::Hit>(&event->value)) {
      if (hit->table.name == table_.name || hit->table.name == copy_.name) hits.push_back(hit->table.name);
      if (hit->table.name == table_.name) {
        EXPECT_EQ(hit->rows, (std::vector<PageRow>{{"1", "hay", "a needle here"}}));
        EXPECT_FALSE(hit->more);
      }
    }
    if (auto* failed = std::get_if<SearchEvent::Failed>(&event->value)) {
      EXPECT_NE(failed->table.name, table_.name);
      EXPECT_NE(failed->table.name, copy_.name);
    }
  }
  // Exactly one hit event for table_, although the search may report on many tables, and none for
  // copy_, which holds only hay.
  EXPECT_EQ(hits, (std::vector<std::string>{table_.name}));
  EXPECT_FALSE(summary->stopped);
}

// The tables a search reads together come out each as a reading of that
// table alone gives it (its columns, its rows with their NULLs, long texts
// cut and NUL-led texts marked, or its own failure), and a table that fails
// leaves the tables after it read.
TEST_P(TransferOnServers, SearchReadsEachTableAsItsOwnReadingWould) {
  const EngineKind kind = GetParam().kind;
  const std::string base = table_.name;
  // In order: a table with more matches than are shown, one without a match, one without a primary
  // key, one that cannot be read, and one that comes after it. SQLite has no unreadable one.
  const std::string keyed = base + "_s1";
  const std::string none = base + "_s2";
  const std::string keyless = base + "_s3";
  const std::string broken = base + "_s4";
  const std::string after = base + "_s5";
  const std::string collation = base + "_ci";
  // Runs before and after the test. What stands under the broken name is a table on PostgreSQL and
  // a view on MariaDB, so each needs its own DROP. The collation goes last because PostgreSQL will
  // not drop it while a column still uses it.
  const auto drop_all = [&] {
    if (kind == EngineKind::Postgres) execute("DROP TABLE IF EXISTS " + broken);
    if (kind == EngineKind::MySql) execute("DROP VIEW IF EXISTS " + broken);
    for (const std::string& name : {keyed, none, keyless, after, broken + "_t"}) execute("DROP TABLE IF EXISTS " + name);
    if (kind == EngineKind::Postgres) execute("DROP COLLATION IF EXISTS " + collation);
  };
  drop_all();
  const std::string options = GetParam().table_options;
  const std::string long_text = "needle " + std::string(5000, 'x');
  execute("CREATE TABLE " + keyed + " (id int PRIMARY KEY, label text, note varchar(40))" + options);
  // Rows 1 to 3 hold the word, the third only in capitals. On PostgreSQL and SQLite, more than the
  // two shown rows are therefore found only if the search ignores case.
  execute("INSERT INTO " + keyed + " VALUES (1, 'a needle here', NULL), (2, '" + long_text +
          "', 'needle'), (3, 'NEEDLE', 'x'), (4, 'hay', 'hay')");
  // Only here, because a PostgreSQL text cannot contain a NUL character.
  if (kind == EngineKind::MySql) execute("INSERT INTO " + keyed + " VALUES (0, CONCAT(CHAR(0), 'needle'), NULL)");
  execute("CREATE TABLE " + none + " (id int PRIMARY KEY, label text)" + options);
  execute("INSERT INTO " + none + " VALUES (1, 'hay')");
  execute("CREATE TABLE " + keyless + " (label varchar(40), note varchar(40))" + options);
  execute("INSERT INTO " + keyless + " VALUES ('one needle', NULL), ('hay', 'hay')");
  // A table whose own reading fails: LIKE refuses a nondeterministic
  // collation on PostgreSQL; a MariaDB view whose table is gone.
  if (kind == EngineKind::Postgres) {
    execute("CREATE COLLATION " + collation + " (provider = icu, locale = 'und-u-ks-level2', deterministic = false)");
    execute("CREATE TABLE " + broken + " (id int PRIMARY KEY, label text COLLATE " + collation + ")");
    execute("INSERT INTO " + broken + " VALUES (1, 'needle')");
  } else if (kind == EngineKind::MySql) {
    execute("CREATE TABLE " + broken + "_t (id int PRIMARY KEY)" + options);
    // The view is made while its table exists and the table is dropped afterwards, so the view is
    // still listed but fails when it is read.
    execute("CREATE VIEW " + broken + " AS SELECT id FROM " + broken + "_t");
    execute("DROP TABLE " + broken + "_t");
  }
  execute("CREATE TABLE " + after + " (id int PRIMARY KEY, label text)" + options);
  execute("INSERT INTO " + after + " VALUES (7, 'needle')");
  // MariaDB keeps JSON as text with a CHECK clause that says so.
  if (kind == EngineKind::MySql) execute("ALTER TABLE " + after + " ADD COLUMN doc JSON");

  // Readings ask for one row more than is shown, so a third row tells that there are more matches
  // without counting them.
  constexpr std::uint32_t shown = 2;
  DatabaseSearchRequest request{"c1", "needle", std::vector<std::string>{schema()}, 100, shown, true};
  auto [sender, receiver] = base::unbounded_channel<SearchEvent>();
  Result<SearchSummary> summary = run(run_database_search(*connections_, request, cancel_, sender));
  ASSERT_TRUE(summary) << debug_string(summary.error());
  // Holds "hit" or the failure message for each table that had an event. A table without a match
  // has none, and looking it up gives an empty text, which is also how the loop below writes "no
  // match".
  std::map<std::string, std::string> seen;
  std::map<std::string, SearchEvent::Hit> hits;
  while (auto event = receiver.try_recv()) {
    if (auto* hit = std::get_if<SearchEvent::Hit>(&event->value)) {
      seen[hit->table.name] = "hit";
      hits.emplace(hit->table.name, *hit);
    } else if (auto* failed = std::get_if<SearchEvent::Failed>(&event->value)) {
      seen[failed->table.name] = "failed: " + failed->error.message;
    }
  }

  // PostgreSQL and MariaDB read every table's columns with the listing
  // where there are few tables: the tables read with those columns come out
  // the same.
  std::map<std::string, Result<TableMatches>> with_listed_columns;
  // Null for the other engines, which then get an empty version. A MySqlEngine can also be talking
  // to a server that is not MariaDB, and the listing with columns is checked only where the
  // version says MariaDB.
  auto* my = dynamic_cast<MySqlEngine*>(engine_.get());
  Result<std::string> version = my != nullptr ? run(my->server_version()) : Result<std::string>("");
  if (kind == EngineKind::Postgres || (version && is_mariadb_version(*version))) {
    // With a limit of 1 there are more tables than allowed, so the listing must still name them
    // but leave their columns out. The limit of a million below is meant never to be reached, so
    // the columns come along.
    Result<SearchListing> few = run(read_search_listing(engine_, 1));
    ASSERT_TRUE(few) << debug_string(few.error());
    EXPECT_FALSE(few->tables.empty());
    EXPECT_TRUE(few->columns.empty());
    Result<SearchListing> listing = run(read_search_listing(engine_, 1'000'000));
    ASSERT_TRUE(listing) << debug_string(listing.error());
    std::vector<TableRef> tables;
    for (const std::string& name : {keyed, none, keyless, broken, after}) {
      tables.push_back({schema(), name});
      EXPECT_NE(std::find_if(listing->tables.begin(), listing->tables.end(),
                             [&](const TableEntry& entry) { return entry.schema == schema() && entry.name == name; }),
                listing->tables.end())
          << name;
    }
    EXPECT_TRUE(listing->columns.contains(tables.front()));
    PageRequest page;
    page.filter.conditions.push_back({std::string(any_column_marker), "needle", FilterOp::Contains});
    page.limit = shown + 1;
    // The answers stand in the order of the tables asked for, which the loop below uses to pair
    // them with their names.
    std::vector<Result<TableMatches>> read = run(read_search_matches(engine_, tables, page, &listing->columns));
    ASSERT_EQ(read.size(), tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) with_listed_columns.emplace(tables[i].name, std::move(read[i]));
  }

  PageRequest alone;
  alone.filter.conditions.push_back({std::string(any_column_marker), "needle", FilterOp::Contains});
  alone.limit = shown + 1;
  // Builds the expected outcome for each table from its own calls, columns first and then one
  // filtered page, and compares it with what the joint search reported and, where it was done,
  // with the reading that used the listed columns.
  for (const std::string& name : {keyed, none, keyless, broken, after}) {
    if (kind == EngineKind::Sqlite && name == broken) continue;
    SCOPED_TRACE(name);
    const TableRef table{schema(), name};
    std::optional<SearchEvent::Hit> expected;
    std::string outcome;
    Result<std::vector<GridColumn>> columns = run(engine_->grid_columns(table));
    if (!columns) {
      outcome = "failed: " + columns.error().message;
    } else if (Result<TablePage> page = run(engine_->fetch_page(table, *columns, alone)); !page) {
      outcome = "failed: " + page.error().message;
    } else if (!page->rows.empty()) {
      outcome = "hit";
      // The page holds up to three rows: a third sets more and is then cut off, since a hit
      // carries only the rows shown.
      const bool more = page->rows.size() > shown;
      if (more) page->rows.resize(shown);
      expected = SearchEvent::Hit{table, *columns, page->rows, more};
    }
    EXPECT_EQ(seen[name], outcome);
    if (expected) {
      EXPECT_EQ(hits.at(name), *expected);
    }
    if (auto found = with_listed_columns.find(name); found != with_listed_columns.end()) {
      const Result<TableMatches>& matches = found->second;
      if (!columns || outcome.starts_with("failed: ")) {
        ASSERT_FALSE(matches);
        EXPECT_EQ("failed: " + matches.error().message, outcome);
      } else {
        ASSERT_TRUE(matches) << debug_string(matches.error());
        EXPECT_EQ(matches->columns, *columns);
        EXPECT_EQ(matches->page.rows.empty(), !expected);
        if (expected) {
          // This reading still has the extra row, so a copy is cut to the shown size before it is
          // compared.
          std::vector<PageRow> rows = matches->page.rows;
          if (rows.size() > shown) rows.resize(shown);
          EXPECT_EQ(rows, expected->rows);
        }
      }
    }
  }
  // Fixed expectations next to the comparisons: if the search and the single readings went wrong
  // in the same way, they would still agree with each other.
  EXPECT_EQ(seen[keyed], "hit");
  EXPECT_TRUE(hits.at(keyed).more);
  EXPECT_EQ(seen[none], "");
  EXPECT_EQ(seen[keyless], "hit");
  EXPECT_EQ(seen[after], "hit");
  if (kind != EngineKind::Sqlite) {
    EXPECT_TRUE(seen[broken].starts_with("failed: ")) << seen[broken];
  }
  drop_all();
}

// Runs every test of the suite once per engine. The engine's name becomes the last part of the
// test's name, which GoogleTest allows only letters, digits and underscores in.
INSTANTIATE_TEST_SUITE_P(Engines, TransferOnServers, ::testing::ValuesIn(engine_cases),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesk::core
