#include "engine/connection_import/recognise_import_file.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/sql/sql_words.h"
#include "base/json/parse.h"
#include "base/text/white_space.h"
#include "engine/connection_import/heidisql_reader.h"
#include "engine/connection_import/import_file_reading.h"
#include "engine/connection_import/json_with_comments.h"
#include "engine/connection_import/postico_reader.h"
#include "engine/connection_import/property_list.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/safe_zip_archive.h"
#include "engine/connection_import/source_reading.h"
#include "engine/connection_import/xml/element_lookup.h"
#include "engine/connection_import/xml/xml_reader.h"

namespace vesk::engine::connection_import {
namespace {

using base::json::Object;
using base::json::Value;

constexpr std::size_t kHeadBytes = 2048;
constexpr std::uint64_t kDataSourcesLimit = 8'388'608;


std::optional<ImportSourceKind> archive_kind(std::string_view bytes) {
  const auto archive = open_safe_zip_archive(bytes);
  // An unsafe archive that holds DbGate's entry is DbGate's, so its reader
  // tells the owner what is unsafe about it.
  if (!archive) return zip_directory_names(bytes, "connections.jsonl") ? std::optional(ImportSourceKind::DbgateZip)
                                                                        : std::nullopt;
  const auto& names = archive->names();
  if (std::find(names.begin(), names.end(), "connections.jsonl") != names.end()) return ImportSourceKind::DbgateZip;
  const bool dbvis = std::any_of(names.begin(), names.end(), [](const std::string& name) {
    const auto slash = name.rfind('/');
    return std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1) == "dbvis.xml";
  });
  if (dbvis) return ImportSourceKind::DbvisualizerArchive;
  return std::nullopt;
}

bool dict_has_any(const PlistValue& dict, std::span<const std::string_view> keys) {
  return dict.kind == PlistValue::Kind::Dict &&
         std::any_of(dict.entries.begin(), dict.entries.end(), [&](const auto& entry) {
           return std::find(keys.begin(), keys.end(), entry.first) != keys.end();
         });
}

// What a property list is; none sends the caller to the fallback.
std::optional<ImportSourceKind> plist_kind(const PlistValue& value, std::string_view name) {
  static constexpr std::array<std::string_view, 3> kTablePlusKeys = {"Driver", "DatabaseHost", "ConnectionName"};
  const bool pgfav_name = name.ends_with(".pgfav");
  if (value.kind == PlistValue::Kind::Array) {
    if (pgfav_name) return ImportSourceKind::PosticoPgfav;
    const bool tableplus = std::any_of(value.items.begin(), value.items.end(),
                                       [](const PlistValue& item) { return dict_has_any(item, kTablePlusKeys); });
    if (tableplus || (value.items.empty() && name == "connections.plist")) return ImportSourceKind::TableplusList;
    return std::nullopt;
  }
  if (value.kind != PlistValue::Kind::Dict) return std::nullopt;
  static constexpr std::array<std::string_view, 2> kSequelKeys = {"Favorites Root", "SPConnectionFavorites"};
  if (dict_has_any(value, kSequelKeys)) return ImportSourceKind::SequelFavorites;
  if (pgfav_name) return ImportSourceKind::PosticoPgfav;
  static constexpr std::array<std::string_view, 1> kNickname = {"nickname"};
  static constexpr std::array<std::string_view, 1> kHost = {"host"};
  if (dict_has_any(value, kNickname) && dict_has_any(value, kHost)) return ImportSourceKind::PosticoPgfav;
  static constexpr std::array<std::string_view, 2> kConnections = {"Connections", "connections"};
  if (const PlistValue* list = plist_dict_get(value, kConnections, kConnections.size());
      list != nullptr && list->kind == PlistValue::Kind::Array)
    return ImportSourceKind::TableplusList;
  if (dict_has_any(value, kTablePlusKeys)) return ImportSourceKind::TableplusList;
  return std::nullopt;
}

std::optional<ImportSourceKind> fallback(std::string_view name) {
  if (name.ends_with(".tableplusconnection")) return ImportSourceKind::TableplusExport;
  return std::nullopt;
}

std::optional<Value> parse_any_json(std::string_view text) {
  if (auto value = base::json::parse(text)) return std::move(*value);
  if (auto value = parse_json_with_comments(text)) return std::move(*value);
  return std::nullopt;
}

std::optional<std::string_view> first_attribute(const XmlElement& element, std::string_view name) {
  for (const auto& [key, value] : element.attributes)
    if (key == name) return value;
  return std::nullopt;
}

bool is_jetbrains_element(const XmlElement& element) {
  if (element.name == "data-source") return true;
  if (element.name != "component") return false;
  const auto name = first_attribute(element, "name");
  return name && (*name == "SshConfigs" || *name == "DataSourceManagerImpl" || *name == "dataSourceStorageLocal");
}

}  // namespace

bool starts_sqlite_database(std::string_view bytes) {
  return bytes.starts_with(std::string_view("SQLite format 3\0", 16));
}

bool starts_zip_archive(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) || bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

