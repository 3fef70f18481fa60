/*
 * Turns a pasted database URL into connection settings and an optional password, or into one error
 * sentence. The scheme picks the engine first; SQLite then takes the rest as a file path and
 * returns early, while a server URL is cut into authority, database and query, with each piece
 * percent-decoded only after its cut so an encoded delimiter cannot move it. The query becomes one
 * parameter list, in which the SSL mode, the TLS files and the SSH settings are looked up in turn.
 * parse_host_port serves both the server address and the SSH address.
 */
#include "engine/connections/database_url.h"

#include <array>
#include <utility>
#include <vector>

#include "base/text/white_space.h"
#include "core/ssh/ssh_names.h"
#include "core/sql/sql_words.h"
#include "engine/connections/percent_encoding.h"
#include "engine/connections/port_text.h"

namespace vesk::engine {

namespace {

constexpr std::string_view not_a_url = "That is not a database URL. It starts with postgres://, mysql:// or sqlite://";
constexpr std::string_view no_file_path = "That SQLite URL has no file path";
constexpr std::string_view bad_port = "The port in that URL is not a number from 1 to 65535";
constexpr std::string_view no_host = "That URL has no host";
constexpr std::string_view bad_ssh_port = "The SSH port in that URL is not a number from 1 to 65535";
// A misspelt mode must not quietly become "prefer": that would let a URL
// meant for verified TLS connect without any check.
constexpr std::string_view unknown_ssl_mode =
    "The sslmode in that URL is not one VESK knows. Use disable, prefer, require, verify-ca or verify-full "
    "(or MySQL's DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)";

using core::EngineKind;
using core::SslMode;

std::optional<EngineKind> engine_of_scheme(std::string_view scheme) {
  const std::string lower = core::ascii_lower(scheme);
  if (lower == "postgres" || lower == "postgresql") return EngineKind::Postgres;
  if (lower == "mysql" || lower == "mariadb") return EngineKind::MySql;
  if (lower == "sqlite" || lower == "sqlite3" || lower == "file") return EngineKind::Sqlite;
  return std::nullopt;
}

// As the key is not decoded, an escaped one such as "ssl%2Dmode" matches none of the names looked
// up later.
struct QueryParam {
  std::string key;  // ASCII lower case, not decoded
  std::string value;
};

// A piece without "=" is dropped, and a piece is cut at its first "=", so the value may hold more
// of them. "sslmode=require&x&ssl_key=a=b" gives two parameters: "sslmode" with "require" and
// "ssl_key" with "a=b". An empty query gives an empty list.
std::vector<QueryParam> split_query(std::string_view query) {
  std::vector<QueryParam> params;
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      params.push_back({core::ascii_lower(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1))});
    }
    // The last piece has been handled by now. The loop must end before remove_prefix, because npos
    // + 1 wraps to 0 and the same piece would be read forever.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return params;
}

// The first parameter under any of the keys decides; later ones are ignored.
const std::string* first_param(const std::vector<QueryParam>& params, std::initializer_list<std::string_view> keys) {
  // The URL's order decides, not the order of the keys: "sslmode=disable&ssl-mode=require" gives
  // "disable" even where "ssl-mode" is listed first.
  for (const auto& param : params) {
    for (std::string_view key : keys) {
      // Points into params, so the result is valid only while that vector lives unchanged.
      if (param.key == key) return &param.value;
    }
  }
  return nullptr;
}

