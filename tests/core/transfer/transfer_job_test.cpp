/*
 * Runs import and export jobs against a scripted fake engine and checks the outcome, the
 * statements and reads the engine recorded, the progress counts and the files left in a temporary
 * folder. Tests script the engine, build a request and usually hand it to run, which blocks until
 * the job ends. An import is prepared first, and the job receives what the preparation returned.
 * The engine, cancel handle and folder are shared fixture state, so scripting from one run carries
 * into the next unless a test replaces it.
 */
#include "core/transfer/transfer_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/async/task.h"
#include "base/runtime/runtime.h"
#include "core/run/fake_engine.h"
#include "core/transfer/fake_transfer_engine.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using test::FakeTransferEngine;

TableStructure items_structure() {
  TableStructure s;
  s.schema = "public";
  s.name = "items";
  StructureColumn id;
  id.name = "id";
  id.declared = "integer";
  id.value_class = ValueClass::Integer;
  id.nullable = false;
  id.pk_ordinal = 1;
  StructureColumn label;
  label.name = "label";
  label.declared = "text";
  s.columns = {id, label};
  return s;
}

// Ids count from 1, so a row's id equals its position in an import error: row 1001 has id 1001 and
// label n1001.
std::vector<ImportRow> numbered_rows(int count) {
  std::vector<ImportRow> rows;
  for (int i = 1; i <= count; ++i) rows.push_back({{"id", std::to_string(i)}, {"label", "n" + std::to_string(i)}});
  return rows;
}

class TransferJobTest : public ::testing::Test {
 protected:
  // The engine describes the table twice, as structures and as columns. Tests change one without
  // the other, so a new column in the default table belongs in both.
  TransferJobTest() {
    engine->structures = {items_structure()};
    engine->columns = {{"id", "integer", ValueClass::Integer, false, false, 1}, {"label", "text", ValueClass::Text}};
  }

  // Uses the engine as it is now, so a failure meant for the job must be scripted after this
  // returns.
  Result<PreparedImport> prepare(std::vector<ImportRow> rows) {
    return runtime.block_on(import_rows(engine, TableRef{"public", "items"}, std::move(rows), std::nullopt));
  }

  // Nothing reads the channel while the job blocks this thread, so it has to be unbounded. The
  // counts are drained afterwards into progress, which is cleared first so that it describes this
  // run alone. A progress value other than Rows would make std::get throw.
  Result<TransferDone> run(TransferRequest request) {
    auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
    test::OneOpenConnection connections(engine);
    Result<TransferDone> done = runtime.block_on(run_transfer_job(std::move(request), connections, cancel, sender));
    progress.clear();
    while (auto value = receiver.try_recv()) progress.push_back(std::get<TransferProgress::Rows>(value->value).count);
    return done;
  }

  Result<TransferDone> import(int count) {
    Result<PreparedImport> prepared = prepare(numbered_rows(count));
    EXPECT_TRUE(prepared);
    return run(ImportRowsRequest{"c1", std::move(*prepared)});
  }

  // Leaves the row and column selection untouched, which requests the whole table; tests fill
  // those fields in for a selected export.
  TableExportRequest export_request(std::string file, ExportFormat format = ExportFormat::Csv) {
    TableExportRequest request;
    request.connection_key = "c1";
    request.table = {"public", "items"};
    request.format = format;
    request.destination = (dir.path() / file).string();
    return request;
  }

  // Lists whatever is in the folder, so a leftover temporary file shows up under any name. Sorted
  // because directory iteration has no fixed order.
  std::vector<std::string> files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  base::Runtime runtime{2};
  std::shared_ptr<FakeTransferEngine> engine = std::make_shared<FakeTransferEngine>(EngineKind::Postgres);
  base::CancelHandle cancel;
  std::vector<std::uint64_t> progress;
  vesk::test::TempDir dir;
};

TEST_F(TransferJobTest, ImportRunsInOneTransactionWithProgress) {
  Result<TransferDone> done = import(2500);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->message, "Imported 2500 rows in one committed transaction");
  EXPECT_EQ(done->rows, 2500u);
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{1000, 2000, 2500}));
  // BEGIN, five inserts and COMMIT: 2500 rows go in batches of 500, while progress is reported
  // after 1000, 2000 and finally 2500.
  ASSERT_EQ(engine->statements_run.size(), 7u);
  EXPECT_EQ(engine->statements_run.front(), "BEGIN");
  EXPECT_EQ(engine->statements_run.back(), "COMMIT");
}

