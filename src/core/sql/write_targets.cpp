/*
 * Finds the tables a write statement names by first locating its verb, past opening parentheses
 * and a WITH clause, then reading names in the form that verb takes. INSERT, REPLACE and MERGE
 * yield one name; the other write verbs yield the whole reference list, so joined tables that are
 * only read are included. An empty list means that no write verb was found, while no value means
 * that one was found but its targets could not be read.
 */
#include "core/sql/write_targets.h"

#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/token_utilities.h"

namespace vesk::core {

namespace {

bool is_name(const TokenText& token) {
  return token.kind == SqlTokenKind::Word || token.kind == SqlTokenKind::QuotedIdent;
}

bool ends_reference_list(const TokenText& token) {
  for (const char* word : {"SET", "WHERE", "ORDER", "LIMIT", "RETURNING"}) {
    if (is_word(token, word)) return true;
  }
  return token.kind == SqlTokenKind::Semicolon;
}

// The tables of a reference list from `at`: the first item, every item after
// a top-level ",", and every table after a JOIN. A derived table in
// parentheses is passed over; it cannot be written.
bool read_reference_list(std::span<const TokenText> tokens, std::size_t at, std::vector<ObjectName>& out) {
  std::size_t depth = 0;
  bool expect_table = true;
  for (std::size_t i = at; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    if (is_punct(token, '(')) {
      // An opening parenthesis takes the place of a table. It also undoes the USING of JOIN b
      // USING (id), so id is not read as a table.
      if (depth == 0) expect_table = false;
      ++depth;
      continue;
    }
    if (is_punct(token, ')')) {
      if (depth > 0) --depth;
      continue;
    }
    if (depth > 0) continue;
    if (ends_reference_list(token)) break;
    if (expect_table) {
      if (!is_name(token)) return false;
      auto name = read_object_name(tokens, i);
      if (!name) return false;
      out.push_back(std::move(*name));
      // i stays on the first part of the name: for db.t the dot and t pass by with expect_table
      // off, as an alias does.
      expect_table = false;
      continue;
    }
    if (is_punct(token, ',') || is_word(token, "JOIN") || is_word(token, "STRAIGHT_JOIN") || is_word(token, "USING")) {
      expect_table = true;
    }
  }
  // Still expecting a table means the list broke off, as in UPDATE a, SET; an empty list means no
  // table name was read, only derived tables.
  return !expect_table && !out.empty();
}

// The index after the top-level FROM of MySQL's DELETE t1, t2 FROM ..., whose
// leading list names aliases or tables of the list after FROM.
std::optional<std::size_t> after_top_level_from(std::span<const TokenText> tokens, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < tokens.size(); ++i) {
    if (is_punct(tokens[i], '(')) ++depth;
    if (is_punct(tokens[i], ')') && depth > 0) --depth;
    // A FROM inside a subquery sits at depth 1 or more and is passed over.
    if (depth == 0 && is_word(tokens[i], "FROM")) return i + 1;
  }
  return std::nullopt;
}

std::optional<std::vector<ObjectName>> one_name(std::span<const TokenText> tokens, std::size_t at) {
  if (at >= tokens.size() || !is_name(tokens[at])) return std::nullopt;
  auto name = read_object_name(tokens, at);
  if (!name) return std::nullopt;
  return std::vector<ObjectName>{std::move(*name)};
}

}  // namespace

std::optional<std::vector<ObjectName>> write_target_tables(std::string_view text, SqlDialect dialect) {
  const std::vector<TokenText> tokens = no_session_tokens(text, dialect);
  std::size_t verb = 0;
  while (verb < tokens.size() && is_punct(tokens[verb], '(')) ++verb;
  if (verb < tokens.size() && is_word(tokens[verb], "WITH")) {
    const auto main = with_main_verb(tokens, verb);
    if (!main) return std::vector<ObjectName>{};
    verb = *main;
  }
  if (verb >= tokens.size()) return std::vector<ObjectName>{};
  const auto kind = write_verb(tokens[verb]);
  if (!kind) return std::vector<ObjectName>{};
  if (*kind == "INSERT" || *kind == "REPLACE") {
    // REPLACE is skipped here too, so INSERT OR REPLACE INTO t lands on t.
    return one_name(tokens, skip_keywords(tokens, verb + 1,
                                          {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE", "OR", "ROLLBACK",
                                           "ABORT", "FAIL", "REPLACE", "INTO"}));
  }
  if (*kind == "MERGE") return one_name(tokens, skip_keywords(tokens, verb + 1, {"INTO"}));
  std::size_t at = skip_keywords(
      tokens, verb + 1, {"LOW_PRIORITY", "QUICK", "IGNORE", "ONLY", "OR", "ROLLBACK", "ABORT", "FAIL", "REPLACE"});
  if (*kind == "DELETE") {
    if (at < tokens.size() && is_word(tokens[at], "FROM")) {
      ++at;
    } else {
      const auto from = after_top_level_from(tokens, at);
      if (!from) return std::nullopt;
      at = *from;
    }
  }
  std::vector<ObjectName> out;
  if (!read_reference_list(tokens, at, out)) return std::nullopt;
  return out;
}

}  // namespace vesk::core
