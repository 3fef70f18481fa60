#include "engine/connection_import/tableplus_reader.h"

#include <algorithm>
#include <span>
#include <string>

#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/property_list.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"

namespace vesk::engine::connection_import {
namespace {

using Kind = PlistValue::Kind;

constexpr std::string_view kEngine[] = {"Driver", "driver", "DatabaseType"};
constexpr std::string_view kName[] = {"ConnectionName", "Name", "name"};
constexpr std::string_view kEnvironment[] = {"Enviroment", "Environment", "environment"};
constexpr std::string_view kFile[] = {"DatabasePath", "DatabaseFile", "Path"};
constexpr std::string_view kHost[] = {"DatabaseHost", "Host", "host"};
constexpr std::string_view kPort[] = {"DatabasePort", "Port", "port"};
constexpr std::string_view kUser[] = {"DatabaseUser", "User", "user"};
constexpr std::string_view kDatabase[] = {"DatabaseName", "Database", "database"};
constexpr std::string_view kTlsMode[] = {"tLSMode"};
constexpr std::string_view kTlsFiles[] = {"TlsKeyPaths"};
constexpr std::string_view kSshOn[] = {"isOverSSH", "OverSSH", "UseSSH"};
constexpr std::string_view kSshHost[] = {"ServerAddress", "SSHHost", "SshHost"};
constexpr std::string_view kSshPort[] = {"ServerPort", "SSHPort"};
constexpr std::string_view kSshUser[] = {"ServerUser", "SSHUser"};
constexpr std::string_view kSshKey[] = {"ServerPrivateKeyName", "PrivateKeyPath", "SSHKeyPath"};
constexpr std::string_view kKeyKept[] = {"isUsePrivateKey", "UsePrivateKey"};
constexpr std::string_view kSourceKey[] = {"ID", "id"};
constexpr std::string_view kConnections[] = {"Connections", "connections"};

// The engine word decides which row of modes a number means.
enum class TlsRow : std::uint8_t { MariaDb, Postgres, MySql };

constexpr SslMode kMariaDbModes[] = {SslMode::Prefer, SslMode::Require, SslMode::VerifyFull};
constexpr SslMode kPostgresModes[] = {SslMode::Prefer, SslMode::Off,      SslMode::Require,
                                      SslMode::Prefer, SslMode::VerifyCa, SslMode::VerifyFull};
constexpr SslMode kMySqlModes[] = {SslMode::Prefer, SslMode::Off, SslMode::Require, SslMode::VerifyCa,
                                   SslMode::VerifyFull};

std::optional<std::uint64_t> tls_mode_number(const PlistValue& value) {
  if (value.kind == Kind::Integer) {
    if (value.integer < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value.integer);
  }
  if (value.kind != Kind::String || value.text.empty() || value.text.size() > 18) return std::nullopt;
  if (!std::ranges::all_of(value.text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::stoull(value.text);
}

std::optional<SslMode> tls_mode(const PlistValue& value, TlsRow row) {
  const auto number = tls_mode_number(value);
  if (!number) return std::nullopt;
  const std::span<const SslMode> modes = row == TlsRow::MariaDb    ? std::span<const SslMode>(kMariaDbModes)
                                         : row == TlsRow::Postgres ? std::span<const SslMode>(kPostgresModes)
                                                                   : std::span<const SslMode>(kMySqlModes);
  if (*number >= modes.size()) return std::nullopt;
  return modes[*number];
}

// False when the connection ended as a flag sentence.
bool read_tls(const PlistValue& connection, TlsRow row, ImportCandidate& candidate, ImportReading& reading) {
  const PlistValue* word = plist_dict_get(connection, kTlsMode, 1);
  if (!word) return true;
  const auto mode = tls_mode(*word, row);
  if (!mode) return reading.flag("", "TablePlus has TLS settings VESK could not read"), false;
  candidate.ssl = *mode;
  const PlistValue* files = plist_dict_get(connection, kTlsFiles, 1);
  if (!files || files->kind != Kind::Array) return true;
  std::optional<std::string>* const slots[] = {&candidate.tls_client_key, &candidate.tls_client_cert,
                                               &candidate.tls_ca_file};
  std::size_t slot = 0;
  for (const PlistValue& item : files->items) {
    if (item.kind != Kind::String) continue;
    if (slot == std::size(slots)) break;
    *slots[slot++] = import_value(item.text);
  }
  return true;
}

bool read_ssh(const PlistValue& connection, ImportCandidate& candidate, ImportReading& reading) {
  auto host = import_plist_text(connection, kSshHost);
  if (!host) return reading.flag("", "A TablePlus connection uses an SSH tunnel that names no host"), false;
  SshAuth auth = SshAuth::password();
  if (auto key = import_plist_text(connection, kSshKey); key && (key->starts_with('~') || key->starts_with('/'))) {
    auth = SshAuth::key(std::move(*key));
  } else if (import_plist_flag(connection, kKeyKept)) {
    auth = SshAuth::agent();
    candidate.notes.emplace_back(
        "TablePlus keeps this SSH key itself; VESK will use your SSH agent. Choose the key file in the connection if "
        "needed.");
  }
  candidate.ssh = import_ssh_settings(std::move(*host),
                                      read_ssh_port(import_plist_text(connection, kSshPort), SshZeroPort::Default),
                                      import_plist_text(connection, kSshUser), std::move(auth));
  return true;
}

void read_connection(const PlistValue& connection, ImportReading& reading) {
  if (connection.kind != Kind::Dict) return reading.skip_malformed();
  const auto word = import_plist_text(connection, kEngine);
  if (!word) return reading.skip_malformed();
  const std::string lowered = core::ascii_lower(*word);
  std::optional<core::EngineKind> engine;
  TlsRow row = TlsRow::MySql;
  if (lowered.find("postgres") != std::string::npos) {
    engine = core::EngineKind::Postgres;
    row = lowered.find("maria") != std::string::npos ? TlsRow::MariaDb : TlsRow::Postgres;
  } else if (lowered.find("mysql") != std::string::npos) {
    engine = core::EngineKind::MySql;
    if (lowered.find("maria") != std::string::npos) row = TlsRow::MariaDb;
  } else if (lowered.find("maria") != std::string::npos) {
    engine = core::EngineKind::MySql;
    row = TlsRow::MariaDb;
  } else if (lowered.find("sqlite") != std::string::npos) {
    engine = core::EngineKind::Sqlite;
  } else {
    return reading.unsupported_engine(unsupported_engine_name(lowered));
  }

  auto candidate = ImportCandidate::of_engine(*engine);
  candidate.name = import_plist_text(connection, kName);
  if (const auto env = import_plist_text(connection, kEnvironment)) candidate.env = environment_from_word(*env);
  if (*engine == core::EngineKind::Sqlite) {
    candidate.file = import_plist_text(connection, kFile);
    if (!candidate.file) return reading.skip_malformed();
  } else {
    auto host = import_plist_text(connection, kHost);
    if (!host) return reading.skip_malformed();
    candidate.host = std::move(*host);
    candidate.port = read_database_port(import_plist_text(connection, kPort));
    candidate.username = import_plist_text(connection, kUser).value_or(std::string());
    candidate.database = import_plist_text(connection, kDatabase);
    if (!read_tls(connection, row, candidate, reading)) return;
    if (import_plist_flag(connection, kSshOn) && !read_ssh(connection, candidate, reading)) return;
  }
  candidate.source_key = import_plist_text(connection, kSourceKey);
  reading.add(std::move(candidate));
}

std::span<const PlistValue> connections_of(const PlistValue& top) {
  if (top.kind == Kind::Array) return top.items;
  if (top.kind != Kind::Dict) return {};
  const PlistValue* list = plist_dict_get(top, kConnections, 2);
  if (list && list->kind == Kind::Array) return list->items;
  return {&top, 1};
}

}  // namespace

ImportFileOutcome read_tableplus_connections(std::string_view bytes) {
  const auto top = read_property_list(bytes);
  if (!top) return ImportContentFailure{"TablePlus's connection list is not in a format VESK knows"};
  ImportReading reading;
  for (const PlistValue& connection : connections_of(*top)) read_connection(connection, reading);
  return reading;
}

}  // namespace vesk::engine::connection_import
