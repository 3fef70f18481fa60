/*
 * Checks against a real temporary folder that a sibling file gives its text with invalid UTF-8
 * replaced, that a missing file, a directory or a symbolic link gives nothing, and that the
 * callback made for a folder answers the same way.
 */
#include "engine/connection_import/jetbrains/jetbrains_sibling_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

namespace fs = std::filesystem;
using vesk::test::write_file;

TEST(ReadSiblingFile, GivesTheTextOrNothing) {
  vesk::test::TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "dataSources.xml", "<project>caf\xc3\xa9 \xff</project>");
  fs::create_directory(root / "sshConfigs.xml");
  // The link's target reads well, so the std::nullopt expected for it below is due to the link
  // itself.
  fs::create_symlink(root / "dataSources.xml", root / "dataSources.local.xml");

  EXPECT_EQ(read_sibling_file(root, "dataSources.xml"),
            "<project>caf\xc3\xa9 \uFFFD</project>");
  EXPECT_EQ(read_sibling_file(root, "absent.xml"), std::nullopt);
  EXPECT_EQ(read_sibling_file(root, "sshConfigs.xml"), std::nullopt);
  EXPECT_EQ(read_sibling_file(root, "dataSources.local.xml"), std::nullopt);

  const auto sibling = jetbrains_sibling_reader(root);
  EXPECT_EQ(sibling("dataSources.xml"),
            read_sibling_file(root, "dataSources.xml"));
  EXPECT_EQ(sibling("absent.xml"), std::nullopt);
}

} // namespace
} // namespace vesk::engine::connection_import
