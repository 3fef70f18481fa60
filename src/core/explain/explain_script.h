#pragma once
// The decisions of an explain that need no database: which statement may be
// explained, which EXPLAIN text each engine takes, when ANALYZE is refused,
// and how an analyzed statement is wrapped so that its effects are undone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/sql/read_only_issue.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

// The owner's one statement, trimmed and without its closing semicolons.
struct ExplainSubject {
  ScriptStatement statement;
  // Why it could not run read only (a data change, a row lock, a call that
  // changes the server); none for a plain read.
  std::optional<ReadOnlyIssue> change;
};

// Refuses anything but exactly one read or data change.
Result<ExplainSubject> explain_subject(std::string_view sql, EngineKind kind);

// SQLite has no ANALYZE; a data change is analyzed only with write permission
// explicitly allowed on a writable connection, since ANALYZE runs it.
Result<void> check_analyze(EngineKind kind, bool read_only, std::optional<bool> write_permission,
                           const ExplainSubject& subject);

// The engine's EXPLAIN form around the statement. `mariadb` matters only
// for ANALYZE on MySQL; SQLite is never asked for ANALYZE.
std::string explain_statement_text(EngineKind kind, bool mariadb, bool analyze, std::string_view statement);

enum class AnalyzeWrapping : std::uint8_t { None, Transaction, Savepoint };

// ANALYZE on a connection that may write is wrapped in a transaction that is
// rolled back, or in a savepoint when the session already has a transaction.
AnalyzeWrapping analyze_wrapping(bool analyze, bool read_only, std::optional<bool> write_permission,
                                 std::optional<bool> session_in_transaction);

struct ExplainScript {
  std::string statement;                    // the EXPLAIN statement as run
  std::vector<ScriptStatement> statements;  // what runs, the wrapping included
  std::vector<ScriptStatement> cleanup;     // the closing statements, run again when the run stops early
};

ExplainScript explain_script(EngineKind kind, std::string statement, AnalyzeWrapping wrapping);

}  // namespace vesk::core