TEST_F(TransferJobTest, ImportEndings) {
  // The usual table plus a third column, a copy of label renamed to added.
  TableStructure changed = items_structure();
  changed.columns.push_back(changed.columns[1]);
  changed.columns.back().name = "added";
  const struct {
    const char* name;
    std::function<void(FakeTransferEngine&)> setup;
    ErrorKind kind;
    const char* message;
    std::optional<std::string> hint;
  } cases[] = {
      {"read only", [](FakeTransferEngine& e) { e.is_read_only = true; }, ErrorKind::ReadOnly,
       "This connection is read only", "Unlock editing to make changes."},
      {"not atomic",
       [](FakeTransferEngine& e) { e.atomic_error = VeskError::other("This table cannot save an atomic edit batch"); },
       ErrorKind::Other, "This table cannot save an atomic edit batch", std::nullopt},
      {"changed", [&](FakeTransferEngine& e) { e.structures.push_back(changed); }, ErrorKind::Other,
       "The table structure changed. Validate this import again.", std::nullopt},
      {"batch 3 fails",
       [](FakeTransferEngine& e) { e.statement_errors.emplace(3, VeskError(ErrorKind::Conflict, "duplicate key")); },
       ErrorKind::Conflict, "Import rows 1001 to 1500: duplicate key",
       "The import transaction was not committed. Your source and mappings are kept."},
      {"commit lost",
       [](FakeTransferEngine& e) { e.statement_errors.emplace(6, VeskError(ErrorKind::Lost, "Connection lost")); },
       ErrorKind::OutcomeUnknown, "Commit outcome could not be confirmed: Connection lost",
       "Verify the database before retrying. Your source and mappings are kept."},
      {"cancelled", [](FakeTransferEngine& e) { e.cancel_at = 2; }, ErrorKind::Cancelled,
       "Import canceled. The transaction was not committed.", std::nullopt},
  };
  // A new engine and cancel handle for each case keep scripted errors, read counts and a
  // cancellation from reaching the next one. ASSERT failures leave the whole test, so later cases
  // are then not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_shared<FakeTransferEngine>(EngineKind::Postgres);
    engine->structures = {items_structure()};
    cancel = base::CancelHandle();
    Result<PreparedImport> prepared = prepare(numbered_rows(2500));
    ASSERT_TRUE(prepared);
    // Applied after preparation, which has to succeed with the plain table. Statement numbers
    // count from 0 at BEGIN: 3 is the third batch, rows 1001 to 1500, and 6 is COMMIT, whose loss
    // leaves the outcome unknown rather than failed.
    c.setup(*engine);
    Result<TransferDone> done = run(ImportRowsRequest{"c1", std::move(*prepared)});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, c.kind);
    EXPECT_EQ(done.error().message, c.message);
    EXPECT_EQ(done.error().hint, c.hint);
    // The count staying at 1 shows that the job refused before reading the structure again.
    if (c.kind == ErrorKind::ReadOnly) {
      EXPECT_EQ(engine->structure_reads, 1u);  // the preparation's own read
    }
  }
  Result<PreparedImport> prepared = prepare(numbered_rows(1));
  ASSERT_TRUE(prepared);
  // The engine is open under c1, so the key c2 finds no connection even though the import itself
  // was prepared.
  Result<TransferDone> closed = run(ImportRowsRequest{"c2", std::move(*prepared)});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "That connection is closed");
}

