// Validation and start of an import over a scripted core: the database trial
// taking refused rows out by their source row, its limits, repeated keys
// and the order of problems; what validation keeps in the draft, and each
// refusal of importStart.

#include "engine/transfer/import_validate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/async/task.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/support/engine_fixture.h"
#include "engine/transfer/import_job.h"

namespace vesk::engine {
namespace {

using Cell = core::ImportSourceCell;
using K = core::CoreRequestKind;

// Gives the sentences a user would read, in order, so one comparison covers row, column, message
// and position. The warning flag does not show in that text, so a test that cares about it has to
// check it apart.
std::vector<std::string> texts(const std::vector<ImportProblem>& problems) {
  std::vector<std::string> out;
  for (const ImportProblem& problem : problems) out.push_back(import_problem_text(problem));
  return out;
}

// The id is a whole-number primary key, which is why "x" in that column is a problem before the
// database has a say; name takes any text.
core::TableStructure orders() {
  core::TableStructure t;
  t.schema = "public";
  t.name = "orders";
  t.columns.resize(2);
  t.columns[0] = {"id", "integer", core::ValueClass::Integer, false};
  t.columns[0].pk_ordinal = 1;
  t.columns[1] = {"name", "text"};
  return t;
}

// The database's try: a row named "bad" is refused by its place in the batch.
core::Result<core::CoreReply> try_rows(const core::CoreRequest& request) {
  // std::get throws when the request holds another kind, so this responder may be registered for
  // PrepareImport only.
  const auto& prepare = std::get<core::requests::PrepareImport>(request.value);
  for (std::size_t i = 0; i < prepare.rows.size(); ++i) {
    for (const core::ImportCell& cell : core::import_row_at(prepare.rows, i)) {
      // Returns at the first bad row, so two bad rows take two tries to find. The number is the
      // 1-based place among the rows sent with this request, not the row of the source.
      if (cell.value == "bad") return std::unexpected(core::VeskError::other("Row " + std::to_string(i + 1) + ": no bad names"));
    }
  }
  core::PreparedImport prepared;
  prepared.table = prepare.table;
  prepared.rows = prepare.rows;
  // A single batch that holds all the rows sent.
  prepared.batch_rows = {prepare.rows.size()};
  return core::CoreReply(std::move(prepared));
}

// Puts drafts straight into the engine's map, so a test begins at validation with the source
// already read and mapped.
class ImportValidateTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    save_connection(postgres("c1"));
    mark_open("c1", 1);
    // Handle 1 and connection "c1" are the pair that add_draft writes into its drafts; change them
    // together.
    register_handle(1, "c1");
  }

  // emplace leaves an existing entry alone, so a test that adds a second draft needs a new id.
  void add_draft(std::uint64_t id, std::vector<core::ImportSourceRow> rows, ImportMode mode = {}) {
    auto source = std::make_shared<ImportSource>();
    source->headers = {"id", "name"};
    source->rows = std::move(rows);
    ImportDraft draft;
    draft.draft_id = id;
    draft.connection_id = "c1";
    draft.core_handle = 1;
    // Read from the engine at this moment, so the draft belongs to the connection as it is now
    // open.
    draft.generation = connection_generation(*engine_, "c1");
    draft.source = std::move(source);
    draft.target = ImportTarget{ImportTarget::Existing{"public", "orders"}};
    // Source column 0 feeds the first target column, id, and column 1 feeds name, in the order
    // orders() declares them.
    draft.mapping = {MappingEntry::source(0), MappingEntry::source(1)};
    draft.mode = std::move(mode);
    engine_->import_drafts->drafts.emplace(id, std::move(draft));
  }
  // Takes no lock. While a validation is in flight the caller must hold import_drafts->mutex, as
  // the conflict test does.
  ImportDraft& draft(std::uint64_t id) { return engine_->import_drafts->drafts.at(id); }

  core::Result<ImportValidateResult> validate(std::uint64_t id) { return runtime_.block_on(validate_import(engine_, id)); }
  // A start that goes through comes back as "ok", so an unexpected success shows as a plain text
  // mismatch.
  std::string start_refusal(std::uint64_t id) {
    auto started = runtime_.block_on(start_import(engine_, id));
    return started ? std::string("ok") : started.error().message;
  }

