/*
 * Decides whether a statement would move the session away from UTF-8, and builds the refusal if
 * so. `client_encoding_refusal` tokenizes the statement once and hands the significant tokens to
 * the checks of its dialect: SET and set_config calls for PostgreSQL, SET lists and optimizer
 * hints for the MySQL family. The checks share one stance: they return true for a change, and a
 * value that `plain_value` cannot read counts as one. A new check should keep to that, because a
 * false result lets the statement run.
 */
#include "core/sql/client_encoding_change.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/sql/function_name.h"
#include "core/sql/set_statement.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

using Tokens = std::span<const TokenText>;

// Compared with names that `setting_name` has lower-cased and searched for in lower-cased hints,
// so entries must be in lower case.
constexpr std::array<std::string_view, 4> mysql_client_settings = {
    "character_set_client", "character_set_results", "character_set_connection", "collation_connection"};

bool is_name(const TokenText& token) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent;
}

// A setting name without quotes, lower-cased: both engines look settings up
// without letter case.
std::string setting_name(const TokenText& token) {
  std::string_view name = token.text;
  if (token.kind == SqlTokenKind::QuotedIdent && name.size() >= 2) name = name.substr(1, name.size() - 2);
  return ascii_lower(name);
}

// The value a bare word, a quoted name or a plain literal stands for; none
// for anything the server could read in more than one way (escapes,
// prefixes, expressions).
std::optional<std::string> plain_value(const TokenText& token) {
  const std::string_view text = token.text;
  if (token.kind == SqlTokenKind::Word) return std::string(text);
  if (token.kind != SqlTokenKind::String && token.kind != SqlTokenKind::QuotedIdent) return std::nullopt;
  // A dollar-quoted literal: `$a$UTF8$a$` has the tag `$a$`, so 3 characters go from each end of
  // the 10 and "UTF8" remains. The length test keeps a lone `$a$` from serving as both opening and
  // closing tag.
  if (text.size() >= 2 && text.front() == '$') {
    const std::size_t tag_end = text.find('$', 1);
    if (tag_end == std::string_view::npos) return std::nullopt;
    const std::string_view tag = text.substr(0, tag_end + 1);
    if (text.size() < 2 * tag.size() || !text.ends_with(tag)) return std::nullopt;
    return std::string(text.substr(tag.size(), text.size() - 2 * tag.size()));
  }
  if (text.size() < 2) return std::nullopt;
  const char quote = text.front();
  // A prefixed literal such as `E'...'` fails here, because its first character is a letter and
  // not a quote.
  if ((quote != '\'' && quote != '"' && quote != '`') || text.back() != quote) return std::nullopt;
  const std::string_view body = text.substr(1, text.size() - 2);
  // Whether a backslash escapes depends on session settings, so a body that holds one is not
  // interpreted.
  if (body.find('\\') != std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    // Skips the second quote of a doubled pair, so 'a''b' gives a'b.
    if (body[i] == quote && i + 1 < body.size() && body[i + 1] == quote) ++i;
  }
  return out;
}

// PostgreSQL finds an encoding by its letters and digits alone, any case.
bool names_utf8_for_postgres(std::string_view value) {
  // "UTF-8", "utf_8" and "Utf8" all reduce to the key "utf8".
  std::string key;
  for (char c : value) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) key.push_back(c);
  }
  key = ascii_lower(key);
  return key == "utf8" || key == "unicode";
}

// The one value of `tokens`, none when there are several or none.
std::optional<std::string> single_value(Tokens tokens) {
  if (tokens.size() != 1) return std::nullopt;
  return plain_value(tokens[0]);
}

// SET [SESSION | LOCAL] client_encoding { TO | = } value, and SET NAMES value.
bool postgres_set_changes(Tokens tokens) {
  if (tokens.empty() || !is_word(tokens[0], "SET")) return false;
  std::size_t at = 1;
  if (at < tokens.size() && (is_word(tokens[at], "SESSION") || is_word(tokens[at], "LOCAL"))) ++at;
  // `at` is now on the setting name, past an optional SESSION or LOCAL.
  if (at >= tokens.size() || !is_name(tokens[at])) return false;
  std::size_t value = at + 1;
  if (!is_word(tokens[at], "NAMES")) {
    if (setting_name(tokens[at]) != "client_encoding") return false;
    if (value < tokens.size() && (is_word(tokens[value], "TO") || is_punct(tokens[value], '='))) ++value;
  }
  // An empty rest is allowed: `SET NAMES` without a value yields no single value and so counts as
  // a change.
  const Tokens values = tokens.subspan(std::min(value, tokens.size()));
  // DEFAULT is the value the session started with, which the app chose.
  if (values.size() == 1 && is_word(values[0], "DEFAULT")) return false;
  const std::optional<std::string> named = single_value(values);
  return !named || !names_utf8_for_postgres(*named);
}

