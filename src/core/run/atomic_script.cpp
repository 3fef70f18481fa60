/*
 * Prepares statements to run as one transaction and translates what the run reports. The checks
 * work on statement text and on table rows the caller has fetched; collected table references feed
 * the storage engine check. Wrapping puts BEGIN at index 0, the owner's statement i at i + 1 and
 * COMMIT at count + 1. The event and summary translations rely on that layout, so `count` must be
 * the number of statements before wrapping. No state is kept between calls.
 */
#include "core/run/atomic_script.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/dialect/mysql_name_match.h"
#include "core/run/transaction_words.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_splitter.h"

namespace vesk::core {

namespace {

// Reads left to right and consumes a pair at a time, so three quotes in a row become two: the
// first pair gives one, the last is copied. At the final character `compare` sees only one
// character, which never equals the pair.
std::string replace_doubled(std::string text, char quote) {
  const std::string doubled(2, quote);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, doubled) == 0) {
      out.push_back(quote);
      i += 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

bool is_reference_keyword(const TokenText& token) {
  return is_word(token, "update") || is_word(token, "from") || is_word(token, "join") || is_word(token, "into");
}

// Equality here is exact, so `Users` and `users` are kept as two entries; the later match against
// the server's rows ignores case.
void add_reference(AtomicTableRefs& refs, AtomicTableRef ref) {
  if (std::ranges::find(refs.tables, ref) == refs.tables.end()) refs.tables.push_back(std::move(ref));
}

// The references of one statement; false when it names none.
bool collect_statement_refs(const ScriptStatement& statement, SqlDialect dialect, AtomicTableRefs& refs) {
  const std::vector<TokenText> tokens = no_session_tokens(statement.text, dialect);
  bool found = false;
  // A keyword needs a token after it, so the last token is not tried. Writing the bound as `i + 1
  // < size` also avoids unsigned wrap-around when there are no tokens.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_reference_keyword(tokens[i])) continue;
    std::optional<std::string> name = referenced_table_name(tokens[i + 1]);
    // What follows the keyword may be syntax rather than a table, as in `JOIN LATERAL (...)`. Such
    // a hit does not count as a found name.
    if (!name || ascii_iequals(*name, "lateral") || ascii_iequals(*name, "select")) continue;
    AtomicTableRef ref{std::nullopt, std::move(*name)};
    // In `FROM shop.orders` the first name is taken as the table until the dot is seen; then
    // `shop` moves to the schema and `orders` becomes the table. If no name follows the dot, the
    // first name stays the table.
    if (i + 3 < tokens.size() && is_punct(tokens[i + 2], '.')) {
      if (std::optional<std::string> table = referenced_table_name(tokens[i + 3])) {
        ref = AtomicTableRef{std::move(ref.table), std::move(*table)};
      }
    }
    add_reference(refs, std::move(ref));
    found = true;
  }
  return found;
}

// Indexes are those of the wrapped run: with `count` 3, 0 is BEGIN, 1 to 3 are the owner's
// statements and 4 is COMMIT.
bool is_wrapper_index(std::size_t count, std::size_t index) { return index == 0 || index == count + 1; }

// Index 0 stays 0, because subtracting from an unsigned zero would give a huge index.
std::size_t shifted(std::size_t index) { return index == 0 ? 0 : index - 1; }

}  // namespace

Result<void> check_atomic_statements(std::span<const ScriptStatement> statements, EngineKind kind) {
  for (const ScriptStatement& statement : statements) {
    // The checks below judge each text as one statement, so a text that splits into several is
    // refused first.
    if (split_statement_spans(statement.text, kind, no_session_backslash_escapes(kind), false).size() >= 2) {
      return fail(VeskError::other("Atomic scripts require individually parsed statements"));
    }
    if (is_transaction_command(statement.text, kind)) {
      return fail(VeskError::other("Remove transaction commands before running an atomic script")
                      .with_hint("VESK adds BEGIN and COMMIT around the selected statements."));
    }
    if (kind == EngineKind::MySql &&
        classify_statement(statement.text, kind).kind == StatementClassKind::Unclassified) {
      return fail(VeskError::other("MySQL atomic scripts support queries and data changes")
                      .with_hint("DDL can commit implicitly. Run it separately with its server-specific consequences."));
    }
  }
  return {};
}

std::optional<std::string> referenced_table_name(const TokenText& token) {
  if (token.kind == SqlTokenKind::Word) return std::string(token.text);
  if (token.kind != SqlTokenKind::QuotedIdent) return std::nullopt;
  // A text too short to hold both quotes gives an empty name, which also keeps `size() - 2` from
  // wrapping around.
  std::string inner = token.text.size() >= 2 ? std::string(token.text.substr(1, token.text.size() - 2)) : std::string();
  return replace_doubled(replace_doubled(std::move(inner), '`'), '"');
}

