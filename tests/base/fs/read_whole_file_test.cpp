#include "base/fs/read_whole_file.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vesk::base
