/*
 * Allows a statement only when the classifier calls it a read and the read-only rules, asked
 * second, find no issue in it.
 */
#include "core/sql/plain_read.h"

#include "core/sql/read_only_issue.h"
#include "core/sql/statement_class.h"

namespace vesk::core {

bool is_plain_read(const ScriptStatement& statement, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes) {
  if (classify_statement(statement.text, dialect).kind != StatementClassKind::Read) return false;
  return !read_only_issue(statement, dialect, backslash_escapes, ansi_quotes);
}

}  // namespace vesk::core
