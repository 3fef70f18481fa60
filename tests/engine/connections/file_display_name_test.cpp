/*
 * Feeds paths to name_from_file_path and compares the connection name it makes from the last
 * component.
 */
#include "engine/connections/file_display_name.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(FileDisplayName, StemOfTheLastComponentAsAName) {
  // For "/x/ _a_ .db" the stem " _a_ " has its underscores turned to spaces, is trimmed and gets a
  // capital: "A". Where nothing is left, as with "__", the name is "Connection".
  const std::pair<const char*, const char*> cases[] = {
      {"/data/my_shop-db.sqlite", "My shop db"},
      {"shop.sqlite", "Shop.sqlite"},  // no slash: the whole text
      {"/data/.hidden", ".hidden"},
      {"/data/archive.tar.gz", "Archive.tar"},
      {"/data/shop/", "Shop"},
      {"/data/shop/.", "Shop"},
      {"/data/shop//./", "Shop"},
      {"/data/..", "Connection"},
      {"/", "Connection"},
      {"__", "Connection"},
      {"", "Connection"},
      {"./", "Connection"},
      {"/x/..a", "."},
      {"/x/ _a_ .db", "A"},
      {"/x/\u00dfig.db", "SSig"},  // the full upper-case mapping
      {"/x/\u00e9t\u00e9", "\u00c9t\u00e9"},
      {"billing", "Billing"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(name_from_file_path(path), name) << path;
}

}  // namespace
}  // namespace vesk::engine
