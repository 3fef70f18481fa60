/*
 * Sorts what a statement may do beyond its own rows and tables into flags, then turns the flags
 * into fixed texts. The statement is tokenized once; one pass judges the leading verb with the
 * forms of its dialect, and a second looks at the names and calls at every position. Both passes
 * write to one shared Found and set flags without clearing them, so their order does not matter
 * and an effect met twice is reported once. MySQL's hints sit in comments and are therefore read
 * from the full token list.
 */
#include "core/sql/outside_effects.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "core/sql/function_name.h"
#include "core/sql/set_statement.h"
#include "core/sql/sql_words.h"
#include "core/sql/token_utilities.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

using Tokens = std::span<const TokenText>;

// The names in these lists are lower case because `listed` compares exactly, against names that
// read_function_name or setting_name has already folded. PostgreSQL keeps the case of a quoted
// name, so "PG_READ_FILE" in quotes matches nothing: it would be another function.
constexpr auto program_functions = std::to_array<std::string_view>({"sys_exec", "sys_eval"});
// Looked up on every dialect, like the program and setting functions: load_file belongs to MySQL,
// and readfile and writefile to SQLite's shell.
constexpr auto file_functions = std::to_array<std::string_view>({
    "lo_import", "lo_export", "pg_read_file", "pg_read_binary_file", "pg_ls_dir", "pg_stat_file", "pg_file_write",
    "pg_file_rename", "pg_file_unlink", "pg_file_sync", "pg_file_read", "pg_file_length", "pg_logdir_ls",
    "pg_ls_waldir", "pg_ls_logdir", "pg_ls_tmpdir", "pg_ls_archive_statusdir", "pg_ls_replslotdir",
    "pg_ls_logicalsnapdir", "pg_ls_logicalmapdir", "load_file", "writefile", "readfile",
});
constexpr auto setting_functions = std::to_array<std::string_view>({"pg_reload_conf"});
// Consulted for PostgreSQL only, as are the three function lists below. Older and newer spellings
// of one function stand side by side, such as pg_start_backup and pg_backup_start, because the
// server's version decides which of them exists.
constexpr auto control_functions = std::to_array<std::string_view>({
    "pg_terminate_backend", "pg_cancel_backend", "pg_log_backend_memory_contexts", "pg_promote",
    "pg_wal_replay_pause", "pg_wal_replay_resume", "pg_xlog_replay_pause", "pg_xlog_replay_resume",
    "pg_backup_start", "pg_backup_stop", "pg_start_backup", "pg_stop_backup",
});
// pg_logical_slot_get_changes looks like a read, but it consumes the changes it returns and moves
// the slot forward.
constexpr auto log_functions = std::to_array<std::string_view>({
    "pg_switch_wal", "pg_switch_xlog", "pg_rotate_logfile", "pg_create_restore_point", "pg_logical_emit_message",
    "pg_create_physical_replication_slot", "pg_create_logical_replication_slot", "pg_drop_replication_slot",
    "pg_copy_physical_replication_slot", "pg_copy_logical_replication_slot", "pg_replication_slot_advance",
    "pg_logical_slot_get_changes", "pg_logical_slot_get_binary_changes", "pg_replication_origin_create",
    "pg_replication_origin_drop", "pg_replication_origin_advance", "pg_replication_origin_session_setup",
});
constexpr auto other_server_functions = std::to_array<std::string_view>({
    "dblink", "dblink_exec", "dblink_connect", "dblink_connect_u", "dblink_send_query",
});
constexpr auto secret_functions = std::to_array<std::string_view>({
    "pg_current_logfile", "pg_hba_file_rules", "pg_ident_file_mappings", "pg_show_all_file_settings", "pg_config",
    // Read a relation, a schema or a database named in their arguments,
    // which no plan shows: a catalog's secret columns among them.
    "table_to_xml", "table_to_xmlschema", "table_to_xml_and_xmlschema", "schema_to_xml", "schema_to_xmlschema",
    "schema_to_xml_and_xmlschema", "database_to_xml", "database_to_xmlschema", "database_to_xml_and_xmlschema",
    "get_raw_page", "bt_page_items", "bt_page_stats", "bt_metap",
    // Every setting, the server's files and directories among them.
    "pg_show_all_settings",
});
// Settings that name the server's files and directories or hold
// credentials: SHOW and current_setting() of them read the server's
// configuration.
constexpr auto postgres_configuration_settings = std::to_array<std::string_view>({
    "data_directory", "config_file", "hba_file", "ident_file", "external_pid_file", "primary_conninfo",
    "primary_slot_name", "ssl_cert_file", "ssl_key_file", "ssl_ca_file", "ssl_crl_file", "ssl_crl_dir",
    "ssl_dh_params_file", "ssl_passphrase_command", "krb_server_keyfile", "log_directory", "log_filename",
    "unix_socket_directories", "archive_command", "archive_cleanup_command", "restore_command",
    "recovery_end_command", "dynamic_library_path", "shared_preload_libraries", "local_preload_libraries",
    "session_preload_libraries", "stats_temp_directory", "archive_library", "all",
});
// Catalogs that hold credentials or the server's configuration files:
// PostgreSQL's in pg_catalog, MySQL's and MariaDB's in the mysql schema.
constexpr auto postgres_secret_tables = std::to_array<std::string_view>({
    "pg_authid", "pg_shadow", "pg_user_mapping", "pg_hba_file_rules", "pg_file_settings", "pg_ident_file_mappings",
    "pg_config",
    // Views that show the columns above, and the catalogs of settings and
    // subscriptions (whose connection texts hold passwords).
    "pg_user_mappings", "pg_subscription", "pg_settings", "pg_stat_subscription",
});
// Some of these are everyday table names, so a match counts only when the mysql schema is the
// qualifier or the current database.
constexpr auto mysql_secret_tables = std::to_array<std::string_view>({
    "user", "global_priv", "servers", "slave_master_info", "password_history",
});
// Settings under which the server stops enforcing constraints, firing
// triggers or recording changes for replication as it otherwise would.
constexpr auto postgres_integrity_settings = std::to_array<std::string_view>({
    "session_replication_role", "allow_system_table_mods", "zero_damaged_pages", "ignore_checksum_failure",
});
// hint_sets_integrity also searches for these names as parts of a hint's text, so a very short
// name added here would match inside longer words.
constexpr auto mysql_integrity_settings = std::to_array<std::string_view>({
    "foreign_key_checks", "unique_checks", "check_constraint_checks", "sql_mode", "sql_log_bin", "skip_replication",
    "binlog_format", "wsrep_on", "gtid_next", "gtid_domain_id", "gtid_seq_no", "server_id", "pseudo_slave_mode",
    "innodb_strict_mode",
});
constexpr auto sqlite_integrity_pragmas = std::to_array<std::string_view>({
    "foreign_keys", "ignore_check_constraints", "writable_schema",
});

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool word_at(Tokens tokens, std::size_t at, std::string_view word) {
  return at < tokens.size() && is_word(tokens[at], word);
}