bool has_nul_byte(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

bool looks_like_pgpass(std::string_view text, std::string_view name) {
  bool any = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::string_view line = base::trim_white_space(next_import_line(rest));
    if (line.empty() || line.starts_with('#')) continue;
    int separators = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == ':') {
        ++separators;
      }
    }
    if (separators < 4) return false;
    any = true;
  }
  return any || name.find("pgpass") != std::string_view::npos;
}

std::optional<ImportSourceKind> sniff_json_kind(const Value& value, std::string_view name) {
  const Object* top = value.if_object();
  if (top == nullptr) return std::nullopt;
  if (const Value* list = top->find("sqltools.connections")) {
    if (list->is_array()) return ImportSourceKind::SqltoolsSettings;
  } else if (const Value* settings = top->find("settings"); settings != nullptr && settings->is_object()) {
    const Value* list = settings->as_object().find("sqltools.connections");
    if (list != nullptr && list->is_array()) return ImportSourceKind::SqltoolsSettings;
  }
  if (const Value* servers = top->find("Servers"); servers != nullptr && servers->is_object())
    return ImportSourceKind::PgadminJson;
  const Value* connections = top->find("connections");
  if (connections == nullptr || !connections->is_object()) return std::nullopt;
  const Object& members = connections->as_object();
  for (const auto& member : members) {
    const Object* entry = member.value.if_object();
    if (entry != nullptr && (entry->contains("configuration") || entry->contains("provider") || entry->contains("driver")))
      return ImportSourceKind::DbeaverJson;
  }
  if (!members.empty()) return std::nullopt;
  if (name.starts_with("data-sources") || top->contains("folders") || top->contains("connection-types"))
    return ImportSourceKind::DbeaverJson;
  return std::nullopt;
}

std::optional<ImportSourceKind> sniff_xml_kind(std::string_view text) {
  const auto root = parse_xml(text);
  if (!root) return std::nullopt;
  if (root->name == "data" && first_attribute(*root, "grt_format")) return ImportSourceKind::WorkbenchXml;
  if (root->name == "Connections") {
    if (first_attribute(*root, "Ver")) return ImportSourceKind::NavicatNcx;
    const bool navicat = std::any_of(root->children.begin(), root->children.end(), [](const XmlElement& child) {
      return child.name == "Connection" &&
             (first_attribute(child, "ConnType") || first_attribute(child, "ConnectionName"));
    });
    if (navicat) return ImportSourceKind::NavicatNcx;
  }
  if (!collect_matching_nodes(*root, std::function<bool(const XmlElement&)>(is_jetbrains_element)).empty())
    return ImportSourceKind::JetbrainsXml;
  return std::nullopt;
}

std::optional<ImportSourceKind> recognise_import_file(std::string_view bytes, std::string_view file_name) {
  if (starts_sqlite_database(bytes)) return ImportSourceKind::BeekeeperDb;
  if (starts_zip_archive(bytes)) return archive_kind(bytes);

  const std::string name = core::ascii_lower(decode_import_text(file_name));
  const std::string text = decode_import_text(bytes);
  std::string_view lead = text;
  while (lead.starts_with("\xEF\xBB\xBF")) lead.remove_prefix(3);
  lead = base::trim_white_space_start(lead);
  const std::string head = decode_import_text(bytes.substr(0, kHeadBytes));

  if ((bytes.size() >= 6 && bytes.starts_with("bplist")) ||
      (lead.starts_with('<') && head.find("<plist") != std::string::npos)) {
    const auto value = read_property_list(bytes);
    if (!value) return fallback(name);
    if (auto kind = plist_kind(*value, name)) return kind;
    return fallback(name);
  }
  if (lead.starts_with('{') || lead.starts_with('[')) {
    const auto value = parse_any_json(lead);
    if (!value) return fallback(name);
    if (auto kind = sniff_json_kind(*value, name)) return kind;
    return fallback(name);
  }
  if (lead.size() > 1 && (lead.starts_with("//") || lead.starts_with("/*"))) {
    if (const auto value = parse_json_with_comments(lead)) {
      if (auto kind = sniff_json_kind(*value, name)) return kind;
    }
  }
  if (lead.starts_with('<')) {
    if (auto kind = sniff_xml_kind(lead)) return kind;
    return fallback(name);
  }
  if (name.ends_with(".tableplusconnection")) return ImportSourceKind::TableplusExport;
  if (has_nul_byte(bytes)) return std::nullopt;
  if (looks_like_heidisql_settings(text)) return ImportSourceKind::HeidisqlSettings;
  if (looks_like_postico_urls(text)) return ImportSourceKind::PosticoUrls;
  if (looks_like_pgpass(text, name)) return ImportSourceKind::Pgpass;
  return std::nullopt;
}

std::vector<ImportFileOutcome> read_data_sources_files(std::span<const std::filesystem::path> paths) {
  std::vector<ImportFileOutcome> outcomes;
  outcomes.reserve(paths.size());
  for (const auto& path : paths) {
    auto bytes = read_import_file(path, kDataSourcesLimit, false);
    if (!bytes) {
      outcomes.push_back(read_failure_outcome(std::move(bytes.error())));
      continue;
    }
    outcomes.push_back(read_import_source(ImportSourceKind::DbeaverJson, ImportTool::Dbeaver, path, *bytes, std::nullopt));
  }
  return outcomes;
}

}  // namespace vesk::engine::connection_import