AtomicTableRefs collect_atomic_table_refs(std::span<const ScriptStatement> statements, SqlDialect dialect) {
  AtomicTableRefs refs;
  for (const ScriptStatement& statement : statements) {
    const bool named = collect_statement_refs(statement, dialect, refs);
    // With no name to go by, a write could touch any table, so the storage check must look at them
    // all. A read without a name adds nothing.
    if (!named && classify_statement(statement.text, dialect).kind == StatementClassKind::Write) {
      refs.every_table = true;
    }
  }
  return refs;
}

// The column order is fixed by `check_atomic_storage_engines`, which reads the four columns by
// position. The text is built during static initialisation, so initialisers in other translation
// units must not depend on it.
const std::string mysql_base_tables_sql =
    "SELECT CAST(TABLE_SCHEMA AS CHAR), CAST(TABLE_NAME AS CHAR), CAST(ENGINE AS CHAR), CAST(" +
    mysql_object_names_match("TABLE_SCHEMA", "DATABASE()") +
    " AS CHAR)\n         FROM information_schema.TABLES WHERE TABLE_TYPE = 'BASE TABLE' AND " +
    mysql_not_system_schema("TABLE_SCHEMA");

Result<void> check_atomic_storage_engines(const AtomicTableRefs& refs, std::span<const RawRow> rows) {
  for (const RawRow& row : rows) {
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    const std::string& schema = *row[0];
    const std::string& table = *row[1];
    // An absent engine becomes an empty string, which is not InnoDB, so a concerned table without
    // one is refused.
    const std::string engine = row.size() > 2 && row[2] ? *row[2] : std::string();
    const bool current = row.size() > 3 && row[3] && *row[3] == "1";
    const bool concerned =
        refs.every_table || std::ranges::any_of(refs.tables, [&](const AtomicTableRef& ref) {
          if (!ascii_iequals(ref.table, table)) return false;
          // A name without a schema means the current database only: `orders` does not concern a
          // table `orders` in another schema.
          return ref.schema ? ascii_iequals(*ref.schema, schema) : current;
        });
    if (concerned && !ascii_iequals(engine, "innodb")) {
      return fail(VeskError::other(fmt::format("{}.{} cannot be part of an atomic script", schema, table))
                      .with_hint(fmt::format("It uses the {} storage engine, which saves each change at once and "
                                             "cannot roll back. Use InnoDB tables, or run without the atomic option.",
                                             engine)));
    }
  }
  return {};
}

std::vector<ScriptStatement> wrap_atomic_script(std::span<const ScriptStatement> statements) {
  std::vector<ScriptStatement> wrapped;
  wrapped.reserve(statements.size() + 2);
  wrapped.push_back(ScriptStatement{"BEGIN", 1, 1});
  wrapped.insert(wrapped.end(), statements.begin(), statements.end());
  const std::uint32_t commit_line = statements.empty() ? 1 : statements.back().end_line + 1;
  wrapped.push_back(ScriptStatement{"COMMIT", commit_line, commit_line});
  return wrapped;
}

std::optional<RunEvent> atomic_caller_event(std::size_t count, RunEvent event) {
  if (auto* started = std::get_if<RunEvent::StatementStarted>(&event.value)) {
    if (is_wrapper_index(count, started->index)) return std::nullopt;
    started->index -= 1;
    return event;
  }
  if (auto* finished = std::get_if<RunEvent::StatementFinished>(&event.value)) {
    if (!is_wrapper_index(count, finished->index)) {
      finished->index -= 1;
      return event;
    }
    // A skipped COMMIT follows from an earlier stop, which has its own events, so it is left out.
    if (finished->result.skipped() != nullptr) return std::nullopt;
    RunEvent::Wrapper wrapper{finished->index == 0 ? "BEGIN" : "COMMIT", std::nullopt};
    if (auto* error = std::get_if<VeskError>(&finished->result.value)) wrapper.error = std::move(*error);
    return RunEvent{std::move(wrapper)};
  }
  // Extra results are passed on even for a wrapper index; warnings go through unchanged.
  if (auto* extra = std::get_if<RunEvent::ExtraResults>(&event.value)) extra->index = shifted(extra->index);
  return event;
}

RunSummary atomic_caller_summary(std::size_t count, RunSummary summary) {
  // With `count` 3, a stop at wrapped index 2 becomes 1, and a stop at COMMIT, index 4, becomes 3:
  // one past the owner's last statement. A stop at BEGIN stays 0.
  if (summary.stopped_at) summary.stopped_at = std::min(shifted(*summary.stopped_at), count);
  return summary;
}

}  // namespace vesk::core
