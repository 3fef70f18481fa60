/*
 * Runs a table of path pairs through same_path in both argument orders. Doubled slashes, trailing
 * slashes and inner "." components drop out, while a leading ".", a ".." and a missing leading
 * slash still make two paths differ.
 */
#include "base/fs/same_path.h"

#include <gtest/gtest.h>

namespace vesk::base {
namespace {

TEST(SamePathTest, ComparesComponentsWithoutAskingTheFileSystem) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/home/o/Library/Application Support/VESK", "/home/o/Library/Application Support/VESK/", true},
      {"/home/o//Library/Application Support/VESK", "/home/o/Library/Application Support/VESK", true},
      {"/home/o/./data", "/home/o/data", true},
      {"/home/o/data/.", "/home/o/data", true},
      {"./data", "data", false},  // a leading "." is a component
      {"./data", "./data/./", true},
      {"/data", "data", false},
      {"/a/../b", "/b", false},  // ".." is a name, links are not followed
      {"/a/b", "/a/c", false},
      {"/a/b", "/a/bc", false},
      {"", "", true},
      {"/", "//", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
    // Swapping the arguments must not change the answer, so normalising one side only would fail
    // here.
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

}  // namespace
}  // namespace vesk::base
