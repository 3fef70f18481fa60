#include "engine/connection_import/sqltools_reader.h"

#include <vector>

#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/jdbc/jdbc_url.h"
#include "engine/connection_import/json_with_comments.h"
#include "engine/connection_import/reader_rules.h"

namespace vesk::engine::connection_import {
namespace {

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::string_view kListKey = "sqltools.connections";
constexpr std::string_view kTlsFilesReason = "its TLS certificates are not plain file paths";

std::optional<std::string> text(const Object& object, std::string_view key) {
  return import_json_string_or_number(object, key);
}

bool is_true(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

bool is_false(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  return value != nullptr && value->is_bool() && !value->as_bool();
}

bool has_variable(const std::optional<std::string>& value) {
  return value && value->find("${") != std::string::npos;
}

std::optional<core::EngineKind> engine_of_driver(std::string_view lowered) {
  if (lowered == "pg" || lowered == "postgres" || lowered == "postgresql") return core::EngineKind::Postgres;
  if (lowered == "mysql" || lowered == "mariadb") return core::EngineKind::MySql;
  if (lowered == "sqlite") return core::EngineKind::Sqlite;
  return std::nullopt;
}

const Array* connection_list(const Value& root) {
  const Object* top = root.if_object();
  if (top == nullptr) return nullptr;
  const Value* list = top->find(kListKey);
  if (list == nullptr)
    if (const Value* settings = top->find("settings"); settings != nullptr && settings->is_object())
      list = settings->as_object().find(kListKey);
  return list != nullptr ? list->if_array() : nullptr;
}

// Fills the address by the connection's method; false when the element
// ended as a flag, an unsupported engine or a malformed entry.
bool read_address(const Object& connection, core::EngineKind engine, std::string_view name,
                  ImportCandidate& candidate, ImportReading& reading) {
  const auto connect_string = text(connection, "connectString");
  const auto method_text = text(connection, "connectionMethod");
  const std::string method = method_text ? *method_text : connect_string ? "Connection String" : "Server and Port";

  if (method == "Connection String") {
    if (!connect_string) return reading.skip_malformed(), false;
    if (has_variable(connect_string)) return reading.flag(name, " uses a variable in its connection string"), false;
    auto settings = read_jdbc_settings(*connect_string, name, reading);
    if (!settings) return false;
    if (settings->engine != engine)
      return reading.flag(name, " has a connection string for a different database than its driver"), false;
    candidate = std::move(*settings);
    return true;
  }
  if (method == "Socket File")
    return reading.flag(name, " connects through a local socket, which VESK cannot use"), false;

  if (engine == core::EngineKind::Sqlite) {
    auto file = text(connection, "database");
    if (!file) return reading.skip_malformed(), false;
    if (has_variable(file)) return reading.flag(name, " uses a variable in its file path"), false;
    if (!file->starts_with('/'))
      return reading.flag(name, " names its SQLite file with a path that is not absolute"), false;
    candidate.file = std::move(file);
    return true;
  }

  auto server = text(connection, "server");
  if (!server) return reading.skip_malformed(), false;
  const auto port = text(connection, "port");
  auto username = text(connection, "username");
  auto database = text(connection, "database");
  const std::pair<const std::optional<std::string>*, std::string_view> fields[] = {
      {&server, "host"}, {&port, "port"}, {&username, "user name"}, {&database, "database"}};
  for (const auto& [value, word] : fields)
    if (has_variable(*value)) return reading.flag(name, std::string(" uses a variable for its ").append(word)), false;
  if (port) {
    candidate.port = parse_plain_port(*port);
    if (!candidate.port) return reading.skip_malformed(), false;
  }
  candidate.host = std::move(*server);
  candidate.username = username.value_or(std::string());
  candidate.database = std::move(database);
  return true;
}

void read_password(const Object& connection, ImportCandidate& candidate) {
  const auto use = text(connection, "usePassword");
  const bool ask = is_true(connection, "askForPassword");
  const auto password_rule = [&] {
    const auto password = text(connection, "password");
    if (has_variable(password)) {
      candidate.notes.emplace_back(
          "The password in the settings is a variable or secret reference. VESK did not resolve it.");
    } else if (password && !ask) {
      candidate.password = password;
    }
  };
  if (!use) {
    if (ask) candidate.password.reset();
    return password_rule();
  }
  const std::string mode = core::ascii_lower(*use);
  if (mode == "save as plaintext in settings") return password_rule();
  if (mode == "ask on connect") return candidate.password.reset();
  if (mode == "use empty password") {
    candidate.password.reset();
    candidate.notes.emplace_back(
        "SQLTools connects with an empty password. Leave the password empty or enter one after importing.");
  } else if (mode == "sqltools driver credentials") {
    candidate.password.reset();
    candidate.notes.emplace_back("SQLTools keeps this password in VS Code's secret storage. VESK did not read it.");
  }
}

bool read_tls(const Object& connection, std::string_view name, ImportCandidate& candidate, ImportReading& reading) {
  const Value* options = connection.find("pgOptions");
  if (options == nullptr) options = connection.find("mysqlOptions");
  if (options == nullptr || !options->is_object()) return true;
  const Value* ssl = options->as_object().find("ssl");
  if (ssl == nullptr || ssl->is_null() || (ssl->is_bool() && !ssl->as_bool())) return true;
  if (ssl->is_bool()) {
    candidate.ssl = SslMode::VerifyFull;
    return true;
  }
  if (!ssl->is_object()) return reading.flag(name, ": its TLS setting is not one VESK reads"), false;
  const Object& tls = ssl->as_object();
  const std::pair<std::string_view, std::optional<std::string>*> files[] = {
      {"ca", &candidate.tls_ca_file}, {"cert", &candidate.tls_client_cert}, {"key", &candidate.tls_client_key}};
  std::optional<std::string> found[3];
  for (std::size_t i = 0; i < std::size(files); ++i) {
    auto member = tls_file_member(tls, files[i].first);
    if (const auto* refused = std::get_if<TlsFileRefused>(&member))
      return reading.flag(name, std::string(": ").append(refused->reason)), false;
    if (auto* path = std::get_if<std::string>(&member)) found[i] = std::move(*path);
  }
  candidate.ssl = is_false(tls, "rejectUnauthorized") ? SslMode::Require : SslMode::VerifyFull;
  for (std::size_t i = 0; i < std::size(files); ++i)
    if (found[i]) *files[i].second = std::move(found[i]);
  return true;
}

bool read_ssh(const Object& connection, std::string_view name, ImportCandidate& candidate, ImportReading& reading) {
  static const Object no_options;
  const Value* value = connection.find("sshOptions");
  const Object& options = value != nullptr && value->is_object() ? value->as_object() : no_options;
  auto host = text(options, "host");
  if (!host) return reading.flag(name, " uses an SSH tunnel that names no host"), false;
  auto key = text(options, "privateKeyPath");
  auto user = text(options, "username");
  if (has_variable(host) || has_variable(key) || has_variable(user))
    return reading.flag(name, " uses a variable in its SSH settings"), false;
  SshAuth auth = SshAuth::password();
  if (!key) {
    candidate.notes.emplace_back(
        "The SSH password is not read from the settings. VESK signs in to the tunnel with a password; enter it when "
        "connecting.");
  } else if (!key->starts_with('/')) {
    return reading.flag(name, " uses an SSH key path that is not absolute"), false;
  } else {
    auth = SshAuth::key(std::move(*key));
  }
  const auto port_text = text(options, "port");
  const std::uint16_t port = port_text ? parse_plain_port(*port_text).value_or(22) : 22;
  candidate.ssh = import_ssh_settings(std::move(*host), port, std::move(user), std::move(auth));
  return true;
}

void read_connection(const Value& element, std::size_t n, std::string_view label, ImportReading& reading) {
  const Object* connection = element.if_object();
  if (connection == nullptr) return reading.skip_malformed();
  const auto driver = text(*connection, "driver");
  if (!driver) return reading.skip_malformed();
  const auto engine = engine_of_driver(core::ascii_lower(*driver));
  if (!engine) return reading.unsupported_engine(unsupported_engine_name(*driver));

  const std::string name = text(*connection, "name").value_or("Connection " + std::to_string(n));
  if (const auto use = text(*connection, "usePassword");
      use && core::ascii_lower(*use).find("iam database") != std::string::npos)
    return reading.flag(name, " signs in with AWS IAM, which VESK does not support");

  auto candidate = ImportCandidate::of_engine(*engine);
  if (!read_address(*connection, *engine, name, candidate, reading)) return;
  read_password(*connection, candidate);
  if (!read_tls(*connection, name, candidate, reading)) return;
  if (const auto ssh = text(*connection, "ssh"); ssh && core::ascii_iequals(*ssh, "enabled"))
    if (!read_ssh(*connection, name, candidate, reading)) return;

  candidate.name = name;
  candidate.source_key = std::string(label).append(":").append(name);
  candidate.env.reset();
  reading.add(std::move(candidate));
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) components.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

std::string raw_label(std::string_view path) {
  const auto parts = path_components(path);
  std::string_view editor;
  for (std::size_t i = 0; i + 1 < parts.size() && editor.empty(); ++i)
    if (parts[i] == "Code" && parts[i + 1] == "User") editor = "code";
  for (std::size_t i = 0; i + 1 < parts.size() && editor.empty(); ++i)
    if (parts[i] == "Cursor" && parts[i + 1] == "User") editor = "cursor";
  if (!editor.empty()) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] != "profiles") continue;
      if (i + 1 < parts.size() && parts[i + 1] != "settings.json")
        return std::string(editor).append("/").append(parts[i + 1]);
      break;
    }
    return std::string(editor);
  }
  if (parts.empty()) return "settings";
  const std::string_view file = parts.back();
  const std::size_t dot = file.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
  if (stem != "settings") return std::string(stem);
  return parts.size() >= 2 ? std::string(parts[parts.size() - 2]) : "settings";
}

}  // namespace

TlsFileMember tls_file_member(const Object& object, std::string_view name) {
  const Value* value = object.find(name);
  if (value == nullptr || value->is_null()) return std::monostate{};
  if (value->is_string()) {
    const std::string_view path = value->as_string();
    if (path.starts_with('/') && path.find("${") == std::string_view::npos) return std::string(path);
  }
  return TlsFileRefused{kTlsFilesReason};
}

std::string sqltools_source_label(std::string_view path) { return clean_source_label(raw_label(path)); }

ImportFileOutcome read_sqltools_settings(std::string_view text, std::string_view label) {
  const auto root = parse_json_with_comments(decode_import_text(text));
  if (!root) {
    if (text.find(kListKey) != std::string_view::npos)
      return ImportContentFailure{std::string("This settings file could not be read: ").append(root.error())};
    return ImportSilence{};
  }
  const base::json::Array* list = connection_list(*root);
  if (list == nullptr) return ImportSilence{};
  ImportReading reading;
  std::size_t n = 0;
  for (const Value& element : *list) read_connection(element, ++n, label, reading);
  return reading;
}

}  // namespace vesk::engine::connection_import
