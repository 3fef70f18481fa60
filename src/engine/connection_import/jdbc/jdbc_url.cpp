#include "engine/connection_import/jdbc/jdbc_url.h"

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "engine/connection_import/engine_names.h"
#include "engine/connection_import/reader_rules.h"
#include "engine/connection_import/value_words.h"
#include "engine/connections/percent_encoding.h"

namespace vesk::engine::connection_import {
namespace {

// Why the URL's percent escapes cannot be carried over, if they cannot:
// every "%" must start an escape of two hexadecimal digits, and none may
// spell a NUL, which no saved field may hold. Escapes never straddle the
// URL's separators, so one pass over the whole text judges every part as
// decoding it would.
std::optional<std::string_view> escape_refusal(std::string_view text) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return "it holds a % that is not a valid escape";
    if (text[i + 1] == '0' && text[i + 2] == '0') return "it holds a NUL character";
    i += 2;
  }
  return std::nullopt;
}

JdbcUrlOutcome read_sqlite(std::string_view rest) {
  if (const auto refusal = escape_refusal(rest)) return JdbcRefused{*refusal};
  if (rest.starts_with("file:")) rest.remove_prefix(5);
  rest = rest.substr(0, rest.find('?'));
  if (rest.empty() || rest.starts_with(":memory:")) return JdbcRefused{"it is an in-memory SQLite database"};
  std::string path = percent_decode_lossy(rest);
  if (!is_usable_import_path(path)) return JdbcRefused{"the SQLite file path is not absolute"};
  auto settings = ImportCandidate::of_engine(core::EngineKind::Sqlite);
  settings.file = std::move(path);
  return JdbcUsable{std::move(settings)};
}

SslMode mysql_ssl_mode(const std::vector<UrlQueryParam>& params) {
  const auto is = [&](std::string_view name, std::string_view word) {
    const auto value = first_param_value(params, {name});
    return value && core::ascii_iequals(*value, word);
  };
  if (is("useSSL", "false")) return SslMode::Off;
  if (is("verifyServerCertificate", "true")) return SslMode::VerifyCa;
  if (is("requireSSL", "true")) return SslMode::Require;
  return SslMode::Prefer;
}

