#include "base/fs/read_whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::base {
namespace {

// Sized by what the file claims, the read still takes every byte: files of
// the sizes around its first block, NUL bytes, and a /proc file that claims
// to be empty.
TEST(ReadWholeFile, ReadsEveryByteWhateverTheFileClaims) {
  test::TempDir dir;
  std::string with_nul(100000, 'x');
  with_nul[0] = '\0';
  with_nul[50000] = '\0';
  for (const std::string& bytes : {std::string(), std::string("a"), std::string(4095, 'b'), std::string(4096, 'c'),
                                   std::string(4097, 'd'), with_nul}) {
    SCOPED_TRACE(bytes.size());
    const auto file = dir.path() / "file";
    test::write_file(file, bytes);
    EXPECT_EQ(read_whole_file(file).value(), bytes);
    EXPECT_EQ(read_own_file(file).value(), bytes);
  }
  const auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->starts_with("Name:")) << *status;
  EXPECT_TRUE(status->ends_with("\n"));
}

TEST(FileHolds, OnlyTheVeryBytes) {
  test::TempDir dir;
  const auto file = dir.path() / "file";
  std::string large(70000, 'z');
  large[69999] = 'y';
  struct Case {
    const char* what;
    std::string stored;
    std::string compared;
    bool holds;
  };
  const Case cases[] = {
      {"the same", "abc", "abc", true},
      {"both empty", "", "", true},
      {"a byte apart", "abc", "abd", false},
      {"shorter", "ab", "abc", false},
      {"longer", "abcd", "abc", false},
      {"large, the last byte apart", large, std::string(70000, 'z'), false},
      {"large, the same", large, large, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(file, c.stored);
    const auto holds = file_holds(file, c.compared);
    ASSERT_TRUE(holds) << holds.error().message();
    EXPECT_EQ(*holds, c.holds);
  }
  const auto missing = file_holds(dir.path() / "none", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // A file that claims no size is read against them all the same.
  const auto status = read_whole_file("/proc/self/cmdline").value();
  EXPECT_TRUE(file_holds("/proc/self/cmdline", status).value());
  EXPECT_FALSE(file_holds("/proc/self/cmdline", status + "x").value());
}

// Files of the data folder, which other programs reach too: a FIFO or a
// device in a file's place is refused without waiting on it, and a file past
// the one limit (sparse here, so nothing is written) is refused unread.
TEST(ReadDataFile, RefusesWhatIsNotARegularFileOrIsPastTheLimit) {
  test::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto at_limit = dir.path() / "at-limit";
  const auto past_limit = dir.path() / "past-limit";
  test::write_file(at_limit, "");
  test::write_file(past_limit, "");
  std::filesystem::resize_file(at_limit, data_file_limit);
  std::filesystem::resize_file(past_limit, data_file_limit + 1);
  struct Case {
    const char* what;
    std::filesystem::path path;
    std::errc error;
    std::string text;
  };
  const Case cases[] = {
      {"FIFO", fifo, std::errc::invalid_argument, "it is not a regular file"},
      {"link to a device", zero, std::errc::invalid_argument, "it is not a regular file"},
      {"past the limit", past_limit, std::errc::file_too_large, "it is larger than 32 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_data_file(c.path);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error() == c.error) << read.error().message();
    EXPECT_EQ(data_file_failure_text(read.error()), c.text);
    const auto own = read_own_file(c.path);
    ASSERT_FALSE(own);
    EXPECT_TRUE(own.error() == (c.path == zero ? std::errc::too_many_symbolic_link_levels : c.error));
  }
  EXPECT_EQ(read_data_file(at_limit).value().size(), data_file_limit);
  const auto holds = file_holds(fifo, "");
  ASSERT_FALSE(holds);
  EXPECT_TRUE(holds.error() == std::errc::invalid_argument);
}

}  // namespace
}  // namespace vesk::base
