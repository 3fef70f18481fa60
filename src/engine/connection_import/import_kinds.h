#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vesk::engine::connection_import {

// The kind of another tool's file, which decides its reader. The values are
// fixed: the wire and the tool table below go by them.
enum class ImportSourceKind : std::uint8_t {
  Pgpass = 0,
  TableplusList = 1,
  TableplusExport = 2,
  DbeaverJson = 3,
  JetbrainsXml = 4,
  SequelFavorites = 5,
  WorkbenchXml = 6,
  PgadminJson = 7,
  BeekeeperDb = 8,
  PosticoPgfav = 9,
  PosticoUrls = 10,
  NavicatNcx = 11,
  DbgateZip = 12,
  DbvisualizerArchive = 13,
  SqltoolsSettings = 14,
  HeidisqlSettings = 15,
};

inline constexpr std::size_t import_source_kind_count = 16;

// The tools whose connections import looks for, in discovery order.
enum class ImportTool : std::uint8_t {
  Pgpass = 0,
  Tableplus = 1,
  Dbeaver = 2,
  Jetbrains = 3,
  SequelAce = 4,
  SequelPro = 5,
  Workbench = 6,
  Pgadmin = 7,
  Beekeeper = 8,
  Postico = 9,
  Navicat = 10,
  Dbgate = 11,
  Dbvisualizer = 12,
  Sqltools = 13,
  Heidisql = 14,
};

inline constexpr std::size_t import_tool_count = 15;

// Every tool, in discovery order.
const std::array<ImportTool, import_tool_count>& all_import_tools();

// The kind's wire text ("pgpass", "tableplus_list", ...).
std::string_view import_source_kind_id(ImportSourceKind kind);

// The tool's wire key ("sequel_ace"), display label ("Sequel Ace") and the
// fixed hint that says how to get its connections into a file import reads.
std::string_view import_tool_key(ImportTool tool);
std::string_view import_tool_label(ImportTool tool);
std::string_view import_tool_hint(ImportTool tool);

// The kind read from the tool's default files.
ImportSourceKind source_kind_of_tool(ImportTool tool);

// The tool a chosen file of this kind is attributed to; a favorites file
// always goes to Sequel Ace.
ImportTool tool_of_source_kind(ImportSourceKind kind);

}  // namespace vesk::engine::connection_import