JdbcUrlOutcome read_server(core::EngineKind engine, std::string_view rest) {
  if (const auto refusal = escape_refusal(rest)) return JdbcRefused{*refusal};
  if (!rest.starts_with("//")) return JdbcRefused{"the URL form is not one VESK reads"};
  rest.remove_prefix(2);

  const std::size_t question = rest.find('?');
  const std::string_view address = rest.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  const std::size_t slash = address.find('/');
  const std::string_view authority = address.substr(0, slash);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : address.substr(slash + 1);

  const std::size_t at = authority.rfind('@');
  const bool has_credentials = at != std::string_view::npos;
  const std::string_view host_part = has_credentials ? authority.substr(at + 1) : authority;
  const std::string_view credentials = has_credentials ? authority.substr(0, at) : std::string_view();

  if (host_part.find(',') != std::string_view::npos) return JdbcRefused{"it lists several hosts"};
  std::string_view host;
  std::string_view port_text;
  if (host_part.starts_with('[')) {
    const std::size_t close = host_part.find(']');
    if (close == std::string_view::npos) return JdbcRefused{"the host is malformed"};
    host = host_part.substr(1, close - 1);
    if (close + 1 < host_part.size() && host_part[close + 1] == ':') port_text = host_part.substr(close + 2);
  } else {
    const std::size_t colon = host_part.rfind(':');
    host = host_part.substr(0, colon);
    if (colon != std::string_view::npos) port_text = host_part.substr(colon + 1);
  }
  if (host.empty()) return JdbcRefused{"it names no host"};
  std::optional<std::uint16_t> port;
  if (!port_text.empty()) {
    port = parse_plain_port(port_text);
    if (!port) return JdbcRefused{"the port is not valid"};
  }

  auto settings = ImportCandidate::of_engine(engine);
  settings.host = std::string(host);
  settings.port = port;
  std::string database = percent_decode_lossy(path.substr(0, path.find(';')));
  if (!database.empty()) settings.database = std::move(database);

  const auto params = url_query_params(query);
  if (has_credentials) {
    const std::size_t colon = credentials.find(':');
    settings.username = percent_decode_lossy(credentials.substr(0, colon));
    if (colon != std::string_view::npos) settings.password = percent_decode_lossy(credentials.substr(colon + 1));
  }
  if (settings.username.empty())
    if (auto user = first_param_value(params, {"user", "username"})) settings.username = std::move(*user);
  if (!settings.password) settings.password = first_param_value(params, {"password"});

  if (const auto word = first_param_value(params, {"sslmode", "ssl-mode"})) {
    const auto mode = ssl_mode_from_word(*word);
    if (!mode) return JdbcRefused{"its SSL mode is not one VESK knows"};
    settings.ssl = *mode;
  } else if (engine == core::EngineKind::Postgres) {
    const auto ssl = first_param_value(params, {"ssl"});
    // The PostgreSQL driver reads a bare ssl=true as full verification, so
    // the import keeps that and says so.
    if (ssl && (*ssl == "1" || *ssl == "true")) {
      settings.ssl = SslMode::VerifyFull;
      settings.notes.emplace_back(
          "The URL turns SSL on without a mode, which the PostgreSQL driver treats as verify-full.");
    }
  } else {
    settings.ssl = mysql_ssl_mode(params);
  }

  settings.tls_ca_file = first_param_value(params, {"sslrootcert", "ssl-ca", "sslca"});
  settings.tls_client_cert = first_param_value(params, {"sslcert", "ssl-cert"});
  settings.tls_client_key = first_param_value(params, {"sslkey", "ssl-key"});
  return JdbcUsable{std::move(settings)};
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return percent_decode(text); }

std::optional<ImportCandidate> read_jdbc_settings(std::string_view url, std::string_view name, ImportReading& reading) {
  auto outcome = parse_jdbc_url(url);
  if (const auto* refused = std::get_if<JdbcRefused>(&outcome)) {
    reading.flag(name, std::string(": ").append(refused->reason));
    return std::nullopt;
  }
  if (const auto* unsupported = std::get_if<JdbcUnsupported>(&outcome)) {
    reading.unsupported_engine(unsupported->engine_name);
    return std::nullopt;
  }
  return std::move(std::get<JdbcUsable>(outcome).settings);
}

std::vector<UrlQueryParam> url_query_params(std::string_view query) {
  std::vector<UrlQueryParam> params;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos)
      params.emplace_back(std::string(piece.substr(0, equals)), percent_decode_lossy(piece.substr(equals + 1)));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

std::optional<std::string> first_param_value(const std::vector<UrlQueryParam>& params,
                                             std::initializer_list<std::string_view> names) {
  for (const auto& [key, value] : params)
    for (const std::string_view name : names)
      if (core::ascii_iequals(key, name)) return value.empty() ? std::nullopt : std::optional<std::string>(value);
  return std::nullopt;
}

JdbcUrlOutcome parse_jdbc_url(std::string_view url) {
  url = base::trim_white_space(url);
  if (url.size() >= 5 && core::ascii_iequals(url.substr(0, 5), "jdbc:")) url.remove_prefix(5);
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos) return JdbcRefused{"the URL has no database type"};
  const std::string type = core::ascii_lower(url.substr(0, colon));
  const std::string_view rest = url.substr(colon + 1);
  if (type == "postgres" || type == "postgresql") return read_server(core::EngineKind::Postgres, rest);
  if (type == "mysql" || type == "mariadb") return read_server(core::EngineKind::MySql, rest);
  if (type == "sqlite") return read_sqlite(rest);
  return JdbcUnsupported{unsupported_engine_name(type)};
}

}  // namespace vesk::engine::connection_import
