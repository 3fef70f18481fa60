#include "engine/connection_import/source_reading.h"

#include "base/text/utf8.h"
#include "engine/connection_import/beekeeper_reader.h"
#include "engine/connection_import/dbeaver_reader.h"
#include "engine/connection_import/dbgate_reader.h"
#include "engine/connection_import/heidisql_reader.h"
#include "engine/connection_import/import_file_reading.h"
#include "engine/connection_import/jetbrains/jetbrains_paths.h"
#include "engine/connection_import/jetbrains/jetbrains_reader.h"
#include "engine/connection_import/jetbrains/jetbrains_sibling_files.h"
#include "engine/connection_import/navicat_reader.h"
#include "engine/connection_import/pgadmin_reader.h"
#include "engine/connection_import/pgpass_reader.h"
#include "engine/connection_import/postico_reader.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/sequel_reader.h"
#include "engine/connection_import/sqltools_reader.h"
#include "engine/connection_import/tableplus_reader.h"
#include "engine/connection_import/workbench_reader.h"

namespace vesk::engine::connection_import {
namespace {

std::string path_text(const std::filesystem::path& path) { return base::to_valid_utf8(path.native()); }

}  // namespace

ImportFileOutcome read_import_source(ImportSourceKind kind, ImportTool tool, const std::filesystem::path& path,
                                     std::string_view bytes, const std::optional<std::string>& import_home) {
  switch (kind) {
    case ImportSourceKind::Pgpass:
      return read_pgpass(bytes);
    case ImportSourceKind::TableplusList:
      return read_tableplus_connections(bytes);
    case ImportSourceKind::TableplusExport:
      return ImportContentFailure{"TablePlus exports are encrypted. Choose Connections.plist instead."};
    case ImportSourceKind::DbeaverJson:
      return read_dbeaver_data_sources(bytes, dbeaver_source_label(path_text(path)));
    case ImportSourceKind::JetbrainsXml: {
      const std::string text = decode_import_text(bytes);
      const std::string chosen = path_text(path);
      return read_jetbrains_source(import_file_name(path), text, jetbrains_sibling_reader(path.parent_path()),
                                   jetbrains_project_folder(chosen), import_home);
    }
    case ImportSourceKind::SequelFavorites:
      return read_sequel_favorites(bytes, import_tool_label(tool == ImportTool::SequelPro ? ImportTool::SequelPro
                                                                                           : ImportTool::SequelAce));
    case ImportSourceKind::WorkbenchXml:
      return read_workbench_connections(bytes);
    case ImportSourceKind::PgadminJson:
      return read_pgadmin_export(bytes);
    case ImportSourceKind::BeekeeperDb:
      return read_beekeeper_database(path);
    case ImportSourceKind::PosticoPgfav:
      return read_postico_favorites(bytes);
    case ImportSourceKind::PosticoUrls:
      return read_postico_urls(bytes);
    case ImportSourceKind::NavicatNcx:
      return read_navicat_export(bytes);
    case ImportSourceKind::DbgateZip:
      return read_dbgate_archive(bytes);
    case ImportSourceKind::DbvisualizerArchive:
      return ImportContentFailure{
          "VESK cannot read DbVisualizer's Export Settings archive: DbVisualizer does not publish how connections are "
          "stored in it."};
    case ImportSourceKind::SqltoolsSettings:
      return read_sqltools_settings(bytes, sqltools_source_label(path_text(path)));
    case ImportSourceKind::HeidisqlSettings:
      return read_heidisql_settings(bytes);
  }
  return ImportSilence{};
}

}  // namespace vesk::engine::connection_import