bool is_name(const TokenText& token) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent;
}

// What the passes have found so far. A flag added here is reported only once it also has its row
// in the table of texts in statement_outside_effects.
struct Found {
  bool program = false;
  bool file = false;
  bool roles = false;
  bool setting = false;
  // Extensions, languages, plugins and libraries brought into the server, as opposed to
  // `later_code`, which is code written in the statement's own text.
  bool code = false;
  bool integrity = false;
  bool control = false;
  bool logs = false;
  bool other_server = false;
  bool databases = false;
  // Triggers, events, functions, procedures, rules and packages: the statement stores a body that
  // runs at some later time.
  bool later_code = false;
  bool disables = false;
  bool secrets = false;
  // SQLite's ATTACH of a file and VACUUM INTO.
  bool other_file = false;
};

// A setting's name without quotes or scope, lower-cased: setting names are
// looked up without letter case on every engine.
std::string setting_name(const TokenText& token) {
  // Takes off the outer quotes alone; a quote doubled inside stays doubled, which no listed name
  // contains. `SQL_Mode` in backticks comes out as sql_mode, and the size check leaves a lone
  // quote character as it is.
  std::string_view name = token.text;
  if (token.kind == SqlTokenKind::QuotedIdent && name.size() >= 2) name = name.substr(1, name.size() - 2);
  return ascii_lower(name);
}

// The names set by the assignments of a SET from `from` to `to`: every name
// at its top level, which over-reads a value written as a bare name but
// never misses a setting however its scope is spelled ("@@session.x",
// "SESSION x", "`x`"). MySQL's "@x" is a user variable, not a setting.
bool sets_integrity(Tokens tokens, std::size_t from, std::size_t to, SqlDialect dialect) {
  // Names inside parentheses belong to a value: in SET x = (SELECT sql_mode FROM t) the inner
  // sql_mode is at depth 1 and is not taken for a setting.
  std::size_t depth = 0;
  for (std::size_t i = from; i < to && i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) {
      ++depth;
    } else if (is_punct(tokens[i], ')')) {
      // An unmatched ")" leaves the depth at 0; the counter is unsigned and would otherwise wrap
      // to a huge value, hiding the rest of the statement.
      if (depth > 0) --depth;
    } else if (depth == 0 && is_name(tokens[i])) {
      // One "@" before the name marks a user variable, two mark a system variable. With the tokens
      // "@", "sql_mode" the name is skipped; with "@", "@", "sql_mode" the second look back finds
      // another "@" and the name is compared.
      const bool user_variable =
          dialect == SqlDialect::MySql && i > 0 && is_punct(tokens[i - 1], '@') && !(i > 1 && is_punct(tokens[i - 2], '@'));
      if (user_variable) continue;
      const std::string name = setting_name(tokens[i]);
      if (dialect == SqlDialect::MySql ? listed(mysql_integrity_settings, name)
                                       : listed(postgres_integrity_settings, name)) {
        return true;
      }
    }
  }
  return false;
}

