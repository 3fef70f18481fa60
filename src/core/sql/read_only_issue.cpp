/*
 * Decides whether one statement may run read only and turns an issue into the error the owner
 * sees. The text is tokenized, checked for versioned comments, for being empty and for a second
 * statement, and then handed to the verb rules at its first word. The first issue found is
 * returned, so the order of the checks decides which reason is reported. No state is kept between
 * calls.
 */
#include "core/sql/read_only_issue.h"

#include <fmt/format.h>

#include "core/sql/read_only_verb_rules.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

std::uint32_t script_line(std::uint32_t token_line, const ScriptStatement& statement) {
  return token_line + statement.start_line - 1;
}

std::string refusal_detail(const ReadOnlyIssue& issue) {
  switch (issue.kind) {
    case ReadOnlyIssueKind::NoStatement:
      return "There is no statement to run.";
    case ReadOnlyIssueKind::SeveralStatements:
      return "A read only run takes one statement at a time.";
    case ReadOnlyIssueKind::SelectInto:
      return fmt::format("{} can create a table, write a file or set a variable.", issue.text);
    case ReadOnlyIssueKind::RowLock:
      return fmt::format("{} takes locks on rows.", issue.text);
    case ReadOnlyIssueKind::SideEffectFunction:
      return fmt::format("{}() can change the server or the session.", issue.text);
    case ReadOnlyIssueKind::PragmaChange:
      return fmt::format("PRAGMA {} can change the database or the connection.", issue.text);
    case ReadOnlyIssueKind::VersionedComment:
      return "MySQL runs the content of a /*! */ comment as SQL.";
    // These kinds share the general sentence below, so a DROP reads "DROP can change data or end
    // the read only transaction."
    case ReadOnlyIssueKind::NotARead:
    case ReadOnlyIssueKind::TransactionControl:
    case ReadOnlyIssueKind::SessionCommand:
    case ReadOnlyIssueKind::DataChange:
    case ReadOnlyIssueKind::ExplainOther:
      break;
  }
  return fmt::format("{} can change data or end the read only transaction.", issue.text);
}

}  // namespace

std::optional<ReadOnlyIssue> read_only_issue(const ScriptStatement& statement, SqlDialect dialect,
                                             bool backslash_escapes, bool ansi_quotes) {
  const std::vector<SqlToken> all = tokenize_sql(statement.text, dialect, backslash_escapes, ansi_quotes);
  // MySQL runs what a "/*!" comment holds, and whether it does depends on the
  // server version, so nothing inside one can be judged.
  for (const SqlToken& token : all) {
    if (token.versioned) {
      return ReadOnlyIssue{"/*!", script_line(token.line, statement), ReadOnlyIssueKind::VersionedComment};
    }
  }
  const std::vector<TokenText> tokens = significant_tokens(statement.text, all);
  if (tokens.empty()) return ReadOnlyIssue{"", statement.start_line, ReadOnlyIssueKind::NoStatement};

  std::size_t depth = 0;
  bool ended = false;
  for (const TokenText& token : tokens) {
    // Extra semicolons after the end are harmless, so "SELECT 1;;" passes, while "SELECT 1; DROP
    // TABLE t" is refused at DROP.
    if (ended) {
      if (token.kind == SqlTokenKind::Semicolon) continue;
      return ReadOnlyIssue{ascii_upper(token.text), script_line(token.line, statement),
                           ReadOnlyIssueKind::SeveralStatements};
    }
    if (is_punct(token, '(')) {
      ++depth;
    } else if (is_punct(token, ')')) {
      // The depth is unsigned, so a stray closing parenthesis must not take it below zero, where
      // it would wrap and no later semicolon would count as the end.
      if (depth > 0) --depth;
    } else if (token.kind == SqlTokenKind::Semicolon && depth == 0) {
      ended = true;
    }
  }

  // Opening parentheses are stepped over so that "(SELECT 1) UNION (SELECT 2)" is judged by its
  // SELECT.
  std::size_t first = 0;
  while (first < tokens.size() && is_punct(tokens[first], '(')) ++first;
  if (first < tokens.size() && tokens[first].kind == SqlTokenKind::Word) {
    return read_only_verb_issue(tokens, first, dialect, statement);
  }
  return ReadOnlyIssue{ascii_upper(tokens.front().text), script_line(tokens.front().line, statement),
                       ReadOnlyIssueKind::NotARead};
}

std::optional<VeskError> read_only_engine_refusal(bool engine_read_only, std::string_view sql, SqlDialect dialect) {
  if (!engine_read_only) return std::nullopt;
  const ScriptStatement statement{std::string(sql), 1, 1};
  if (auto issue = read_only_issue(statement, dialect, dialect == SqlDialect::MySql, false)) {
    return read_only_refusal(std::move(*issue));
  }
  return std::nullopt;
}

VeskError read_only_refusal(ReadOnlyIssue issue) { return read_only_refusal(refusal_detail(issue), issue.line); }

VeskError read_only_refusal(std::string detail, std::uint32_t line) {
  VeskError error(ErrorKind::ReadOnly, "This connection is read only");
  error.hint = "Run it on Development, or unlock editing first.";
  error.detail = std::move(detail);
  error.line = line;
  return error;
}

}  // namespace vesk::core
