/*
 * Runs whole exports into a temporary directory and compares the files byte for byte. Rows go
 * through a channel to the writer, as batches that are all queued and closed before it starts, so
 * one thread is enough and the outcome does not depend on timing. Larger samples are held against
 * golden files, while edge cases have their expected text in the test. One test drives the encoder
 * alone, without a file, to look at single rows and at its count of texts that are not UTF-8.
 */
#include "core/transfer/export/export_file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/runtime/runtime.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::core {
namespace {

using namespace std::string_literals;

// One column for each kind of value the formats treat differently. The comma in the second name
// makes the CSV header need quotes, and the last column carries the same two flags as the
// generated one in RowShapesAtTheEdges.
std::vector<ExportColumn> sample_columns() {
  return {
      {"id", "integer", ValueClass::Integer, false, false, 1},
      {"name, full", "text", ValueClass::Text},
      {"flag", "boolean", ValueClass::Bool},
      {"data", "bytea", ValueClass::Other},
      {"doc", "jsonb", ValueClass::Json},
      {"total", "integer", ValueClass::Integer, true, true},
  };
}

// Cells chosen for what is easily mixed up: the text NULL beside real nulls, an empty text beside
// an empty binary value, and a text with a formula start, a line end, a quote, a backslash and a
// two-byte character. The cells follow the order of sample_columns.
std::vector<ExportRow> sample_rows() {
  return {
      {{ExportCell::of_text("1"), ExportCell::of_text("Ann \"A\", Jr."), ExportCell::of_text("t"),
        ExportCell::of_hex("0aff"), ExportCell::of_text("{\"k\": 1}"), ExportCell::of_text("3")}},
      {{ExportCell::of_text("2"), ExportCell::of_text("NULL"), ExportCell::of_text("f"), ExportCell::null(),
        ExportCell::null(), ExportCell::null()}},
      {{ExportCell::of_text("3"), ExportCell::of_text(""), ExportCell::null(), ExportCell::of_hex(""),
        ExportCell::of_text("[]"), ExportCell::of_text("4")}},
      {{ExportCell::of_text("4"), ExportCell::of_text("=1+1\nit's \\ \xC3\xA9"), ExportCell::of_text("TRUE"),
        ExportCell::of_hex("00"), ExportCell::of_text("\"s\""), ExportCell::of_text("5")}},
  };
}

// Gives each test its own directory, runtime and cancel handle, and one call that exports a list
// of rows to a named file.
class ExportFileWriterTest : public ::testing::Test {
 protected:
  Result<std::uint64_t> write(const std::string& name, ExportFormat format, EngineKind kind, ExportOptions options,
                              std::vector<ExportRow> rows, bool override_identity = false,
                              std::vector<ExportColumn> columns = sample_columns()) {
    // One batch per row: the writer must join rows from any batches.
    auto [sender, receiver] = base::bounded_channel<ExportRows>(rows.size() + 1);
    // The channel has room for one batch more than there are rows, so try_send never finds it full
    // though nothing reads yet. The extra place also keeps its size above zero when there are no
    // rows.
    for (const ExportRow& row : rows) {
      ExportRows batch;
      batch.add_row(row);
      EXPECT_TRUE(sender.try_send(std::move(batch)).has_value());
    }
    { auto closing = std::move(sender); }
    // The sender is gone by now, which closes the channel: the writer takes the queued batches and
    // then sees the end. With the sender alive it would go on waiting for more rows.
    ExportFileInput input{(dir.path() / name).string(), std::move(columns), TableRef{"app", "people"}, kind,
                          format, std::move(options), override_identity, cancel, std::move(receiver)};
    return runtime.block_on(write_export_file(std::move(input)));
  }

  // Read from the source tree, so a changed golden file counts without being copied to the build.
  std::string golden(const std::string& name) {
    return test::read_file(std::filesystem::path(VESK_SOURCE_DIR) / "tests/core/transfer/golden" / name);
  }