// Folding case and "_" lets one table serve both families of names: "VERIFY_CA" becomes
// "verify-ca". An empty value means Prefer, while an unknown word gives nothing, which
// parse_database_url turns into an error.
std::optional<SslMode> ssl_mode_of_word(std::string_view value) {
  std::string word = core::ascii_lower(value);
  for (char& c : word) {
    if (c == '_') c = '-';
  }
  static constexpr std::array<std::pair<std::string_view, SslMode>, 14> words{{
      {"", SslMode::Prefer},
      {"prefer", SslMode::Prefer},
      {"preferred", SslMode::Prefer},
      // libpq's "allow" tries plain first; prefer tries TLS first, which
      // never offers less.
      {"allow", SslMode::Prefer},
      {"off", SslMode::Off},
      {"false", SslMode::Off},
      {"disable", SslMode::Off},
      {"disabled", SslMode::Off},
      {"true", SslMode::Require},
      {"require", SslMode::Require},
      {"required", SslMode::Require},
      {"verify-ca", SslMode::VerifyCa},
      {"verify-full", SslMode::VerifyFull},
      {"verify-identity", SslMode::VerifyFull},
  }};
  for (const auto& [text, mode] : words) {
    if (word == text) return mode;
  }
  return std::nullopt;
}

// A value that is empty or only white space counts as absent; otherwise it
// is kept exactly as decoded.
std::optional<std::string> file_param(const std::vector<QueryParam>& params,
                                      std::initializer_list<std::string_view> keys) {
  const std::string* value = first_param(params, keys);
  // A blank parameter still hides later ones: "ssl-ca=&sslrootcert=/a.pem" gives nothing.
  if (value == nullptr || base::trim_white_space(*value).empty()) return std::nullopt;
  return *value;
}

// There are three outcomes: an error, an empty optional when the URL asks for no SSH, or the
// settings. "ssh=ada@jump:2222" gives user "ada", host "jump" and port 2222; without ":2222" the
// port is 22.
std::expected<std::optional<core::SshSettings>, std::string> ssh_of_params(const std::vector<QueryParam>& params) {
  const std::string* value = first_param(params, {"ssh"});
  if (value == nullptr || value->empty()) return std::nullopt;
  const std::string_view text = *value;
  const auto at = text.rfind('@');
  core::SshSettings ssh;
  std::string_view address = text;
  if (at != std::string_view::npos) {
    // The writer encodes the SSH user once more than the rest of the value,
    // so an "@" inside the user survives the split at the last "@".
    ssh.user = percent_decode(text.substr(0, at));
    address = text.substr(at + 1);
  }
  auto host_port = parse_host_port(address);
  if (!host_port) return std::unexpected(std::string(bad_ssh_port));
  ssh.host = std::move(host_port->host);
  ssh.port = host_port->port.value_or(22);
  if (auto refused = core::ssh_name_refusal(base::trim_white_space(ssh.host), ssh.user)) {
    return std::unexpected(std::move(refused->message));
  }
  const std::string* key = first_param(params, {"ssh_key"});
  // An empty "ssh_key" counts as absent and picks the agent.
  if (key != nullptr && !key->empty()) {
    ssh.auth = core::SshKeyFileAuth{*key};
  } else {
    ssh.auth = core::SshAgentAuth{};
  }
  return ssh;
}

}  // namespace

std::optional<HostPort> parse_host_port(std::string_view text) {
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:5432" gives host "::1"
  // and port 5432. Written bare, "::1" would be cut at its last colon into host ":" and port text
  // "1".
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    HostPort out{std::string(text.substr(1, close - 1)), std::nullopt};
    const std::string_view after = text.substr(close + 1);
    if (after.empty()) return out;
    if (!after.starts_with(':')) return std::nullopt;
    out.port = parse_port_text(after.substr(1));
    if (!out.port) return std::nullopt;
    return out;
  }
  const auto colon = text.rfind(':');
  // A missing port is not a failure. The caller decides what it means: SSH falls back to 22, a
  // database connection leaves the port unset.
  if (colon == std::string_view::npos) return HostPort{percent_decode(text), std::nullopt};
  auto port = parse_port_text(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{percent_decode(text.substr(0, colon)), port};
}

