#include "engine/connection_import/navicat_reader.h"

#include <algorithm>
#include <string>

#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"
#include "engine/connection_import/xml/xml_reader.h"

namespace vesk::engine::connection_import {
namespace {

bool flag_attribute(const XmlElement& element, std::string_view name) {
  const auto value = import_attribute(element, name);
  return value && (*value == "1" || core::ascii_iequals(*value, "true"));
}

std::optional<core::EngineKind> engine_of_word(std::string_view lowered) {
  if (lowered == "postgres" || lowered == "postgresql") return core::EngineKind::Postgres;
  if (lowered == "mysql" || lowered == "mariadb") return core::EngineKind::MySql;
  if (lowered == "sqlite") return core::EngineKind::Sqlite;
  return std::nullopt;
}

// Fills the SQLite or server settings; false when the connection ended as
// a flag or a malformed entry.
bool read_target(const XmlElement& connection, std::string_view name, ImportCandidate& candidate,
                 ImportReading& reading) {
  if (candidate.engine == core::EngineKind::Sqlite) {
    auto file = import_attribute(connection, "DatabaseFileName");
    if (!file) file = import_attribute(connection, "Database");
    if (!file) return reading.skip_malformed(), false;
    if (!is_usable_import_path(*file))
      return reading.flag(name, " names its SQLite file with a path that is not absolute on this Mac"), false;
    candidate.file = std::move(file);
    return true;
  }

  auto host = import_attribute(connection, "Host");
  if (!host) return reading.skip_malformed(), false;
  candidate.host = std::move(*host);
  candidate.port = read_database_port(import_attribute(connection, "Port"));
  candidate.username = import_attribute(connection, "UserName").value_or(std::string());
  candidate.database = import_attribute(connection, "Database");
  if (!flag_attribute(connection, "SSL")) return true;

  if (candidate.engine == core::EngineKind::Postgres) {
    const auto word = import_attribute(connection, "SSL_PGSSLMode");
    if (!word) return reading.flag(name, " has SSL switched on with no mode Navicat recorded"), false;
    std::string dashed = core::ascii_lower(*word);
    std::ranges::replace(dashed, ' ', '-');
    const auto mode = ssl_mode_from_word(dashed);
    if (!mode) return reading.flag(name, " has a TLS mode VESK does not know"), false;
    candidate.ssl = *mode;
  } else {
    candidate.ssl = SslMode::Require;
    candidate.notes.emplace_back(
        "Navicat does not record whether it verifies the server certificate in a form VESK reads, so VESK imported "
        "encryption without verification. Check the TLS setting before use.");
  }
  if (!set_usable_tls_files(candidate, import_attribute(connection, "SSL_CACert"),
                            import_attribute(connection, "SSL_ClientCert"),
                            import_attribute(connection, "SSL_ClientKey")))
    return reading.flag(name, " names TLS files that are not absolute paths on this Mac"), false;
  return true;
}

bool read_ssh(const XmlElement& connection, std::string_view name, ImportCandidate& candidate, ImportReading& reading) {
  auto host = import_attribute(connection, "SSH_Host");
  if (!host) return reading.flag(name, " uses an SSH tunnel that names no host"), false;
  const auto method = import_attribute(connection, "SSH_AuthenMethod");
  SshAuth auth = SshAuth::password();
  if (!method || core::ascii_upper(*method) == "PASSWORD") {
    candidate.notes.emplace_back(
        "Navicat keeps the SSH password encrypted and VESK does not read it. VESK signs in to the tunnel with a "
        "password; enter it when connecting.");
  } else {
    auto key = import_attribute(connection, "SSH_PrivateKey");
    if (!key || !is_usable_import_path(*key))
      return reading.flag(name, " uses an SSH key that VESK cannot find on this Mac"), false;
    auth = SshAuth::key(std::move(*key));
  }
  const std::uint16_t port = read_ssh_port(import_attribute(connection, "SSH_Port"), SshZeroPort::Default);
  candidate.ssh =
      import_ssh_settings(std::move(*host), port, import_attribute(connection, "SSH_UserName"), std::move(auth));
  return true;
}

void read_connection(const XmlElement& connection, std::size_t n, ImportReading& reading) {
  const auto word = import_attribute(connection, "ConnType");
  if (!word) return reading.skip_malformed();
  const std::string lowered = core::ascii_lower(*word);
  const auto engine = engine_of_word(lowered);
  if (!engine) return reading.unsupported_engine(unsupported_engine_name(lowered));

  auto candidate = ImportCandidate::of_engine(*engine);
  candidate.name = import_attribute(connection, "ConnectionName");
  const std::string fallback = "Connection " + std::to_string(n);
  const std::string_view name = sentence_name(candidate.name, fallback);
  if (flag_attribute(connection, "HTTP"))
    return reading.flag(name, " goes through an HTTP tunnel, which VESK cannot use");
  if (flag_attribute(connection, "NamedPipe"))
    return reading.flag(name, " connects through a named pipe, which VESK cannot use");
  if (!read_target(connection, name, candidate, reading)) return;
  if (flag_attribute(connection, "SSH") && !read_ssh(connection, name, candidate, reading)) return;
  if (import_attribute(connection, "Password"))
    candidate.notes.emplace_back(
        "Navicat exports this password encrypted. VESK does not decrypt it. Enter the password after importing.");
  candidate.source_key = "#" + std::to_string(n);
  reading.add(std::move(candidate));
}

}  // namespace

ImportFileOutcome read_navicat_export(std::string_view bytes) {
  const auto root = parse_xml(decode_import_text(bytes));
  if (!root || root->name != "Connections") return ImportContentFailure{"This file is not a Navicat connection export"};
  ImportReading reading;
  std::size_t n = 0;
  for (const auto& child : root->children)
    if (child.name == "Connection") read_connection(child, ++n, reading);
  return reading;
}

}  // namespace vesk::engine::connection_import