// COPY's source or destination: a program, a server file named by a
// string, or the client's STDIN/STDOUT.
void copy_effects(Tokens tokens, Found& found) {
  // Parentheses hold a query, a column list or options, whose own FROM is not COPY's. In COPY
  // (SELECT a FROM t) TO PROGRAM 'gzip' the FROM is at depth 1 and passed over, and the TO at
  // depth 0 sets `program`.
  std::size_t depth = 0;
  // Token 0 is COPY itself: the caller passes a span that begins at the verb.
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) {
      ++depth;
    } else if (is_punct(tokens[i], ')')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && (is_word(tokens[i], "TO") || is_word(tokens[i], "FROM")) && i + 1 < tokens.size()) {
      // STDIN and STDOUT are neither the word PROGRAM nor a string, so a copy to or from the
      // client sets nothing.
      if (is_word(tokens[i + 1], "PROGRAM")) found.program = true;
      if (tokens[i + 1].kind == SqlTokenKind::String) found.file = true;
    }
  }
}

// Whether a top-level word of the statement from `from` on is one of `words`.
bool top_level_word(Tokens tokens, std::size_t from, std::initializer_list<std::string_view> words,
                    std::size_t* where = nullptr) {
  // Depth is counted from `from`, so that position must itself lie outside parentheses.
  std::size_t depth = 0;
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) {
      ++depth;
    } else if (is_punct(tokens[i], ')')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && tokens[i].kind == SqlTokenKind::Word &&
               std::ranges::any_of(words, [&](std::string_view w) { return is_word(tokens[i], w); })) {
      // Written only on a hit. `from` is a copy, so a caller may pass one index both as the start
      // and as the result.
      if (where) *where = i;
      return true;
    }
  }
  return false;
}

// The object word of CREATE, ALTER or DROP: the first one after the
// modifiers, MySQL's DEFINER = user included.
std::size_t object_word(Tokens tokens, std::size_t next) {
  // Returns a position that may be past the end when the statement stops early; callers test it
  // through word_at, which answers false there. The loop ends because each further round has
  // consumed at least one DEFINER.
  std::size_t at = next;
  for (;;) {
    at = skip_keywords(tokens, at, {"OR", "REPLACE", "TEMP", "TEMPORARY", "CONSTRAINT", "TRUSTED", "PROCEDURAL",
                                     "NONEDITIONABLE", "EDITIONABLE"});
    if (!word_at(tokens, at, "DEFINER")) return at;
    ++at;
    if (at < tokens.size() && is_punct(tokens[at], '=')) ++at;
    // The user: a name, "@" and a host, or CURRENT_USER with its "()".
    for (std::size_t taken = 0; at < tokens.size() && taken < 8; ++taken) {
      // The user is stepped over token by token until an object word, for at most eight tokens. In
      // CREATE DEFINER = root@localhost TRIGGER t this stops at TRIGGER, and the next round
      // returns that position. SQL is among the stops because SQL SECURITY may follow the user.
      if (word_at(tokens, at, "TRIGGER") || word_at(tokens, at, "EVENT") || word_at(tokens, at, "PROCEDURE") ||
          word_at(tokens, at, "FUNCTION") || word_at(tokens, at, "VIEW") || word_at(tokens, at, "AGGREGATE") ||
          word_at(tokens, at, "SQL") || word_at(tokens, at, "PACKAGE")) {
        break;
      }
      ++at;
    }
  }
}