TEST_F(TransferJobTest, ExportReplacesTheDestinationOnlyOnSuccess) {
  vesk::test::write_file(dir.path() / "out.csv", "old");
  engine->export_answer = [](const ExportRequest&) -> Result<std::vector<ExportRow>> {
    return fail(VeskError::other("read failed"));
  };
  Result<TransferDone> failed = run(export_request("out.csv"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "read failed");
  // The old bytes survive a failed read, and the listing shows that no partial file was left
  // beside them.
  EXPECT_EQ(vesk::test::read_file(dir.path() / "out.csv"), "old");
  EXPECT_EQ(files(), (std::vector<std::string>{"out.csv"}));

  engine->export_answer = [](const ExportRequest&) -> Result<std::vector<ExportRow>> {
    return std::vector<ExportRow>{{{ExportCell::of_text("1"), ExportCell::of_text("a")}},
                                  {{ExportCell::of_text("2"), ExportCell::null()}}};
  };
  Result<TransferDone> done = run(export_request("out.csv"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->message, "Exported 2 rows");
  // The null cell becomes an empty field, so the second row ends right after its comma.
  EXPECT_EQ(vesk::test::read_file(dir.path() / "out.csv"), "id,label\n1,a\n2,\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"out.csv"}));

  // A cancel while rows stream leaves neither file behind.
  engine->export_answer = [this](const ExportRequest&) -> Result<std::vector<ExportRow>> {
    // Cancels from inside the engine's answer, when the job is already under way. The handle is
    // not reset afterwards, so this has to stay the last run of the test.
    cancel.cancel();
    return std::vector<ExportRow>(3000, ExportRow{{ExportCell::of_text("1"), ExportCell::of_text("a")}});
  };
  Result<TransferDone> cancelled = run(export_request("new.csv"));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(files(), (std::vector<std::string>{"out.csv"}));
}

TEST_F(TransferJobTest, ADroppedExportTaskLeavesNoTemporaryFile) {
  // More rows than the channel holds, so the writer has its file open.
  engine->export_answer = [](const ExportRequest&) -> Result<std::vector<ExportRow>> {
    return std::vector<ExportRow>(2500, ExportRow{{ExportCell::of_text("1"), ExportCell::of_text("a")}});
  };
  // Serves as a signal back to the test: the body waits for it and does not cancel it, so the
  // engine has to.
  base::CancelHandle hanging;
  engine->hanging = hanging;
  test::OneOpenConnection connections(engine);
  auto [sender, receiver] = base::unbounded_channel<core::TransferProgress>();
  // Kept in a named variable because the coroutine uses the lambda's captures after each
  // suspension; the closure must outlive block_on.
  auto body = [&]() -> base::Async<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    base::Async<Result<TransferDone>> job =
        run_transfer_job(export_request("dropped.csv"), connections, cancel, sender);
    base::JoinHandle<Result<TransferDone>> task = base::spawn(executor, std::move(job));
    // Aborting before this signal could stop the job before it has opened a file, and the test
    // would prove nothing.
    co_await hanging.cancelled();
    task.abort();
    EXPECT_FALSE(co_await std::move(task).join());
  };
  runtime.block_on(body());
  EXPECT_TRUE(files().empty());
}

TEST_F(TransferJobTest, SelectedRowsAreReadByKeyInChunks) {
  engine->export_answer = [](const ExportRequest&) -> Result<std::vector<ExportRow>> { return std::vector<ExportRow>{}; };
  TableExportRequest request = export_request("sel.csv");
  request.selected_columns = std::vector<std::string>{"id", "label"};
  request.selected_rows.emplace();
  for (int i = 0; i < 250; ++i) {
    // Every tenth key is added twice with a different label, giving 275 entries but 250 distinct
    // keys. Chunks of 100, 100 and 50 show that duplicates are dropped by key; kept, they would
    // make the last chunk 75.
    request.selected_rows->push_back({std::to_string(i), "x"});
    if (i % 10 == 0) request.selected_rows->push_back({std::to_string(i), "again"});
  }
  Result<TransferDone> done = run(request);
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_EQ(engine->export_calls.size(), 3u);
  EXPECT_EQ(engine->export_calls[0].filter.any_of.size(), 100u);
  EXPECT_EQ(engine->export_calls[1].filter.any_of.size(), 100u);
  EXPECT_EQ(engine->export_calls[2].filter.any_of.size(), 50u);
  // Entry 1 is id 1 because the repeated id 0 was dropped before chunking. The label is not part
  // of the condition.
  EXPECT_EQ(engine->export_calls[0].filter.any_of[1],
            (std::vector<FilterCondition>{{"id", "1", FilterOp::KeyEquals}}));

  // Clearing the recorded calls first lets the empty list prove that the request was refused
  // before any read. The one file listed is from the successful export above. ASSERT_FALSE here
  // leaves only the lambda, so the test goes on.
  const auto refused = [&](TableExportRequest r, const char* message) {
    engine->export_calls.clear();
    Result<TransferDone> result = run(std::move(r));
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error().message, message);
    EXPECT_TRUE(engine->export_calls.empty());
    EXPECT_EQ(files(), (std::vector<std::string>{"sel.csv"}));
  };
  TableExportRequest null_key = request;
  // One null key among otherwise usable rows refuses the whole request.
  null_key.selected_rows->push_back({std::nullopt, "x"});
  refused(null_key, "A selected row has an unsupported key. Export the filtered or entire table instead.");
  TableExportRequest other_columns = request;
  other_columns.selected_columns = std::vector<std::string>{"label", "gone"};
  refused(other_columns, "The table columns changed. Select the rows again before exporting.");

  // Rows named by their key columns alone.
  engine->export_calls.clear();
  TableExportRequest by_key = export_request("sel.csv");
  by_key.selected_columns = std::vector<std::string>{"id"};
  by_key.selected_rows = std::vector<std::vector<std::optional<std::string>>>{{"7"}, {"9"}, {"7"}};
  ASSERT_TRUE(run(by_key));
  ASSERT_EQ(engine->export_calls.size(), 1u);
  // Keys 7, 9, 7 become two conditions in order of first appearance.
  EXPECT_EQ(engine->export_calls[0].filter.any_of,
            (std::vector<std::vector<FilterCondition>>{{{"id", "7", FilterOp::KeyEquals}},
                                                       {{"id", "9", FilterOp::KeyEquals}}}));
  // One value for two selected columns. This message differs by a word from the one for changed
  // column names, so the two checks can be told apart.
  TableExportRequest short_row = request;
  short_row.selected_rows->push_back({"1"});
  refused(short_row, "The table columns changed. Select rows again before exporting.");
  // Alters the shared engine, so it comes after the cases that need a key.
  engine->columns[0].pk_ordinal.reset();
  refused(request, "Selected export requires a primary key");
}

TEST_F(TransferJobTest, SqlExportChecks) {
  engine->export_answer = [](const ExportRequest&) -> Result<std::vector<ExportRow>> {
    return std::vector<ExportRow>{{{ExportCell::of_text("1"), ExportCell::of_text("a")}}};
  };
  // An identity column is exported, with the override.
  TableStructure identity = items_structure();
  identity.columns[0].identity = "ALWAYS";
  engine->structures = {identity};
  // Marked generated here and identity in the structure, yet id must still be written, with its
  // value as text.
  engine->columns[0].generated = true;
  Result<TransferDone> done = run(export_request("items.sql", ExportFormat::Sql));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(vesk::test::read_file(dir.path() / "items.sql"),
            "SET client_encoding = 'UTF8';\n"
            "INSERT INTO \"public\".\"items\" (\"id\", \"label\") OVERRIDING SYSTEM VALUE VALUES (E'1', E'a');\n");

  auto mysql = std::make_shared<FakeTransferEngine>(EngineKind::MySql);
  // The spatial type appears only in columns; the structure still lists id and label. The refusal
  // therefore rests on the column list.
  mysql->columns = {{"id", "int", ValueClass::Integer}, {"at", "POINT", ValueClass::Other}};
  mysql->structures = {items_structure()};
  mysql->export_answer = engine->export_answer;
  engine = mysql;
  Result<TransferDone> spatial = run(export_request("geo.sql", ExportFormat::Sql));
  ASSERT_FALSE(spatial);
  EXPECT_EQ(spatial.error().message,
            "SQL export does not support MySQL spatial columns. Use CSV or JSON to export their binary representation.");
  // The same table exports as CSV, so the refusal belongs to the SQL format.
  EXPECT_TRUE(run(export_request("geo.csv")));

  TableExportRequest bare = export_request("x");
  // A bare file name has no parent folder, which is what gets refused.
  bare.destination = "items.csv";
  Result<TransferDone> no_folder = run(bare);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "Choose a destination folder");
}

TEST(ExportColumnsTest, SpatialTypesAreBareNamesOnly) {
  const std::vector<ExportColumn> spatial{{"a", "GeometryCollection"}};
  // A match needs the exact name apart from letter case: a length suffix or a trailing space
  // defeats it. One wrong match among the three would turn the result true.
  const std::vector<ExportColumn> not_spatial{{"a", "point(1)"}, {"b", "geometry "}, {"c", "text"}};
  EXPECT_TRUE(has_spatial_column(spatial));
  EXPECT_FALSE(has_spatial_column(not_spatial));
}

}  // namespace
}  // namespace vesk::core