// set_config('client_encoding', value, is_local) anywhere in a statement.
bool postgres_set_config_changes(Tokens tokens) {
  // Tries each name token in turn, so a qualified `pg_catalog.set_config(...)` is found at its
  // last part, and a harmless first call does not end the search.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (!is_name(tokens[i])) continue;
    const FunctionNameRead read = read_function_name(tokens, i, SqlDialect::Postgres);
    if (read.name != std::optional<std::string>("set_config")) continue;
    // `read.after` is used instead of `i + 1` because a U&"..." name may carry a UESCAPE clause
    // before the parenthesis.
    const std::size_t open = read.after;
    if (open >= tokens.size() || !is_punct(tokens[open], '(')) continue;
    // The setting's name must be a literal for the app to know which one
    // is set; anything else could name client_encoding.
    const std::size_t first = open + 1;
    // The comma must follow at once. `'client_' || 'encoding'` starts with a literal too, but is
    // an expression whose value is not known here.
    if (first + 1 >= tokens.size() || tokens[first].kind != SqlTokenKind::String || !is_punct(tokens[first + 1], ',')) {
      return true;
    }
    const std::optional<std::string> name = plain_value(tokens[first]);
    if (!name) return true;
    if (ascii_lower(*name) != "client_encoding") continue;
    const std::size_t second = first + 2;
    // The same test for the value: `'UTF8', false)` passes on to the comparison, while `'UTF8' ||
    // x, false)` counts as a change.
    if (second + 1 >= tokens.size() || tokens[second].kind != SqlTokenKind::String ||
        !is_punct(tokens[second + 1], ',')) {
      return true;
    }
    const std::optional<std::string> value = plain_value(tokens[second]);
    if (!value || !names_utf8_for_postgres(*value)) return true;
  }
  return false;
}

// The collation test includes the underscore and so accepts `utf8mb4_bin`. Plain `utf8` and
// `utf8mb3` fail, as they hold at most three bytes per character.
bool keeps_utf8mb4(Tokens values, bool collation) {
  const std::optional<std::string> value = single_value(values);
  if (!value) return false;
  const std::string lower = ascii_lower(*value);
  return collation ? lower.starts_with("utf8mb4_") : lower == "utf8mb4";
}

// One assignment of a MySQL-family SET list.
bool mysql_assignment_changes(Tokens tokens) {
  std::size_t at = 0;
  bool global = false;
  // Besides answering, this records a global scope in `global`. It reads `tokens[i]` unchecked, so
  // callers test the bound first.
  const auto scope_word = [&](std::size_t i) {
    if (is_word(tokens[i], "GLOBAL") || is_word(tokens[i], "PERSIST") || is_word(tokens[i], "PERSIST_ONLY")) {
      global = true;
      return true;
    }
    return is_word(tokens[i], "SESSION") || is_word(tokens[i], "LOCAL");
  };
  if (at < tokens.size() && tokens[at].kind == SqlTokenKind::Word && scope_word(at)) ++at;
  // The double "@" must be tried before the single one, or `@@character_set_client` would pass for
  // a user variable.
  if (at + 1 < tokens.size() && is_punct(tokens[at], '@') && is_punct(tokens[at + 1], '@')) {
    at += 2;
    // In `@@session.character_set_client` the scope is at 2 and the name at 4. `scope_word` comes
    // last in the condition so that `global` is set only when a dot follows.
    if (at + 1 < tokens.size() && tokens[at].kind == SqlTokenKind::Word && is_punct(tokens[at + 1], '.') &&
        scope_word(at)) {
      at += 2;
    }
  } else if (at < tokens.size() && is_punct(tokens[at], '@')) {
    return false;  // a user variable
  }
  if (at >= tokens.size() || !is_name(tokens[at])) return false;
  if (is_word(tokens[at], "NAMES")) {
    const Tokens rest = tokens.subspan(at + 1);
    const auto collate = std::ranges::find_if(rest, [](const TokenText& t) { return is_word(t, "COLLATE"); });
    // For `NAMES utf8mb4 COLLATE utf8mb4_bin` the split is 1: one token before COLLATE is the
    // character set, the rest after it the collation. Without COLLATE the split is the whole
    // length.
    const auto split = static_cast<std::size_t>(collate - rest.begin());
    if (!keeps_utf8mb4(rest.first(split), false)) return true;
    return collate != rest.end() && !keeps_utf8mb4(rest.subspan(split + 1), true);
  }
  // SET CHARACTER SET also sets the connection's character set to the
  // database's, whatever it names.
  if (is_word(tokens[at], "CHARSET") ||
      (is_word(tokens[at], "CHARACTER") && at + 1 < tokens.size() && is_word(tokens[at + 1], "SET"))) {
    return true;
  }
  const std::string name = setting_name(tokens[at]);
  const auto listed = std::ranges::find(mysql_client_settings, name);
  // A global or persisted assignment leaves the running session as it is.
  if (listed == mysql_client_settings.end() || global) return false;
  std::size_t value = at + 1;
  // The ":=" operator arrives as two tokens.
  if (value + 1 < tokens.size() && is_punct(tokens[value], ':') && is_punct(tokens[value + 1], '=')) {
    value += 2;
  } else if (value < tokens.size() && is_punct(tokens[value], '=')) {
    ++value;
  }
  return !keeps_utf8mb4(tokens.subspan(std::min(value, tokens.size())), name == "collation_connection");
}

