#include "engine/connection_import/import_kinds.h"

#include <gtest/gtest.h>

#include <set>

namespace vesk::engine::connection_import {
namespace {

TEST(ImportKinds, EveryKindBelongsToItsTool) {
  struct Case {
    ImportSourceKind kind;
    std::string_view id;
    ImportTool tool;
  };
  const Case cases[] = {
      {ImportSourceKind::Pgpass, "pgpass", ImportTool::Pgpass},
      {ImportSourceKind::TableplusList, "tableplus_list", ImportTool::Tableplus},
      {ImportSourceKind::TableplusExport, "tableplus_export", ImportTool::Tableplus},
      {ImportSourceKind::DbeaverJson, "dbeaver_json", ImportTool::Dbeaver},
      {ImportSourceKind::JetbrainsXml, "jetbrains_xml", ImportTool::Jetbrains},
      {ImportSourceKind::SequelFavorites, "sequel_favorites", ImportTool::SequelAce},  // never Sequel Pro
      {ImportSourceKind::WorkbenchXml, "workbench_xml", ImportTool::Workbench},
      {ImportSourceKind::PgadminJson, "pgadmin_json", ImportTool::Pgadmin},
      {ImportSourceKind::BeekeeperDb, "beekeeper_db", ImportTool::Beekeeper},
      {ImportSourceKind::PosticoPgfav, "postico_pgfav", ImportTool::Postico},
      {ImportSourceKind::PosticoUrls, "postico_urls", ImportTool::Postico},
      {ImportSourceKind::NavicatNcx, "navicat_ncx", ImportTool::Navicat},
      {ImportSourceKind::DbgateZip, "dbgate_zip", ImportTool::Dbgate},
      {ImportSourceKind::DbvisualizerArchive, "dbvisualizer_archive", ImportTool::Dbvisualizer},
      {ImportSourceKind::SqltoolsSettings, "sqltools_settings", ImportTool::Sqltools},
      {ImportSourceKind::HeidisqlSettings, "heidisql_settings", ImportTool::Heidisql},
  };
  ASSERT_EQ(std::size(cases), import_source_kind_count);
  for (const auto& c : cases) {
    EXPECT_EQ(import_source_kind_id(c.kind), c.id);
    EXPECT_EQ(tool_of_source_kind(c.kind), c.tool) << c.id;
  }
}

TEST(ImportKinds, ToolsHaveTheirKeysLabelsDefaultKindsAndOneHintEach) {
  struct Case {
    std::string_view key;
    std::string_view label;
    ImportSourceKind kind;
  };
  const Case cases[] = {
      {"pgpass", "~/.pgpass", ImportSourceKind::Pgpass},
      {"tableplus", "TablePlus", ImportSourceKind::TableplusList},
      {"dbeaver", "DBeaver", ImportSourceKind::DbeaverJson},
      {"jetbrains", "DataGrip and JetBrains IDEs", ImportSourceKind::JetbrainsXml},
      {"sequel_ace", "Sequel Ace", ImportSourceKind::SequelFavorites},
      {"sequel_pro", "Sequel Pro", ImportSourceKind::SequelFavorites},
      {"workbench", "MySQL Workbench", ImportSourceKind::WorkbenchXml},
      {"pgadmin", "pgAdmin 4", ImportSourceKind::PgadminJson},
      {"beekeeper", "Beekeeper Studio", ImportSourceKind::BeekeeperDb},
      {"postico", "Postico", ImportSourceKind::PosticoPgfav},
      {"navicat", "Navicat", ImportSourceKind::NavicatNcx},
      {"dbgate", "DbGate", ImportSourceKind::DbgateZip},
      {"dbvisualizer", "DbVisualizer", ImportSourceKind::DbvisualizerArchive},
      {"sqltools", "SQLTools in VS Code and Cursor", ImportSourceKind::SqltoolsSettings},
      {"heidisql", "HeidiSQL", ImportSourceKind::HeidisqlSettings},
  };
  ASSERT_EQ(std::size(cases), import_tool_count);
  std::set<std::string_view> hints;
  for (std::size_t i = 0; i < import_tool_count; ++i) {
    const ImportTool tool = all_import_tools()[i];
    EXPECT_EQ(static_cast<std::size_t>(tool), i);
    EXPECT_EQ(import_tool_key(tool), cases[i].key);
    EXPECT_EQ(import_tool_label(tool), cases[i].label);
    EXPECT_EQ(source_kind_of_tool(tool), cases[i].kind) << cases[i].key;
    EXPECT_TRUE(import_tool_hint(tool).ends_with('.')) << cases[i].key;
    hints.insert(import_tool_hint(tool));
  }
  // The two Sequel apps share theirs; every other tool has its own.
  EXPECT_EQ(hints.size(), import_tool_count - 1);
  EXPECT_EQ(import_tool_hint(ImportTool::Pgpass), "Choose a password file in libpq format.");
}

}  // namespace
}  // namespace vesk::engine::connection_import
