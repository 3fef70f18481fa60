#include "engine/connection_import/dbeaver_reader.h"

#include <vector>

#include "base/json/parse.h"
#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/jdbc/jdbc_url.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"

namespace vesk::engine::connection_import {
namespace {

using base::json::Object;
using base::json::Value;

std::optional<std::string> text(const Object& object, std::string_view key) {
  return import_json_string_or_number(object, key);
}

bool flag(const Object& object, std::string_view key) {
  const Value* value = object.find(key);
  if (value == nullptr) return false;
  if (value->is_bool()) return value->as_bool();
  return value->is_string() && core::ascii_iequals(value->as_string(), "true");
}

const Object& object_member(const Object& object, std::string_view key) {
  static const Object empty;
  const Value* value = object.find(key);
  return value != nullptr && value->is_object() ? value->as_object() : empty;
}

bool has_variable(const std::optional<std::string>& value) {
  return value && value->find("${") != std::string::npos;
}

std::optional<core::EngineKind> engine_of(const std::string& provider, const std::string& driver) {
  if (driver.find("sqlite") != std::string::npos) return core::EngineKind::Sqlite;
  if (driver == "postgres-jdbc") return core::EngineKind::Postgres;
  if (provider == "postgresql" && driver == "postgresql") return core::EngineKind::Postgres;
  if (provider == "mysql" && (driver == "mysql" || driver == "mysql8" || driver == "mariadb" || driver == "mysql_jdbc"))
    return core::EngineKind::MySql;
  return std::nullopt;
}

struct Connection {
  std::string_view name;
  const Object& configuration;
  ImportCandidate& candidate;
  ImportReading& reading;

  // Each step is false when the connection ended as a flag, an unsupported
  // engine or a malformed entry.
  bool address(core::EngineKind engine) {
    const auto url = text(configuration, "url");
    const auto host = text(configuration, "host");
    const auto database = text(configuration, "database");
    const auto type = text(configuration, "configurationType");
    const bool by_url = url && (!host || (type && core::ascii_iequals(*type, "url")) ||
                                (engine == core::EngineKind::Sqlite && !database));
    if (by_url) {
      if (has_variable(url)) return reading.flag(name, " uses a DBeaver variable in its URL"), false;
      auto settings = read_jdbc_settings(*url, name, reading);
      if (!settings) return false;
      if (settings->engine != engine)
        return reading.flag(name, " has a URL for a different database than its driver"), false;
      candidate = std::move(*settings);
      return true;
    }
    if (engine == core::EngineKind::Sqlite) {
      auto file = database ? database : text(configuration, "server");
      if (!file) return reading.skip_malformed(), false;
      if (has_variable(file)) return reading.flag(name, " uses a DBeaver variable in its file path"), false;
      candidate = ImportCandidate::of_engine(engine);
      candidate.file = std::move(file);
      return true;
    }
    if (!host) return reading.skip_malformed(), false;
    if (has_variable(host)) return reading.flag(name, " uses a DBeaver variable for its host"), false;
    candidate = ImportCandidate::of_engine(engine);
    candidate.host = *host;
    if (const auto port = text(configuration, "port")) candidate.port = parse_plain_port(*port);
    candidate.database = database;
    return true;
  }

  bool common() {
    const Object& credentials = object_member(configuration, "credentials");
    if (auto user = text(configuration, "user"); user || (user = text(credentials, "user")))
      candidate.username = std::move(*user);
    if (auto password = text(configuration, "password"); password || (password = text(credentials, "password")))
      candidate.password = std::move(password);

    const Object& properties = object_member(configuration, "properties");
    auto word = text(properties, "sslmode");
    if (!word) word = text(properties, "sslMode");
    if (word) {
      const auto mode = ssl_mode_from_word(*word);
      if (!mode) return reading.flag(name, " has an SSL mode VESK does not know"), false;
      candidate.ssl = *mode;
      if (!candidate.tls_ca_file) candidate.tls_ca_file = text(properties, "sslrootcert");
      if (!candidate.tls_client_cert) candidate.tls_client_cert = text(properties, "sslcert");
      if (!candidate.tls_client_key) candidate.tls_client_key = text(properties, "sslkey");
    }
    return true;
  }

  bool ssh_tunnel(const Object& handler, const Object& properties) {
    auto host = text(properties, "host");
    if (!host) return reading.flag(name, " uses an SSH tunnel that names no host"), false;
    for (const auto& member : properties)
      if (core::ascii_lower(member.key()).find("jump") != std::string::npos)
        return reading.flag(name, " goes through SSH jump hosts"), false;
    const auto port_text = text(properties, "port");
    const std::uint16_t port = port_text ? parse_plain_port(*port_text).value_or(22) : 22;
    SshAuth auth = SshAuth::password();
    const std::string method = core::ascii_upper(text(properties, "authType").value_or(std::string()));
    if (method == "AGENT") {
      auth = SshAuth::agent();
    } else if (method == "PUBLIC_KEY") {
      auto key = text(properties, "keyPath");
      if (!key || has_variable(key)) return reading.flag(name, " uses an SSH key path that VESK cannot resolve"), false;
      auth = SshAuth::key(std::move(*key));
    }
    auto user = text(handler, "user");
    if (!user) user = text(object_member(handler, "credentials"), "user");
    if (!user)
      candidate.notes.emplace_back(
          "DBeaver keeps the SSH user name in its encrypted credentials. Enter it in the connection.");
    candidate.ssh = import_ssh_settings(std::move(*host), port, std::move(user), std::move(auth));
    return true;
  }