// The assignments of a SET list, split at its top-level commas.
bool mysql_assignments_change(Tokens tokens) {
  std::size_t depth = 0;
  std::size_t begin = 0;
  // Runs one step past the last token so that the final assignment, which no comma ends, is
  // checked too.
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size()) {
      if (is_punct(tokens[i], '(')) ++depth;
      if (is_punct(tokens[i], ')') && depth > 0) --depth;
      // Commas inside parentheses belong to a call: `x = IF(1, 2, 3), NAMES latin1` splits into
      // two assignments, not four.
      if (depth > 0 || !is_punct(tokens[i], ',')) continue;
    }
    if (mysql_assignment_changes(tokens.subspan(begin, i - begin))) return true;
    begin = i + 1;
  }
  return false;
}

bool mysql_set_changes(Tokens tokens) {
  // Loops because the statement after FOR may itself be a SET, as in `SET STATEMENT a = 1 FOR SET
  // NAMES latin1`.
  while (!tokens.empty() && is_word(tokens[0], "SET")) {
    const std::optional<std::size_t> body = set_statement_body(tokens, SqlDialect::MySql);
    if (!body) return mysql_assignments_change(tokens.subspan(1));
    // SET STATEMENT settings hold while the statement after FOR runs and
    // reads its results.
    if (mysql_assignments_change(tokens.subspan(2, *body - 3))) return true;
    tokens = tokens.subspan(*body);
  }
  return false;
}

// MySQL's SET_VAR optimizer hint sets a variable for its one statement.
bool mysql_hint_changes(std::string_view statement, std::span<const SqlToken> all) {
  // Needs the full token list, since comments are not among the significant tokens. The hint's
  // value is not read: naming one of the settings is enough, even with utf8mb4.
  for (const SqlToken& token : all) {
    if (token.kind != SqlTokenKind::BlockComment) continue;
    const std::string lower = ascii_lower(statement.substr(token.start, token.end - token.start));
    if (!lower.starts_with("/*+") || lower.find("set_var") == std::string::npos) continue;
    if (std::ranges::any_of(mysql_client_settings,
                            [&](std::string_view name) { return lower.find(name) != std::string::npos; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<VeskError> client_encoding_refusal(std::string_view statement, SqlDialect dialect,
                                                 bool backslash_escapes, bool ansi_quotes) {
  if (dialect == SqlDialect::Sqlite) return std::nullopt;
  const std::vector<SqlToken> all = tokenize_sql(statement, dialect, backslash_escapes, ansi_quotes);
  const std::vector<TokenText> tokens = significant_tokens(statement, all);
  // Outer "(" and closing ";" are cut off because the checks expect SET at index 0 and a value of
  // exactly one token. With its ";" kept, `SET client_encoding = UTF8;` would show two value
  // tokens and be refused.
  std::size_t first = 0;
  while (first < tokens.size() && is_punct(tokens[first], '(')) ++first;
  // `code` only borrows from `tokens`, which must outlive it.
  Tokens code = Tokens(tokens).subspan(first);
  while (!code.empty() && code.back().kind == SqlTokenKind::Semicolon) code = code.first(code.size() - 1);
  if (dialect == SqlDialect::Postgres) {
    if (!postgres_set_changes(code) && !postgres_set_config_changes(code)) return std::nullopt;
    return VeskError::other("VESK keeps every session in UTF-8, so it does not change the client encoding")
        .with_hint(
            "To read or write text in another encoding, convert it in SQL: convert_to(text, 'LATIN1') gives its "
            "bytes in that encoding, convert_from(bytes, 'LATIN1') reads them.");
  }
  if (!mysql_set_changes(code) && !mysql_hint_changes(statement, all)) return std::nullopt;
  return VeskError::other("VESK keeps every session in UTF-8, so it does not change the client character set")
      .with_hint("To read or write text in another character set, convert it in SQL: CONVERT(text USING latin1).");
}

}  // namespace vesk::core
