#include "engine/connection_import/import_discovery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/connection_import/import_test_support.h"
#include "engine/connection_import/zip_test_support.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine::connection_import {
namespace {

namespace fs = std::filesystem;
using import_test::plist;

const char kDataSources[] = R"(<project version="4"><component name="DataSourceManagerImpl">
  <data-source name="Shop" uuid="u-1"><driver-ref>postgresql</driver-ref>
  <jdbc-url>jdbc:postgresql://db.local:5433/shop</jdbc-url></data-source></component></project>)";

void write_at(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  test::write_file(path, text);
}

void make_beekeeper(const fs::path& path) {
  fs::create_directories(path.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE saved_connection (id INTEGER PRIMARY KEY, name TEXT, connectionType TEXT, host "
                         "TEXT); INSERT INTO saved_connection VALUES (1, 'Bee', 'mysql', 'bee.local');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

class ImportDiscovery : public ::testing::Test {
 protected:
  std::expected<std::vector<ImportSource>, std::string> discover(std::optional<std::string> path = std::nullopt) {
    return discover_import_sources(saved_, ImportHome{home_, std::nullopt}, path);
  }
  std::string refusal(const std::string& path) {
    auto found = discover(path);
    EXPECT_FALSE(found);
    return found ? std::string() : found.error();
  }

  test::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  std::vector<SavedConnection> saved_;
};

TEST(ImportHomeFromEnvironment, OwnHomeHidesThePasswordFileVariable) {
  struct Case {
    std::optional<std::string> own, home, pgpassfile;
    std::optional<fs::path> want_home, want_pgpass;
  };
  const Case cases[] = {
      {"/fixture", "/home/a", "/p", fs::path("/fixture"), std::nullopt},
      {"", "/home/a", "/p", fs::path("/home/a"), fs::path("/p")},
      {std::nullopt, "", "", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, "/p", std::nullopt, fs::path("/p")},
  };
  for (const Case& c : cases) {
    test::ScopedEnv own("VESK_IMPORT_HOME", c.own);
    test::ScopedEnv home("HOME", c.home);
    test::ScopedEnv pgpass("PGPASSFILE", c.pgpassfile);
    const ImportHome found = import_home();
    EXPECT_EQ(found.home, c.want_home);
    EXPECT_EQ(found.pgpass_file, c.want_pgpass);
  }
}

TEST_F(ImportDiscovery, LooksInEachToolsPlacesInToolOrder) {
  const fs::path support = home_ / "Library/Application Support";
  write_at(home_ / ".pgpass", "db.local:5432:app:alice:secret\n");
  write_at(support / "com.tinyapp.TablePlus-setapp/Data/Connections.plist",
           plist("<array><dict><key>Driver</key><string>PostgreSQL</string><key>DatabaseHost</key>"
                 "<string>tp.local</string></dict></array>"));
  write_at(support / "Sequel Pro/Data/Favorites.plist", plist("<array/>"));
  make_beekeeper(support / "Beekeeper Studio/app.db");
  fs::create_directories(support / "MySQL/Workbench");
  fs::create_directories(support / "pgAdmin 4");
  fs::create_directories(home_ / ".dbgate");
  fs::create_directories(support / "Code/User/settings.json");  // unreadable as a file: silent for SQLTools
  write_at(support / "Cursor/User/profiles/p1/settings.json",
           R"({"sqltools.connections": [{"driver": "PostgreSQL", "server": "sq.local", "name": "Sq"}]})");
  write_at(home_ / "Library/DBeaverData/workspace6/General/.dbeaver/data-sources.json", "not json");

  const auto sources = discover();
  ASSERT_TRUE(sources) << sources.error();
  ASSERT_EQ(sources->size(), import_tool_count);
  for (std::size_t i = 0; i < sources->size(); ++i) EXPECT_EQ((*sources)[i].tool, all_import_tools()[i]);

  const auto state = [&](ImportTool tool) { return (*sources)[static_cast<std::size_t>(tool)].state; };
  const auto offers = [&](ImportTool tool) { return (*sources)[static_cast<std::size_t>(tool)].offers.size(); };
  EXPECT_EQ(state(ImportTool::Pgpass), ImportSourceState::Found);
  EXPECT_EQ((*sources)[0].offers.at(0).password, "secret");
  EXPECT_EQ(offers(ImportTool::Tableplus), 1u);
  EXPECT_EQ(state(ImportTool::Dbeaver), ImportSourceState::UnsupportedFormat);
  EXPECT_EQ(state(ImportTool::SequelAce), ImportSourceState::NotFound);
  EXPECT_EQ(state(ImportTool::SequelPro), ImportSourceState::UnsupportedFormat);
  EXPECT_EQ((*sources)[5].message, "Sequel Pro's favorites file is not in a format VESK knows");
  EXPECT_EQ(state(ImportTool::Workbench), ImportSourceState::Empty);
  EXPECT_EQ(state(ImportTool::Pgadmin), ImportSourceState::ExportRequired);
  EXPECT_EQ(offers(ImportTool::Beekeeper), 1u);
  EXPECT_EQ(state(ImportTool::Dbgate), ImportSourceState::ExportRequired);
  EXPECT_EQ(state(ImportTool::Postico), ImportSourceState::NotFound);
  EXPECT_EQ(offers(ImportTool::Sqltools), 1u);
  EXPECT_EQ(state(ImportTool::Heidisql), ImportSourceState::NotFound);
}

TEST_F(ImportDiscovery, WithoutAnyHomeOnlyThePasswordFileIsRead) {
  const fs::path pgpass = dir_.path() / "elsewhere.pgpass";
  write_at(pgpass, "h:1:d:u:p\n");
  const auto sources = discover_import_sources(saved_, ImportHome{std::nullopt, pgpass}, std::nullopt);
  ASSERT_TRUE(sources);
  for (const ImportSource& source : *sources) {
    EXPECT_EQ(source.offers.size(), source.tool == ImportTool::Pgpass ? 1u : 0u);
    if (source.tool != ImportTool::Pgpass) {
      EXPECT_EQ(source.state, ImportSourceState::NotFound);
    }
  }
}

TEST_F(ImportDiscovery, AChosenPathThatCannotBeUsedSaysWhy) {
  fs::create_directories(home_);
  write_at(home_ / "servers.json", R"({"Servers": {}})");
  fs::create_symlink(home_ / "servers.json", home_ / "link.json");
  fs::create_directories(home_ / "empty folder");
  write_at(home_ / "notes.txt", "hello");
  write_at(home_ / "big.json", std::string(9u << 20, ' '));

  EXPECT_EQ(refusal("exports/servers.json"), "The path to import from must be absolute");
  EXPECT_EQ(refusal(""), "The path to import from must be absolute");
  EXPECT_EQ(refusal((home_ / "gone.json").string()), "gone.json does not exist");
  EXPECT_EQ(refusal((home_ / "link.json").string()), "link.json is a link. Choose the file it points to.");
  EXPECT_EQ(refusal((home_ / "empty folder").string()),
            "empty folder is a folder with no DBeaver or JetBrains connection files in it");
  EXPECT_EQ(refusal("/"), " is a folder with no DBeaver or JetBrains connection files in it");
  EXPECT_EQ(refusal((home_ / "big.json").string()), "big.json is larger than 8 MiB");
  EXPECT_TRUE(refusal((home_ / "notes.txt").string())
                  .starts_with("notes.txt is not a connection file VESK recognises. It reads .pgpass, "));
}

TEST_F(ImportDiscovery, AChosenFileIsReadAsTheKindItIs) {
  write_at(home_ / "my.pgpass", "h:5432:d:u:pw\n");
  make_beekeeper(home_ / "renamed.sqlite");
  std::string zip = import_test::make_zip(
      {{"connections.jsonl", R"({"engine":"postgres","server":"gate.local"})"}, {"pad", std::string(20u << 20, 'x'), ZIP_CM_STORE}});
  ASSERT_GT(zip.size(), 8u << 20);  // over the plain limit, under the archive's
  write_at(home_ / "dbgate.zip", zip);

  struct Case {
    const char* file;
    ImportTool tool;
    ImportSourceKind kind;
  };
  const Case cases[] = {
      {"my.pgpass", ImportTool::Pgpass, ImportSourceKind::Pgpass},
      {"renamed.sqlite", ImportTool::Beekeeper, ImportSourceKind::BeekeeperDb},
      {"dbgate.zip", ImportTool::Dbgate, ImportSourceKind::DbgateZip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto sources = discover((home_ / c.file).string());
    ASSERT_TRUE(sources) << sources.error();
    ASSERT_EQ(sources->size(), 1u);
    EXPECT_EQ(sources->front().tool, c.tool);
    EXPECT_EQ(sources->front().kind, c.kind);
    EXPECT_EQ(sources->front().state, ImportSourceState::Found);
    EXPECT_EQ(sources->front().offers.size(), 1u);
  }
}

TEST_F(ImportDiscovery, AChosenFolderIsJetBrainsFirstThenDBeaver) {
  const fs::path project = home_ / "project";
  write_at(project / ".idea/dataSources.xml", kDataSources);
  write_at(project / "data-sources.json", R"({"connections": {}})");
  auto sources = discover(project.string());
  ASSERT_TRUE(sources) << sources.error();
  EXPECT_EQ(sources->front().tool, ImportTool::Jetbrains);
  EXPECT_EQ(sources->front().offers.size(), 1u);

  const fs::path workspace = home_ / "workspace";
  write_at(workspace / "General/.dbeaver/data-sources.json",
           R"({"connections": {"a": {"provider": "postgresql", "driver": "postgres-jdbc",
               "configuration": {"host": "dbv.local", "database": "d"}}}})");
  sources = discover(workspace.string());
  ASSERT_TRUE(sources) << sources.error();
  EXPECT_EQ(sources->front().tool, ImportTool::Dbeaver);
  EXPECT_EQ(sources->front().offers.size(), 1u);
}

}  // namespace
}  // namespace vesk::engine::connection_import
