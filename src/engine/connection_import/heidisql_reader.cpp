/*
 * Reads HeidiSQL's settings text into import candidates. The bytes are decoded and recognised,
 * then the setting lines are gathered by session path, and each session is translated in turn:
 * engine first, then server and TLS or the SQLite file, then the SSH tunnel and notes. A session
 * ends as one added candidate or as an entry in the reading that says why it was refused; a mere
 * folder leaves no trace. Paths and setting names are views into the decoded text, so that string
 * must outlive the sessions.
 */
#include "engine/connection_import/heidisql_reader.h"

#include <charconv>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/sql/sql_words.h"
#include "engine/connection_import/reader_rules.h"

namespace vesk::engine::connection_import {
namespace {

constexpr std::string_view kSeparator = "<|||>";
constexpr std::string_view kServers = "Servers\\";

struct SessionSetting {
  std::string_view name;
  // Owned, unlike the name, because unescaping can change the text.
  std::string value;
};

struct SettingLine {
  std::string_view path;
  std::string_view name;
  std::string_view value;
};

struct Session {
  std::string_view path;
  std::vector<SessionSetting> settings;

  // The first setting of a name decides; blank counts as absent.
  std::optional<std::string> text(std::string_view name) const {
    // The first match returns even when its value is blank, so a later duplicate never fills in
    // for it.
    for (const auto& setting : settings)
      if (setting.name == name) return import_value(setting.value);
    return std::nullopt;
  }

  // The whole value must be a number: "+3306" gives 3306, while "+-5", "12a" and a number too
  // large for 64 bits give nothing. Callers cannot tell such a value from an absent one, and their
  // defaults cover both.
  std::optional<std::int64_t> integer(std::string_view name) const {
    const auto value = text(name);
    if (!value) return std::nullopt;
    std::string_view digits = *value;
    const bool plus = digits.starts_with('+');
    if (plus) digits.remove_prefix(1);
    // from_chars reads a "-" itself but no "+", and a sign after "+" is none.
    if (digits.empty() || (plus && (digits.front() < '0' || digits.front() > '9'))) return std::nullopt;
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
  }

