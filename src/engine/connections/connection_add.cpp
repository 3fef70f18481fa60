/*
 * Takes a database URL and command options through a fixed series of checks to a stored connection
 * and a printed report. The password is read first, then the URL is parsed, the tunnel checked and
 * the saved list loaded. The environment is settled before the SSL mode and the read-only flag,
 * since their defaults depend on it. An optional connect test comes before the save, so a failed
 * test leaves nothing stored. A refusal ends the run with its text as the result; an empty result
 * means success, a dry run included.
 */
#include "engine/connections/connection_add.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <istream>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "base/json/writer.h"
#include "base/runtime/run_blocking.h"
#include "base/text/random_uuid.h"
#include "base/text/utf8.h"
#include "base/text/visible_controls.h"
#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "engine/connections/connection_from_url.h"
#include "engine/connections/connection_keys.h"
#include "engine/connections/connection_summary.h"
#include "engine/connections/database_url.h"
#include "engine/connections/default_connection_name.h"
#include "engine/connections/default_port.h"
#include "engine/connections/environment_suggestion.h"
#include "engine/connections/home_path.h"
#include "engine/connections/local_host.h"
#include "engine/connections/store_connection.h"
#include "engine/sessions/test_connection.h"
#include "engine/settings/settings_cache.h"
#include "engine/store/connection_rows.h"
#include "engine/store/sqlite_statement.h"

