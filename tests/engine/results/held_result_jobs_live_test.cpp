// Fetching more rows, counting and exporting held results through the real
// core bridge, on an SQLite file and on PostgreSQL: a result of 25,000 rows
// of which 10,000 are held.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "base/json/parse.h"
#include "core/driver/mysql_connection.h"
#include "core/driver/pg_connection.h"
#include "core/engines/postgres/pg_queries.h"
#include "engine/results/count_rows.h"
#include "engine/results/fetch_more.h"
#include "engine/results/held_result_source.h"
#include "engine/results/result_export.h"
#include "engine/results/result_pages.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/start_run.h"
#include "engine/runs/tab_sessions.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/live_engine_fixture.h"
#include "support/driver_test_support.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace vesk::engine {
namespace {

namespace support = ::vesk::test;
namespace fs = std::filesystem;

// Gives i from 1 to 25000 with labels such as "row 7". The text has no closing semicolon, so a
// test that appends further statements must start with one.
constexpr std::string_view numbers_sqlite =
    "CREATE TABLE numbers AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 25000) "
    "SELECT i, 'row ' || i AS label FROM c";

// Binary mode keeps every byte as written, so the size of the text can be compared with the byte
// count an export reports.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts line ends, so a file of 25,000 rows under a header gives 25,001, provided the last line
// is ended too and no cell holds a line break.
std::size_t lines_in(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Drives one engine through whole jobs. A test opens a connection, runs a statement to get a held
// run, then starts a fetch, count or export on that run and reads the job's events with follow.
// All jobs share one event receiver, and follow drops events of other jobs, so jobs are followed
// one at a time, in the order they are started.
class HeldResultJobsLiveTest : public support::LiveEngineFixture {
 protected:
  void SetUp() override {
    LiveEngineFixture::SetUp();
    // Subscribed before a test can start a job, so that follow, which is called after the start,
    // still finds the job's first events waiting.
    events_.emplace(engine().jobs->subscribe());
  }

  // The file lies in dir_, the folder that exports refuse to write into; tests that export
  // therefore use a TempDir of their own.
  std::uint64_t open_sqlite() {
    const auto file = dir_.path() / "numbers.sqlite";
    support::make_sqlite_file(file.string(), std::string(numbers_sqlite));
    SavedConnection c;
    c.id = c.name = "c";
    c.engine = core::EngineKind::Sqlite;
    c.file = file.string();
    save(c, std::nullopt);
    return handle_of(connect("c"));
  }
  std::uint64_t open_postgres(const support::ServerSettings& server,
                              core::EngineKind engine = core::EngineKind::Postgres) {
    SavedConnection c;
    c.id = c.name = "c";
    c.engine = engine;
    c.host = server.host;
    c.port = server.port;
    c.username = server.user;
    c.database = server.database;
    save(c, server.password);
    return handle_of(connect("c"));
  }
  // Gives 0 when the connection did not open, and records the failure here. Callers check for 0
  // before they go on, since a failed EXPECT does not stop them.
  static std::uint64_t handle_of(const ConnectionState& state) {
    EXPECT_TRUE(state.if_open());
    return state.if_open() ? state.if_open()->handle : 0;
  }

  // Hands back the answer as it came, so a test can look at a refusal, which run() counts as a
  // failure. Each statement goes to tab 1: on one connection they share that tab's session, and a
  // second one is refused while the first is at work.
  std::optional<StartRunResult> try_run(std::uint64_t conn, std::string sql) {
    RunRequest request;
    request.conn = conn;
    request.tab = 1;
    request.sql = std::move(sql);
    request.whole_text = true;
    request.approved = true;
    request.origin.kind = RunOrigin::Kind::Unrecorded;
    return within(start_run(engine_, std::move(request)));
  }
  // Runs `sql` on tab 1 to its end; gives the run id.
  std::uint64_t run(std::uint64_t conn, std::string sql) {
    auto started = try_run(conn, std::move(sql));
    EXPECT_TRUE(started && std::holds_alternative<RunStarted>(*started));
    // The EXPECT above only records a failure, so the same condition is tested again before
    // std::get, which would throw on a refusal.
    if (!started || !std::holds_alternative<RunStarted>(*started)) return 0;
    const std::uint64_t job = std::get<RunStarted>(*started).job;
    follow(job);
    SharedRun held = find_held_run(engine(), job);
    if (!held) {
      ADD_FAILURE() << "the run is not held";
      return job;
    }
    // The end of the job's events and the end noted in the run itself are two different things,
    // and later calls look at the run. The value passed to the predicate is ignored; the channel
    // serves as a wake-up to check the run again.
    auto fired = held->cancel.subscribe();
    within(fired.wait_for([&](const std::uint64_t&) { return run_has_ended(*held); }));
    return job;
  }

  // The outcome stays empty when the events stopped before the job's end, so a comparison with an
  // expected outcome fails.
  struct Followed {
    std::vector<base::json::Value> payloads;
    std::optional<JobOutcome> outcome;
  };
  // The job's payloads up to its end; `on_payload` sees each as it comes.
  Followed follow(std::uint64_t job, const std::function<void(const base::json::Value&)>& on_payload = {}) {
    // Each payload goes to the callback before the next event is read, which lets a test act on a
    // job, such as cancelling it, while this loop is still following it.
    Followed seen;
    for (;;) {
      auto event = within(events_->recv());
      if (!event || !*event) {
        ADD_FAILURE() << "the job's events were lost";
        return seen;
      }
      if ((*event)->job_id != job) continue;
      if (const auto* payload = std::get_if<JobPayload>(&(*event)->body)) {
        if (on_payload) on_payload(payload->payload);
        seen.payloads.push_back(payload->payload);
      }
      if (const auto* ended = std::get_if<JobEnded>(&(*event)->body)) {
        seen.outcome = ended->outcome;
        return seen;
      }
    }
  }
  // Reads the number from its text, so large counts do not pass through a double. The payload must
  // be an object that has this key with a whole number in it.
  static std::uint64_t number(const base::json::Value& payload, std::string_view key) {
    return std::stoull(std::string(payload.as_object().find(key)->number_text()));
  }
  static std::string word(const base::json::Value& payload, std::string_view key) {
    return std::string(payload.as_object().find(key)->as_string());
  }

  // Copies the rows of the run's first result, so the caller's list stays as it is when a later
  // fetch adds rows. The run must still be held. A result without rows gives an empty list, which
  // the size checks then report.
  HeldRows held_rows(std::uint64_t run_id) {
    auto rows = held_result_at(*find_held_run(engine(), run_id), 0);
    return rows && *rows ? **rows : HeldRows{};
  }

  // On success gives the job id to pass to follow. A refusal and a missing answer both come back
  // as an error, so callers have one thing to check. Without all_rows the export writes the rows
  // already held.
  core::Result<std::uint64_t> export_to(std::uint64_t run_id, const fs::path& path, bool all_rows,
                                        bool overwrite = false,
                                        core::CopyRowsFormat format = core::CopyRowsFormat::Csv) {
    ResultExportRequest request;
    request.run = run_id;
    request.format = format;
    request.path = path.string();
    request.all_rows = all_rows;
    request.overwrite = overwrite;
    auto started = within(export_result(engine_, std::move(request)));
    return started ? std::move(*started) : core::fail(core::VeskError::other("no answer"));
  }

  // Needs a table called numbers with 25,000 rows that tab 1 of this connection can see. The ORDER
  // BY fixes the row order, so the checks can name the exact value at each position.
  void fetch_count_and_export_every_row(std::uint64_t conn, std::string_view what) {
    const std::string sql = "SELECT i, label FROM numbers ORDER BY i";
    ASSERT_NE(conn, 0u) << what;
    const std::uint64_t fetched = run(conn, sql);
    ASSERT_NE(fetched, 0u) << what;
    ASSERT_EQ(held_rows(fetched).size(), 10'000u) << what;
    // A reader that took the rows, and a sorted view, from before the fetch.
    const SharedRows before = *held_result_at(*find_held_run(engine(), fetched), 0);
    const ResultSort descending = std::pair{std::uint64_t{0}, ResultSortDir::Desc};
    // The view itself is not used. The call makes the run sort its first 10,000 rows, so that a
    // sorted view from before the fetch could be served by mistake later.
    sorted_filtered_view(*find_held_run(engine(), fetched), 0, before, descending, "");

    struct Step {
      std::uint64_t loaded;
      std::uint64_t added;
      bool capped;
    };
    // The first fetch brings a full page, 10,000 + 10,000 = 20,000, and more rows remain. The
    // second finds the last 5,000, reaches 25,000 and clears the capped mark.
    for (const Step step : {Step{20'000, 10'000, true}, Step{25'000, 5'000, false}}) {
      auto started = fetch_more_rows(engine_, fetched, 0);
      ASSERT_TRUE(started) << what << ": " << started.error().message;
      const auto seen = follow(started->job_id);
      ASSERT_EQ(seen.outcome, JobOutcome::completed()) << what;
      ASSERT_EQ(seen.payloads.size(), 1u) << what;
      const auto& rows = seen.payloads.front();
      EXPECT_EQ(word(rows, "type"), "rows");
      EXPECT_EQ(number(rows, "run"), fetched);
      EXPECT_EQ(number(rows, "loaded"), step.loaded) << what;
      EXPECT_EQ(number(rows, "added"), step.added) << what;
      EXPECT_EQ(rows.as_object().find("capped")->as_bool(), step.capped) << what;
    }
    const HeldRows all = held_rows(fetched);
    ASSERT_EQ(all.size(), 25'000u);
    EXPECT_EQ(before->size(), 10'000u) << what;
    // Sorted downwards, the first row must be 25000. A view kept from before the fetches would
    // give 10000 here.
    auto last_page = held_result_rows(engine(), fetched, 0, 0, 1, descending, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ResultPage>(last_page));
    EXPECT_EQ(std::get<ResultPage>(last_page).rows.at(0).at(0), "25000") << what;
    // Positions 9,999 and 10,000 lie on either side of the first page join and must hold 10000 and
    // 10001; a repeated or skipped row there would shift the values after it.
    for (std::size_t i : {0u, 9'999u, 10'000u, 24'999u}) EXPECT_EQ(all[i][0], std::to_string(i + 1)) << what;
    // With the last row loaded, the refusal comes from the call itself, so there is no job to
    // follow.
    auto again = fetch_more_rows(engine_, fetched, 0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Every row of this result is already loaded.");

    auto counting = count_result_rows(engine_, fetched, 0);
    ASSERT_TRUE(counting) << counting.error().message;
    const auto counted = follow(counting->job_id);
    ASSERT_EQ(counted.outcome, JobOutcome::completed()) << what;
    EXPECT_EQ(number(counted.payloads.at(0), "total"), 25'000u);
    {
      // The total is also kept with the run, under the result's index, apart from the payload that
      // announced it. view_mutex guards that map.
      SharedRun held = find_held_run(engine(), fetched);
      std::lock_guard guard(held->view_mutex);
      EXPECT_EQ(held->full_counts.at(0), 25'000u);
    }

    // A new run is needed because the first one now holds all 25,000 rows. This one holds 10,000
    // again, so the export has to read the rest from the database.
    const std::uint64_t capped = run(conn, sql);
    support::TempDir out;
    const fs::path target = out.path() / "numbers.csv";
    auto exporting = export_to(capped, target, true);
    ASSERT_TRUE(exporting) << exporting.error().message;
    const auto exported = follow(*exporting);
    ASSERT_EQ(exported.outcome, JobOutcome::completed()) << what;
    const std::string text = read_file(target);
    EXPECT_EQ(lines_in(text), 25'001u) << what;
    EXPECT_TRUE(text.starts_with("i,label\n1,row 1\n")) << what;
    EXPECT_TRUE(text.ends_with("\n25000,row 25000\n")) << what;
    const auto& last = exported.payloads.back();
    EXPECT_EQ(word(last, "type"), "exported");
    EXPECT_EQ(number(last, "rows"), 25'000u);
    EXPECT_EQ(number(last, "bytes"), text.size());
    EXPECT_EQ(word(last, "path"), target.string());
    // A single entry in the folder shows that the export left no helper file beside its target.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(tab_is_busy(engine(), conn, 1));
  }

  // The keys ("id") and reading marks ("reading") of an exported file, in
  // file order.
  static std::vector<std::pair<std::string, std::string>> keys_and_marks(const std::string& text,
                                                                        core::CopyRowsFormat format) {
    std::vector<std::pair<std::string, std::string>> out;
    // The header is read and checked first, so the loop below sees data lines only.
    if (format == core::CopyRowsFormat::Csv) {
      std::istringstream lines(text);
      std::string line;
      std::getline(lines, line);
      EXPECT_EQ(line, "id,reading");
      while (std::getline(lines, line)) {
        // Cuts at the first and the last comma: "17,0.42" gives the key 17 and the mark 0.42. This
        // holds as long as neither value contains a comma or needs quotes.
        out.emplace_back(line.substr(0, line.find(',')), line.substr(line.rfind(',') + 1));
      }
      return out;
    }
    auto parsed = base::json::parse(text);
    if (!parsed || !parsed->is_array()) {
      ADD_FAILURE() << "the JSON file does not read as an array";
      return out;
    }
    // A value may be written as a JSON number or as a JSON string. Both become plain text, so the
    // caller handles keys and marks from either format alike.
    const auto text_of = [](const base::json::Value* value) {
      if (value == nullptr) return std::string("(missing)");
      return std::string(value->is_string() ? value->as_string() : value->number_text());
    };
    for (const base::json::Value& row : parsed->as_array()) {
      out.emplace_back(text_of(row.as_object().find("id")), text_of(row.as_object().find("reading")));
    }
    return out;
  }

  // Runs `sql` (an "id" column holding 1 to `rows` in any order, and a
  // "reading" column the same in every row of one execution and different
  // in the next) and exports every row as CSV and as JSON: each key once,
  // all of them from one execution of the statement; then, with
  // `stop_halfway`, stops an export halfway.
  void export_every_row_once(std::uint64_t conn, const std::string& sql, std::uint64_t rows, std::string_view what,
                             bool stop_halfway = true) {
    ASSERT_NE(conn, 0u) << what;
    const std::uint64_t run_id = run(conn, sql);
    ASSERT_NE(run_id, 0u) << what;
    // The result must be cut short at 10,000; otherwise the export could be served from held rows
    // and would not read the statement again.
    ASSERT_EQ(held_rows(run_id).size(), 10'000u) << what;
    support::TempDir out;
    for (const core::CopyRowsFormat format : {core::CopyRowsFormat::Csv, core::CopyRowsFormat::Json}) {
      const fs::path target = out.path() / (format == core::CopyRowsFormat::Csv ? "every.csv" : "every.json");
      auto exporting = export_to(run_id, target, true, false, format);
      ASSERT_TRUE(exporting) << what << ": " << exporting.error().message;
      const auto seen = follow(*exporting);
      ASSERT_EQ(seen.outcome, JobOutcome::completed()) << what;
      ASSERT_FALSE(seen.payloads.empty());
      EXPECT_EQ(word(seen.payloads.back(), "type"), "exported");
      EXPECT_EQ(number(seen.payloads.back(), "rows"), rows) << what;
      // One slot more than there are rows, so a key is its own index and slot 0 stays unused. A
      // row count alone would not do: with one row lost and another written twice the total is
      // still right, but here one slot shows 0 and the other 2.
      std::vector<std::uint32_t> times_seen(rows + 1, 0);
      std::set<std::string> readings;
      for (const auto& [key, mark] : keys_and_marks(read_file(target), format)) {
        const std::uint64_t id = std::stoull(key);
        // Checked before the key is used as an index, since a key outside 1 to rows would write
        // past the list.
        ASSERT_TRUE(id >= 1 && id <= rows) << what << ": key " << key;
        ++times_seen[id];
        readings.insert(mark);
      }
      const auto not_once = std::count_if(times_seen.begin() + 1, times_seen.end(), [](std::uint32_t n) { return n != 1; });
      EXPECT_EQ(not_once, 0) << what << ": keys written other than once";
      // The reading is worked out once for each execution. Pages taken from two executions would
      // bring two different marks, even if each key appeared once.
      EXPECT_EQ(readings.size(), 1u) << what << ": the rows come from more than one execution of the statement";
      EXPECT_FALSE(tab_is_busy(engine(), conn, 1)) << what;
    }
    // The caller that exports inside an open transaction leaves out the stop, and afterwards
    // checks that its transaction is still open.
    if (!stop_halfway) return;

    const fs::path stopped = out.path() / "stopped.csv";
    auto exporting = export_to(run_id, stopped, true);
    ASSERT_TRUE(exporting) << what << ": " << exporting.error().message;
    bool asked = false;
    // The first progress payload proves that the reading is under way, so the stop falls in the
    // middle of the export. The flag limits this to one request, and the check after the loop
    // fails if no progress was ever reported.
    const auto seen = follow(*exporting, [&](const base::json::Value& payload) {
      if (word(payload, "type") != "progress" || asked) return;
      asked = true;
      engine().jobs->cancel(*exporting);
    });
    EXPECT_TRUE(asked) << what;
    EXPECT_EQ(seen.outcome, JobOutcome::cancelled()) << what;
    EXPECT_FALSE(fs::exists(stopped)) << what;
    // The two entries are every.csv and every.json from the loop above, so the stopped export left
    // neither its target nor a partial file.
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2) << what;
    EXPECT_FALSE(tab_is_busy(engine(), conn, 1)) << what;
    EXPECT_NE(run(conn, "SELECT 1"), 0u) << what;
  }

  // Empty until SetUp, because the receiver can only be taken from an engine that is already
  // running.
  std::optional<base::BroadcastReceiver<JobEvent>> events_;
};

// A table larger than a quarter of the server's shared buffers, with the
// server's shared scan position left half-way through it: a plain scan of it
// from a session with synchronized scans on starts there, not at its first
// row.
class PgUnorderedTable {
 public:
  // The process id in the name keeps two test processes on one server apart. A failed connection
  // is not reported here, as a constructor has no result to give; make() checks it first.
  explicit PgUnorderedTable(const support::ServerSettings& pg)
      : name_("vesk_unordered_" + std::to_string(::getpid())),
        admin_(support::run(core::PgConnection::connect(support::pg_options(pg)))) {}
  // Drops the table in the destructor, so it goes even when a failed ASSERT leaves the test early.
  // Without a connection there is nothing to drop.
  ~PgUnorderedTable() {
    if (admin_) (void)support::run(admin_->execute("DROP TABLE IF EXISTS " + name_));
  }

  const std::string& name() const { return name_; }

  // Fills the table and moves the shared scan position; false when the
  // table cannot be made so.
  ::testing::AssertionResult make(std::uint64_t rows) {
    if (!admin_) return ::testing::AssertionFailure() << "no admin connection";
    // The padding gives the table its size. At 260,000 rows it alone comes to 31.2 million bytes,
    // and row headers are added to that; with shared_buffers at 128 MB, the quarter to exceed is
    // 32 MB.
    const std::string create = "DROP TABLE IF EXISTS " + name_ + "; CREATE TABLE " + name_ +
                               " AS SELECT g AS id, repeat('x', 120) AS pad FROM generate_series(1, " +
                               std::to_string(rows) + ") AS g";
    if (!support::run(admin_->execute(create))) return ::testing::AssertionFailure() << "could not create the table";
    // PostgreSQL shares scan positions only for tables above this size. On a smaller one each scan
    // would start at the first row and the tests would pass without trying anything.
    auto large = support::run(core::pg_fetch_value(
        *admin_, "SELECT (pg_relation_size('" + name_ + "') > pg_size_bytes(current_setting('shared_buffers')) / 4)::text"));
    if (!large || *large != "true") return ::testing::AssertionFailure() << "the table is not large enough";
    // The LIMIT ends the scan half-way, at 130,000 of 260,000 rows, and the server remembers about
    // that place. The setting is switched on in the same session, so the server's own default does
    // not matter.
    if (!support::run(admin_->execute("SET synchronize_seqscans = on; SELECT count(*) FROM (SELECT id FROM " +
                                      name_ + " LIMIT " + std::to_string(rows / 2) + ") AS half"))) {
      return ::testing::AssertionFailure() << "could not scan the table";
    }
    // Proves the set-up worked: ids were written in rising order, so a scan from the first row
    // would give 1.
    auto first = support::run(core::pg_fetch_value(*admin_, "SELECT id::text FROM " + name_ + " LIMIT 1"));
    if (!first || *first == "1") return ::testing::AssertionFailure() << "a plain scan still starts at the first row";
    return ::testing::AssertionSuccess();
  }

 private:
  std::string name_;
  core::DbResult<core::PgConnection> admin_;
};

TEST_F(HeldResultJobsLiveTest, FetchesCountsAndExportsEveryRowOnSqlite) {
  fetch_count_and_export_every_row(open_sqlite(), "SQLite");
}

TEST_F(HeldResultJobsLiveTest, FetchesCountsAndExportsEveryRowOnPostgres) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_postgres(pg);
  ASSERT_NE(conn, 0u);
  // A temporary table lives in the tab's session, which every page reuses.
  run(conn, "CREATE TEMPORARY TABLE numbers AS SELECT i, 'row ' || i AS label FROM generate_series(1, 25000) AS i");
  fetch_count_and_export_every_row(conn, "PostgreSQL");
}

TEST_F(HeldResultJobsLiveTest, AStopWhileTheReadingWaitsLeavesNoFileAndFreesTheTab) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::string table = "vesk_slow_page_" + std::to_string(::getpid());
  // A second session, apart from the tab's, because a session is not blocked by a lock it holds
  // itself.
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  ASSERT_TRUE(support::run(admin->execute("DROP TABLE IF EXISTS " + table)));
  ASSERT_TRUE(support::run(admin->execute("CREATE TABLE " + table + " AS SELECT g FROM generate_series(1, 25000) AS g")));
  const std::uint64_t conn = open_postgres(pg);
  ASSERT_NE(conn, 0u);
  // Must finish before the lock is taken, or this run would wait for it as well.
  const std::uint64_t run_id = run(conn, "SELECT g FROM " + table + " ORDER BY g");
  ASSERT_NE(run_id, 0u);
  // The reading of every row waits for this lock until it is stopped.
  ASSERT_TRUE(support::run(admin->execute("BEGIN")));
  // This mode conflicts even with a plain SELECT, so the export cannot read a row. The lock
  // belongs to the transaction just begun and lasts until its ROLLBACK.
  ASSERT_TRUE(support::run(admin->execute("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE")));
  support::TempDir out;
  const fs::path target = out.path() / "slow.csv";
  auto exporting = export_to(run_id, target, true);
  ASSERT_TRUE(exporting) << exporting.error().message;
  // The reading waits for the lock; the tab is busy with it meanwhile.
  auto refused = try_run(conn, "SELECT 1");
  ASSERT_TRUE(refused && std::holds_alternative<RunRefusal>(*refused));
  EXPECT_EQ(std::get<RunRefusal>(*refused).message, "This tab is already running a query.");
  // The lock is still held at this point, so the cancel has to end a reading that is blocked in
  // the server; it cannot simply wait for the next row.
  engine().jobs->cancel(*exporting);
  const auto seen = follow(*exporting);
  EXPECT_EQ(seen.outcome, JobOutcome::cancelled());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 0);
  EXPECT_FALSE(tab_is_busy(engine(), conn, 1));
  EXPECT_NE(run(conn, "SELECT 1"), 0u);
  // Released only after all checks, so none of them can pass because the reading was let through.
  ASSERT_TRUE(support::run(admin->execute("ROLLBACK")));
  ASSERT_TRUE(support::run(admin->execute("DROP TABLE " + table)));
}

TEST_F(HeldResultJobsLiveTest, ExportingEveryRowOfALargeUnorderedPostgresTableWritesEachRowOnce) {
  VESK_REQUIRE_POSTGRES(pg);
  constexpr std::uint64_t rows = 260'000;
  PgUnorderedTable table(pg);
  ASSERT_TRUE(table.make(rows));
  // With no ORDER BY, a second execution may start at another place in the table, so pages joined
  // from several executions could repeat some rows and miss others. The subquery around random()
  // refers to no column and is therefore worked out once per execution, not once per row.
  export_every_row_once(open_postgres(pg), "SELECT id, (SELECT random()) AS reading FROM " + table.name(), rows,
                        "PostgreSQL");
}

TEST_F(HeldResultJobsLiveTest, ExportingEveryRowInsideTheTabsTransactionLeavesItOpen) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::uint64_t conn = open_postgres(pg);
  ASSERT_NE(conn, 0u);
  run(conn, "BEGIN");
  // Made inside the transaction: only the tab's own session sees it.
  run(conn, "CREATE TABLE vesk_inside_" + std::to_string(::getpid()) +
                " AS SELECT g AS id FROM generate_series(1, 25000) AS g");
  // The last argument leaves out the stopped export, so the state check below sees what two
  // completed exports did to the transaction.
  export_every_row_once(conn,
                        "SELECT id, (SELECT random()) AS reading FROM vesk_inside_" + std::to_string(::getpid()),
                        25'000, "PostgreSQL, in a transaction", false);
  // The export must neither commit nor roll back what the tab began; ending the transaction is
  // left to the ROLLBACK that follows.
  EXPECT_EQ(tab_transaction_state(engine(), conn, 1).state, TransactionState::Open);
  run(conn, "ROLLBACK");
  EXPECT_EQ(tab_transaction_state(engine(), conn, 1).state, TransactionState::Idle);
}

TEST_F(HeldResultJobsLiveTest, FetchedPagesOfALargeUnorderedPostgresTableJoinTheHeldRows) {
  VESK_REQUIRE_POSTGRES(pg);
  constexpr std::uint64_t rows = 260'000;
  PgUnorderedTable table(pg);
  ASSERT_TRUE(table.make(rows));
  const std::uint64_t conn = open_postgres(pg);
  ASSERT_NE(conn, 0u);
  // Again without an ORDER BY, so the fetched page fits the held rows only if it continues from
  // the same order they were read in.
  const std::uint64_t run_id = run(conn, "SELECT id FROM " + table.name());
  ASSERT_NE(run_id, 0u);
  auto started = fetch_more_rows(engine_, run_id, 0);
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_EQ(follow(started->job_id).outcome, JobOutcome::completed());
  const HeldRows all = held_rows(run_id);
  ASSERT_EQ(all.size(), 20'000u);
  std::set<std::string> ids;
  // The set drops repeats, so 20,000 rows must leave 20,000 ids. Empty cells would all fall
  // together into one entry and lower the count too.
  for (const core::Row& row : all) ids.insert(row.at(0).value_or(""));
  EXPECT_EQ(ids.size(), 20'000u) << "the fetched page repeats held rows";
}

TEST_F(HeldResultJobsLiveTest, ExportingEveryRowOfAMariaDbViewOverAJoinWritesEachRowOnce) {
  VESK_REQUIRE_MYSQL(my);
  const std::string suffix = std::to_string(::getpid());
  const std::string a = "vesk_every_a_" + suffix, b = "vesk_every_b_" + suffix, v = "vesk_every_v_" + suffix;
  auto admin = support::run(core::MySqlConnection::connect(support::mysql_options(my)));
  ASSERT_TRUE(admin);
  // An ASSERT in a lambda leaves just the lambda; the failed statement is recorded with its text
  // and the test goes on to the next line.
  auto sql = [&](const std::string& text) { ASSERT_TRUE(support::run(admin->execute(text))) << text; };
  // The recursive query below takes 25,000 steps, so the limit is raised beyond that. The setting
  // belongs to this session, which is why the INSERT must use the same connection.
  sql("SET SESSION max_recursive_iterations = 100000");
  sql("DROP VIEW IF EXISTS " + v);
  sql("DROP TABLE IF EXISTS " + b + ", " + a);
  sql("CREATE TABLE " + a + " (id INT PRIMARY KEY, label VARCHAR(20))");
  sql("CREATE TABLE " + b + " (id INT PRIMARY KEY, a_id INT NOT NULL)");
  sql("INSERT INTO " + a + " WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 25000) "
      "SELECT i, CONCAT('row ', i) FROM c");
  // Pairs the tables in opposite order: a's row 1 belongs to b's row 25000, and a's row 25000 to
  // b's row 1. The order of the joined rows then depends on which table the server reads first.
  sql("INSERT INTO " + b + " SELECT 25001 - id, id FROM " + a);
  sql("CREATE VIEW " + v + " AS SELECT " + b + ".id, " + a + ".label FROM " + b + " JOIN " + a + " ON " + a +
      ".id = " + b + ".a_id");
  // NOW(6) stays the same throughout one statement and counts microseconds, so it marks an
  // execution as random() does in the other tests.
  export_every_row_once(open_postgres(my, core::EngineKind::MySql), "SELECT id, NOW(6) AS reading FROM " + v,
                        25'000, "MariaDB");
  sql("DROP VIEW " + v);
  sql("DROP TABLE " + b + ", " + a);
}

TEST_F(HeldResultJobsLiveTest, ExportingEveryRowOfAnSqliteViewOverAJoinWritesEachRowOnce) {
  const auto file = dir_.path() / "joined.sqlite";
  // As in the MariaDB test, the ids of pairs run against those of numbers: number 1 has id 25000.
  // The view has no key or order of its own to page by.
  support::make_sqlite_file(
      file.string(),
      std::string(numbers_sqlite) +
          "; CREATE TABLE pairs AS SELECT 25001 - i AS id, i AS number FROM numbers;"
          " CREATE VIEW joined AS SELECT pairs.id, numbers.label FROM pairs JOIN numbers ON numbers.i = pairs.number");
  // Connects by hand because open_sqlite would make its own file, without the view.
  SavedConnection c;
  c.id = c.name = "c";
  c.engine = core::EngineKind::Sqlite;
  c.file = file.string();
  save(c, std::nullopt);
  export_every_row_once(handle_of(connect("c")), "SELECT id, (SELECT random()) AS reading FROM joined", 25'000,
                        "SQLite");
}

TEST_F(HeldResultJobsLiveTest, PathsThatAreRefusedBeforeAnyFileIsMade) {
  const std::uint64_t conn = open_sqlite();
  const std::uint64_t run_id = run(conn, "SELECT i FROM numbers");
  ASSERT_NE(run_id, 0u);
  support::TempDir out;
  const fs::path existing = out.path() / "kept.csv";
  std::ofstream(existing) << "mine";
  // A link inside an allowed folder that leads to the engine's own folder, so the check has to
  // follow links and not just compare the text of paths.
  fs::create_symlink(dir_.path(), out.path() / "data");

  struct Case {
    std::string path;
    std::string_view message;
  };
  // An empty path is told that it lacks a file name, not that it is relative, so the name is
  // checked first. The last case reaches a folder that is allowed and fails only because the file
  // is there.
  const Case cases[] = {
      {"relative.csv", "The path to save to must be absolute"},
      {"/", "The path needs a file name"},
      {"", "The path needs a file name"},
      {out.path().string() + "/..", "The path needs a file name"},
      {(out.path() / ".hidden.csv").string(), ".hidden.csv is a hidden file name"},
      {(dir_.path() / "out.csv").string(), "VESK keeps its own files in that folder"},
      {(out.path() / "data" / "out.csv").string(), "VESK keeps its own files in that folder"},
      {(dir_.path() / "sub" / ".." / "out.csv").string(), "VESK keeps its own files in that folder"},
      {existing.string(), "A file named kept.csv already exists there"},
  };
  for (const Case& c : cases) {
    ResultExportRequest request;
    request.run = run_id;
    request.path = c.path;
    auto started = within(export_result(engine_, std::move(request)));
    // Two conditions in one: an answer came in time, and that answer was a refusal.
    ASSERT_TRUE(started && !*started) << c.path;
    EXPECT_EQ(started->error().message, c.message) << c.path;
  }
  EXPECT_EQ(read_file(existing), "mine");
  // The two entries are kept.csv and the link, so no refused path left a file here.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2);

  // The same path is accepted once overwrite is set. As all_rows is off, just the held rows are
  // written: 10,000 and the header make 10,001 lines, although the table has 25,000 rows.
  auto replaced = export_to(run_id, existing, false, true);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(follow(*replaced).outcome, JobOutcome::completed());
  EXPECT_EQ(lines_in(read_file(existing)), 10'001u);
}

TEST_F(HeldResultJobsLiveTest, AResultKeepsAtMostOneHundredThousandRows) {
  const std::uint64_t conn = open_sqlite();
  ASSERT_NE(conn, 0u);
  // The statement gives 200,000 rows, twice what a result may keep, so the limit is what stops the
  // loading and not the end of the data.
  const std::uint64_t run_id =
      run(conn, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT x FROM c");
  ASSERT_NE(run_id, 0u);
  std::optional<base::json::Value> last;
  // The run itself holds the first 10,000 rows, so nine more pages of 10,000 reach exactly
  // 100,000.
  for (int page = 0; page < 9; ++page) {
    auto started = fetch_more_rows(engine_, run_id, 0);
    ASSERT_TRUE(started) << started.error().message;
    const auto seen = follow(started->job_id);
    ASSERT_EQ(seen.outcome, JobOutcome::completed());
    last = seen.payloads.at(0);
  }
  EXPECT_EQ(number(*last, "loaded"), 100'000u);
  EXPECT_EQ(number(*last, "added"), 10'000u);
  // Still marked as capped at the limit, because the statement has more rows than are held.
  EXPECT_TRUE(last->as_object().find("capped")->as_bool());
  const HeldRows all = held_rows(run_id);
  ASSERT_EQ(all.size(), 100'000u);
  EXPECT_EQ(all.back()[0], "100000");
  auto refused = fetch_more_rows(engine_, run_id, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "100,000 rows are loaded, the most a result keeps. Export the result to save every row.");
}

}  // namespace
}  // namespace vesk::engine
