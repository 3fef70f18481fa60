#include "engine/connection_import/beekeeper_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/sql/sql_words.h"
#include "base/json/parse.h"
#include "base/text/unicode_text.h"
#include "base/text/utf8.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/foreign_database.h"
#include "engine/connection_import/import_candidate.h"
#include "engine/connection_import/import_file_reading.h"
#include "engine/connection_import/private_copy.h"
#include "engine/connection_import/reader_rules.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::uint64_t kMaxDatabaseBytes = 268'435'456;  // 256 MiB
constexpr std::uint64_t kMaxLogBytes = 67'108'864;        // 64 MiB
constexpr int kCopyAttempts = 3;
constexpr std::size_t kShownWordChars = 24;

constexpr std::array<std::string_view, 28> kColumns = {
    "id",           "name",           "connectionType", "host",        "port",
    "socketPathEnabled", "username",  "defaultDatabase", "url",        "sshEnabled",
    "sshHost",      "sshPort",        "sshKeyfile",     "sshUsername", "sshMode",
    "sshBastionHost", "ssl",          "sslCaFile",      "sslCertFile", "sslKeyFile",
    "sslRejectUnauthorized", "readOnlyMode", "options", "password",    "sshPassword",
    "sshKeyfilePassword", "workspaceId", "rememberPassword",
};

const char kNotBeekeeper[] = "This database is not a Beekeeper Studio database";

ImportFileOutcome content_failure(std::string message) { return ImportContentFailure{std::move(message)}; }

struct StatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

// One column's value as the row gave it; only integers and texts count.
struct Cell {
  enum class Kind { absent, integer, text };
  Kind kind = Kind::absent;
  std::int64_t integer = 0;
  std::string text;  // valid UTF-8
};

class Row {
 public:
  explicit Row(std::unordered_map<std::string_view, Cell> cells) : cells_(std::move(cells)) {}

  bool has(std::string_view column) const { return cells_.contains(column); }

  std::optional<std::string> text(std::string_view column) const {
    const Cell* cell = find(column);
    if (cell == nullptr) return std::nullopt;
    if (cell->kind == Cell::Kind::integer) return std::to_string(cell->integer);
    if (cell->kind == Cell::Kind::text) return import_value(cell->text);
    return std::nullopt;
  }

