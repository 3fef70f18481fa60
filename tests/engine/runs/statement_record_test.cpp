/*
 * Checks what a run keeps and reports as each statement ends: the flags for changed data and
 * catalog, the place of an error in the script, and the JSON event sent out. Runs are built in
 * memory, so no database is needed. An outcome goes through record_statement_result, which updates
 * the run's control block and returns the event. Error positions come in counted from one and
 * leave counted from zero, both in characters and in UTF-16 units.
 */
#include "engine/runs/statement_record.h"

#include <gtest/gtest.h>

#include "base/json/writer.h"

namespace vesk::engine {
namespace {

SharedRun make_run(std::string sql, std::vector<core::ScriptStatement> statements) {
  return run_record_new(3, sql, sql, std::move(statements), core::SqlDialect::Postgres);
}

TEST(StatementRecordTest, RunFlagsByOutcome) {
  struct Case {
    StatementOutcome outcome;
    bool data;
    bool catalog;
  };
  // The catalog flag depends on the first word of the command, whatever its case and leading
  // blanks. "CREATED" is there to show that the whole word has to match, not just its beginning.
  // Rows and changes both mark data as changed, while failed and skipped statements mark nothing.
  const Case cases[] = {
      {DoneResult{.command = "CREATE TABLE"}, true, true},
      {DoneResult{.command = "  drop index"}, true, true},
      {DoneResult{.command = "Rename"}, true, true},
      {DoneResult{.command = "SET"}, true, false},
      {DoneResult{.command = "CREATED"}, true, false},
      {ChangedResult{.command = "INSERT", .affected = 2}, true, false},
      {RowsResult{.columns = {}, .rows = std::make_shared<const HeldRows>(), .capped = false}, true, false},
      {core::VeskError::other("no"), false, false},
      {SkippedResult{.reason = 1}, false, false},
  };
  for (const Case& c : cases) {
    // The run lists no statements though the outcome is recorded for statement 0, so recording
    // must cope with a number beyond the list.
    SharedRun run = make_run("x", {});
    // The control block belongs to this mutex: it is held while the result is recorded and until
    // both flags are read.
    std::lock_guard guard(run->control_mutex);
    (void)record_statement_result(*run, c.outcome, 0, 0, 1, 1);
    EXPECT_EQ(run->control.changed_data, c.data) << c.outcome.index();
    EXPECT_EQ(run->control.changed_catalog, c.catalog) << c.outcome.index();
  }
}

// Builds an error with just the given position and server message, then asks for its place. With
// an empty statement list the line is looked up in the script alone.
std::optional<ErrorLocation> locate(std::string sql, std::vector<core::ScriptStatement> statements,
                                    std::optional<std::uint32_t> line, std::optional<std::uint32_t> column,
                                    std::optional<std::string> server = std::nullopt, std::uint64_t statement = 0) {
  SharedRun run = make_run(std::move(sql), std::move(statements));
  core::VeskError error = core::VeskError::other("failed");
  error.line = line;
  error.column = column;
  error.server = std::move(server);
  return locate_statement_error(*run, error, statement);
}

TEST(StatementRecordTest, ErrorLocations) {
  // The statement starts after 4 characters of its line: the column counted
  // in the statement moves by them.
  auto shifted = locate("-- a\n\nab; SELECT * FROM tabel WHERE x = 1",
                        {{.text = "SELECT * FROM tabel WHERE x = 1", .start_line = 3, .end_line = 3}}, 3, 15);
  ASSERT_TRUE(shifted);
  // Column 15 counted from one is 14 counted from zero, and the 4 characters before the statement
  // make it 18. The length covers the word found there, "tabel".
  EXPECT_EQ(shifted->column, 18u);
  EXPECT_EQ(shifted->length, 5u);

  // With a line but no column, the quoted word after "near" is searched for in that line. "SELECT
  // * FROM " takes 14 characters, so the word starts at 14.
  auto near_double = locate("SELECT 1;\nSELECT * FROM tabel", {}, 2, std::nullopt,
                            "near \"tabel\": syntax error");
  ASSERT_TRUE(near_double);
  EXPECT_EQ(near_double->column, 14u);
  EXPECT_EQ(near_double->length, 5u);

  // The quoted piece holds several words, but only the first is marked: "FORM" at 9, with length
  // 4.
  auto near_single = locate("SELECT a FORM users WHERE id = 1", {}, 1, std::nullopt,
                            "You have an error in your SQL syntax near 'FORM users WHERE' at line 1");
  ASSERT_TRUE(near_single);
  EXPECT_EQ(near_single->column, 9u);
  EXPECT_EQ(near_single->length, 4u);

  // The emoji is one character but two UTF-16 units, so everything behind it differs by one
  // between the two counts: "nope" is at character 12 and unit 13.
  auto emoji = locate("SELECT '\U0001F600', nope", {}, 1, 13);
  ASSERT_TRUE(emoji);
  EXPECT_EQ(emoji->column, 12u);
  EXPECT_EQ(emoji->column_utf16, 13u);
  EXPECT_EQ(emoji->length, 4u);

  // A column past the end of the line is pulled back to the end, 8 here, and the length stays at
  // least 1 so that there is something to mark.
  auto beyond = locate("SELECT 1", {}, 1, 40);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->length, 1u);
  EXPECT_EQ(beyond->column_utf16, 8u);

