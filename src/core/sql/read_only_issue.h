#pragma once  // Notes on this area: docs/core/sql.md

#include <cstdint>
#include <optional>
#include <string>

#include "core/engine/engine_kind.h"
#include "core/error/vesk_error.h"
#include "core/sql/script_statement.h"

namespace vesk::core {

enum class ReadOnlyIssueKind : std::uint8_t {
  NoStatement = 0,
  SeveralStatements = 1,
  NotARead = 2,
  TransactionControl = 3,
  SessionCommand = 4,
  SelectInto = 5,
  RowLock = 6,
  SideEffectFunction = 7,
  DataChange = 8,
  PragmaChange = 9,
  ExplainOther = 10,
  VersionedComment = 11,
};

// The first reason why a statement may not run on a connection kept read only.
struct ReadOnlyIssue {
  std::string text;  // the offending word or phrase, as the kind's rule gives it; may be empty
  std::uint32_t line = 1;  // script line of the offending token
  ReadOnlyIssueKind kind = ReadOnlyIssueKind::NoStatement;

  friend bool operator==(const ReadOnlyIssue&, const ReadOnlyIssue&) = default;
};

// None when the statement may run read only. Lexes with the session's flags,
// since a wrong idea of where a string ends could hide a keyword.
std::optional<ReadOnlyIssue> read_only_issue(const ScriptStatement& statement, SqlDialect dialect,
                                             bool backslash_escapes, bool ansi_quotes);

// The ReadOnly error the owner sees for an issue.
VeskError read_only_refusal(ReadOnlyIssue issue);
// The same error, for a refusal found past the statement's text (in the
// catalog or the server's plan), said by `detail`.
VeskError read_only_refusal(std::string detail, std::uint32_t line);

// For a text an engine opened read only is asked to run on a pooled
// connection: the refusal when it could not run read only, so the owner
// reads why before anything is sent (the server would refuse a write too).
// Lexes with the flags a connection starts with (backslash escapes on
// MySQL only).
std::optional<VeskError> read_only_engine_refusal(bool engine_read_only, std::string_view sql, SqlDialect dialect);

}  // namespace vesk::core