  // The id is text as well, so a test can feed a value that is no number.
  static core::ImportSourceRow row(std::string id, std::string name) { return {Cell::of_text(id), Cell::of_text(name)}; }
};

TEST_F(ImportValidateTest, RefusedRowsLandOnTheirSourceRowsAndNothingIsKept) {
  core_->respond(K::TableStructure, [](const core::CoreRequest&) { return core::CoreReply(orders()); });
  core_->respond(K::PrepareImport, try_rows);
  // Row 2 fails on its value, rows 3 and 5 are refused by try_rows one try at a time, and row 6
  // repeats the id of row 1.
  add_draft(1, {row("1", "a"), row("x", "b"), row("3", "bad"), row("4", "c"), row("5", "bad"), row("1", "d")});
  auto result = validate(1);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(texts(result->problems),
            (std::vector<std::string>{"Row 2, id: Use a whole number", "Row 3: no bad names", "Row 5: no bad names",
                                      "Row 6: Repeats 1 of row 1; the database will refuse it"}));
  // The repeat stands last because warnings sort after errors.
  EXPECT_TRUE(result->problems.back().warning);
  EXPECT_FALSE(result->ready);
  EXPECT_FALSE(result->problems_truncated);
  EXPECT_TRUE(result->review.empty());
  // With errors found, the draft keeps no validation, and that is what makes the start below
  // refuse.
  EXPECT_FALSE(draft(1).validation);
  EXPECT_EQ(start_refusal(1), "Validate this import before importing");
}

TEST_F(ImportValidateTest, ACleanValidationIsKeptUntilTheCatalogMoves) {
  core_->respond(K::TableStructure, [](const core::CoreRequest&) { return core::CoreReply(orders()); });
  core_->respond(K::PrepareImport, try_rows);
  // The 250 letters are longer than the review shows; the key "id" goes in with the mode.
  add_draft(1, {row("1", "a"), row("2", std::string(250, 'n'))}, ImportMode{std::vector<std::string>{"id"}});
  auto result = validate(1);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->ready);
  EXPECT_EQ(result->rows, 2u);
  // Two rows but one insert, as try_rows answers with one batch for both.
  EXPECT_EQ(result->inserts, 1u);
  EXPECT_EQ(result->review.size(), 2u);
  // The review cuts the value to 200 characters and adds an ellipsis.
  EXPECT_EQ(result->review[1][1].value, std::string(200, 'n') + "…");
  ASSERT_TRUE(draft(1).validation);
  EXPECT_EQ(draft(1).validation->rows, 2u);

  // The first start after the bump names the changed structure and drops the kept validation, so
  // the same call made again gets the other message. The order of these two lines matters.
  bump_catalog_version(*engine_, 1);
  EXPECT_EQ(start_refusal(1), "The table structure changed. Validate this import again.");
  EXPECT_EQ(start_refusal(1), "Validate this import before importing");
  // The draft has no validation by now, yet the answer is about the running import: that check
  // comes first.
  draft(1).running = true;
  EXPECT_EQ(start_refusal(1), "This import is running");
  EXPECT_EQ(start_refusal(7), "This import is no longer available");
}

TEST_F(ImportValidateTest, AMappingChangedDuringTheTrialIsAConflictAndKeepsNothing) {
  core_->respond(K::TableStructure, [](const core::CoreRequest&) { return core::CoreReply(orders()); });
  // Hold leaves the trial unanswered, which gives the test a moment to change the draft in the
  // middle of it.
  core_->script(K::PrepareImport, test::FakeCore::Hold{});
  add_draft(1, {row("1", "a")});
  auto task = base::spawn(runtime_.executor(), validate_import(engine_, 1));
  // The two requests are the table structure and the trial. Waiting for both makes sure the trial
  // is out before the revision moves.
  runtime_.block_on(core_->wait_for_requests(2));
  {
    // The validation task shares this map, so the change is made under its mutex, and the scope
    // frees it before the answer lets the task go on.
    std::lock_guard guard(engine_->import_drafts->mutex);
    ++draft(1).revision;
  }
  // The answer is a success, so the conflict can come only from the changed revision.
  core::PreparedImport prepared;
  prepared.rows = core::import_row_set({{{"id", "1"}}});
  prepared.batch_rows = {1};
  ASSERT_TRUE(core_->answer_held(core::CoreReply(std::move(prepared))));
  auto result = runtime_.block_on(std::move(task).join());
  // The outer result is that of the join, the inner one that of the validation.
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, core::ErrorKind::Conflict);
  EXPECT_EQ(result->error().message, "The mapping changed while this import was being validated");
  EXPECT_FALSE(draft(1).validation);
}

