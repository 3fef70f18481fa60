#include "engine/connection_import/dbgate_reader.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/json/parse.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/import_candidate.h"
#include "engine/connection_import/jdbc/jdbc_url.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/safe_zip_archive.h"

namespace vesk::engine::connection_import {
namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view kEntryName = "connections.jsonl";
constexpr std::uint64_t kMaxEntryBytes = 8'388'608;  // 8 MiB
constexpr std::size_t kShownWordChars = 24;

std::optional<std::string> text(const Object& object, std::string_view key) {
  return import_json_string_or_number(object, key);
}

const Value* present(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  return value != nullptr && !value->is_null() ? value : nullptr;
}

bool flag(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  if (value == nullptr) return false;
  if (value->is_bool()) return value->as_bool();
  if (value->is_number()) return std::strtod(std::string(value->number_text()).c_str(), nullptr) != 0;
  return value->is_string() && core::ascii_iequals(base::trim_white_space(value->as_string()), "true");
}

std::string cut_word(std::string_view word) { return std::string(base::first_code_points(word, kShownWordChars)); }

std::optional<core::EngineKind> supported_engine(std::string_view kind) {
  if (kind == "postgres") return core::EngineKind::Postgres;
  if (kind == "mysql" || kind == "mariadb") return core::EngineKind::MySql;
  if (kind == "sqlite") return core::EngineKind::Sqlite;
  return std::nullopt;
}

// One line's connection into the reading.
void read_connection(const Object& object, std::size_t position, ImportReading& reading) {
  const auto engine_text = text(object, "engine");
  if (!engine_text) return reading.skip_malformed();
  const std::string kind = core::ascii_lower(std::string_view(*engine_text).substr(0, engine_text->find('@')));
  if (kind.empty()) return reading.skip_malformed();
  const auto engine = supported_engine(kind);
  if (!engine) return reading.unsupported_engine(unsupported_engine_name(kind));

  const std::string name = text(object, "displayName").value_or("Connection " + std::to_string(position));

  if (const auto auth = text(object, "authType"); auth && *auth != "hostPort") {
    if (*auth == "awsIam") return reading.flag(name, " signs in with AWS IAM, which VESK does not support");
    if (*auth == "socket") return reading.flag(name, " connects through a local socket, which VESK cannot use");
    return reading.flag(name, " uses the " + cut_word(*auth) + " sign-in mode, which VESK does not know");
  }
  if (text(object, "socketPath")) return reading.flag(name, " names a socket file, which VESK cannot use");

  ImportCandidate candidate = ImportCandidate::of_engine(*engine);
  if (flag(object, "useDatabaseUrl")) {
    const auto url = text(object, "databaseUrl");
    if (!url) return reading.skip_malformed();
    auto settings = read_jdbc_settings(*url, name, reading);
    if (!settings) return;
    if (settings->engine != *engine)
      return reading.flag(name, " has a URL for a different database than its driver");
    candidate = std::move(*settings);
  } else if (*engine == core::EngineKind::Sqlite) {
    auto file = text(object, "databaseFile");
    if (!file) return reading.skip_malformed();
    if (!is_usable_import_path(*file))
      return reading.flag(name, " names its SQLite file with a path that is not absolute on this Mac");
    candidate.file = std::move(file);
  } else {
    auto server = text(object, "server");
    if (!server) return reading.skip_malformed();
    candidate.host = std::move(*server);
    if (const auto port = text(object, "port")) candidate.port = parse_plain_port(*port);
    candidate.database = text(object, "defaultDatabase");
    if (!candidate.database) candidate.database = text(object, "singleDatabase");
  }

  const std::string mode = text(object, "passwordMode").value_or("saveEncrypted");
  if (mode != "askUser") {
    if (auto user = text(object, "user")) candidate.username = std::move(*user);
  }
  if (const auto password = text(object, "password")) {
    if (password->starts_with("crypt:")) {
      candidate.password.reset();
      candidate.notes.emplace_back(
          "DbGate exports this password encrypted with a key inside the archive. VESK does not decrypt it. Enter the "
          "password after importing.");
    } else if (mode == "saveRaw") {
      candidate.password = *password;
    }
  }
  if (mode == "askUser")
    candidate.notes.emplace_back("DbGate asks for the user name and password when connecting. Enter them after importing.");

  candidate.read_only = flag(object, "isReadOnly");

  if (*engine != core::EngineKind::Sqlite && flag(object, "useSsl")) {
    if (!set_usable_tls_files(candidate, text(object, "sslCaFile"), text(object, "sslCertFile"),
                              text(object, "sslKeyFile")))
      return reading.flag(name, " names TLS files that are not absolute paths on this Mac");
    if (text(object, "sslCertFilePassword"))
      return reading.flag(name, " uses a TLS certificate with a passphrase, which VESK cannot carry over");
    const bool reject_unauthorized = !present(object, "sslRejectUnauthorized") || flag(object, "sslRejectUnauthorized");
    candidate.ssl = reject_unauthorized ? SslMode::VerifyFull : SslMode::Require;
  }

  if (flag(object, "useSshTunnel")) {
    if (text(object, "sshBastionHost")) return reading.flag(name, " goes through an SSH bastion host");
    auto ssh_host = text(object, "sshHost");
    if (!ssh_host) return reading.flag(name, " uses an SSH tunnel that names no host");
    const std::string ssh_mode = text(object, "sshMode").value_or("userPassword");
    SshAuth auth;
    if (ssh_mode == "userPassword") {
      auth = SshAuth::password();
      candidate.notes.emplace_back(
          "DbGate keeps the SSH password encrypted and VESK does not read it. VESK signs in to the tunnel with a "
          "password; enter it when connecting.");
    } else if (ssh_mode == "keyFile") {
      auto key = text(object, "sshKeyfile");
      if (!key || !is_usable_import_path(*key))
        return reading.flag(name, " uses an SSH key file that VESK cannot find on this Mac");
      auth = SshAuth::key(std::move(*key));
    } else if (ssh_mode == "agent") {
      auth = SshAuth::agent();
    } else {
      return reading.flag(name, " uses the " + cut_word(ssh_mode) + " SSH mode, which VESK does not know");
    }
    const auto ssh_port_text = text(object, "sshPort");
    const std::uint16_t ssh_port = (ssh_port_text ? parse_plain_port(*ssh_port_text) : std::nullopt).value_or(22);
    candidate.ssh = import_ssh_settings(std::move(*ssh_host), ssh_port, text(object, "sshLogin"), std::move(auth));
  }

  candidate.source_key = text(object, "conid");
  if (!candidate.source_key) candidate.source_key = text(object, "_id");
  if (!candidate.source_key) candidate.source_key = text(object, "id");
  if (!candidate.source_key) candidate.source_key = "#" + std::to_string(position);
  candidate.name = name;
  candidate.env.reset();
  reading.add(std::move(candidate));
}

}  // namespace