// Called for CREATE, ALTER and DROP on PostgreSQL and MySQL. The object word decides most flags
// whatever the verb, so DROP SERVER counts like CREATE SERVER, while `later_code` needs CREATE or
// ALTER, since a DROP stores nothing to run.
void schema_object_effects(Tokens tokens, std::size_t first, SqlDialect dialect, Found& found) {
  const TokenText& verb = tokens[first];
  const bool create = is_word(verb, "CREATE");
  const bool alter = is_word(verb, "ALTER");
  const std::size_t at = object_word(tokens, first + 1);
  if (word_at(tokens, at, "SERVER")) found.other_server = true;
  // USER needs MAPPING behind it: a plain USER is an account and not a link to another server.
  // FOREIGN covers both foreign tables and foreign data wrappers.
  if (word_at(tokens, at, "FOREIGN") || (word_at(tokens, at, "USER") && word_at(tokens, at + 1, "MAPPING"))) {
    found.other_server = true;
  }
  // A subscription connects to a publishing server and also takes part in replication, hence two
  // flags.
  if (word_at(tokens, at, "SUBSCRIPTION")) found.logs = found.other_server = true;
  if (word_at(tokens, at, "PUBLICATION")) found.logs = true;
  // SCHEMA counts on MySQL alone, where it is another word for DATABASE; a PostgreSQL schema is a
  // part of one database.
  if (word_at(tokens, at, "DATABASE") || word_at(tokens, at, "TABLESPACE") ||
      (word_at(tokens, at, "UNDO") && word_at(tokens, at + 1, "TABLESPACE")) ||
      (word_at(tokens, at, "LOGFILE") && word_at(tokens, at + 1, "GROUP")) ||
      (dialect == SqlDialect::MySql && word_at(tokens, at, "SCHEMA"))) {
    found.databases = true;
  }
  if (create || alter) {
    // The deciding word can stand behind AGGREGATE: for CREATE AGGREGATE FUNCTION f, `at` is on
    // AGGREGATE and `object` on FUNCTION.
    const std::size_t object = skip_keywords(tokens, at, {"AGGREGATE", "EVENT"});
    const bool event_trigger = word_at(tokens, at, "EVENT") && word_at(tokens, at + 1, "TRIGGER");
    if (event_trigger || word_at(tokens, object, "TRIGGER") || word_at(tokens, at, "EVENT") ||
        word_at(tokens, object, "FUNCTION") || word_at(tokens, at, "PROCEDURE") || word_at(tokens, at, "RULE") ||
        word_at(tokens, at, "PACKAGE")) {
      found.later_code = true;
    }
  }
  if (word_at(tokens, at, "TABLE")) {
    std::size_t i = at + 1;
    // Visits the matching words one after another, and the step at the end of the body moves past
    // the last hit, without which the loop would find it again forever. ALTER TABLE t DISABLE
    // TRIGGER a, ENABLE REPLICA TRIGGER b stops first at DISABLE, then at ENABLE.
    while (top_level_word(tokens, i, {"DISABLE", "ENABLE", "CONNECTION", "DIRECTORY"}, &i)) {
      // DISABLE says too little alone: MySQL's DISABLE KEYS concerns indexes and sets nothing
      // here.
      if (is_word(tokens[i], "DISABLE") && (word_at(tokens, i + 1, "TRIGGER") || word_at(tokens, i + 1, "RULE"))) {
        found.disables = true;
      }
      // With session_replication_role at its default, a trigger enabled
      // for replicas only no longer fires.
      if (is_word(tokens[i], "ENABLE") && word_at(tokens, i + 1, "REPLICA")) found.disables = true;
      // A column can be called connection as well, as in ALTER TABLE t ADD connection INT. The "="
      // or the string behind the word marks the table option that names a remote server.
      if (dialect == SqlDialect::MySql && is_word(tokens[i], "CONNECTION") && i + 1 < tokens.size() &&
          (is_punct(tokens[i + 1], '=') || tokens[i + 1].kind == SqlTokenKind::String)) {
        found.other_server = true;
      }
      // DATA DIRECTORY and INDEX DIRECTORY place the table's files at a path on the server; the
      // word before DIRECTORY tells them from other uses.
      if (dialect == SqlDialect::MySql && is_word(tokens[i], "DIRECTORY") && i > 0 &&
          (is_word(tokens[i - 1], "DATA") || is_word(tokens[i - 1], "INDEX"))) {
        found.file = true;
      }
      ++i;
    }
  }
}

// A literal SQLite opens no file for: the empty name (a temporary
// database) and ":memory:".
bool names_no_file(const TokenText& token) {
  // A parameter or an expression could yield a path, so anything but a string literal is taken as
  // naming a file.
  if (token.kind != SqlTokenKind::String) return false;
  const std::string text = ascii_lower(token.text);
  // The texts are compared with their quotes on. The prefix form also admits parameters after the
  // name, as in 'file::memory:?cache=shared'.
  return text == "''" || text == "':memory:'" || text.starts_with("'file::memory:");
}

