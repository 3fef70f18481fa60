/*
 * Tokenizes SQL and turns it into short English sentences. The functions that name a verb meet in
 * classify, which tokenizes a statement and passes it to classify_tokens; that one picks the verb
 * from the leading word and calls back into classify when a prefix hides the statement that
 * matters. describe_statement_effects builds its sentences from the same verbs and adds the
 * concerns of an assessment made beforehand. No state is kept here between calls, and a statement
 * that is not recognised yields no verb instead of an error.
 */
#include "engine/agents/statement_verbs.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text/white_space.h"
#include "core/sql/set_statement.h"
#include "core/sql/statement_splitter.h"
#include "core/sql/token_utilities.h"
#include "core/sql/tokenizer.h"
#include "engine/connections/connection_keys.h"
#include "engine/runs/run_words.h"
#include "engine/store/listed_text.h"

namespace vesk::engine {

namespace {

using core::TokenText;

bool is_word(const TokenText& token) { return token.kind == core::SqlTokenKind::Word; }

bool word_is(std::span<const TokenText> tokens, std::size_t i, std::string_view keyword) {
  return i < tokens.size() && core::token_is_keyword(tokens[i], keyword);
}

// Gives none when no name can be read at `i`, so a verb can still be reported without its target.
std::optional<std::string> name_at(std::span<const TokenText> tokens, std::size_t i) {
  core::DottedName name = core::read_dotted_name(tokens, i);
  if (name.name.empty()) return std::nullopt;
  return std::move(name.name);
}

// Declared ahead of its body because it and classify_tokens call each other.
std::optional<StatementVerb> classify(std::string_view text, core::SqlDialect dialect, bool backslash_escapes,
                                      bool ansi_quotes);

// The token texts must be views into `text`, because offsets are found by subtracting their data
// pointers. A recursive call gets a tail of the text and tokenizes it anew, so its tokens are
// views into that tail.
std::optional<StatementVerb> classify_tokens(std::string_view text, std::span<const TokenText> tokens,
                                             core::SqlDialect dialect, bool backslash_escapes, bool ansi_quotes) {
  // A statement that opens with anything but a bare word, such as a parenthesised query, has no
  // verb here.
  if (tokens.empty() || !is_word(tokens[0])) return std::nullopt;
  const TokenText& first = tokens[0];
  // What SET STATEMENT ... FOR runs is the statement after FOR.
  if (auto body = core::set_statement_body(tokens, dialect)) {
    // The body index may lie past the last token, so it is checked before it is used to reach one.
    if (*body >= tokens.size()) return std::nullopt;
    const auto offset = static_cast<std::size_t>(tokens[*body].text.data() - text.data());
    return classify(text.substr(offset), dialect, backslash_escapes, ansi_quotes);
  }
  if (core::token_is_keyword(first, "WITH")) {
    // The verb of a WITH statement is the first main verb outside all parentheses, which passes
    // over those inside the common table expressions: WITH x AS (SELECT 1) DELETE FROM t is a
    // DELETE on t.
    auto depths = core::paren_depths(tokens);
    if (!depths) return std::nullopt;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      if ((*depths)[i] != 0 || !is_word(tokens[i])) continue;
      for (std::string_view verb : {"SELECT", "INSERT", "UPDATE", "DELETE", "MERGE"}) {
        if (core::token_is_keyword(tokens[i], verb)) {
          const auto offset = static_cast<std::size_t>(tokens[i].text.data() - text.data());
          // The tail starts with the verb just matched, so the next round ends in that verb's
          // branch and does not come back to this one.
          return classify(text.substr(offset), dialect, backslash_escapes, ansi_quotes);
        }
      }
    }
    return std::nullopt;
  }
  if (core::token_is_keyword(first, "SELECT")) {
    return StatementVerb{"SELECT", single_from_table(text, dialect)};
  }
  if (core::token_is_keyword(first, "INSERT")) {
    std::size_t i = core::skip_keywords(tokens, 1, {"LOW_PRIORITY", "DELAYED", "HIGH_PRIORITY", "IGNORE"});
    // OR takes its action word with it. In INSERT OR REPLACE INTO t, OR at index 1 moves the index
    // to 3, INTO moves it to 4, and t is read there. The jump may pass the end, which word_is
    // checks for.
    if (word_is(tokens, i, "OR")) i += 2;
    if (word_is(tokens, i, "INTO")) ++i;
    return StatementVerb{"INSERT", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "UPDATE")) {
    std::size_t i = core::skip_keywords(tokens, 1, {"LOW_PRIORITY", "IGNORE"});
    if (word_is(tokens, i, "OR")) i += 2;
    i = core::skip_keywords(tokens, i, {"ONLY"});
    return StatementVerb{"UPDATE", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "DELETE")) {
    // FROM is skipped like the modifiers, so it is not needed for the target to be found.
    std::size_t i = core::skip_keywords(tokens, 1, {"LOW_PRIORITY", "QUICK", "IGNORE", "FROM", "ONLY"});
    return StatementVerb{"DELETE", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "MERGE")) {
    std::size_t i = core::skip_keywords(tokens, 1, {"INTO", "ONLY"});
    return StatementVerb{"MERGE", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "TRUNCATE")) {
    std::size_t i = core::skip_keywords(tokens, 1, {"TABLE", "ONLY"});
    return StatementVerb{"TRUNCATE", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "CREATE")) {
    std::size_t i = core::skip_keywords(tokens, 1, {"TEMP", "TEMPORARY", "UNLOGGED", "GLOBAL", "LOCAL"});
    // CREATE is described for tables only; CREATE INDEX has no verb and gets the general sentence
    // of effect_line. CREATE TEMP TABLE IF NOT EXISTS t has TABLE at index 2 and its name at 6.
    if (!word_is(tokens, i, "TABLE")) return std::nullopt;
    i = core::skip_keywords(tokens, i + 1, {"IF", "NOT", "EXISTS"});
    return StatementVerb{"CREATE TABLE", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "DROP")) {
    if (!word_is(tokens, 1, "TABLE")) return std::nullopt;
    std::size_t i = core::skip_keywords(tokens, 2, {"IF", "EXISTS"});
    return StatementVerb{"DROP TABLE", name_at(tokens, i)};
  }
  if (core::token_is_keyword(first, "ALTER")) {
    if (!word_is(tokens, 1, "TABLE")) return std::nullopt;
    std::size_t i = core::skip_keywords(tokens, 2, {"IF", "EXISTS", "ONLY"});
    return StatementVerb{"ALTER TABLE", name_at(tokens, i)};
  }
  return std::nullopt;
}

std::optional<StatementVerb> classify(std::string_view text, core::SqlDialect dialect, bool backslash_escapes,
                                      bool ansi_quotes) {
  const auto all = core::tokenize_sql(text, dialect, backslash_escapes, ansi_quotes);
  const auto tokens = core::significant_tokens(text, all);
  return classify_tokens(text, tokens, dialect, backslash_escapes, ansi_quotes);
}

// The first statement of `text`, classified.
std::optional<StatementVerb> classify_first_statement(std::string_view text, core::SqlDialect dialect,
                                                      bool backslash_escapes, bool ansi_quotes) {
  // The text may hold a whole script, so it is split before anything is classified; a text without
  // statements has no verb.
  auto statements = core::split_statements(text, dialect, backslash_escapes, ansi_quotes);
  if (statements.empty()) return std::nullopt;
  return statement_verb_and_target(statements.front().text, dialect, backslash_escapes, ansi_quotes);
}

// The last return serves CREATE TABLE, the one verb not tested above it. A verb added to
// classify_tokens needs its own line here, or it will read as creating a table.
std::string_view verb_phrase(std::string_view verb) {
  if (verb == "SELECT") return "Reads data from";
  if (verb == "INSERT") return "Inserts rows into";
  if (verb == "UPDATE") return "Updates rows in";
  if (verb == "DELETE") return "Deletes rows from";
  if (verb == "MERGE") return "Merges rows into";
  if (verb == "TRUNCATE") return "Removes all rows from";
  if (verb == "DROP TABLE") return "Drops table";
  if (verb == "ALTER TABLE") return "Changes the structure of";
  return "Creates table";
}

// A known verb without a target still gives a full sentence, such as "Deletes rows from the
// database."
std::string effect_line(const std::optional<StatementVerb>& verb) {
  if (!verb) return "Runs a database statement whose effects VESK cannot fully describe.";
  return fmt::format("{} {}.", verb_phrase(verb->verb), verb->target.value_or("the database"));
}

// OpaqueCode leaves the switch for the last line, which has the same wording that
// describe_statement_effects uses for unnamed effects. Keep the two identical, since duplicates
// are found by comparing whole lines.
std::string concern_line(const core::StatementEffect& effect) {
  const std::string target = effect.target.value_or("");
  switch (effect.kind) {
    case core::StatementEffectKind::UnfilteredWrite:
      return fmt::format("No WHERE clause, so every row in {} may be affected.", target);
    case core::StatementEffectKind::Destructive:
      return fmt::format("{} can remove data or structure from {}. VESK cannot restore it.", effect.label, target);
    case core::StatementEffectKind::OpaqueCode:
      break;
  }
  return fmt::format("VESK cannot determine all effects of {}.", effect.label);
}

}  // namespace

