#include "engine/connection_import/import_kinds.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::string_view kKindIds[import_source_kind_count] = {
    "pgpass",        "tableplus_list",       "tableplus_export",  "dbeaver_json",
    "jetbrains_xml", "sequel_favorites",     "workbench_xml",     "pgadmin_json",
    "beekeeper_db",  "postico_pgfav",        "postico_urls",      "navicat_ncx",
    "dbgate_zip",    "dbvisualizer_archive", "sqltools_settings", "heidisql_settings",
};

struct ToolRow {
  std::string_view key;
  std::string_view label;
  ImportSourceKind kind;
  std::string_view hint;
};

constexpr std::string_view kSequelHint =
    "Export your favorites to a .plist file from the app, then choose that file. Passwords stay in the Keychain and "
    "are not read.";

constexpr ToolRow kTools[import_tool_count] = {
    {"pgpass", "~/.pgpass", ImportSourceKind::Pgpass, "Choose a password file in libpq format."},
    {"tableplus", "TablePlus", ImportSourceKind::TableplusList,
     "VESK reads TablePlus's Connections.plist. A .tableplusconnection export is encrypted and cannot be read."},
    {"dbeaver", "DBeaver", ImportSourceKind::DbeaverJson,
     "Choose a data-sources.json file, a DBeaver project folder or the workspace folder. Saved user names and "
     "passwords are encrypted by DBeaver and are not read."},
    {"jetbrains", "DataGrip and JetBrains IDEs", ImportSourceKind::JetbrainsXml,
     "Choose a project folder, its .idea folder or a dataSources.xml file. Passwords are not stored in these files."},
    {"sequel_ace", "Sequel Ace", ImportSourceKind::SequelFavorites, kSequelHint},
    {"sequel_pro", "Sequel Pro", ImportSourceKind::SequelFavorites, kSequelHint},
    {"workbench", "MySQL Workbench", ImportSourceKind::WorkbenchXml,
     "Choose connections.xml from MySQL Workbench's settings folder. Passwords stay in its vault and are not read."},
    {"pgadmin", "pgAdmin 4", ImportSourceKind::PgadminJson,
     "In pgAdmin use Tools > Import/Export Servers to export a JSON file, then choose that file. Passwords are never "
     "exported."},
    {"beekeeper", "Beekeeper Studio", ImportSourceKind::BeekeeperDb,
     "VESK reads a copy of app.db from Beekeeper Studio's folder and never changes the original. Beekeeper encrypts "
     "saved passwords and VESK does not decrypt them. Choose app.db if it is somewhere else."},
    {"postico", "Postico", ImportSourceKind::PosticoPgfav,
     "In Postico use Export Favorite... to save a .pgfav file, or choose a text file of Postico connection URLs. "
     "Postico's own favorites database and Postico 2 libraries are not read."},
    {"navicat", "Navicat", ImportSourceKind::NavicatNcx,
     "In Navicat use File > Export Connections, then choose the .ncx file. Passwords are encrypted in it and are not "
     "read."},
    {"dbgate", "DbGate", ImportSourceKind::DbgateZip,
     "Export your connections and settings from DbGate to a ZIP file, then choose it. Only the connection records are "
     "read; passwords are encrypted and are not read."},
    {"dbvisualizer", "DbVisualizer", ImportSourceKind::DbvisualizerArchive,
     "VESK cannot read DbVisualizer's Export Settings archive: DbVisualizer does not publish how it stores "
     "connections in it. Add the connections by hand or from another tool."},
    {"sqltools", "SQLTools in VS Code and Cursor", ImportSourceKind::SqltoolsSettings,
     "Choose a VS Code or Cursor settings.json (or a .code-workspace file) that has sqltools.connections. Variables "
     "and stored-credential references are not resolved."},
    {"heidisql", "HeidiSQL", ImportSourceKind::HeidisqlSettings,
     "Choose HeidiSQL's portable_settings.txt or a settings export file. Passwords are in HeidiSQL's own encoding "
     "and are not read. The Windows registry is not read."},
};

constexpr ImportTool kToolOfKind[import_source_kind_count] = {
    ImportTool::Pgpass,    ImportTool::Tableplus,    ImportTool::Tableplus, ImportTool::Dbeaver,
    ImportTool::Jetbrains, ImportTool::SequelAce,    ImportTool::Workbench, ImportTool::Pgadmin,
    ImportTool::Beekeeper, ImportTool::Postico,      ImportTool::Postico,   ImportTool::Navicat,
    ImportTool::Dbgate,    ImportTool::Dbvisualizer, ImportTool::Sqltools,  ImportTool::Heidisql,
};

const ToolRow& row(ImportTool tool) { return kTools[static_cast<std::size_t>(tool)]; }

}  // namespace

const std::array<ImportTool, import_tool_count>& all_import_tools() {
  static constexpr std::array<ImportTool, import_tool_count> tools = [] {
    std::array<ImportTool, import_tool_count> all{};
    for (std::size_t i = 0; i < import_tool_count; ++i) all[i] = static_cast<ImportTool>(i);
    return all;
  }();
  return tools;
}

std::string_view import_source_kind_id(ImportSourceKind kind) { return kKindIds[static_cast<std::size_t>(kind)]; }

std::string_view import_tool_key(ImportTool tool) { return row(tool).key; }
std::string_view import_tool_label(ImportTool tool) { return row(tool).label; }
std::string_view import_tool_hint(ImportTool tool) { return row(tool).hint; }
ImportSourceKind source_kind_of_tool(ImportTool tool) { return row(tool).kind; }

ImportTool tool_of_source_kind(ImportSourceKind kind) { return kToolOfKind[static_cast<std::size_t>(kind)]; }

}  // namespace vesk::engine::connection_import
