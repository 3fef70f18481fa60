/*
 * Turns the owner's SQL into the list of statements an explain runs, without asking a database
 * anything. explain_subject reduces the text to one trimmed statement and the reason it may change
 * data, and check_analyze uses that reason to allow or refuse ANALYZE. explain_statement_text then
 * puts the engine's EXPLAIN form in front, and explain_script surrounds it with what
 * analyze_wrapping chose. No state is kept between calls, so the caller carries each result to the
 * next step.
 */
#include "core/explain/explain_script.h"

#include "base/text/white_space.h"
#include "core/sql/nul_in_sql.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_class.h"
#include "core/sql/statement_splitter.h"

namespace vesk::core {

namespace {

std::vector<ScriptStatement> split(std::string_view text, EngineKind kind) {
  return split_statements(text, kind, no_session_backslash_escapes(kind), false);
}

ScriptStatement line_one(std::string text) {
  ScriptStatement statement;
  statement.text = std::move(text);
  return statement;
}

}  // namespace

Result<ExplainSubject> explain_subject(std::string_view sql, EngineKind kind) {
  if (auto refused = nul_in_sql_refusal(sql)) return fail(std::move(*refused));
  std::vector<ScriptStatement> statements = split(sql, kind);
  if (statements.size() != 1) return fail(VeskError::other("Explain one complete statement at a time"));
  const StatementClass statement_class = classify_statement(statements.front().text, kind);
  if (statement_class.kind == StatementClassKind::Unclassified) {
    return fail(VeskError::other("Explain supports a query or data-changing statement"));
  }
  ExplainSubject subject;
  subject.change = read_only_issue(statements.front(), kind, no_session_backslash_escapes(kind), false);
  std::string_view text = statements.front().text;
  // Trimming and cutting alternate because white space may stand between semicolons: "SELECT 1 ;
  // ;" loses one semicolon per pass and ends as "SELECT 1".
  for (;;) {
    text = base::trim_white_space(text);
    if (!text.ends_with(';')) break;
    text.remove_suffix(1);
  }
  // The copy keeps the splitter's other fields; only the text is replaced.
  subject.statement = statements.front();
  subject.statement.text = std::string(text);
  return subject;
}

Result<void> check_analyze(EngineKind kind, bool read_only, std::optional<bool> write_permission,
                           const ExplainSubject& subject) {
  if (kind == EngineKind::Sqlite) {
    return fail(VeskError::other("SQLite has no EXPLAIN ANALYZE. Run the query to measure its elapsed execution time."));
  }
  if (!subject.change) return {};
  if (read_only) return fail(read_only_refusal(*subject.change));
  // An absent permission is refused just like an explicit no.
  if (write_permission != true) {
    VeskError error(ErrorKind::ReadOnly, "Analyzing a data change runs it, so it needs write permission");
    error.hint = "Explain it without ANALYZE, or allow writes first.";
    return fail(std::move(error));
  }
  return {};
}

std::string explain_statement_text(EngineKind kind, bool mariadb, bool analyze, std::string_view statement) {
  switch (kind) {
    case EngineKind::Postgres:
      return (analyze ? "EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) " : "EXPLAIN (FORMAT JSON) ") + std::string(statement);
    case EngineKind::MySql:
      if (!analyze) return "EXPLAIN FORMAT=JSON " + std::string(statement);
      // The TREE form returns indented text rather than JSON, so read_plan_nodes reads it line by
      // line.
      return (mariadb ? "ANALYZE FORMAT=JSON " : "EXPLAIN ANALYZE FORMAT=TREE ") + std::string(statement);
    case EngineKind::Sqlite: break;
  }
  return "EXPLAIN QUERY PLAN " + std::string(statement);
}

AnalyzeWrapping analyze_wrapping(bool analyze, bool read_only, std::optional<bool> write_permission,
                                 std::optional<bool> session_in_transaction) {
  // Absent permission counts as writable here, unlike in check_analyze: the engine target runs
  // such a script with write access, so even an analyzed plain read gets wrapped.
  const bool writable = !read_only && write_permission != false;
  if (!analyze || !writable) return AnalyzeWrapping::None;
  return session_in_transaction == true ? AnalyzeWrapping::Savepoint : AnalyzeWrapping::Transaction;
}

ExplainScript explain_script(EngineKind kind, std::string statement, AnalyzeWrapping wrapping) {
  ExplainScript script;
  // Must come before the move below, which empties `statement`.
  std::vector<ScriptStatement> body = split(statement, kind);
  script.statement = std::move(statement);
  if (wrapping == AnalyzeWrapping::Savepoint) {
    script.statements.push_back(line_one("SAVEPOINT vesk_analyze"));
    // ROLLBACK TO undoes the work but leaves the savepoint set; RELEASE then removes it, and the
    // session's own transaction stays open.
    script.cleanup = {line_one("ROLLBACK TO SAVEPOINT vesk_analyze"), line_one("RELEASE SAVEPOINT vesk_analyze")};
  } else if (wrapping == AnalyzeWrapping::Transaction) {
    script.statements.push_back(line_one("BEGIN"));
    script.cleanup = {line_one("ROLLBACK")};
  }
  script.statements.insert(script.statements.end(), body.begin(), body.end());
  // The closing statements also end the normal run, so a transaction gives BEGIN, the EXPLAIN,
  // ROLLBACK, and `cleanup` is needed only if that run stops early.
  script.statements.insert(script.statements.end(), script.cleanup.begin(), script.cleanup.end());
  return script;
}

}  // namespace vesk::core
