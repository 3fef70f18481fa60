/*
 * Tests how the kind of an import file is told from its bytes and name, and how a list of
 * data-source paths is read into outcomes. The recognition table runs through SQLite, zip,
 * property list, JSON, XML and plain text, pairing real examples with near misses that must give
 * nullopt. The path test works on real files in a temporary directory, because a link or a missing
 * file cannot be expressed as bytes.
 */
#include "engine/connection_import/recognise_import_file.h"

#include <gtest/gtest.h>

#include "engine/connection_import/import_test_support.h"
#include "engine/connection_import/zip_test_support.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

using import_test::make_zip;
using import_test::plist;
using import_test::to_binary_plist;
using K = ImportSourceKind;

TEST(RecogniseImportFile, EveryKindAndSomeImpostors) {
  // The explicit length of 16 keeps the NUL that ends the header; built from the bare literal, the
  // string would stop after 15 bytes and the header would be incomplete.
  const std::string sqlite = std::string("SQLite format 3\0", 16) + "rest of the page";
  const std::string tableplus_list = plist("<array><dict><key>Driver</key><string>PostgreSQL</string></dict></array>");
  const std::string sequel = plist("<dict><key>Favorites Root</key><dict/></dict>");
  struct Case {
    const char* what;
    // Content that can decide outranks the name: an SQLite header called export.json is still
    // BeekeeperDb, and a zip with no known entry stays unrecognised even when the zip itself is
    // called connections.jsonl.
    std::string bytes;
    // The name settles content that is valid but says too little. An empty plist array counts when
    // called Connections.plist, an empty connections object when called data-sources-2.json, and a
    // text of comments when called my.pgpass. Extensions match in any case, as Prod.PGFAV shows. A
    // name cannot rescue content of another shape: a JSON array called .pgpass gives nullopt.
    std::string name;
    // Holds nullopt where the file must not be taken for any kind.
    std::optional<ImportSourceKind> kind;
  };
  // Some rows turn on one detail. A password line needs four unescaped colons:
  // "host:5432:db:user:pw\:x" has them, while "a:b:c:d\:e" has three and is refused. A top-level
  // sqltools.connections that is an object is not passed over in favour of the array nested under
  // settings. JSON is still found behind a byte-order mark, after a comment or with a trailing
  // comma. The NUL row passes its length of 10 so that the zero byte is really part of the text.
  const Case cases[] = {
      {"an SQLite header, any name", sqlite, "export.json", K::BeekeeperDb},
      {"a DbGate archive", make_zip({{"connections.jsonl", "{}"}}), "x.zip", K::DbgateZip},
      {"a DbVisualizer archive", make_zip({{"sub/dbvis.xml", "<x/>"}}), "x.zip", K::DbvisualizerArchive},
      {"both: DbGate wins", make_zip({{"dbvis.xml", ""}, {"connections.jsonl", ""}}), "x", K::DbgateZip},
      {"another archive", make_zip({{"notes.txt", "x"}}), "connections.jsonl", std::nullopt},
      {"an unsafe archive", make_zip({{"../connections.jsonl", "x"}}), "x.zip", std::nullopt},
      // Told by its entries, an unsafe DbGate archive goes to the reader
      // that names what is unsafe about it.
      {"an unsafe DbGate archive", make_zip({{"connections.jsonl", "{}"}, {"../x", "x"}}), "x.zip", K::DbgateZip},
      {"a TablePlus list", tableplus_list, "anything.plist", K::TableplusList},
      {"a binary TablePlus list", to_binary_plist(tableplus_list), "x", K::TableplusList},
      {"an empty list by its name", plist("<array/>"), "Connections.plist", K::TableplusList},
      {"an empty list by another name", plist("<array/>"), "other.plist", std::nullopt},
      {"a TablePlus dictionary", plist("<dict><key>Connections</key><array/></dict>"), "x", K::TableplusList},
      {"Sequel favorites", sequel, "Favorites.plist", K::SequelFavorites},
      {"binary Sequel favorites", to_binary_plist(sequel), "x", K::SequelFavorites},
      {"a pgfav by name", plist("<dict/>"), "Prod.PGFAV", K::PosticoPgfav},
      {"a pgfav by content",
       plist("<dict><key>nickname</key><string>a</string><key>host</key><string>h</string></dict>"), "x",
       K::PosticoPgfav},
      {"an unreadable plist", "<plist><dict><key>x</dict>", "x.tableplusconnection", K::TableplusExport},
      {"SQLTools settings", R"({"sqltools.connections": []})", "settings.json", K::SqltoolsSettings},
      {"a workspace file", R"({"settings": {"sqltools.connections": []}})", "a.code-workspace", K::SqltoolsSettings},
      {"a SQLTools object", R"({"sqltools.connections": {}, "settings": {"sqltools.connections": []}})", "x",
       std::nullopt},
      {"a pgAdmin export", "\xEF\xBB\xBF  {\"Servers\": {}}", "servers.json", K::PgadminJson},
      {"a trailing comma", R"({"Servers": {},})", "x", K::PgadminJson},
      {"commented JSON", "// servers\n{\"Servers\": {}}", "x", K::PgadminJson},
      {"a DBeaver file", R"({"connections": {"a": {"provider": "postgresql"}}})", "x", K::DbeaverJson},
      {"an empty DBeaver file by name", R"({"connections": {}})", "data-sources-2.json", K::DbeaverJson},
      {"an empty DBeaver file by folders", R"({"folders": {}, "connections": {}})", "x", K::DbeaverJson},
      {"an empty connections object", R"({"connections": {}})", "x.json", std::nullopt},
      {"a JSON array", "[]", ".pgpass", std::nullopt},
      {"DbGate lines alone", "{\"engine\":\"postgres\"}\n{\"engine\":\"mysql\"}\n", "connections.jsonl",
       std::nullopt},
      {"a Workbench list", R"(<?xml version="1.0"?><data grt_format="2.0"/>)", "x", K::WorkbenchXml},
      {"a Navicat export", R"(<Connections Ver="1.5"/>)", "x.ncx", K::NavicatNcx},
      {"a Navicat connection", R"(<Connections><Connection ConnType="MYSQL"/></Connections>)", "x", K::NavicatNcx},
      {"a data-source anywhere", "<data><x><data-source/></x></data>", "x", K::JetbrainsXml},
      {"a JetBrains component", R"(<project><component name="DataSourceManagerImpl"/></project>)", "x",
       K::JetbrainsXml},
      {"other XML", "<root/>", "x.xml", std::nullopt},
      {"a TablePlus export", "anything", "x.TablePlusConnection", K::TableplusExport},
      {"HeidiSQL settings", "Servers\\Local\\Host<|||>1<|||>127.0.0.1\n", "portable_settings.txt",
       K::HeidisqlSettings},
      {"Postico URLs", "postgres://h/db?nickname=x\n", "urls.txt", K::PosticoUrls},
      {"plain URLs fall to the password test", "postgres://h/db\n", "urls.txt", std::nullopt},
      {"a password file", "# note\nhost:5432:db:user:pw\\:x\n", "anything", K::Pgpass},
      {"only comments, named pgpass", "# nothing\n", "my.pgpass", K::Pgpass},
      {"only comments, another name", "# nothing\n", "notes.txt", std::nullopt},
      {"escaped separators do not count", "a:b:c:d\\:e\n", "pgpass", std::nullopt},
      {"a NUL byte", std::string("h:1:d:u:p\0", 10), "pgpass", std::nullopt},
      {"empty", "", "x", std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the row's label to a failure, since the bytes and the kind alone would not tell which
    // row broke.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(recognise_import_file(c.bytes, c.name), c.kind);
  }
}

// A similar line at the top of a file is recognised in the table above. Here 20,000 short lines
// come first, so nullopt shows that the search stops before reaching it. The test does not pin
// where the cut lies, only that it falls earlier than this.
TEST(RecogniseImportFile, HeidiSqlIsLookedForOnlyInTheFirstLines) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "x\n";
  text += "Servers\\Local\\Host<|||>1<|||>h\n";
  EXPECT_EQ(recognise_import_file(text, "settings.txt"), std::nullopt);
}

