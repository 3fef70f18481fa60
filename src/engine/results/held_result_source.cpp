/*
 * Finds a held result again and gathers what is needed to send its statement once more: the shared
 * rows, the columns, the tab and session, and the text that may be resent. The lookup goes from
 * the run to its entry and then to the tab whose last run it was, and fails as soon as one is
 * missing. The text is judged by its tokens, not by a search in the string, so comments and
 * semicolons at its ends do not mislead it.
 */
#include "engine/results/held_result_source.h"

#include <mutex>

#include "core/sql/tokenizer.h"
#include "engine/runs/held_runs.h"
#include "engine/runs/run_words.h"
#include "engine/runs/tab_session_table.h"

namespace vesk::engine {

namespace {

core::VeskError other(std::string_view message) { return core::VeskError::other(std::string(message)); }

// word must be given in lower case, as only text is folded.
bool is_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> rereadable_sql(std::string_view statement, core::SqlDialect dialect) {
  const std::vector<core::SqlToken> tokens =
      core::tokenize_sql(statement, dialect, dialect == core::SqlDialect::MySql, false);
  const core::SqlToken* first = nullptr;
  const core::SqlToken* last = nullptr;
  for (const core::SqlToken& token : tokens) {
    if (core::is_trivia(token.kind)) continue;
    if (!first) first = &token;
    // Semicolons do not move last, so "SELECT 1; " is cut to "SELECT 1"; a comment before the
    // first word stays in the text.
    if (token.kind != core::SqlTokenKind::Semicolon) last = &token;
  }
  if (!first || first->kind != core::SqlTokenKind::Word) return std::nullopt;
  const std::string_view word = statement.substr(first->start, first->end - first->start);
  if (!is_word(word, "select") && !is_word(word, "with")) return std::nullopt;
  // last is set here: the first token is a word, so it passed the semicolon test too.
  return std::string(statement.substr(0, last->end));
}

std::string source_table_of(std::string_view statement, core::SqlDialect dialect) {
  std::optional<std::string> table = single_from_table(statement, dialect);
  if (!table) return std::string(default_source_table);
  std::string_view name = *table;
  auto quote = [](char c) { return c == '"' || c == '`'; };
  while (!name.empty() && quote(name.front())) name.remove_prefix(1);
  while (!name.empty() && quote(name.back())) name.remove_suffix(1);
  return std::string(name);
}

core::Result<HeldResultSource> resolve_held_result(const EngineState& engine, std::uint64_t run_id,
                                                   std::uint64_t result_index) {
  SharedRun run = find_held_run(engine, run_id);
  if (!run) return core::fail(other(results_not_held_message));
  if (!run_has_ended(*run)) return core::fail(other(run_still_going_message));
  std::optional<StatementResult> entry = run_result_set_at(*run, result_index);
  const RowsResult* rows = entry ? entry->rows() : nullptr;
  if (!rows) return core::fail(other(result_has_no_rows_message));

  HeldResultSource source;
  source.columns = rows->columns;
  source.rows = rows->rows;
  source.capped = rows->capped;
  source.text_settings = rows->text_settings;
  source.source_table = std::string(default_source_table);
  if (entry->statement < run->statements.size()) {
    const std::string& text = run->statements[entry->statement].text;
    // Further sets of the same statement get no sql, and fetch_more_rows refuses those.
    if (entry->set == 1) source.sql = rereadable_sql(text, run->dialect);
    source.source_table = source_table_of(text, run->dialect);
  }

  TabSessionTable& table = *engine.tab_sessions;
  bool found = false;
  {
    std::lock_guard guard(table.mutex);
    for (const auto& [key, session] : table.sessions) {
      if (session.last_run != run_id) continue;
      source.conn = key.conn;
      source.tab = key.tab;
      source.session = session.session;
      // Not an error here: copying the held rows needs no live session, so the callers that resend
      // decide.
      source.orphaned = session.orphaned;
      found = true;
      break;
    }
  }
  if (!found) return core::fail(other(results_not_held_message));
  // Moved last, since run is still read above.
  source.run = std::move(run);
  return source;
}

}  // namespace vesk::engine
