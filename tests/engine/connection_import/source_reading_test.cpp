/*
 * Tests the single entry point that takes a file kind, a tool, a path and the bytes and hands them
 * to the matching reader. The first test pins the message a user sees when a whole file is
 * refused; the second covers readings that succeed and those that end in silence. The readers' own
 * handling of entries is not repeated here.
 */
#include "engine/connection_import/source_reading.h"

#include <gtest/gtest.h>

#include "engine/connection_import/import_test_support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

using import_test::failure_of;
using import_test::plist;
using import_test::reading_of;
using K = ImportSourceKind;
using T = ImportTool;

// Leaves the last argument empty for all calls. The default path names a file the tests do not
// create, which suits readers that go by the bytes.
ImportFileOutcome read(K kind, T tool, std::string_view bytes, std::filesystem::path path = "/nowhere/file") {
  return read_import_source(kind, tool, path, bytes, std::nullopt);
}

TEST(ReadImportSource, WholeFileMessagesByKind) {
  struct Case {
    K kind;
    T tool;
    std::string bytes;
    const char* message;
  };
  // For the two exports that cannot be read the kind alone decides: a TablePlus export gets the
  // same message for empty bytes and for a well-formed plist. pgAdmin input has two stages, so
  // empty text is "not valid JSON" while "[]" parses and fails on its shape. The Sequel rows share
  // one kind and get their wording from the tool.
  const Case cases[] = {
      {K::TableplusExport, T::Tableplus, "", "TablePlus exports are encrypted. Choose Connections.plist instead."},
      {K::TableplusExport, T::Tableplus, plist("<array/>"),
       "TablePlus exports are encrypted. Choose Connections.plist instead."},
      {K::DbvisualizerArchive, T::Dbvisualizer, "",
       "VESK cannot read DbVisualizer's Export Settings archive: DbVisualizer does not publish how connections are "
       "stored in it."},
      {K::PgadminJson, T::Pgadmin, "", "This file is not valid JSON"},
      {K::PgadminJson, T::Pgadmin, "[]", "This file is not a pgAdmin server export"},
      {K::SequelFavorites, T::SequelPro, plist("<array/>"), "Sequel Pro's favorites file is not in a format VESK knows"},
      {K::SequelFavorites, T::SequelAce, "junk", "Sequel Ace's connection list is not in a format VESK knows"},
      {K::TableplusList, T::Tableplus, "junk", "TablePlus's connection list is not in a format VESK knows"},
      {K::WorkbenchXml, T::Workbench, "<other/>", "This file is not a MySQL Workbench connection list"},
      {K::NavicatNcx, T::Navicat, "<other/>", "This file is not a Navicat connection export"},
      {K::HeidisqlSettings, T::Heidisql, "x", "This file has no HeidiSQL sessions in it"},
      {K::PosticoUrls, T::Postico, "postgres://h/db", "This file is not a list of Postico connection URLs"},
      {K::DbgateZip, T::Dbgate, "not a zip", "The archive could not be opened"},
  };
  for (const Case& c : cases) {
    // Case has no label of its own, so the expected message serves to identify the row.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(failure_of(read(c.kind, c.tool, c.bytes)), c.message);
  }
}

TEST(ReadImportSource, ReadersThatSucceedOrStaySilent) {
  EXPECT_EQ(reading_of(read(K::Pgpass, T::Pgpass, "h:1:d:u:p\n")).candidates.size(), 1u);
  // Settings without a connection list are ordinary, so they give silence and not an error.
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(read(K::SqltoolsSettings, T::Sqltools, "{}")));
  // The Beekeeper Studio reader goes by the path, never the bytes.
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(read(K::BeekeeperDb, T::Beekeeper, "SQLite format 3")));

  test::TempDir dir;
  // Written to disk and read back so that the path and the bytes passed below describe the same
  // file.
  test::write_file(dir.path() / "dataSources.xml",
                   R"(<project><component name="DataSourceManagerImpl"><data-source name="S" uuid="u">
                      <driver-ref>postgresql</driver-ref><jdbc-url>jdbc:postgresql://h/db</jdbc-url>
                      </data-source></component></project>)");
  const std::string xml = test::read_file(dir.path() / "dataSources.xml");
  EXPECT_EQ(reading_of(read(K::JetbrainsXml, T::Jetbrains, xml, dir.path() / "dataSources.xml")).candidates.size(), 1u);
}

}  // namespace
}  // namespace vesk::engine::connection_import