  std::optional<std::int64_t> integer(std::string_view column) const {
    const Cell* cell = find(column);
    if (cell == nullptr) return std::nullopt;
    if (cell->kind == Cell::Kind::integer) return cell->integer;
    if (cell->kind != Cell::Kind::text) return std::nullopt;
    const auto trimmed = import_value(cell->text);
    if (!trimmed) return std::nullopt;
    std::string_view digits = *trimmed;
    if (digits.starts_with('+')) {
      digits.remove_prefix(1);
      if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
  }

  bool flag(std::string_view column) const {
    if (const auto value = integer(column)) return *value != 0;
    const auto value = text(column);
    return value && core::ascii_lower(*value) == "true";
  }

 private:
  const Cell* find(std::string_view column) const {
    const auto it = cells_.find(column);
    return it == cells_.end() ? nullptr : &it->second;
  }

  std::unordered_map<std::string_view, Cell> cells_;
};

std::optional<std::uint16_t> port_in_range(std::optional<std::int64_t> value) {
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::string cut_word(std::string_view word) { return std::string(base::first_code_points(word, kShownWordChars)); }

// The connection method of the row's "options", when it names one.
std::optional<std::string> connection_method(const Row& row) {
  const auto options = row.text("options");
  if (!options) return std::nullopt;
  auto parsed = base::json::parse(*options);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const base::json::Value* method = parsed->as_object().find("connectionMethod");
  if (method == nullptr || !method->is_string()) return std::nullopt;
  return std::string(method->as_string());
}

// One row of "saved_connection" into the reading.
void read_row(const Row& row, std::size_t position, ImportReading& reading) {
  const std::optional<std::string> name = row.text("name");
  const std::string fallback = "Connection " + std::to_string(position);
  const std::string_view shown = sentence_name(name, fallback);

  const auto type = row.text("connectionType");
  if (!type) return reading.skip_malformed();
  const std::string word = core::ascii_lower(*type);
  core::EngineKind engine;
  if (word == "postgresql" || word == "postgres") {
    engine = core::EngineKind::Postgres;
  } else if (word == "mysql" || word == "mariadb") {
    engine = core::EngineKind::MySql;
  } else if (word == "sqlite") {
    engine = core::EngineKind::Sqlite;
  } else {
    return reading.unsupported_engine(unsupported_engine_name(word));
  }

  if (const auto workspace = row.integer("workspaceId"); workspace && *workspace != -1)
    return reading.flag(shown, " belongs to a Beekeeper Studio cloud workspace, which VESK cannot read");
  if (const auto method = connection_method(row); method && *method != "manual")
    return reading.flag(shown, " connects with the " + cut_word(*method) + " method, which VESK cannot carry over");
  if (row.flag("socketPathEnabled"))
    return reading.flag(shown, " connects through a local socket, which VESK cannot use");

  ImportCandidate candidate = ImportCandidate::of_engine(engine);
  if (engine == core::EngineKind::Sqlite) {
    auto file = row.text("defaultDatabase");
    if (!file) return reading.skip_malformed();
    if (!is_usable_import_path(*file))
      return reading.flag(shown, " names its SQLite file with a path that is not absolute");
    candidate.file = std::move(file);
  } else {
    auto host = row.text("host");
    if (!host) return reading.skip_malformed();
    candidate.host = std::move(*host);
    candidate.port = port_in_range(row.integer("port"));
    candidate.username = row.text("username").value_or("");
    candidate.database = row.text("defaultDatabase");
    if (row.flag("ssl")) {
      const bool reject_unauthorized = !row.has("sslRejectUnauthorized") || row.flag("sslRejectUnauthorized");
      candidate.ssl = reject_unauthorized ? SslMode::VerifyFull : SslMode::Require;
      if (!set_usable_tls_files(candidate, row.text("sslCaFile"), row.text("sslCertFile"), row.text("sslKeyFile")))
        return reading.flag(shown, " names TLS files that are not absolute paths");
    } else {
      candidate.ssl = SslMode::Prefer;
    }
  }
  candidate.read_only = row.flag("readOnlyMode");

  if (row.flag("sshEnabled")) {
    if (row.text("sshBastionHost")) return reading.flag(shown, " goes through an SSH bastion host");
    auto ssh_host = row.text("sshHost");
    if (!ssh_host) return reading.flag(shown, " uses an SSH tunnel that names no host");
    const auto mode_text = row.text("sshMode");
    const std::string mode = mode_text ? core::ascii_lower(*mode_text) : "agent";
    SshAuth auth;
    if (mode == "userpass") {
      auth = SshAuth::password();
      candidate.notes.emplace_back(
          "Beekeeper Studio keeps the SSH password encrypted and VESK does not read it. VESK signs in to the tunnel "
          "with a password; enter it when connecting.");
    } else if (mode == "keyfile") {
      auto key = row.text("sshKeyfile");
      if (!key || !is_usable_import_path(*key))
        return reading.flag(shown, " uses an SSH key file that VESK cannot find");
      auth = SshAuth::key(std::move(*key));
    } else if (mode == "agent") {
      auth = SshAuth::agent();
    } else {
      return reading.flag(shown, " uses the " + cut_word(mode) + " SSH mode, which VESK does not know");
    }
    const std::uint16_t ssh_port = port_in_range(row.integer("sshPort")).value_or(22);
    candidate.ssh = import_ssh_settings(std::move(*ssh_host), ssh_port, row.text("sshUsername"), std::move(auth));
  }

  if (row.text("password"))
    candidate.notes.emplace_back(
        "Beekeeper Studio encrypts this password with a key VESK does not read. Enter the password after importing.");
  candidate.name = name;
  candidate.source_key = row.text("id").value_or("#" + std::to_string(position));
  reading.add(std::move(candidate));
}

Cell cell_of(sqlite3_stmt* statement, int index) {
  Cell cell;
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      cell.kind = Cell::Kind::integer;
      cell.integer = sqlite3_column_int64(statement, index);
      break;
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      const int size = sqlite3_column_bytes(statement, index);
      cell.kind = Cell::Kind::text;
      // Invalid UTF-8 is read lossily, as in every other tool's file.
      cell.text = base::to_valid_utf8(std::string_view(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(size)));
      break;
    }
    default:
      break;
  }
  return cell;
}

