// Fetching more rows, counting and exporting held results through the real
// core bridge, on an SQLite file and on PostgreSQL: a result of 25,000 rows
// of which 10,000 are held.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <unistd.h>

#include "core/driver/pg_connection.h"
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

constexpr std::string_view numbers_sqlite =
    "CREATE TABLE numbers AS WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 25000) "
    "SELECT i, 'row ' || i AS label FROM c";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t lines_in(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class HeldResultJobsLiveTest : public support::LiveEngineFixture {
 protected:
  void SetUp() override {
    LiveEngineFixture::SetUp();
    events_.emplace(engine().jobs->subscribe());
  }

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
  std::uint64_t open_postgres(const support::ServerSettings& server) {
    SavedConnection c;
    c.id = c.name = "c";
    c.engine = core::EngineKind::Postgres;
    c.host = server.host;
    c.port = server.port;
    c.username = server.user;
    c.database = server.database;
    save(c, server.password);
    return handle_of(connect("c"));
  }
  static std::uint64_t handle_of(const ConnectionState& state) {
    EXPECT_TRUE(state.if_open());
    return state.if_open() ? state.if_open()->handle : 0;
  }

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
    if (!started || !std::holds_alternative<RunStarted>(*started)) return 0;
    const std::uint64_t job = std::get<RunStarted>(*started).job;
    follow(job);
    SharedRun held = find_held_run(engine(), job);
    if (!held) {
      ADD_FAILURE() << "the run is not held";
      return job;
    }
    auto fired = held->cancel.subscribe();
    within(fired.wait_for([&](const std::uint64_t&) { return run_has_ended(*held); }));
    return job;
  }

  struct Followed {
    std::vector<base::json::Value> payloads;
    std::optional<JobOutcome> outcome;
  };
  // The job's payloads up to its end; `on_payload` sees each as it comes.
  Followed follow(std::uint64_t job, const std::function<void(const base::json::Value&)>& on_payload = {}) {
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
  static std::uint64_t number(const base::json::Value& payload, std::string_view key) {
    return std::stoull(std::string(payload.as_object().find(key)->number_text()));
  }
  static std::string word(const base::json::Value& payload, std::string_view key) {
    return std::string(payload.as_object().find(key)->as_string());
  }

  HeldRows held_rows(std::uint64_t run_id) {
    auto rows = held_result_at(*find_held_run(engine(), run_id), 0);
    return rows && *rows ? **rows : HeldRows{};
  }

  core::Result<std::uint64_t> export_to(std::uint64_t run_id, const fs::path& path, bool all_rows,
                                        bool overwrite = false) {
    ResultExportRequest request;
    request.run = run_id;
    request.format = core::CopyRowsFormat::Csv;
    request.path = path.string();
    request.all_rows = all_rows;
    request.overwrite = overwrite;
    auto started = within(export_result(engine_, std::move(request)));
    return started ? std::move(*started) : core::fail(core::VeskError::other("no answer"));
  }

  void fetch_count_and_export_every_row(std::uint64_t conn, std::string_view what) {
    const std::string sql = "SELECT i, label FROM numbers ORDER BY i";
    ASSERT_NE(conn, 0u) << what;
    const std::uint64_t fetched = run(conn, sql);
    ASSERT_NE(fetched, 0u) << what;
    ASSERT_EQ(held_rows(fetched).size(), 10'000u) << what;
    // A reader that took the rows, and a sorted view, from before the fetch.
    const SharedRows before = *held_result_at(*find_held_run(engine(), fetched), 0);
    const ResultSort descending = std::pair{std::uint64_t{0}, ResultSortDir::Desc};
    sorted_filtered_view(*find_held_run(engine(), fetched), 0, before, descending, "");

    struct Step {
      std::uint64_t loaded;
      std::uint64_t added;
      bool capped;
    };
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
    auto last_page = held_result_rows(engine(), fetched, 0, 0, 1, descending, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<ResultPage>(last_page));
    EXPECT_EQ(std::get<ResultPage>(last_page).rows.at(0).at(0), "25000") << what;
    for (std::size_t i : {0u, 9'999u, 10'000u, 24'999u}) EXPECT_EQ(all[i][0], std::to_string(i + 1)) << what;
    auto again = fetch_more_rows(engine_, fetched, 0);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Every row of this result is already loaded.");

    auto counting = count_result_rows(engine_, fetched, 0);
    ASSERT_TRUE(counting) << counting.error().message;
    const auto counted = follow(counting->job_id);
    ASSERT_EQ(counted.outcome, JobOutcome::completed()) << what;
    EXPECT_EQ(number(counted.payloads.at(0), "total"), 25'000u);
    {
      SharedRun held = find_held_run(engine(), fetched);
      std::lock_guard guard(held->view_mutex);
      EXPECT_EQ(held->full_counts.at(0), 25'000u);
    }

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
    EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);
    EXPECT_FALSE(tab_is_busy(engine(), conn, 1));
  }

  std::optional<base::BroadcastReceiver<JobEvent>> events_;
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

TEST_F(HeldResultJobsLiveTest, AStopDuringASlowPageLeavesNoFileAndFreesTheTab) {
  VESK_REQUIRE_POSTGRES(pg);
  const std::string table = "vesk_slow_page_" + std::to_string(::getpid());
  auto admin = support::run(core::PgConnection::connect(support::pg_options(pg)));
  ASSERT_TRUE(admin);
  ASSERT_TRUE(support::run(admin->execute("DROP TABLE IF EXISTS " + table)));
  ASSERT_TRUE(support::run(admin->execute("CREATE TABLE " + table + " AS SELECT g FROM generate_series(1, 25000) AS g")));
  const std::uint64_t conn = open_postgres(pg);
  ASSERT_NE(conn, 0u);
  const std::uint64_t run_id = run(conn, "SELECT g FROM " + table + " ORDER BY g");
  ASSERT_NE(run_id, 0u);
  // The next page waits for this lock until it is stopped.
  ASSERT_TRUE(support::run(admin->execute("BEGIN")));
  ASSERT_TRUE(support::run(admin->execute("LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE")));
  support::TempDir out;
  const fs::path target = out.path() / "slow.csv";
  auto exporting = export_to(run_id, target, true);
  ASSERT_TRUE(exporting) << exporting.error().message;
  bool checked_busy = false;
  const auto seen = follow(*exporting, [&](const base::json::Value& payload) {
    if (word(payload, "type") != "progress" || checked_busy) return;
    checked_busy = true;
    // The held rows are written; the tab now waits for the slow page.
    auto refused = try_run(conn, "SELECT 1");
    ASSERT_TRUE(refused && std::holds_alternative<RunRefusal>(*refused));
    EXPECT_EQ(std::get<RunRefusal>(*refused).message, "This tab is already running a query.");
    engine().jobs->cancel(*exporting);
  });
  EXPECT_TRUE(checked_busy);
  EXPECT_EQ(seen.outcome, JobOutcome::cancelled());
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 0);
  EXPECT_FALSE(tab_is_busy(engine(), conn, 1));
  EXPECT_NE(run(conn, "SELECT 1"), 0u);
  ASSERT_TRUE(support::run(admin->execute("ROLLBACK")));
  ASSERT_TRUE(support::run(admin->execute("DROP TABLE " + table)));
}

TEST_F(HeldResultJobsLiveTest, PathsThatAreRefusedBeforeAnyFileIsMade) {
  const std::uint64_t conn = open_sqlite();
  const std::uint64_t run_id = run(conn, "SELECT i FROM numbers");
  ASSERT_NE(run_id, 0u);
  support::TempDir out;
  const fs::path existing = out.path() / "kept.csv";
  std::ofstream(existing) << "mine";
  fs::create_symlink(dir_.path(), out.path() / "data");

  struct Case {
    std::string path;
    std::string_view message;
  };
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
    ASSERT_TRUE(started && !*started) << c.path;
    EXPECT_EQ(started->error().message, c.message) << c.path;
  }
  EXPECT_EQ(read_file(existing), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2);

  auto replaced = export_to(run_id, existing, false, true);
  ASSERT_TRUE(replaced) << replaced.error().message;
  EXPECT_EQ(follow(*replaced).outcome, JobOutcome::completed());
  EXPECT_EQ(lines_in(read_file(existing)), 10'001u);
}

TEST_F(HeldResultJobsLiveTest, AResultKeepsAtMostOneHundredThousandRows) {
  const std::uint64_t conn = open_sqlite();
  ASSERT_NE(conn, 0u);
  const std::uint64_t run_id =
      run(conn, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT x FROM c");
  ASSERT_NE(run_id, 0u);
  std::optional<base::json::Value> last;
  for (int page = 0; page < 9; ++page) {
    auto started = fetch_more_rows(engine_, run_id, 0);
    ASSERT_TRUE(started) << started.error().message;
    const auto seen = follow(started->job_id);
    ASSERT_EQ(seen.outcome, JobOutcome::completed());
    last = seen.payloads.at(0);
  }
  EXPECT_EQ(number(*last, "loaded"), 100'000u);
  EXPECT_EQ(number(*last, "added"), 10'000u);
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