std::optional<StatementVerb> statement_verb_and_target(std::string_view statement, core::SqlDialect dialect,
                                                       bool backslash_escapes, bool ansi_quotes) {
  auto verb = classify(statement, dialect, backslash_escapes, ansi_quotes);
  // An empty target becomes none, so callers need only one test. name_at already does this for its
  // names; this covers the SELECT target, which comes from single_from_table.
  if (verb && verb->target && verb->target->empty()) verb->target.reset();
  return verb;
}

std::optional<StatementVerb> activity_verb_and_target(Store& store, const AgentActivityEntry& row) {
  // A kept head's first line says what was left out; the statements follow.
  const std::string_view sql = kept_text_body(row.sql);
  // Tested before the connection is looked up, so a row without SQL costs no search in the store.
  if (base::trim_white_space(sql).empty()) return std::nullopt;
  core::SqlDialect dialect = core::EngineKind::Postgres;
  if (auto saved = find_saved_connection(store, row.connection_id)) dialect = saved->engine;
  return classify_first_statement(sql, dialect, dialect == core::EngineKind::MySql, false);
}

core::ServerReading agent_server_reading(const OpenedTarget& target, const DialectFlags& flags) {
  core::ServerReading reading{.backslash_escapes = flags.backslash_escapes, .ansi_quotes = flags.ansi_quotes};
  // For the other engines `comments` keeps its default, as versioned comments are a MySQL and
  // MariaDB form.
  if (target.connection.connection.engine == core::EngineKind::MySql) {
    reading.comments = core::comment_reader_of(target.server_version);
  }
  reading.current_database = target.database.value_or("");
  return reading;
}

