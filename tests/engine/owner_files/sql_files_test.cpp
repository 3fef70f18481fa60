#include "engine/owner_files/sql_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace fs = std::filesystem;

std::string outcome(const core::Result<SqlFileText>& read) {
  if (!read) return read.error().message;
  return std::to_string(read->bytes) + ":" + read->text.substr(0, 8);
}

TEST(SqlFiles, ReadsRegularFilesUpToTheLimitOnly) {
  test::TempDir dir;
  const fs::path fits = dir.path() / "fits.sql";
  const fs::path over = dir.path() / "over.sql";
  test::write_file(fits, std::string(max_sql_file_read_bytes, 'a'));
  test::write_file(over, std::string(max_sql_file_read_bytes + 1, 'a'));
  fs::create_symlink(fits, dir.path() / "link.sql");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.sql").c_str(), 0600), 0);

  EXPECT_EQ(outcome(read_sql_file(fits.string())), "921600:aaaaaaaa");
  const auto too_large = read_sql_file(over.string());
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "Could not read SQL file: it is larger than 900 KiB");
  EXPECT_EQ(too_large.error().hint, "Open it in a text editor, or run it with the database's own tools.");
  // Neither a final link nor a FIFO (which would block the reader) is opened.
  EXPECT_EQ(outcome(read_sql_file((dir.path() / "link.sql").string())), "link.sql is a link");
  EXPECT_EQ(outcome(read_sql_file((dir.path() / "pipe.sql").string())), "pipe.sql is not a file");
  EXPECT_EQ(outcome(read_sql_file("relative.sql")), "The path to open must be absolute");
}

TEST(SqlFiles, WritesAtomicallyAndReplacesOnlyWhenAsked) {
  test::TempDir dir;
  const fs::path store = dir.path() / "data" / "vesk.db";
  fs::create_directories(store.parent_path());
  const fs::path target = dir.path() / "query.sql";

  auto written = write_sql_file(target.string(), "SELECT 1", false, store);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, 8U);
  EXPECT_EQ(test::read_file(target), "SELECT 1");

  auto refused = write_sql_file(target.string(), "SELECT 2", false, store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(test::read_file(target), "SELECT 1");
  ASSERT_TRUE(write_sql_file(target.string(), "SELECT 2", true, store));
  EXPECT_EQ(test::read_file(target), "SELECT 2");

  struct Case {
    std::string path;
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases{
      {"query.sql", "x", "The path to save to must be absolute"},
      {"/", "x", "The path needs a file name"},
      {(dir.path() / "big.sql").string(), std::string(max_sql_file_write_bytes + 1, 'x'),
       "Could not save SQL file: it is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    auto failed = write_sql_file(c.path, c.text, false, store);
    ASSERT_FALSE(failed) << c.path;
    EXPECT_EQ(failed.error().message, c.message);
  }
  EXPECT_TRUE(write_sql_file((dir.path() / "edge.sql").string(), std::string(max_sql_file_write_bytes, 'x'), false,
                             store));
  // Nothing is saved beside the state database, nor under another extension.
  EXPECT_FALSE(write_sql_file((store.parent_path() / "x.sql").string(), "x", false, store));
  EXPECT_FALSE(write_sql_file((dir.path() / "x.txt").string(), "x", false, store));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

}  // namespace
}  // namespace vesk::engine