// How a statement that ended early ends the reading: those that hit a
// bound refuse the whole file; any other failure (a corrupt page) is left
// to the caller.
std::optional<ImportFileOutcome> bound_failure(ForeignReadEnd end, std::string_view database_name) {
  switch (end) {
    case ForeignReadEnd::over_budget:
      return content_failure(std::string(database_name) + " took too long to read safely");
    case ForeignReadEnd::too_large:
      return content_failure(std::string(database_name) + " holds a value too large to read safely");
    case ForeignReadEnd::stopped:
      return content_failure("Reading " + std::string(database_name) + " was stopped");
    case ForeignReadEnd::other:
      break;
  }
  return std::nullopt;
}

// Whether the main schema names an object `saved_connection` of any kind.
bool names_saved_connection(sqlite3* db) {
  const Statement found = prepare(
      db, "SELECT 1 FROM main.sqlite_schema WHERE name = 'saved_connection' COLLATE NOCASE");
  return found && sqlite3_step(found.get()) == SQLITE_ROW;
}

// Reads the rows of the copy at `copy`; `database_name` is the original's.
ImportFileOutcome read_copy(const std::filesystem::path& copy, std::string_view database_name,
                            const ForeignReadLimits& limits) {
  // Opening reads nothing yet: the header is only looked at by a first read.
  const auto not_a_database = [] { return content_failure("This file is not a database VESK can read"); };
  auto opened = ForeignDatabase::open(copy, limits);
  if (!opened) return bound_failure(opened.error(), database_name).value_or(not_a_database());
  const ForeignDatabase& db = *opened;
  {
    const Statement probe = prepare(db.get(), "PRAGMA schema_version");
    if (!probe) return not_a_database();
    if (const int rc = sqlite3_step(probe.get()); rc != SQLITE_ROW)
      return bound_failure(db.end_of(rc), database_name).value_or(not_a_database());
  }
  // Only rows stored in the file are read: a view or a virtual table can
  // compute without end or return values of any size.
  const auto stored = db.is_stored_table("saved_connection");
  if (!stored) return bound_failure(stored.error(), database_name).value_or(content_failure(kNotBeekeeper));
  if (!*stored) {
    if (names_saved_connection(db.get()))
      return content_failure(std::string(kNotBeekeeper) + ": its saved_connection is not a table");
    return content_failure(kNotBeekeeper);
  }

  std::vector<std::string_view> present;
  {
    const Statement info = prepare(db.get(), "PRAGMA table_info(saved_connection)");
    if (!info) return content_failure(kNotBeekeeper);
    std::vector<std::string> names;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(info.get())) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(info.get(), 1));
      if (text != nullptr) names.emplace_back(text);
    }
    if (step != SQLITE_DONE) return bound_failure(db.end_of(step), database_name).value_or(content_failure(kNotBeekeeper));
    const auto has = [&](std::string_view column) { return std::find(names.begin(), names.end(), column) != names.end(); };
    if (!has("connectionType") || !has("name")) return content_failure(kNotBeekeeper);
    for (std::string_view column : kColumns)
      if (has(column)) present.push_back(column);
  }

  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (i > 0) sql += ", ";
    sql.append("\"").append(present[i]).append("\"");
  }
  const bool has_id = std::find(present.begin(), present.end(), "id") != present.end();
  sql += " FROM main.saved_connection ORDER BY ";
  sql += has_id ? "\"id\"" : "rowid";
  const Statement query = prepare(db.get(), sql);
  if (!query) return content_failure(kNotBeekeeper);

  ImportReading reading;
  std::size_t position = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
    // Rows past the bound are counted, not read; the progress handler
    // bounds the stepping.
    if (position == import_max_read_entries) {
      ++reading.unread;
      continue;
    }
    ++position;
    std::unordered_map<std::string_view, Cell> cells;
    for (std::size_t i = 0; i < present.size(); ++i) cells.emplace(present[i], cell_of(query.get(), static_cast<int>(i)));
    read_row(Row(std::move(cells)), position, reading);
  }
  // Any other failing step ends the rows, keeping those read before.
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    if (auto failure = bound_failure(db.end_of(step), database_name)) return std::move(*failure);
  }
  return reading;
}