StatementEffects describe_statement_effects(const core::ScriptAssessment& assessment, core::SqlDialect dialect,
                                            bool backslash_escapes, bool ansi_quotes) {
  std::vector<std::string> lines;
  // At most three statements get a sentence, while the count in the summary covers them all.
  for (std::size_t i = 0; i < assessment.statements.size() && i < 3; ++i) {
    lines.push_back(
        effect_line(classify_first_statement(assessment.statements[i], dialect, backslash_escapes, ansi_quotes)));
  }
  StatementEffects effects;
  const std::size_t count = assessment.statements.size();
  // A single statement gives its sentence alone, and no statement gives an empty summary. Two
  // statements start with "2 statements.", five with "5 statements, showing the first 3."
  if (count < 2) {
    effects.summary = fmt::format("{}", fmt::join(lines, " "));
  } else {
    effects.summary = fmt::format("{} statements{}. {}", count, count >= 4 ? ", showing the first 3" : "",
                                  fmt::join(lines, " "));
  }
  // Concerns keep the order in which they are found, and a repeated text is dropped: two
  // unfiltered writes to the same table add one line.
  for (const auto& effect : assessment.effects) {
    std::string line = concern_line(effect);
    if (std::find(effects.concerns.begin(), effects.concerns.end(), line) == effects.concerns.end()) {
      effects.concerns.push_back(std::move(line));
    }
  }
  for (const std::string& label : assessment.unnamed_effects) {
    std::string line = fmt::format("VESK cannot determine all effects of {}.", label);
    if (std::find(effects.concerns.begin(), effects.concerns.end(), line) == effects.concerns.end()) {
      effects.concerns.push_back(std::move(line));
    }
  }
  // What reaches past the database is named whatever else the script does.
  for (const std::string& line : assessment.outside_effects) {
    if (std::find(effects.concerns.begin(), effects.concerns.end(), line) == effects.concerns.end()) {
      effects.concerns.push_back(line);
    }
  }
  // Added without a duplicate check and after everything else, so the list of concerns is never
  // empty and its general line comes last.
  effects.concerns.push_back(assessment.changes_data
                                 ? "Writes may affect related rows through triggers or constraints and may hold "
                                   "database locks."
                                 : "Reads may expose sensitive data and can be expensive on large datasets.");
  return effects;
}

}  // namespace vesk::engine