void mysql_leading_effects(Tokens tokens, std::size_t first, Found& found) {
  const TokenText& verb = tokens[first];
  const std::size_t next = first + 1;
  if (is_word(verb, "SHUTDOWN") || is_word(verb, "RESTART") || is_word(verb, "KILL")) found.control = true;
  if (is_word(verb, "FLUSH")) {
    // LOGS may follow another word, as in FLUSH BINARY LOGS, so the whole top level is searched.
    // Other forms, such as FLUSH PRIVILEGES, act on the running server.
    if (top_level_word(tokens, next, {"LOGS"})) {
      found.logs = true;
    } else {
      found.control = true;
    }
  }
  if (is_word(verb, "PURGE") || is_word(verb, "BINLOG")) found.logs = true;
  if (is_word(verb, "RESET")) {
    // The target picks the flag: replication state and binary logs, then settings saved with
    // PERSIST, and whatever is left, such as RESET QUERY CACHE, as control of the server.
    if (word_at(tokens, next, "MASTER") || word_at(tokens, next, "SLAVE") || word_at(tokens, next, "REPLICA") ||
        word_at(tokens, next, "BINARY")) {
      found.logs = true;
    } else if (word_at(tokens, next, "PERSIST")) {
      found.setting = true;
    } else {
      found.control = true;
    }
  }
  // Changing the replication source points this server at another one, so it counts as both.
  if (is_word(verb, "CHANGE") && (word_at(tokens, next, "MASTER") || word_at(tokens, next, "REPLICATION"))) {
    found.logs = found.other_server = true;
  }
  // The second word is needed because START TRANSACTION begins with the same verb. ALL is
  // MariaDB's START ALL SLAVES.
  if ((is_word(verb, "START") || is_word(verb, "STOP")) &&
      (word_at(tokens, next, "SLAVE") || word_at(tokens, next, "REPLICA") || word_at(tokens, next, "ALL") ||
       word_at(tokens, next, "GROUP_REPLICATION"))) {
    found.logs = true;
  }
  // CLONE LOCAL writes a copy into a directory on this server; the other form fetches the data
  // from a remote one.
  if (is_word(verb, "CLONE")) {
    if (word_at(tokens, next, "LOCAL")) {
      found.file = true;
    } else {
      found.other_server = true;
    }
  }
  if ((is_word(verb, "ALTER") || is_word(verb, "LOCK")) && word_at(tokens, next, "INSTANCE")) found.control = true;
  if (is_word(verb, "BACKUP")) found.control = true;
  // These print account definitions, and the output of SHOW CREATE USER can include a password
  // hash.
  if (is_word(verb, "SHOW") &&
      (word_at(tokens, next, "GRANTS") || (word_at(tokens, next, "CREATE") && word_at(tokens, next + 1, "USER")))) {
    found.secrets = true;
  }
  if (is_word(verb, "SET")) {
    // `body` counts from `first`, so it is added back before use on `tokens`. In SET STATEMENT
    // sql_mode = '' FOR SELECT 1 the body is at 6, and the range from 2 up to but excluding 5
    // holds just the assignments, without FOR.
    if (auto body = set_statement_body(tokens.subspan(first), SqlDialect::MySql)) {
      if (sets_integrity(tokens, first + 2, first + *body - 1, SqlDialect::MySql)) found.integrity = true;
    } else if (sets_integrity(tokens, next, tokens.size(), SqlDialect::MySql)) {
      found.integrity = true;
    }
  }
}

// A setting named by a text literal, lower-cased; none for anything else.
std::optional<std::string> literal_setting(Tokens tokens, std::size_t at) {
  if (at >= tokens.size() || tokens[at].kind != SqlTokenKind::String) return std::nullopt;
  std::string_view text = tokens[at].text;
  // A literal with a prefix or dollar quotes does not start with a plain quote and gives none,
  // which the caller treats as a setting it cannot tell.
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  // A doubled quote or a backslash would have to be decoded before comparing, so such a literal
  // gives none as well.
  if (text.find('\'') != std::string_view::npos || text.find('\\') != std::string_view::npos) return std::nullopt;
  return ascii_lower(text);
}

void postgres_leading_effects(Tokens tokens, std::size_t first, Found& found) {
  const TokenText& verb = tokens[first];
  const std::size_t next = first + 1;
  // SHOW ALL is caught by the list's "all" entry, as it prints the listed settings with the
  // others.
  if (is_word(verb, "SHOW") && next < tokens.size() && is_name(tokens[next]) &&
      listed(postgres_configuration_settings, setting_name(tokens[next]))) {
    found.secrets = true;
  }
  if (is_word(verb, "CHECKPOINT")) found.control = true;
  if (is_word(verb, "IMPORT") && word_at(tokens, next, "FOREIGN")) found.other_server = true;
  if (is_word(verb, "SET") && sets_integrity(tokens, next, tokens.size(), SqlDialect::Postgres)) {
    found.integrity = true;
  }
  // pg_settings takes an UPDATE as set_config.
  if (is_word(verb, "UPDATE")) {
    const std::size_t at = skip_keywords(tokens, next, {"ONLY"});
    // Walks a dotted name to its last part, two tokens for each dot. In UPDATE ONLY
    // pg_catalog.pg_settings SET ..., `at` is 2 and `last` ends at 4.
    std::size_t last = at;
    while (last + 2 < tokens.size() && is_punct(tokens[last + 1], '.')) last += 2;
    if (last < tokens.size() && is_name(tokens[last])) {
      const FunctionNameRead read = read_function_name(tokens, last, SqlDialect::Postgres);
      // An unqualified name counts as the catalog's, because PostgreSQL searches pg_catalog
      // without being told to. With a schema such as public in front it is another table.
      const bool catalog = last == at || (read_function_name(tokens, at, SqlDialect::Postgres).name ==
                                          std::optional<std::string>("pg_catalog"));
      // A name that cannot be decoded cannot be ruled out either, so it sets the flag.
      if (!read.name || (catalog && *read.name == "pg_settings")) found.integrity = true;
    }
  }
}