TEST(ReadDataSourcesFiles, OneOutcomePerPathInOrder) {
  test::TempDir dir;
  const auto good = dir.path() / "data-sources.json";
  const auto bad = dir.path() / "data-sources-2.json";
  test::write_file(good, R"({"connections": {"a": {"provider": "postgresql", "driver": "postgres-jdbc",
                             "configuration": {"host": "h", "database": "d"}}}})");
  // Not JSON, to show that one bad file yields its own failure and the paths after it are still
  // read.
  test::write_file(bad, "nope");
  // The target exists, so the refusal expected below comes from the path being a link and not from
  // a dangling target.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() / "data-sources-link.json");
  // gone.json is not created. A path that has vanished is reported as silence, not as an error for
  // the user.
  const std::vector<std::filesystem::path> paths = {good, bad, dir.path() / "gone.json",
                                                    dir.path() / "data-sources-link.json"};
  const auto outcomes = read_data_sources_files(paths);
  // Has to be an ASSERT, because the lines below index the outcomes by the position of their path.
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(std::get<ImportReading>(outcomes[0]).candidates.size(), 1u);
  EXPECT_EQ(std::get<ImportContentFailure>(outcomes[1]).message, "This file is not valid JSON");
  EXPECT_TRUE(std::holds_alternative<ImportSilence>(outcomes[2]));
  // The message carries the file name alone, without the temporary directory in front of it.
  EXPECT_EQ(std::get<ImportReadFailure>(outcomes[3]).message,
            "data-sources-link.json is a link. Choose the file it points to.");
}

}  // namespace
}  // namespace vesk::engine::connection_import
