#include "engine/connection_import/pgadmin_reader.h"

#include <string>

#include "base/json/parse.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"

namespace vesk::engine::connection_import {
namespace {

using base::json::Object;

// A string counts trimmed, a number by its written text; a boolean, null,
// array or object is no text setting in this format.
std::optional<std::string> text_member(const Object& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return import_value(value->as_string());
  if (value->is_number()) return std::string(value->number_text());
  return std::nullopt;
}

bool flag_member(const Object& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr) return false;
  if (value->is_bool()) return value->as_bool();
  if (value->is_string()) {
    const std::string_view text = value->as_string();
    return text == "1" || text == "true" || text == "True";
  }
  if (value->is_number()) {
    std::string_view text = value->number_text();
    if (text.starts_with('-')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    return text.find_first_not_of('0') != std::string_view::npos;
  }
  return false;
}

std::optional<std::string> either(const Object& first, std::string_view first_key, const Object& second,
                                  std::string_view second_key) {
  if (auto value = text_member(first, first_key)) return value;
  return text_member(second, second_key);
}

void read_server(std::string_view key, const Object& server, ImportReading& reading) {
  static const Object no_parameters;
  auto candidate = ImportCandidate::of_engine(core::EngineKind::Postgres);
  candidate.name = text_member(server, "Name");
  const std::string fallback = "Server " + std::string(key);
  const std::string_view name = sentence_name(candidate.name, fallback);
  const auto* parameters_value = server.find("ConnectionParameters");
  const Object& parameters =
      parameters_value != nullptr && parameters_value->is_object() ? parameters_value->as_object() : no_parameters;

  auto host = either(server, "Host", server, "HostAddr");
  if (!host) {
    if (text_member(server, "Service"))
      reading.flag(name, " is defined by a PostgreSQL service name, which VESK cannot read");
    else
      reading.skip_malformed();
    return;
  }
  if (host->starts_with('/')) return reading.flag(name, " connects through a local socket, which VESK cannot use");
  if (flag_member(server, "KerberosAuthentication"))
    return reading.flag(name, " signs in with Kerberos, which VESK does not support");
  candidate.host = std::move(*host);
  candidate.port = read_database_port(text_member(server, "Port"));
  candidate.username = either(server, "Username", server, "SharedUsername").value_or(std::string());
  candidate.database = text_member(server, "MaintenanceDB");

  if (const auto word = either(parameters, "sslmode", server, "SSLMode")) {
    const auto mode = ssl_mode_from_word(*word);
    if (!mode) return reading.flag(name, " has an SSL mode VESK does not know");
    candidate.ssl = *mode;
  }
  candidate.tls_ca_file = either(parameters, "sslrootcert", server, "SSLRootCert");
  candidate.tls_client_cert = either(parameters, "sslcert", server, "SSLCert");
  candidate.tls_client_key = either(parameters, "sslkey", server, "SSLKey");

  if (flag_member(server, "UseSSHTunnel")) {
    auto ssh_host = text_member(server, "TunnelHost");
    if (!ssh_host) return reading.flag(name, " uses an SSH tunnel that names no host");
    SshAuth auth = SshAuth::password();
    if (text_member(server, "TunnelAuthentication") == "1") {
      auto key_file = text_member(server, "TunnelIdentityFile");
      if (!key_file) return reading.flag(name, " uses an SSH key file that the export does not name");
      auth = SshAuth::key(std::move(*key_file));
    }
    auto user = text_member(server, "TunnelUsername");
    if (!user) candidate.notes.emplace_back("The SSH user name is not in the export. Enter it in the connection.");
    const std::uint16_t port = read_ssh_port(text_member(server, "TunnelPort"), SshZeroPort::Kept);
    candidate.ssh = import_ssh_settings(std::move(*ssh_host), port, std::move(user), std::move(auth));
  }

  if (text_member(server, "PasswordExecCommand"))
    candidate.notes.emplace_back("pgAdmin gets this password from a command. VESK did not import or run it.");
  if (text_member(server, "PostConnectionSQL"))
    candidate.notes.emplace_back("pgAdmin runs SQL after connecting. VESK did not import or run it.");
  if (text_member(parameters, "passfile"))
    candidate.notes.emplace_back("pgAdmin points to a passfile. VESK did not read it; import ~/.pgpass for passwords.");

  if (const auto group = text_member(server, "Group")) candidate.env = environment_from_word(*group);
  candidate.source_key = std::string(key);
  reading.add(std::move(candidate));
}

}  // namespace

ImportFileOutcome read_pgadmin_export(std::string_view bytes) {
  const auto document = base::json::parse(decode_import_text(bytes));
  if (!document) return ImportContentFailure{"This file is not valid JSON"};
  const auto* top = document->if_object();
  const auto* servers = top != nullptr ? top->find("Servers") : nullptr;
  if (servers == nullptr || !servers->is_object())
    return ImportContentFailure{"This file is not a pgAdmin server export"};

  ImportReading reading;
  for (const auto& member : servers->as_object()) {
    if (const auto* server = member.value.if_object())
      read_server(member.key(), *server, reading);
    else
      reading.skip_malformed();
  }
  return reading;
}

}  // namespace vesk::engine::connection_import