// Copies the database and its log into `folder` until a copy is taken
// while neither changed; the copy's path, or how reading ends.
std::expected<std::filesystem::path, ImportFileOutcome> take_copy(const std::filesystem::path& database,
                                                                  const std::filesystem::path& folder,
                                                                  const BeekeeperReadOptions& options) {
  std::filesystem::path log = database;
  log += "-wal";
  const std::string database_name = import_file_name(database);
  const std::filesystem::path copy = folder / "app.db";
  const std::filesystem::path log_copy = folder / "app.db-wal";

  const auto snapshot_failure = [](const std::filesystem::path& file,
                                   const SnapshotFailure& failure) -> ImportFileOutcome {
    if (failure.missing) return ImportSilence{};
    return content_failure("Could not read " + import_file_name(file) + ": " + failure.error.message());
  };
  const auto copy_failure = [](const std::filesystem::path& source, const CopyFailure& failure) {
    switch (failure.kind) {
      case CopyFailure::Kind::open_source:
        return content_failure("Could not read " + import_file_name(source));
      case CopyFailure::Kind::create_destination:
        return content_failure("Could not make a temporary copy: " + failure.error.message());
      case CopyFailure::Kind::io:
        break;
    }
    return content_failure("Could not copy " + import_file_name(source) + ": " + failure.error.message());
  };

  for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
    // Copies are always created new, so an earlier attempt's go first.
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
    std::filesystem::remove(log_copy, ignored);

    auto before_db = file_snapshot(database, false);
    if (!before_db) return std::unexpected(snapshot_failure(database, before_db.error()));
    auto before_log = file_snapshot(log, true);
    if (!before_log) return std::unexpected(snapshot_failure(log, before_log.error()));
    if (before_db->size > kMaxDatabaseBytes || (before_log->present && before_log->size > kMaxLogBytes))
      return std::unexpected(content_failure(database_name + " is too large to read safely"));

    if (auto copied = copy_file_for_import(database, before_db->size, copy); !copied)
      return std::unexpected(copy_failure(database, copied.error()));
    if (before_log->present) {
      if (auto copied = copy_file_for_import(log, before_log->size, log_copy); !copied)
        return std::unexpected(copy_failure(log, copied.error()));
    }
    if (options.after_copy) options.after_copy();

    auto after_db = file_snapshot(database, false);
    if (!after_db) return std::unexpected(snapshot_failure(database, after_db.error()));
    auto after_log = file_snapshot(log, true);
    if (!after_log) return std::unexpected(snapshot_failure(log, after_log.error()));
    if (*after_db == *before_db && *after_log == *before_log) return copy;
  }
  return std::unexpected(
      content_failure(database_name + " changed while it was being read. Close Beekeeper Studio and try again."));
}

}  // namespace

ImportFileOutcome read_beekeeper_database(const std::filesystem::path& path, const BeekeeperReadOptions& options) {
  std::filesystem::path parent;
  if (options.temp_parent) {
    parent = *options.temp_parent;
  } else {
    std::error_code error;
    parent = std::filesystem::temp_directory_path(error);
    if (error) return content_failure("Could not make a temporary folder: " + error.message());
  }
  // A copy left by a process that was killed mid-read goes with the next
  // reading; nothing else removes it.
  sweep_stale_private_folders(parent);
  const std::filesystem::path folder = parent / options.folder_name.value_or(next_private_folder_name());
  if (const std::error_code error = make_private_folder(folder))
    return content_failure("Could not make a temporary folder: " + error.message());

  // The folder is ours from here on: every way out removes it.
  struct FolderRemoval {
    const std::filesystem::path& folder;
    ~FolderRemoval() { remove_private_folder(folder); }
  } removal{folder};

  auto copy = take_copy(path, folder, options);
  if (!copy) return std::move(copy.error());
  return read_copy(*copy, import_file_name(path), options.limits);
}

}  // namespace vesk::engine::connection_import