ImportFileOutcome read_dbgate_archive(std::string_view bytes) {
  auto archive = open_safe_zip_archive(bytes);
  if (!archive) return ImportContentFailure{std::move(archive.error())};
  const auto& names = archive->names();
  const auto entry = std::find(names.begin(), names.end(), kEntryName);
  if (entry == names.end()) return ImportContentFailure{"This archive is not a DbGate connections export"};

  auto content = archive->read_entry(static_cast<std::size_t>(entry - names.begin()), kMaxEntryBytes);
  if (!content) {
    switch (content.error()) {
      case ZipEntryFailure::cannot_open:
        return ImportContentFailure{std::string(kEntryName) + " is missing from the archive"};
      case ZipEntryFailure::too_large:
        return ImportContentFailure{std::string(kEntryName) + " is larger than 8 MiB"};
      case ZipEntryFailure::unreadable:
        break;
    }
    return ImportContentFailure{std::string(kEntryName) + " could not be read"};
  }

  const std::string text = decode_import_text(*content);
  ImportReading reading;
  std::string_view rest = text;
  std::size_t position = 0;
  while (!rest.empty()) {
    const std::string_view line = base::trim_white_space(next_import_line(rest));
    if (line.empty()) continue;
    ++position;
    auto parsed = base::json::parse(line);
    if (!parsed || !parsed->is_object()) {
      reading.skip_malformed();
      continue;
    }
    read_connection(parsed->as_object(), position, reading);
  }
  return reading;
}

}  // namespace vesk::engine::connection_import