void sqlite_leading_effects(Tokens tokens, std::size_t first, Found& found) {
  const TokenText& verb = tokens[first];
  const std::size_t next = first + 1;
  if (is_word(verb, "ATTACH")) {
    const std::size_t at = skip_keywords(tokens, next, {"DATABASE"});
    // The literal must be the whole expression: ATTACH '' || 'x.db' AS y starts with an empty name
    // and still opens a file, which the test for AS behind it catches.
    if (at >= tokens.size() || !names_no_file(tokens[at]) ||
        (at + 1 < tokens.size() && !word_at(tokens, at + 1, "AS"))) {
      found.other_file = true;
    }
  }
  // VACUUM INTO writes a copy of the database to a file of its own, while a plain VACUUM stays
  // within the open one.
  if (is_word(verb, "VACUUM") && top_level_word(tokens, next, {"INTO"})) found.other_file = true;
  if (is_word(verb, "PRAGMA")) {
    std::size_t name = next;
    if (name + 1 < tokens.size() && is_punct(tokens[name + 1], '.')) name += 2;
    if (name + 1 < tokens.size() && is_name(tokens[name]) &&
        (is_punct(tokens[name + 1], '=') || is_punct(tokens[name + 1], '('))) {
      if (listed(sqlite_integrity_pragmas, setting_name(tokens[name]))) found.integrity = true;
    }
  }
  if (is_word(verb, "CREATE")) {
    // SQLite's statements skip schema_object_effects, so its triggers are recognised here.
    const std::size_t at = skip_keywords(tokens, next, {"TEMP", "TEMPORARY"});
    if (word_at(tokens, at, "TRIGGER")) found.later_code = true;
  }
}