TEST(ImportTrialTest, TheTrialStopsAtItsLimits) {
  base::Runtime runtime(1);
  // Rows of every second source row.
  auto run = [&](std::size_t rows, std::function<core::VeskError(const core::ImportRowSet&)> refuse) {
    core::ImportRowSet batch = core::import_row_set(std::vector<MappedRow>(2 * rows));
    // Skips the zero-based rows 1, 3, 5 and so on. With three rows, source rows 1, 3 and 5 remain,
    // so the batch's row 3 is source row 5.
    for (std::uint64_t row = 1; row < 2 * rows; row += 2) batch.skipped.push_back(row);
    // Refuses whatever it is sent, so a run ends only at a limit or at a message it cannot tie to
    // a row.
    ImportTrialAsk ask = [refuse](core::ImportRowSet sent) -> base::Async<core::Result<core::PreparedImport>> {
      co_return std::unexpected(refuse(sent));
    };
    return runtime.block_on(run_import_trial(std::move(batch), std::move(ask)));
  };
  struct Case {
    std::string name;
    std::size_t rows;
    std::function<core::VeskError(const core::ImportRowSet&)> refuse;
    std::size_t problems;
    bool truncated;
    std::string first;
  };
  // Row numbers 0 and 4 fall outside a batch of three: nothing can be taken out, so the trial
  // stops with no problem listed and is marked truncated. With 25 rows refused one by one it stops
  // at 20 problems.
  const std::vector<Case> cases = {
      {"row 0", 3, [](auto&) { return core::VeskError::other("Row 0: x"); }, 0, true, ""},
      {"past the batch", 3, [](auto&) { return core::VeskError::other("Row 4: x"); }, 0, true, ""},
      {"the last row, then not a row", 3,
       [](const core::ImportRowSet& sent) {
         // The first refusal takes out source row 5 and leaves two rows. The next message names no
         // row, so it counts as the second problem and ends the trial without truncation. The
         // extra space after the colon is trimmed.
         return core::VeskError::other(sent.size() == 3 ? "Row 3:  gone" : "Table is full");
       },
       2, false, "Row 5: gone"},
      {"every row refused", 25, [](auto&) { return core::VeskError::other("Row 1: no"); }, 20, true, "Row 1: no"},
  };
  for (const Case& c : cases) {
    auto outcome = run(c.rows, c.refuse);
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_FALSE(outcome->prepared) << c.name;
    EXPECT_EQ(outcome->problems.size(), c.problems) << c.name;
    EXPECT_EQ(outcome->truncated, c.truncated) << c.name;
    if (!c.first.empty()) { EXPECT_EQ(import_problem_text(outcome->problems.front()), c.first) << c.name; }
  }
  // A lost connection is no verdict on a row: the trial itself fails with that error and lists no
  // problem.
  auto lost = run(2, [](auto&) { return core::VeskError(core::ErrorKind::Lost, "gone"); });
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().kind, core::ErrorKind::Lost);
}