std::expected<ParsedDatabaseUrl, std::string> parse_database_url(std::string_view text) {
  // Trimmed first, since a leading blank would become part of the scheme and match no engine.
  text = base::trim_white_space(text);
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::unexpected(std::string(not_a_url));
  const auto engine = engine_of_scheme(text.substr(0, separator));
  if (!engine) return std::unexpected(std::string(not_a_url));

  const std::string_view rest = text.substr(separator + 3);
  const auto question = rest.find('?');
  // The query is cut off before anything else, so a "/" or "@" inside it is not taken for a
  // delimiter. Without a "?" the npos count makes this the whole rest.
  const std::string_view main = rest.substr(0, question);

  ParsedDatabaseUrl parsed;
  core::ConnectionSpec& spec = parsed.spec;
  spec.engine = *engine;

  if (*engine == EngineKind::Sqlite) {
    // A leading "/" stays: three slashes after the scheme name an absolute path.
    std::string file = percent_decode(main);
    if (file.empty()) return std::unexpected(std::string(no_file_path));
    spec.file = std::move(file);
    // The query of a SQLite URL is not read, so even an unknown sslmode there raises no error.
    spec.ssl = SslMode::Off;
    return parsed;
  }

  // The first "/" ends the authority, so a "/" in a password has to be written as "%2F". Later
  // slashes belong to the database name.
  const auto slash = main.find('/');
  const std::string_view authority = main.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string database = percent_decode(main.substr(slash + 1));
    if (!database.empty()) spec.database = std::move(database);
  }

  // The last "@" ends the user information, so a password may hold "@"
  // written as it is.
  std::string_view address = authority;
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    address = authority.substr(at + 1);
    // The first ":" ends the user, so a password may hold more of them: "ada:p:w@x@db:5432" gives
    // user "ada", password "p:w@x" and address "db:5432". "ada:@db" gives an empty password, which
    // differs from none.
    if (const auto colon = user_info.find(':'); colon != std::string_view::npos) {
      spec.user = percent_decode(user_info.substr(0, colon));
      parsed.password = percent_decode(user_info.substr(colon + 1));
    } else {
      spec.user = percent_decode(user_info);
    }
  }
  auto host_port = parse_host_port(address);
  if (!host_port) return std::unexpected(std::string(bad_port));
  if (host_port->host.empty()) return std::unexpected(std::string(no_host));
  spec.host = std::move(host_port->host);
  spec.port = host_port->port;

  const auto params =
      question == std::string_view::npos ? std::vector<QueryParam>{} : split_query(rest.substr(question + 1));
  // Without such a parameter spec.ssl keeps the default of ConnectionSpec. The three keys must
  // stay the same as in url_states_ssl_mode, or the two would disagree about whether a URL sets a
  // mode.
  if (const std::string* mode = first_param(params, {"ssl-mode", "ssl_mode", "sslmode"})) {
    const auto ssl = ssl_mode_of_word(*mode);
    if (!ssl) return std::unexpected(std::string(unknown_ssl_mode));
    spec.ssl = *ssl;
  }
  spec.tls.ca_file = file_param(params, {"ssl-ca", "ssl_ca", "sslrootcert"});
  spec.tls.client_cert = file_param(params, {"ssl-cert", "ssl_cert", "sslcert"});
  spec.tls.client_key = file_param(params, {"ssl-key", "ssl_key", "sslkey"});
  spec.tls.server_name = file_param(params, {"ssl-server-name", "sslservername"});
  auto ssh = ssh_of_params(params);
  if (!ssh) return std::unexpected(std::move(ssh.error()));
  spec.ssh = std::move(*ssh);
  return parsed;
}

bool url_states_ssl_mode(std::string_view url) {
  const auto question = url.find('?');
  if (question == std::string_view::npos) return false;
  // Uses the same splitting as the parser, so "sslmode=" counts as stated, while a bare "sslmode"
  // without "=" does not.
  for (const auto& param : split_query(url.substr(question + 1))) {
    if (param.key == "sslmode" || param.key == "ssl-mode" || param.key == "ssl_mode") return true;
  }
  return false;
}

}  // namespace vesk::engine