// Judges the statement whose verb is at `first`, which must be a valid position. It can lie past
// 0, behind opening parentheses or behind the assignments of SET STATEMENT, so the look-ahead
// counts from `first` and not from the start.
void leading_effects(Tokens tokens, std::size_t first, SqlDialect dialect, Found& found) {
  const TokenText& verb = tokens[first];
  const std::size_t next = first + 1;
  if (is_word(verb, "COPY")) copy_effects(tokens.subspan(first), found);
  if (is_word(verb, "GRANT") || is_word(verb, "REVOKE") || is_word(verb, "REASSIGN")) found.roles = true;
  if (is_word(verb, "RENAME") && word_at(tokens, next, "USER")) found.roles = true;
  if (is_word(verb, "CREATE") || is_word(verb, "ALTER") || is_word(verb, "DROP")) {
    const std::size_t at = skip_keywords(tokens, next, {"OR", "REPLACE", "TRUSTED", "PROCEDURAL", "AGGREGATE"});
    if (word_at(tokens, at, "ROLE") || word_at(tokens, at, "USER") || word_at(tokens, at, "GROUP") ||
        (word_at(tokens, at, "DEFAULT") && word_at(tokens, at + 1, "PRIVILEGES")) || word_at(tokens, at, "OWNED")) {
      found.roles = true;
    }
    if (word_at(tokens, at, "EXTENSION") || word_at(tokens, at, "LANGUAGE")) found.code = true;
    if (is_word(verb, "ALTER") && word_at(tokens, at, "SYSTEM")) found.setting = true;
    // ALTER DATABASE d SET ... stores a default for later sessions and so counts as a setting. A
    // rename has neither SET nor RESET and leaves this flag alone.
    if (is_word(verb, "ALTER") && word_at(tokens, at, "DATABASE")) {
      for (std::size_t i = at; i < tokens.size(); ++i) {
        if (is_word(tokens[i], "SET") || is_word(tokens[i], "RESET")) found.setting = true;
      }
    }
    // SONAME makes it a function loaded from a shared library. Without it the function has a body
    // in the statement, which schema_object_effects reports as `later_code`.
    if (is_word(verb, "CREATE") && word_at(tokens, at, "FUNCTION")) {
      for (std::size_t i = at; i < tokens.size(); ++i) {
        if (is_word(tokens[i], "SONAME")) found.code = true;
      }
    }
    if (dialect != SqlDialect::Sqlite) schema_object_effects(tokens, first, dialect, found);
  }
  if (is_word(verb, "DROP") && word_at(tokens, next, "OWNED")) found.roles = true;
  if (is_word(verb, "INSTALL") || is_word(verb, "UNINSTALL")) found.code = true;
  if (is_word(verb, "LOAD")) {
    // MySQL's LOAD DATA and LOAD XML read a file, while PostgreSQL's LOAD takes the path of a
    // shared library and brings its code into the server process.
    if (word_at(tokens, next, "DATA") || word_at(tokens, next, "XML")) {
      found.file = true;
    } else if (dialect == SqlDialect::Postgres) {
      found.code = true;
    }
  }
  if (is_word(verb, "SET")) {
    if (word_at(tokens, next, "ROLE") || word_at(tokens, next, "PASSWORD") ||
        (word_at(tokens, next, "SESSION") && word_at(tokens, next + 1, "AUTHORIZATION")) ||
        (word_at(tokens, next, "DEFAULT") && word_at(tokens, next + 1, "ROLE"))) {
      found.roles = true;
    }
    if (dialect == SqlDialect::MySql) {
      // The scan runs to the end because the scope can change between assignments: SET SESSION a =
      // 1, GLOBAL b = 2 is caught at its second one. The prefix tests cover a token that carries
      // its "@@" with it.
      for (std::size_t i = next; i < tokens.size(); ++i) {
        const std::string word = ascii_lower(tokens[i].text);
        if ((tokens[i].kind == SqlTokenKind::Word &&
             (word == "global" || word == "persist" || word == "persist_only")) ||
            word.starts_with("@@global") || word.starts_with("@@persist")) {
          found.setting = true;
        }
      }
    }
  }
  switch (dialect) {
    case SqlDialect::MySql:
      mysql_leading_effects(tokens, first, found);
      // The statement SET STATEMENT runs is judged as if written alone.
      if (auto body = set_statement_body(tokens.subspan(first), dialect); body && first + *body < tokens.size()) {
        // Each level starts further right, so the recursion ends. For SET STATEMENT a = 1 FOR LOAD
        // DATA ... the inner call begins at LOAD and sets `file`, just as it would without the
        // prefix.
        leading_effects(tokens, first + *body, dialect, found);
      }
      break;
    case SqlDialect::Postgres:
      postgres_leading_effects(tokens, first, found);
      break;
    case SqlDialect::Sqlite:
      sqlite_leading_effects(tokens, first, found);
      break;
  }
}

// set_config's first argument, when it is one plain literal naming a
// setting outside `postgres_integrity_settings`, cannot switch integrity;
// any other first argument could name one.
bool set_config_switches_integrity(Tokens tokens, std::size_t open) {
  const std::size_t arg = open + 1;
  // `open` is the position of "(". The comma must follow the literal directly, so an expression
  // such as 'session_' || 'x' is answered with true.
  if (arg + 1 >= tokens.size() || tokens[arg].kind != SqlTokenKind::String || !is_punct(tokens[arg + 1], ',')) {
    return true;
  }
  const std::string_view literal = tokens[arg].text;
  if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return true;
  std::string name;
  const std::string_view inside = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    name.push_back(inside[i]);
    // Undoes doubled quotes: the first of a pair is kept and the second skipped, so a''b becomes
    // a'b.
    if (inside[i] == '\'' && i + 1 < inside.size() && inside[i + 1] == '\'') ++i;
  }
  return listed(postgres_integrity_settings, ascii_lower(name));
}

bool qualifier_is(Tokens tokens, std::size_t at, std::string_view schema, SqlDialect dialect) {
  // The first test also keeps `at` - 2 from wrapping below zero. Only the nearest qualifier is
  // read: in db.pg_catalog.pg_authid, with `at` at 4, that is the token at 2.
  if (at < 2 || !is_punct(tokens[at - 1], '.') || !is_name(tokens[at - 2])) return false;
  return read_function_name(tokens, at - 2, dialect).name == std::optional<std::string>(schema);
}

bool qualified(Tokens tokens, std::size_t at) { return at > 0 && is_punct(tokens[at - 1], '.'); }