// A row the trial takes out takes its changed values with it; the rows
// after it keep theirs.
TEST(ImportTrialTest, ARowTakenOutTakesItsChangedValuesWithIt) {
  base::Runtime runtime(1);
  core::ImportRowSet rows = core::import_row_set({{{"name", "a"}}, {{"name", "b"}}, {{"name", "c"}}});
  // Each entry is row, column and the value that replaces the one in the row, so "a" reads as "A".
  rows.changed = {{0, 0, "A"}, {1, 0, "B"}, {2, 0, "C"}};
  std::vector<std::size_t> sent_sizes;
  ImportTrialAsk ask = [&sent_sizes](core::ImportRowSet sent) -> base::Async<core::Result<core::PreparedImport>> {
    sent_sizes.push_back(sent.size());
    // Only the batch of three is refused; the second try, without "b", goes through.
    if (sent.size() == 3) co_return core::fail(core::VeskError::other("Row 2: no"));
    core::PreparedImport prepared;
    prepared.rows = std::move(sent);
    co_return core::Result<core::PreparedImport>(std::move(prepared));
  };
  auto outcome = runtime.block_on(run_import_trial(std::move(rows), std::move(ask)));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(sent_sizes, (std::vector<std::size_t>{3, 2}));
  EXPECT_EQ(texts(outcome->problems), (std::vector<std::string>{"Row 2: no"}));
  ASSERT_TRUE(outcome->prepared);
  const core::ImportRowSet& kept = outcome->prepared->rows;
  // The comparison sees the values after replacement, since the expected set has no changed
  // entries at all. The count below therefore checks that the entry of the removed row is gone
  // too.
  EXPECT_EQ(kept, core::import_row_set({{{"name", "A"}}, {{"name", "C"}}}));
  EXPECT_EQ(kept.changed.size(), 2u);
}

TEST(ImportRepeatsTest, RepeatedKeysAreWarnedOnTheLaterRowWithinTheirCap) {
  const std::vector<ImportColumn> columns = {{"id", "integer", 1, false, false, core::ValueClass::Integer},
                                             {"name", "text", std::nullopt, false, true, core::ValueClass::Text}};
  const std::vector<MappingEntry> mapping = {MappingEntry::source(0), MappingEntry::source(1)};
  ImportSource source;
  source.headers = {"id", "name"};
  for (const char* id : {"1", "2", "7", "", "7", "7"}) source.rows.push_back({Cell::of_text(id), Cell::of_text("n")});
  // Rows 4 and 7 both have a null id, and null keys do not count as repeats of each other.
  source.rows[3] = {Cell::null(), Cell::of_text("n")};
  source.rows.push_back({Cell::null(), Cell::of_text("n")});
  // Each repeat names the nearest earlier row with the key: row 6 points to row 5, not to row 3.
  // The last argument picks the wording, here for a plain append.
  auto append = repeated_key_problems(source, columns, mapping, {{"id"}}, false);
  EXPECT_EQ(texts(append), (std::vector<std::string>{"Row 5: Repeats 7 of row 3; the database will refuse it",
                                                     "Row 6: Repeats 7 of row 5; the database will refuse it"}));
  auto upsert = repeated_key_problems(source, columns, mapping, {{"id", "name"}}, true);
  EXPECT_EQ(texts(upsert).front(), "Row 5: Repeats 7, n of row 3; the later row's values win");
  // A key with a column the source does not feed cannot repeat.
  EXPECT_TRUE(repeated_key_problems(source, columns, {MappingEntry::source(0), MappingEntry::null()}, {{"id", "name"}}, true)
                  .empty());

  ImportSource many;
  many.headers = {"id", "name"};
  // 26 equal keys make 25 repeats, and the list stops at 20.
  for (int i = 0; i < 26; ++i) many.rows.push_back({Cell::of_text("9"), Cell::of_text("n")});
  EXPECT_EQ(repeated_key_problems(many, columns, mapping, {{"id"}}, false).size(), 20u);
}

TEST(ImportProblemOrderTest, ErrorsBeforeWarningsRowlessFirstThenByRow) {
  auto problem = [](std::optional<std::uint64_t> row, bool warning, std::string message) {
    ImportProblem p;
    p.row = row;
    p.warning = warning;
    p.message = std::move(message);
    return p;
  };
  // Row 10 must come after row 2, so rows sort as numbers and not as text. "c" and "e" share row 2
  // and keep the order they were given in.
  std::vector<ImportProblem> problems = {problem(10, false, "a"), problem(1, true, "b"), problem(2, false, "c"),
                                         problem(std::nullopt, false, "d"), problem(2, false, "e")};
  sort_import_problems(problems);
  EXPECT_EQ(texts(problems), (std::vector<std::string>{"d", "Row 2: c", "Row 2: e", "Row 10: a", "Row 1: b"}));
}

}  // namespace
}  // namespace vesk::engine