  // No location comes back without a line, or when the column is missing and the message has no
  // quoted word, or one that the line does not contain.
  EXPECT_FALSE(locate("SELECT 1", {}, std::nullopt, 3));
  EXPECT_FALSE(locate("SELECT 1", {}, 1, std::nullopt, "syntax error at end"));
  EXPECT_FALSE(locate("SELECT 1", {}, 1, std::nullopt, "near x"));
  EXPECT_FALSE(locate("SELECT 1", {}, 1, std::nullopt, "near \"missing\""));
}

TEST(StatementRecordTest, Utf16UnitsOfAnAstralCharacter) {
  const ErrorLocation at = error_location_utf16("a\U0001F600b", 1, 1);
  EXPECT_EQ(at.column_utf16, 1u);
  EXPECT_EQ(at.length_utf16, 2u);
  // A zero length still gives one unit.
  EXPECT_EQ(error_location_utf16("ab", 0, 0).length_utf16, 1u);
}

TEST(StatementRecordTest, PayloadsOfSkippedAndFailedStatements) {
  // The failed second statement is recorded first and the skipped first one after it. "index"
  // therefore counts records, 0 and then 1, while "statement" keeps the place in the script, 1 and
  // then 0.
  SharedRun run = make_run("SELECT 1;\nSELECT x", {{.text = "SELECT 1", .start_line = 1, .end_line = 1},
                                                  {.text = "SELECT x", .start_line = 2, .end_line = 2}});
  core::VeskError error(core::ErrorKind::Other, "column \"x\" does not exist");
  error.line = 2;
  error.column = 8;
  error.hint = "Check the name.";
  std::lock_guard guard(run->control_mutex);
  // The error's column 8 appears as 7, the place of "x" counted from zero, while its line stays 2
  // as in the script.
  EXPECT_EQ(base::json::to_string(record_statement_result(*run, error, 1, 6, 2, 1)),
            "{\"type\":\"statement\",\"index\":0,\"result\":{\"index\":0,\"statement\":1,\"set\":1,\"startLine\":2,"
            "\"endLine\":2,\"kind\":\"error\",\"columns\":[],\"rowCount\":0,\"capped\":false,\"elapsedMs\":6,"
            "\"message\":\"column \\\"x\\\" does not exist\",\"footer\":\"column \\\"x\\\" does not exist\","
            "\"command\":null,\"affected\":null,\"error\":{\"kind\":\"other\",\"message\":\"column \\\"x\\\" does not "
            "exist\",\"primary\":\"column \\\"x\\\" does not exist\",\"secondary\":null,\"monospace\":false,"
            "\"hint\":\"Check the name.\",\"detail\":null,\"line\":2,\"column\":7,\"length\":1,\"columnUtf16\":7,"
            "\"lengthUtf16\":1},\"skipped\":null,\"emptyTable\":null}}");
  EXPECT_EQ(base::json::to_string(record_statement_result(*run, SkippedResult{.reason = 1}, 0, 0, 1, 1)),
            "{\"type\":\"statement\",\"index\":1,\"result\":{\"index\":1,\"statement\":0,\"set\":1,\"startLine\":1,"
            "\"endLine\":1,\"kind\":\"skipped\",\"columns\":[],\"rowCount\":0,\"capped\":false,\"elapsedMs\":0,"
            "\"message\":\"Not run\",\"footer\":\"Not run\",\"command\":null,\"affected\":null,\"error\":null,"
            "\"skipped\":\"stopped\",\"emptyTable\":null}}");
}

}  // namespace
}  // namespace vesk::engine