// Goes through the names at every depth, so a call in a subquery counts like one at the top. What
// follows the name decides how it is read: with "(" it is looked up as a function, otherwise as a
// catalog table.
void anywhere_effects(Tokens tokens, SqlDialect dialect, std::string_view current_database, Found& found) {
  const bool in_mysql_schema = dialect == SqlDialect::MySql && ascii_iequals(current_database, "mysql");
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_word(token, "INTO") && (word_at(tokens, i + 1, "OUTFILE") || word_at(tokens, i + 1, "DUMPFILE"))) {
      found.file = true;
    }
    if (!is_name(token)) continue;
    const FunctionNameRead read = read_function_name(tokens, i, dialect);
    // PostgreSQL refuses a statement with such a name, so there is nothing to look up.
    if (!read.name) continue;
    const std::string& name = *read.name;
    // `after` is used instead of the next position because a U& name can be followed by a UESCAPE
    // clause before its "(".
    const bool called = read.after < tokens.size() && is_punct(tokens[read.after], '(');
    if (!called && dialect == SqlDialect::Postgres && listed(postgres_secret_tables, name) &&
        (!qualified(tokens, i) || qualifier_is(tokens, i, "pg_catalog", dialect))) {
      found.secrets = true;
    }
    // With shop as the current database, FROM user means shop's own table and sets nothing, while
    // mysql.user does. With mysql as the current database the bare name is enough.
    if (!called && dialect == SqlDialect::MySql && listed(mysql_secret_tables, name) &&
        (qualifier_is(tokens, i, "mysql", dialect) || (in_mysql_schema && !qualified(tokens, i)))) {
      found.secrets = true;
    }
    if (!called) continue;
    if (listed(program_functions, name)) found.program = true;
    if (listed(file_functions, name)) found.file = true;
    if (listed(setting_functions, name)) found.setting = true;
    if (dialect == SqlDialect::Postgres) {
      if (listed(control_functions, name)) found.control = true;
      if (listed(log_functions, name)) found.logs = true;
      if (listed(other_server_functions, name)) found.other_server = true;
      if (listed(secret_functions, name)) found.secrets = true;
      // A setting named by anything but a plain literal could be any of them.
      if (name == "current_setting") {
        // `after` is the "(", so the argument starts one further. current_setting('work_mem') sets
        // nothing; current_setting('hba_file') and current_setting($1) both set `secrets`.
        const std::optional<std::string> setting = literal_setting(tokens, read.after + 1);
        if (!setting || listed(postgres_configuration_settings, *setting)) found.secrets = true;
      }
      if (name == "set_config" && set_config_switches_integrity(tokens, read.after)) found.integrity = true;
    }
  }
}

// MySQL's SET_VAR hint sets a variable for its one statement from inside a
// "/*+ ... */" comment.
bool hint_sets_integrity(std::string_view statement, std::span<const SqlToken> all) {
  for (const SqlToken& token : all) {
    if (token.kind != SqlTokenKind::BlockComment) continue;
    const std::string_view text = statement.substr(token.start, token.end - token.start);
    if (!text.starts_with("/*+")) continue;
    const std::string lower = ascii_lower(text);
    if (lower.find("set_var") == std::string::npos) continue;
    // A rough match on purpose of the names alone: set_var and a listed name anywhere in the same
    // hint are enough, so SET_VAR(sql_mode='') counts and SET_VAR(sort_buffer_size=1) does not.
    if (std::ranges::any_of(mysql_integrity_settings,
                            [&](std::string_view name) { return lower.find(name) != std::string::npos; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::string> statement_outside_effects(std::string_view statement, SqlDialect dialect,
                                                   bool backslash_escapes, bool ansi_quotes,
                                                   std::string_view current_database) {
  const std::vector<SqlToken> all = tokenize_sql(statement, dialect, backslash_escapes, ansi_quotes);
  const std::vector<TokenText> tokens = significant_tokens(statement, all);
  // A query can be wrapped in parentheses: in ((SELECT 1)) the verb is at 2. For empty text
  // `first` equals the size, no leading verb is judged, and the result is empty.
  std::size_t first = 0;
  while (first < tokens.size() && is_punct(tokens[first], '(')) ++first;
  Found found;
  if (first < tokens.size() && tokens[first].kind == SqlTokenKind::Word) {
    leading_effects(tokens, first, dialect, found);
  }
  anywhere_effects(tokens, dialect, current_database, found);
  if (dialect == SqlDialect::MySql && hint_sets_integrity(statement, all)) found.integrity = true;
  std::vector<std::string> out;
  // The order of the rows is the order of the returned texts, whichever pass set the flag.
  const std::pair<bool, std::string_view> texts[] = {
      {found.program, runs_program_text},   {found.file, server_file_text},       {found.roles, roles_text},
      {found.setting, server_setting_text}, {found.code, installs_code_text},     {found.integrity, integrity_text},
      {found.control, server_control_text}, {found.logs, logs_text},              {found.other_server, other_server_text},
      {found.databases, databases_text},    {found.later_code, later_code_text},  {found.disables, disables_text},
      {found.secrets, secrets_text},        {found.other_file, other_file_text},
  };
  for (const auto& [applies, text] : texts) {
    if (applies) out.emplace_back(text);
  }
  return out;
}

}  // namespace vesk::core