  std::optional<std::uint16_t> port(std::string_view name) const {
    const auto number = integer(name);
    // Checked before the narrowing cast, which would turn 65536 into 0.
    if (!number || *number < 1 || *number > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*number);
  }
};

// A line of exactly three fields; `name` is the first.
bool split_fields(std::string_view line, std::string_view& name, std::string_view& value) {
  const std::size_t first = line.find(kSeparator);
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(kSeparator, first + kSeparator.size());
  if (second == std::string_view::npos) return false;
  value = line.substr(second + kSeparator.size());
  // A third separator refuses the line instead of guessing where the value starts. By then value
  // is already written, so callers must ignore both outputs on false.
  if (value.find(kSeparator) != std::string_view::npos) return false;
  name = line.substr(0, first);
  return true;
}

// "Servers\Work\Prod\Host<|||>1<|||>db1" gives the path "Work\Prod", the name "Host" and the value
// "db1". The middle field is not used.
std::optional<SettingLine> session_setting(std::string_view line) {
  std::string_view name;
  std::string_view value;
  if (!line.starts_with(kServers) || !split_fields(line, name, value)) return std::nullopt;
  // Stays in range: the prefix holds no "<", so the first separator can only come after it.
  name.remove_prefix(kServers.size());
  const std::size_t slash = name.rfind('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  return SettingLine{name.substr(0, slash), name.substr(slash + 1), value};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement is not scanned again. An empty
  // from would never finish.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Puts back the line breaks a value holds as markers: "a<{{{><}}}>b" becomes "a", CR, LF, "b". It
// must run after the text is split into lines, or a restored break could start a false setting
// line.
std::string unescape(std::string_view value) {
  std::string text(value);
  replace_all(text, "<{{{>", "\r");
  replace_all(text, "<}}}>", "\n");
  return text;
}

std::vector<Session> gather_sessions(std::string_view text) {
  std::vector<Session> sessions;
  std::unordered_map<std::string_view, std::size_t> by_path;
  while (!text.empty()) {
    const auto setting = session_setting(next_import_line(text));
    if (!setting) continue;
    // The map holds positions, not pointers, since push_back may move the sessions. A new path
    // gets the position its session is about to take, so a session's lines need not be adjacent
    // and sessions keep the order of first appearance.
    auto [place, added] = by_path.try_emplace(setting->path, sessions.size());
    if (added) {
      // Leaves before the entry just added, which points one past the last session, can be used.
      if (sessions.size() == heidisql_max_sessions) break;
      sessions.push_back(Session{setting->path, {}});
    }
    sessions[place->second].settings.push_back({setting->name, unescape(setting->value)});
  }
  return sessions;
}

enum class NetKind : std::uint8_t { MySql, MySqlSsh, Postgres, PostgresSsh, Sqlite, Unsupported, Pipe, Rds, Unknown };

// The text is filled only for Unsupported, where it is the engine name to report. Numbers not
// listed, negative ones included, give Unknown.
std::pair<NetKind, std::string_view> net_type(std::int64_t value) {
  switch (value) {
    case 0: return {NetKind::MySql, {}};
    case 1: return {NetKind::Pipe, {}};
    case 2: return {NetKind::MySqlSsh, {}};
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: return {NetKind::Unsupported, "SQL Server"};
    case 8: return {NetKind::Postgres, {}};
    case 9: return {NetKind::PostgresSsh, {}};
    case 10: return {NetKind::Sqlite, {}};
    case 11: return {NetKind::Unsupported, "ProxySQL Admin"};
    case 12:
    case 13: return {NetKind::Unsupported, "InterBase"};
    case 14:
    case 15: return {NetKind::Unsupported, "Firebird"};
    case 16: return {NetKind::Rds, {}};
    case 17: return {NetKind::Unsupported, "SQLite (encrypted)"};
    default: return {NetKind::Unknown, {}};
  }
}

// The server settings and TLS; false when the session ended as a flag or a
// malformed entry.
bool read_server(const Session& session, std::string_view name, ImportCandidate& candidate, ImportReading& reading) {
  auto host = session.text("Host");
  if (!host) return reading.skip_malformed(), false;
  candidate.host = std::move(*host);
  candidate.port = session.port("Port");
  candidate.username = session.text("User").value_or(std::string());
  if (auto databases = session.text("Databases")) {
    // "shop" becomes the database; "shop;crm" is a list, so the database stays unset and a note
    // says so.
    if (databases->find(';') == std::string::npos)
      candidate.database = std::move(databases);
    else
      candidate.notes.emplace_back(
          "HeidiSQL limits this session to several databases. VESK did not carry the list over.");
  }

  const auto active = session.integer("SSL_Active");
  // Without a readable SSL_Active, a client key alone turns TLS on. When TLS is off, the
  // certificate paths are not looked at, so an unusable one does not refuse the session.
  if ((active && *active == 0) || (!active && !session.text("SSL_Key"))) {
    candidate.ssl = SslMode::Off;
    return true;
  }
  const std::int64_t verification = session.integer("SSL_Verification").value_or(2);
  const auto library = session.text("Library");
  // No library named counts as MariaDB's.
  const bool mariadb_library = !library || core::ascii_lower(*library).find("mariadb") != std::string::npos;
  const bool postgres = candidate.engine == core::EngineKind::Postgres;
  // The same number means different things by engine and library. A MySQL session with
  // "libmysql.dll" gets Prefer for 0 and VerifyCa for 1; with no library it gets Require and
  // VerifyFull. Postgres gets Require and VerifyCa whatever the library.
  switch (verification) {
    case 0: candidate.ssl = postgres || mariadb_library ? SslMode::Require : SslMode::Prefer; break;
    case 1: candidate.ssl = postgres || !mariadb_library ? SslMode::VerifyCa : SslMode::VerifyFull; break;
    case 2: candidate.ssl = SslMode::VerifyFull; break;
    default: return reading.flag(name, " has a TLS verification setting VESK does not know"), false;
  }
  if (!set_usable_tls_files(candidate, session.text("SSL_CA"), session.text("SSL_Cert"), session.text("SSL_Key")))
    return reading.flag(name, " names TLS files that are not absolute paths on this Mac"), false;
  if (!postgres && mariadb_library && verification != 0)
    candidate.notes.emplace_back(
        "HeidiSQL's MariaDB library verifies the server certificate; VESK imported full verification.");
  return true;
}

// False means the session has been flagged already, so the caller just returns.
bool read_ssh(const Session& session, std::string_view name, ImportCandidate& candidate, ImportReading& reading) {
  auto host = session.text("SSHtunnelHost");
  if (!host) return reading.flag(name, " uses an SSH tunnel that names no host"), false;
  SshAuth auth = SshAuth::password();
  // A key path decides the sign-in method; a blank one counts as absent and leaves password
  // sign-in.
  if (auto key = session.text("SSHtunnelPrivateKey")) {
    if (!is_usable_import_path(*key))
      return reading.flag(name, " uses an SSH key path that is not an absolute path on this Mac"), false;
    auth = SshAuth::key(std::move(*key));
  } else {
    candidate.notes.emplace_back(
        "HeidiSQL keeps the SSH password in its own encoding, which VESK does not read. VESK signs in to the tunnel "
        "with a password; enter it when connecting.");
  }
  // An unreadable or out-of-range port also falls back to 22.
  const std::uint16_t port = session.port("SSHtunnelHostPort").value_or(22);
  candidate.ssh = import_ssh_settings(std::move(*host), port, session.text("SSHtunnelUser"), std::move(auth));
  return true;
}

void read_session(const Session& session, ImportReading& reading) {
  if (!session.text("Host") && !session.text("NetType") && !session.text("Databases")) return;  // a folder
  const std::size_t slash = session.path.rfind('\\');
  const std::string_view name = slash == std::string_view::npos ? session.path : session.path.substr(slash + 1);

  // A session without a readable NetType is taken as plain MySQL.
  const auto [kind, engine_name] = net_type(session.integer("NetType").value_or(0));
  switch (kind) {
    case NetKind::Unsupported: return reading.unsupported_engine(engine_name);
    case NetKind::Pipe: return reading.flag(name, " connects through a named pipe, which VESK cannot use");
    case NetKind::Rds: return reading.flag(name, " is a MySQL on RDS session, which VESK cannot carry over");
    case NetKind::Unknown: return reading.skip_malformed();
    default: break;
  }

  ImportCandidate candidate;
  if (kind == NetKind::Sqlite) {
    candidate = ImportCandidate::of_engine(core::EngineKind::Sqlite);
    auto file = session.text("Databases");
    // Databases is preferred, and Host is asked only when it is absent or blank.
    if (!file) file = session.text("Host");
    if (!file) return reading.skip_malformed();
    if (file->find(';') != std::string::npos || !is_usable_import_path(*file))
      return reading.flag(name, " names its SQLite file in a way VESK cannot use (not one absolute path)");
    candidate.file = std::move(file);
  } else {
    const bool postgres = kind == NetKind::Postgres || kind == NetKind::PostgresSsh;
    candidate = ImportCandidate::of_engine(postgres ? core::EngineKind::Postgres : core::EngineKind::MySql);
    if (!read_server(session, name, candidate, reading)) return;
  }

  const auto tunnel = session.integer("SSHtunnelActive");
  // Either the session type or the separate switch asks for a tunnel: NetType 0 with
  // SSHtunnelActive 1 gets one too.
  const bool ssh = kind == NetKind::MySqlSsh || kind == NetKind::PostgresSsh || (tunnel && *tunnel != 0);
  if (ssh && !read_ssh(session, name, candidate, reading)) return;
  // Only the presence of a password is used; its value does not reach the candidate.
  if (session.text("Password"))
    candidate.notes.emplace_back(
        "HeidiSQL stores this password in its own reversible encoding. VESK does not decode it. Enter the password "
        "after importing.");
  if (session.text("StartupScriptFilename"))
    candidate.notes.emplace_back("HeidiSQL runs a startup script for this session. VESK did not import or run it.");
  candidate.name = std::string(name);
  // The full path keeps "Work\Prod" and "Home\Prod" apart, though both are named "Prod".
  candidate.source_key = std::string(session.path);
  // Added last, so a session refused on the way leaves no half-filled candidate.
  reading.add(std::move(candidate));
}

}  // namespace

// Works on its own copy of the view, so the caller's text is still whole for gathering.
bool looks_like_heidisql_settings(std::string_view text) {
  for (std::size_t line = 0; line < heidisql_recognition_lines && !text.empty(); ++line) {
    std::string_view name;
    std::string_view value;
    const std::string_view current = next_import_line(text);
    if (current.starts_with(kServers) && split_fields(current, name, value)) return true;
  }
  return false;
}

ImportFileOutcome read_heidisql_settings(std::string_view bytes) {
  const std::string text = decode_import_text(bytes);
  if (!looks_like_heidisql_settings(text)) return ImportContentFailure{"This file has no HeidiSQL sessions in it"};
  ImportReading reading;
  // A recognised file may still give no session, as when its lines name no session path; the
  // result is then an empty reading, not a failure.
  for (const auto& session : gather_sessions(text)) read_session(session, reading);
  return reading;
}

}  // namespace vesk::engine::connection_import