namespace vesk::engine {
namespace {

using Refusal = std::expected<std::optional<std::string>, std::string>;

// The first line of `in`, line ends taken off its end.
Refusal password_from_stdin(std::istream& in) {
  // getline already drops the '\n', so input typed as "secret\r\n" arrives as "secret\r" and the
  // loop below takes off the '\r'. Spaces stay, as they may belong to the password. Input that
  // ends without a line break is still accepted, since only bad() counts as a read failure; no
  // input at all leaves the line empty and is refused at the end.
  std::string line;
  std::getline(in, line);
  if (in.bad()) return std::unexpected(std::string("Could not read the password from stdin: the input failed"));
  if (!base::is_valid_utf8(line)) {
    return std::unexpected(std::string("Could not read the password from stdin: stream did not contain valid UTF-8"));
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty()) return std::unexpected(std::string("stdin held no password"));
  return std::optional(std::move(line));
}

Refusal password_from_options(const ConnectionAddOptions& options, std::istream& in) {
  // Standard input wins over the environment variable when both are asked for. A variable that is
  // unset, empty or not valid UTF-8 is refused with the same text. The empty optional at the end
  // means that no password source was named, which is no error.
  if (options.password_stdin) return password_from_stdin(in);
  if (options.password_env) {
    const char* value = std::getenv(options.password_env->c_str());
    if (!value || !*value || !base::is_valid_utf8(value)) {
      return std::unexpected(fmt::format("The environment variable {} is not set", *options.password_env));
    }
    return std::optional<std::string>(value);
  }
  return std::optional<std::string>();
}

std::optional<std::string> duplicate_of(const SavedConnection& added, const std::vector<SavedConnection>& saved) {
  // Compared so that the same host and login reached through different SSM targets, or with and
  // without one, count as different servers.
  const auto ssm_target = [](const SavedConnection& c) {
    return c.ssm ? std::optional<std::string>(c.ssm->target) : std::nullopt;
  };
  for (const SavedConnection& other : saved) {
    if (other.engine != added.engine) continue;
    if (added.engine == core::EngineKind::Sqlite) {
      if (other.file == added.file) return fmt::format("That file is already saved as \"{}\".", other.name);
      continue;
    }
    const bool same_host = core::ascii_iequals(other.host, added.host) ||
                           (is_loopback_host(other.host) && is_loopback_host(added.host));
    const std::uint16_t fallback = default_server_port(added.engine);
    if (same_host && other.port.value_or(fallback) == added.port.value_or(fallback) &&
        other.username == added.username && ssm_target(other) == ssm_target(added)) {
      return fmt::format(
          "That server is already saved as \"{}\". Its databases open from that connection, so it is not added again.",
          other.name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> name_taken(const SavedConnection& added, const std::vector<SavedConnection>& saved) {
  for (const SavedConnection& other : saved) {
    if (core::ascii_iequals(other.name, added.name)) {
      return fmt::format("The name \"{}\" is taken. Pick another name.", other.name);
    }
  }
  return std::nullopt;
}

void write_report(std::ostream& out, const ConnectionAddOptions& options, const SavedConnection& connection,
                  bool password_saved, bool keychain_failed, const std::optional<core::OpenFacts>& tested,
                  bool has_password) {
  const ConnectionSummary summary = summarize_connection(connection);
  if (options.json) {
    std::string text;
    base::json::Writer w(text);
    w.begin_object();
    w.key("saved").boolean(!options.dry_run);
    w.key("connection");
    write_connection_summary(w, summary);
    w.key("passwordSaved").boolean(password_saved);
    w.key("keychainWarning").boolean(keychain_failed);
    w.key("tested");
    if (tested) {
      w.begin_object();
      w.key("version").string(tested->server_version);
      w.key("tableCount").integer(tested->table_count);
      w.key("connectMs").integer(tested->open_ms);
      w.end_object();
    } else {
      w.null();
    }
    w.end_object();
    out << text << '\n';
    return;
  }
  // The version text comes from the server, so its control characters are made visible before they
  // reach the terminal.
  if (tested) {
    out << fmt::format("Connected: {} with {} tables in {} ms.\n", base::visible_controls(tested->server_version),
                       tested->table_count,
                       tested->open_ms);
  }
  out << (options.dry_run ? "Would save " : "Saved ") << format_connection_line(summary) << '\n';
  if (keychain_failed) {
    out << "The password could not be stored in the Keychain. VESK asks for it on connect.\n";
  } else if (!has_password && !connection.file) {
    out << "No password was given. VESK asks for one on connect if the server needs it.\n";
  }
}

// Drivers end their texts with a line break and indent their second lines
// with a tab, which a terminal would show escaped.
std::string as_terminal_lines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\t') {
      out += "  ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The message alone often names only the kind of failure ("Could not reach
// the server" for a missing CA file): the hint and the detail follow it, a
// line each, as the app shows them under the message.
std::string test_failure_text(const core::VeskError& error) {
  std::string text = "The test failed, nothing was saved: " + error.message;
  if (error.hint) {
    if (std::string hint = as_terminal_lines(*error.hint); !hint.empty()) text += "\n" + hint;
  }
  if (error.detail) {
    if (std::string detail = as_terminal_lines(*error.detail); !detail.empty()) text += "\nDetail: " + detail;
  }
  return text;
}

}  // namespace

base::Async<std::optional<std::string>> run_connection_add(EngineContext engine, ConnectionAddOptions options,
                                                           std::istream& in, std::ostream& out, std::ostream& err) {
  // Reading standard input blocks until its first line comes: it waits on
  // the blocking pool, never on a runtime thread.
  auto read_password = [&options, &in] { return password_from_options(options, in); };
  // The lambda refers to options and in without copying them. That holds because options lives in
  // this coroutine's frame, which waits here until the read is done; the caller must keep the
  // streams alive until the coroutine finishes.
  Refusal typed = co_await base::run_blocking(std::move(read_password));
  if (!typed) co_return std::move(typed.error());

  auto parsed = parse_database_url(options.url);
  if (!parsed) co_return std::move(parsed.error());
  if (parsed->password && !parsed->password->empty()) {
    // Never the password itself: this line may be logged.
    err << "Warning: a password written in the URL can stay in the shell history and the process list. "
           "Use --password-stdin or --password-env instead.\n";
  }

  SavedConnection connection = connection_from_url_spec(parsed->spec);
  // A relative file ("sqlite://shop.db") is the one beside the command: the
  // app, started from another folder, must open that same file.
  if (connection.engine == core::EngineKind::Sqlite && connection.file && !connection.file->empty() &&
      !connection.file->starts_with("~") && std::filesystem::path(*connection.file).is_relative()) {
    // With "/work/app" as the current folder, "../shop.db" becomes "/work/shop.db". If the current
    // folder cannot be read, the path stays relative. This comes before the duplicate check, which
    // compares file paths as plain text.
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (!error) connection.file = (here / *connection.file).lexically_normal().string();
  }

  connection.ssm.reset();
  // The profile, region and local port take effect only with a target; without one they are
  // dropped here.
  if (options.ssm_target) {
    SsmSettings ssm;
    ssm.target = *options.ssm_target;
    ssm.profile = options.aws_profile;
    ssm.region = options.aws_region;
    ssm.local_port = options.local_port;
    connection.ssm = std::move(ssm);
  }
  if (auto refused = validate_tunnel_spec(connection)) co_return std::move(*refused);

  auto load = [engine] { return load_saved_connections(*engine); };
  auto saved = co_await base::run_blocking(std::move(load));
  if (!saved) co_return saved.error().message;
  if (auto duplicate = duplicate_of(connection, *saved)) co_return std::move(*duplicate);

  const bool sqlite = connection.engine == core::EngineKind::Sqlite;
  // A stated environment wins, then one suggested by the host, database or file, then Local for a
  // SQLite file or local host. A suggestion therefore outranks the local fallback; a remote host
  // with no hint is refused rather than guessed.
  if (options.env) {
    connection.env = *options.env;
  } else if (auto suggested = suggest_environment(connection.host, connection.database.value_or(""),
                                                  connection.file.value_or(""))) {
    connection.env = *suggested;
  } else if (sqlite || is_local_host(connection.host)) {
    connection.env = Environment::Local;
  } else {
    co_return std::string("VESK cannot tell what this server is. Say which it is: dev, qa, prod or local.");
  }

  if (options.ssl) connection.ssl = *options.ssl;
  // A mode named by the option or in the URL is kept. Otherwise a remote production server left at
  // Prefer or Require is raised to VerifyFull; with the option set to Require it stays at Require.
  const bool ssl_stated = options.ssl || url_states_ssl_mode(options.url);
  if (!sqlite && connection.env == Environment::Prod && !is_local_host(connection.host) && !ssl_stated &&
      (connection.ssl == SslMode::Prefer || connection.ssl == SslMode::Require)) {
    connection.ssl = SslMode::VerifyFull;
  }

  if (options.read_only) {
    connection.read_only = *options.read_only;
  } else {
    connection.read_only =
        connection.env == Environment::Prod && current_settings(*engine).safety.open_prod_read_only;
  }

  // A name of only white space counts as no name and gets the default one. The default can clash
  // as well, and is then refused like a typed name.
  const std::string_view given_name = options.name ? base::trim_white_space(*options.name) : std::string_view();
  connection.name = !given_name.empty() ? std::string(given_name)
                                        : default_connection_name(connection.engine, connection.host,
                                                                  connection.database, connection.file);
  if (auto taken = name_taken(connection, *saved)) co_return std::move(*taken);

  // A password from stdin or the environment replaces the one in the URL. An empty URL password
  // counts as none, and SQLite keeps none at all.
  std::optional<std::string> password = *typed ? std::move(*typed) : parsed->password;
  if (sqlite || (password && password->empty())) password.reset();

  connection.id = base::new_random_uuid();
  connection.label.reset();
  connection.group_id = base::new_random_uuid();
  connection.position = 0;

  std::optional<core::OpenFacts> tested;
  if (options.test) {
    ConnectionDraft draft;
    draft.settings = connection;
    draft.password = password;
    draft.ssl_touched = true;  // the mode is already the one decided above
    draft.is_new = true;
    draft.env = connection.env;
    auto testing = test_connection(engine, std::move(draft), false);
    auto outcome = co_await std::move(testing);
    if (!outcome) co_return test_failure_text(outcome.error());
    tested = outcome->facts;
  }

  bool keychain_failed = false;
  if (!options.dry_run) {
    // The checks above read the list before the test's connect; other adds
    // may have saved since. They are made again inside the save's write
    // transaction, which holds off every other writer until the row is in.
    const ConnectionSaveCheck still_free = [](StoreLock& held,
                                              SavedConnection& saving) -> StoreResult<std::optional<std::string>> {
      VESK_STORE_TRY(rows, load_connection_rows(held));
      if (auto duplicate = duplicate_of(saving, rows.connections)) return duplicate;
      return name_taken(saving, rows.connections);
    };
    // The lambda takes copies, as it runs on the blocking pool. With no password it asks to keep
    // the stored secret instead of setting an empty one.
    auto store = [engine, connection, password, still_free] {
      return store_saved_connection(*engine, connection, password ? SecretChange::set(*password) : SecretChange::keep(),
                                    SecretChange::keep(), std::nullopt, still_free);
    };
    auto stored = co_await base::run_blocking(std::move(store));
    if (!stored) co_return stored.error().message;
    // A Keychain failure does not count as a failed save: the run goes on and the report tells of
    // it. The connection is then replaced by the stored one, so the report shows what the save
    // kept.
    keychain_failed = stored->keychain_failed;
    connection = std::move(stored->connection);
  }

  // False on a dry run even with a password given, while the last argument below still tells the
  // report that there was one.
  const bool password_saved = password && !options.dry_run && !keychain_failed;
  write_report(out, options, connection, password_saved, keychain_failed, tested, password.has_value());
  co_return std::nullopt;
}

}  // namespace vesk::engine
