#include "core/sql/outside_effects.h"

#include <algorithm>
#include <array>
#include <span>

#include "core/sql/function_name.h"
#include "core/sql/sql_words.h"
#include "core/sql/token_utilities.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

using Tokens = std::span<const TokenText>;

constexpr auto program_functions = std::to_array<std::string_view>({"sys_exec", "sys_eval"});
constexpr auto file_functions = std::to_array<std::string_view>({
    "lo_import", "lo_export", "pg_read_file", "pg_read_binary_file", "pg_ls_dir", "pg_stat_file", "pg_file_write",
    "pg_file_rename", "pg_file_unlink", "pg_file_sync", "pg_file_read", "pg_file_length", "pg_logdir_ls",
    "load_file", "writefile",
});
constexpr auto setting_functions = std::to_array<std::string_view>({"pg_reload_conf"});

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

bool word_at(Tokens tokens, std::size_t at, std::string_view word) {
  return at < tokens.size() && is_word(tokens[at], word);
}

struct Found {
  bool program = false;
  bool file = false;
  bool roles = false;
  bool setting = false;
  bool code = false;
};

// COPY's source or destination: a program, a server file named by a
// string, or the client's STDIN/STDOUT.
void copy_effects(Tokens tokens, Found& found) {
  std::size_t depth = 0;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) {
      ++depth;
    } else if (is_punct(tokens[i], ')')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && (is_word(tokens[i], "TO") || is_word(tokens[i], "FROM")) && i + 1 < tokens.size()) {
      if (is_word(tokens[i + 1], "PROGRAM")) found.program = true;
      if (tokens[i + 1].kind == SqlTokenKind::String) found.file = true;
    }
  }
}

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
    if (is_word(verb, "ALTER") && word_at(tokens, at, "DATABASE")) {
      for (std::size_t i = at; i < tokens.size(); ++i) {
        if (is_word(tokens[i], "SET") || is_word(tokens[i], "RESET")) found.setting = true;
      }
    }
    if (is_word(verb, "CREATE") && word_at(tokens, at, "FUNCTION")) {
      for (std::size_t i = at; i < tokens.size(); ++i) {
        if (is_word(tokens[i], "SONAME")) found.code = true;
      }
    }
  }
  if (is_word(verb, "DROP") && word_at(tokens, next, "OWNED")) found.roles = true;
  if (is_word(verb, "INSTALL") || is_word(verb, "UNINSTALL")) found.code = true;
  if (is_word(verb, "LOAD")) {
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
}

void anywhere_effects(Tokens tokens, SqlDialect dialect, Found& found) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_word(token, "INTO") && (word_at(tokens, i + 1, "OUTFILE") || word_at(tokens, i + 1, "DUMPFILE"))) {
      found.file = true;
    }
    if (token.kind != SqlTokenKind::Word && token.kind != SqlTokenKind::QuotedIdent) continue;
    const FunctionNameRead read = read_function_name(tokens, i, dialect);
    if (!read.name || read.after >= tokens.size() || !is_punct(tokens[read.after], '(')) continue;
    if (listed(program_functions, *read.name)) found.program = true;
    if (listed(file_functions, *read.name)) found.file = true;
    if (listed(setting_functions, *read.name)) found.setting = true;
  }
}

}  // namespace

std::vector<std::string> statement_outside_effects(std::string_view statement, SqlDialect dialect,
                                                   bool backslash_escapes, bool ansi_quotes) {
  const std::vector<TokenText> tokens =
      significant_tokens(statement, tokenize_sql(statement, dialect, backslash_escapes, ansi_quotes));
  std::size_t first = 0;
  while (first < tokens.size() && is_punct(tokens[first], '(')) ++first;
  Found found;
  if (first < tokens.size() && tokens[first].kind == SqlTokenKind::Word) {
    leading_effects(tokens, first, dialect, found);
  }
  anywhere_effects(tokens, dialect, found);
  std::vector<std::string> out;
  if (found.program) out.emplace_back(runs_program_text);
  if (found.file) out.emplace_back(server_file_text);
  if (found.roles) out.emplace_back(roles_text);
  if (found.setting) out.emplace_back(server_setting_text);
  if (found.code) out.emplace_back(installs_code_text);
  return out;
}

}  // namespace vesk::core
