// Reading the owner's import file: what is refused before anything is
// opened, the limit at and past 100 MiB, and the file types.

#include "engine/transfer/import_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

struct Refusal {
  std::string message;
  std::optional<std::string> hint;
  std::optional<std::string> detail;
};

// Expects a refusal and returns its texts. If the file is read after all, the message becomes
// "(read N bytes)", so the comparison in the test fails with a text that says what happened.
Refusal refusal(const std::string& path) {
  auto read = read_import_file(path);
  if (read) return {"(read " + std::to_string(read->size()) + " bytes)"};
  EXPECT_EQ(read.error().kind, core::ErrorKind::Other);
  return {read.error().message, read.error().hint, read.error().detail};
}

TEST(RowImportFile, RefusesWhatIsNotAFileByItsName) {
  test::TempDir dir;
  test::write_file(dir.path() / "data.csv", "a\n1\n");
  std::filesystem::create_symlink(dir.path() / "data.csv", dir.path() / "link.csv");
  // A plain open of a FIFO for reading waits until a writer comes, and none does here. The refusal
  // has to come from the file's type, before an open that could hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.csv").c_str(), 0600), 0);

  const auto relative = refusal("data.csv");
  EXPECT_EQ(relative.message, "The path to import from must be absolute");
  EXPECT_EQ(relative.detail, "data.csv");
  EXPECT_EQ(refusal("").message, "The path to import from must be absolute");
  EXPECT_EQ(refusal("/tmp").message, "tmp is a folder");
  EXPECT_EQ(refusal((dir.path() / "none.csv").string()).message, "none.csv does not exist");
  // The link leads to a readable file, yet it is refused: the type looked at is that of the link
  // itself, not of its target.
  const auto link = refusal((dir.path() / "link.csv").string());
  EXPECT_EQ(link.message, "link.csv is a link");
  EXPECT_EQ(link.hint, "Choose the file it points to.");
  EXPECT_EQ(refusal((dir.path() / "pipe.csv").string()).message, "pipe.csv is not a file");
  EXPECT_EQ(read_import_file((dir.path() / "data.csv").string()), std::string("a\n1\n"));
}

TEST(RowImportFile, ReadsExactlyTheLimitAndRefusesOneByteMore) {
  test::TempDir dir;
  const auto path = dir.path() / "big.csv";
  test::write_file(path, "");
  // Sets the size without the test building the content in memory. The limit is inclusive: a file
  // of exactly that size is read in full, and one more byte is refused.
  std::filesystem::resize_file(path, import_max_source_bytes);
  auto read = read_import_file(path.string());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->size(), import_max_source_bytes);
  std::filesystem::resize_file(path, import_max_source_bytes + 1);
  EXPECT_EQ(refusal(path.string()).message, "Import preview supports files up to 100 MiB");
}

}  // namespace
}  // namespace vesk::engine