  bool ssl(const Object& properties) {
    for (const std::string_view key :
         {"ssl.ca.cert.value", "ssl.client.cert.value", "ssl.client.key.value", "ssl.keystore", "ssl.keystore.value"})
      if (text(properties, key)) return reading.flag(name, " keeps its certificates inside DBeaver"), false;
    if (const auto method = text(properties, "ssl.method"); method && core::ascii_iequals(*method, "keystore"))
      return reading.flag(name, " keeps its certificates inside DBeaver"), false;
    if (candidate.engine == core::EngineKind::Postgres) {
      const auto word = text(properties, "ssl.sslMode");
      const auto mode = word ? ssl_mode_from_word(*word) : std::nullopt;
      if (!mode) return reading.flag(name, " has SSL switched on with no mode DBeaver recorded"), false;
      candidate.ssl = *mode;
    } else {
      candidate.ssl = flag(properties, "ssl.verify.server") ? SslMode::VerifyCa
                      : flag(properties, "ssl.require")     ? SslMode::Require
                                                            : SslMode::Prefer;
    }
    const std::pair<std::string_view, std::optional<std::string>*> files[] = {
        {"ssl.ca.cert", &candidate.tls_ca_file},
        {"ssl.client.cert", &candidate.tls_client_cert},
        {"ssl.client.key", &candidate.tls_client_key}};
    for (const auto& [key, slot] : files) {
      auto path = text(properties, key);
      if (has_variable(path)) {
        candidate.notes.emplace_back("A certificate path used a DBeaver variable and was not imported.");
        path.reset();
      }
      *slot = std::move(path);
    }
    return true;
  }

  bool handlers() {
    for (const auto& member : object_member(configuration, "handlers")) {
      const Object* handler = member.value.if_object();
      if (handler == nullptr || !flag(*handler, "enabled")) continue;
      const Object& properties = object_member(*handler, "properties");
      const std::string_view id = member.key();
      if (id == "ssh_tunnel") {
        if (!ssh_tunnel(*handler, properties)) return false;
      } else if (id.ends_with("_ssl")) {
        if (!ssl(properties)) return false;
      } else {
        return reading.flag(name, std::string(" uses the ").append(id).append(" network handler")), false;
      }
    }
    return true;
  }
};

void read_connection(std::string_view id, const Value& value, std::string_view label, const Object& types,
                     ImportReading& reading) {
  const Object* connection = value.if_object();
  if (connection == nullptr) return reading.skip_malformed();
  const auto provider = text(*connection, "provider");
  const auto driver = text(*connection, "driver");
  const auto engine = engine_of(core::ascii_lower(provider.value_or(std::string())),
                                core::ascii_lower(driver.value_or(std::string())));
  if (!engine) {
    if (driver) return reading.unsupported_engine(unsupported_engine_name(*driver));
    if (provider) return reading.unsupported_engine(unsupported_engine_name(*provider));
    return reading.skip_malformed();
  }

  const std::string name = text(*connection, "name").value_or(std::string(id));
  const Object& configuration = object_member(*connection, "configuration");
  ImportCandidate candidate;
  Connection reader{name, configuration, candidate, reading};
  if (!reader.address(*engine) || !reader.common()) return;
  candidate.read_only = flag(*connection, "read-only");
  if (!reader.handlers()) return;

  for (const auto& event : object_member(configuration, "events")) {
    if (const Object* object = event.value.if_object(); object != nullptr && flag(*object, "enabled")) {
      candidate.notes.emplace_back("DBeaver runs commands before connecting. VESK did not import or run them.");
      break;
    }
  }
  if (candidate.engine != core::EngineKind::Sqlite && candidate.username.empty())
    candidate.notes.emplace_back("DBeaver keeps the user name in its encrypted credentials. Enter it after importing.");

  candidate.env.reset();
  if (const auto type = text(configuration, "type")) {
    candidate.env = environment_from_word(*type);
    if (!candidate.env)
      if (const Value* entry = types.find(*type); entry != nullptr && entry->is_object())
        if (const Value* type_name = entry->as_object().find("name"); type_name != nullptr && type_name->is_string())
          candidate.env = environment_from_word(type_name->as_string());
  }
  candidate.name = name;
  candidate.source_key = std::string(label).append(":").append(id);
  reading.add(std::move(candidate));
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (const std::string_view part = path.substr(0, slash); !part.empty()) components.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

}  // namespace

std::string dbeaver_source_label(std::string_view path) {
  const auto parts = path_components(path);
  const std::string_view file = parts.empty() ? std::string_view() : parts.back();
  const std::string_view stem = file.substr(0, file.rfind('.'));
  std::string label;
  if (parts.size() >= 2 && parts[parts.size() - 2] == ".dbeaver")
    label = parts.size() >= 3 ? std::string(parts[parts.size() - 3]) : "project";
  else
    label = stem.empty() ? "project" : std::string(stem);
  constexpr std::string_view named = "data-sources-";
  if (stem.starts_with(named) && stem.size() > named.size()) label.append("/").append(stem.substr(named.size()));
  return clean_source_label(label);
}

ImportFileOutcome read_dbeaver_data_sources(std::string_view text, std::string_view label) {
  const auto root = base::json::parse(decode_import_text(text));
  if (!root) return ImportContentFailure{"This file is not valid JSON"};
  const Object* top = root->if_object();
  const Value* connections = top != nullptr ? top->find("connections") : nullptr;
  if (connections == nullptr || !connections->is_object()) {
    if (top != nullptr && connections == nullptr && (top->contains("folders") || top->contains("connection-types")))
      return ImportReading{};
    return ImportContentFailure{"This file is not a DBeaver data sources file"};
  }
  const Object& types = object_member(*top, "connection-types");
  ImportReading reading;
  for (const auto& member : connections->as_object())
    read_connection(member.key(), member.value, label, types, reading);
  return reading;
}

}  // namespace vesk::engine::connection_import