  base::Runtime runtime{1};
  // The writer refuses a path that exists, so each export within a test needs a name of its own.
  test::TempDir dir;
  base::CancelHandle cancel;
};

TEST_F(ExportFileWriterTest, FilesMatchTheirGoldenCopiesByteForByte) {
  const struct {
    const char* golden;
    ExportFormat format;
    EngineKind kind;
    ExportOptions options;
    // True only for the PostgreSQL script.
    bool override_identity;
  } cases[] = {
      {"people.csv", ExportFormat::Csv, EngineKind::Postgres, {"NULL", false, true}, false},
      {"people_neutral.csv", ExportFormat::Csv, EngineKind::Postgres, {"", true, false}, false},
      {"people.json", ExportFormat::Json, EngineKind::Postgres, {"", false, true}, false},
      {"people_pg.sql", ExportFormat::Sql, EngineKind::Postgres, {}, true},
      {"people_mysql.sql", ExportFormat::Sql, EngineKind::MySql, {}, false},
      {"people_sqlite.sql", ExportFormat::Sql, EngineKind::Sqlite, {}, false},
  };
  for (const auto& c : cases) {
    Result<std::uint64_t> written = write(c.golden, c.format, c.kind, c.options, sample_rows(), c.override_identity);
    ASSERT_TRUE(written) << c.golden << ": " << written.error().message;
    EXPECT_EQ(*written, 4u);
    // The golden file's name is also the name of the output, so the two are easy to lay side by
    // side.
    EXPECT_EQ(test::read_file(dir.path() / c.golden), golden(c.golden)) << c.golden;
  }
}

TEST_F(ExportFileWriterTest, RowShapesAtTheEdges) {
  // No rows: JSON is an empty array; CSV is the header alone.
  ASSERT_TRUE(write("empty.json", ExportFormat::Json, EngineKind::Postgres, {}, {}));
  // The line break belongs to the start of each row and to the closing bracket, so an array
  // without rows still has its bracket on a line of its own.
  EXPECT_EQ(test::read_file(dir.path() / "empty.json"), "[\n]\n");
  ASSERT_TRUE(write("empty.csv", ExportFormat::Csv, EngineKind::Postgres, {}, {}));
  EXPECT_EQ(test::read_file(dir.path() / "empty.csv"), "id,\"name, full\",flag,data,doc,total\n");

  // A row longer than the columns: JSON keeps the first cells, CSV all of them.
  const std::vector<ExportColumn> one{{"a", "text", ValueClass::Text}};
  // Two cells for one column. JSON needs a name for each value, so y has none to go under; CSV
  // needs no names and writes both.
  const std::vector<ExportRow> long_row{{{ExportCell::of_text("x"), ExportCell::of_text("y")}}};
  ASSERT_TRUE(write("long.json", ExportFormat::Json, EngineKind::Postgres, {}, long_row, false, one));
  EXPECT_EQ(test::read_file(dir.path() / "long.json"), "[\n{\"a\":\"x\"}\n]\n");
  ASSERT_TRUE(write("long.csv", ExportFormat::Csv, EngineKind::Postgres, {}, long_row, false, one));
  EXPECT_EQ(test::read_file(dir.path() / "long.csv"), "a\nx,y\n");

  // Only a generated column: every row takes its defaults.
  const std::vector<ExportColumn> generated{{"g", "integer", ValueClass::Integer, true, true}};
  // The values 1 and 2 must not show up in the scripts, since the database computes this column.
  // One INSERT for each row still keeps the number of rows right.
  const std::vector<ExportRow> rows{{{ExportCell::of_text("1")}}, {{ExportCell::of_text("2")}}};
  ASSERT_TRUE(write("gen_pg.sql", ExportFormat::Sql, EngineKind::Postgres, {}, rows, false, generated));
  EXPECT_EQ(test::read_file(dir.path() / "gen_pg.sql"),
            "SET client_encoding = 'UTF8';\nINSERT INTO \"app\".\"people\" DEFAULT VALUES;\nINSERT INTO \"app\".\"people\" DEFAULT VALUES;\n");
  ASSERT_TRUE(write("gen_my.sql", ExportFormat::Sql, EngineKind::MySql, {}, rows, false, generated));
  EXPECT_EQ(test::read_file(dir.path() / "gen_my.sql"),
            "SET time_zone = '+00:00';\nINSERT INTO `app`.`people` () VALUES ();\nINSERT INTO `app`.`people` () VALUES ();\n");
}

// Bytes that are not UTF-8 (a SQLite text, a SQL_ASCII database's text):
// CSV and JSON, which the app's import reads as UTF-8, write U+FFFD and
// count them; SQL writes the bytes exactly.
TEST(ExportEncoderTest, TextsThatAreNotUtf8AreCountedOrKeptByFormat) {
  const std::vector<ExportColumn> one{{"t", "text", ValueClass::Text}};
  // In UTF-8 the byte E9 opens a sequence of three bytes, but the text ends there, so it is not
  // valid.
  const ExportRow row{{ExportCell::of_text("caf\xE9")}};
  ExportRows rows;
  rows.add_row(row);
  rows.add_row(ExportRow{{ExportCell::of_text("ok")}});
  const struct {
    ExportFormat format;
    EngineKind kind;
    std::string first_row;
    std::uint64_t counted;
  } cases[] = {
      {ExportFormat::Csv, EngineKind::Sqlite, "caf\xEF\xBF\xBD\n", 1},
      {ExportFormat::Json, EngineKind::Postgres, "\n{\"t\":\"caf\xEF\xBF\xBD\"}", 1},
      {ExportFormat::Sql, EngineKind::Sqlite, "INSERT INTO \"app\".\"people\" (\"t\") VALUES (CAST(X'636166e9' AS TEXT));\n", 0},
      {ExportFormat::Sql, EngineKind::Postgres, "INSERT INTO \"app\".\"people\" (\"t\") VALUES (E'caf\\xe9');\n", 0},
  };
  for (const auto& c : cases) {
    // A new encoder for each case, because the count of invalid texts adds up over its rows.
    ExportEncoder encoder(one, TableRef{"app", "people"}, c.kind, c.format, {}, false);
    std::string first;
    encoder.row(first, rows.row(0));
    std::string second;
    // A valid text must leave the count alone: for CSV it is 1 after the first row and still 1
    // after this one.
    encoder.row(second, rows.row(1));
    EXPECT_EQ(first, c.first_row);
    EXPECT_EQ(encoder.invalid_texts(), c.counted);
  }
  EXPECT_EQ(invalid_text_notice(2),
            "2 values hold bytes that are not UTF-8: the file has U+FFFD (\xEF\xBF\xBD) in their place. An SQL "
            "export keeps their bytes.");
}

TEST_F(ExportFileWriterTest, ManyRowsCrossTheWriteBufferInOrder) {
  std::vector<ExportRow> rows;
  std::string expected = "n\n";
  // About 1.5 MB: several writes, each under way while the next rows are encoded.
  for (int i = 0; i < 5000; ++i) {
    // The number in front makes each row different, so a lost, doubled or swapped row changes the
    // file. Rows are 301 to 304 characters long, so they do not line up evenly with a buffer's
    // end.
    const std::string text = std::to_string(i) + std::string(300, 'x');
    rows.push_back({{ExportCell::of_text(text)}});
    expected += text + "\n";
  }
  const std::vector<ExportColumn> one{{"n", "integer", ValueClass::Integer}};
  Result<std::uint64_t> written = write("many.csv", ExportFormat::Csv, EngineKind::Sqlite, {}, rows, false, one);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 5000u);
  EXPECT_EQ(test::read_file(dir.path() / "many.csv"), expected);
}

TEST_F(ExportFileWriterTest, RefusesAnExistingFileAndStopsAtACancel) {
  // Other content than an export would write, so the last check of this part shows that the
  // refused export left the file as it was.
  test::write_file(dir.path() / "taken.csv", "keep");
  Result<std::uint64_t> taken = write("taken.csv", ExportFormat::Csv, EngineKind::Postgres, {}, sample_rows());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Could not create export file: File exists");
  EXPECT_EQ(test::read_file(dir.path() / "taken.csv"), "keep");

  // Cancelled before the writer starts, with rows already waiting in the channel. This comes last
  // because the handle stays cancelled and would stop any later export in this test.
  cancel.cancel();
  Result<std::uint64_t> cancelled = write("cancelled.csv", ExportFormat::Csv, EngineKind::Postgres, {}, sample_rows());
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(cancelled.error().message, "Export canceled. The incomplete file was removed.");
}

}  // namespace
}  // namespace vesk::core
