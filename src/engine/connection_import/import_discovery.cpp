#include "engine/connection_import/import_discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/env/home_folder.h"
#include "base/text/utf8.h"
#include "engine/connection_import/beekeeper_reader.h"
#include "engine/connection_import/import_file_reading.h"
#include "engine/connection_import/open_file_nofollow.h"
#include "engine/connection_import/recognise_import_file.h"
#include "engine/connection_import/source_reading.h"
#include "engine/connections/connection_keys.h"

namespace vesk::engine::connection_import {
namespace {

using std::filesystem::path;

constexpr std::uint64_t kPgpassLimit = 1'048'576;    // 1 MiB
constexpr std::uint64_t kFileLimit = 8'388'608;      // 8 MiB
constexpr std::uint64_t kArchiveLimit = 33'554'432;  // 32 MiB
constexpr std::size_t kHeaderBytes = 16;

const std::string kApplicationSupport = "Library/Application Support";

struct ToolPlaces {
  std::vector<path> files;
  std::vector<path> folders;
};

ToolPlaces places_of(ImportTool tool, const ImportHome& home) {
  ToolPlaces places;
  if (tool == ImportTool::Pgpass) {
    if (home.pgpass_file) {
      places.files.push_back(*home.pgpass_file);
    } else if (home.home) {
      places.files.push_back(*home.home / ".pgpass");
    }
    return places;
  }
  if (!home.home) return places;
  const path& h = *home.home;
  const path support = h / kApplicationSupport;
  switch (tool) {
    case ImportTool::Pgpass:
      break;
    case ImportTool::Tableplus:
      for (const char* app : {"com.tinyapp.TablePlus", "com.tinyapp.TablePlus-setapp"})
        places.files.push_back(support / app / "Data/Connections.plist");
      break;
    case ImportTool::Dbeaver: {
      const path workspace = h / "Library/DBeaverData/workspace6";
      places.files = dbeaver_workspace_files(workspace);
      places.folders.push_back(workspace);
      break;
    }
    case ImportTool::Jetbrains:
      places.folders.push_back(support / "JetBrains");
      break;
    case ImportTool::SequelAce:
      places.files.push_back(h /
                             "Library/Containers/com.sequel-ace.sequel-ace/Data/Library/Application Support/Sequel "
                             "Ace/Data/Favorites.plist");
      places.files.push_back(support / "Sequel Ace/Data/Favorites.plist");
      break;
    case ImportTool::SequelPro:
      places.files.push_back(support / "Sequel Pro/Data/Favorites.plist");
      break;
    case ImportTool::Workbench:
      places.files.push_back(support / "MySQL/Workbench/connections.xml");
      places.folders.push_back(support / "MySQL/Workbench");
      break;
    case ImportTool::Pgadmin:
      places.folders.push_back(support / "pgAdmin 4");
      places.folders.push_back(support / "pgadmin4");
      break;
    case ImportTool::Beekeeper:
      places.files.push_back(support / "Beekeeper Studio/app.db");
      places.folders.push_back(support / "Beekeeper Studio");
      break;
    case ImportTool::Postico:
      places.folders.push_back(h / "Library/Containers/at.eggerapps.Postico/Data/Library/Application Support/Postico");
      places.folders.push_back(support / "Postico");
      break;
    case ImportTool::Navicat:
      places.folders.push_back(support / "PremiumSoft CyberTech");
      break;
    case ImportTool::Dbgate:
      places.folders.push_back(h / ".dbgate");
      break;
    case ImportTool::Dbvisualizer:
      places.folders.push_back(h / ".dbvis");
      break;
    case ImportTool::Sqltools:
      for (const char* app : {"Code", "Cursor"}) {
        const path user = support / app / "User";
        places.files.push_back(user / "settings.json");
        for (const path& profile : list_folder_entries(user / "profiles", FolderEntryKind::folders))
          places.files.push_back(profile / "settings.json");
      }
      break;
    case ImportTool::Heidisql:
      break;
  }
  return places;
}

bool is_folder(const path& folder) {
  struct stat status {};
  return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::optional<std::string> home_text(const ImportHome& home) {
  if (!home.home) return std::nullopt;
  return base::to_valid_utf8(home.home->native());
}

ImportSource discover_tool(ImportTool tool, const ImportHome& home, std::span<const SavedConnection> saved) {
  const ToolPlaces places = places_of(tool, home);
  bool folder_present = false;
  for (const path& folder : places.folders) {
    if (is_folder(folder)) {
      folder_present = true;
      break;
    }
  }
  const ImportSourceKind kind = source_kind_of_tool(tool);
  const std::optional<std::string> home_for_readers = home_text(home);
  std::vector<ImportFileOutcome> readings;
  for (const path& file : places.files) {
    if (tool == ImportTool::Beekeeper) {
      readings.push_back(read_import_source(kind, tool, file, {}, home_for_readers));
      continue;
    }
    auto bytes = read_import_file(file, tool == ImportTool::Pgpass ? kPgpassLimit : kFileLimit, true);
    if (!bytes) {
      // Every editor has a settings file; one that cannot be read says nothing of SQLTools.
      readings.push_back(tool == ImportTool::Sqltools ? ImportFileOutcome{ImportSilence{}}
                                                      : read_failure_outcome(std::move(bytes.error())));
      continue;
    }
    readings.push_back(read_import_source(kind, tool, file, *bytes, home_for_readers));
  }
  return summarize_import_source(tool, kind, std::move(readings), folder_present, saved);
}

bool is_plain_file(const path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::expected<ImportSource, std::string> chosen_folder(const path& folder, const std::string& name,
                                                       const ImportHome& home,
                                                       std::span<const SavedConnection> saved) {
  for (const char* candidate : {"dataSources.xml", ".idea/dataSources.xml", "options/dataSources.xml"}) {
    const path file = folder / candidate;
    if (!is_plain_file(file)) continue;
    std::vector<ImportFileOutcome> readings;
    auto bytes = read_import_file(file, kFileLimit, false);
    if (!bytes) {
      readings.push_back(read_failure_outcome(std::move(bytes.error())));
    } else {
      readings.push_back(
          read_import_source(ImportSourceKind::JetbrainsXml, ImportTool::Jetbrains, file, *bytes, home_text(home)));
    }
    return summarize_import_source(ImportTool::Jetbrains, ImportSourceKind::JetbrainsXml, std::move(readings), true,
                                   saved);
  }

  std::vector<path> files = list_data_sources_files(folder);
  for (path& file : list_data_sources_files(folder / ".dbeaver")) files.push_back(std::move(file));
  if (files.empty()) files = dbeaver_workspace_files(folder);
  if (!files.empty()) {
    return summarize_import_source(ImportTool::Dbeaver, ImportSourceKind::DbeaverJson, read_data_sources_files(files),
                                   true, saved);
  }
  return std::unexpected(name + " is a folder with no DBeaver or JetBrains connection files in it");
}

std::string file_header(const path& file) {
  auto opened = open_file_nofollow(file, false);
  if (!opened) return {};
  std::string header(kHeaderBytes, '\0');
  std::size_t done = 0;
  while (done < header.size()) {
    const ssize_t n = ::read(opened->fd.get(), header.data() + done, header.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      if (n < 0) return {};
      break;
    }
  }
  header.resize(done);
  return header;
}

std::expected<ImportSource, std::string> chosen_file(const path& file, const std::string& name, const ImportHome& home,
                                                     std::span<const SavedConnection> saved) {
  const std::string header = file_header(file);
  if (starts_sqlite_database(header)) {
    std::vector<ImportFileOutcome> readings;
    readings.push_back(read_beekeeper_database(file));
    return summarize_import_source(ImportTool::Beekeeper, ImportSourceKind::BeekeeperDb, std::move(readings), true,
                                   saved);
  }
  auto bytes = read_import_file(file, starts_zip_archive(header) ? kArchiveLimit : kFileLimit, false);
  if (!bytes) {
    if (!bytes.error().message) return std::unexpected(name + " does not exist");
    return std::unexpected(std::move(*bytes.error().message));
  }
  const auto kind = recognise_import_file(*bytes, name);
  if (!kind) {
    return std::unexpected(
        name +
        " is not a connection file VESK recognises. It reads .pgpass, TablePlus Connections.plist, DBeaver "
        "data-sources.json, JetBrains dataSources.xml, Sequel Ace and Sequel Pro favorites, MySQL Workbench "
        "connections.xml, pgAdmin server exports, Beekeeper Studio app.db, Postico .pgfav files and URL lists, "
        "Navicat .ncx exports, DbGate connection ZIPs, SQLTools settings.json, HeidiSQL settings files and "
        "DbVisualizer archives (named, not read).");
  }
  const ImportTool tool = tool_of_source_kind(*kind);
  std::vector<ImportFileOutcome> readings;
  readings.push_back(read_import_source(*kind, tool, file, *bytes, home_text(home)));
  return summarize_import_source(tool, *kind, std::move(readings), true, saved);
}

std::expected<ImportSource, std::string> chosen_source(const std::string& text, const ImportHome& home,
                                                       std::span<const SavedConnection> saved) {
  if (text.empty() || !text.starts_with('/')) return std::unexpected("The path to import from must be absolute");
  const path chosen(text);
  // The root has no last component, so the messages name nothing.
  const std::string name = text.find_first_not_of('/') == std::string::npos ? std::string() : import_file_name(chosen);
  struct stat status {};
  if (::lstat(chosen.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::unexpected(name + " does not exist");
    return std::unexpected(read_failure_message(name, std::error_code(errno, std::system_category())));
  }
  if (S_ISLNK(status.st_mode)) return std::unexpected(name + " is a link. Choose the file it points to.");
  if (S_ISDIR(status.st_mode)) return chosen_folder(chosen, name, home, saved);
  return chosen_file(chosen, name, home, saved);
}

std::optional<path> non_empty_env(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return path(value);
}

}  // namespace

ImportHome import_home() {
  ImportHome home;
  if (auto own = non_empty_env("VESK_IMPORT_HOME")) {
    home.home = std::move(own);
    return home;
  }
  if (auto h = base::home_folder()) home.home = path(*h);
  home.pgpass_file = non_empty_env("PGPASSFILE");
  return home;
}

std::expected<std::vector<ImportSource>, std::string> discover_import_sources(std::span<const SavedConnection> saved,
                                                                              const ImportHome& home,
                                                                              const std::optional<std::string>& path) {
  std::vector<ImportSource> sources;
  if (path) {
    auto source = chosen_source(*path, home, saved);
    if (!source) return std::unexpected(std::move(source.error()));
    sources.push_back(std::move(*source));
    return sources;
  }
  sources.reserve(import_tool_count);
  for (ImportTool tool : all_import_tools()) sources.push_back(discover_tool(tool, home, saved));
  return sources;
}

core::Result<std::vector<ImportSource>> discover_import_sources(const EngineState& engine, const ImportHome& home,
                                                                const std::optional<std::string>& path) {
  auto saved = load_saved_connections(engine);
  if (!saved) return std::unexpected(core::VeskError::other(saved.error().message));
  auto sources = discover_import_sources(*saved, home, path);
  if (!sources) return std::unexpected(core::VeskError::other(std::move(sources.error())));
  return std::move(*sources);
}

}  // namespace vesk::engine::connection_import
