#include "engine/runs/kept_agent_sql.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/sql/sql_words.h"
#include "core/sql/statement_splitter.h"
#include "core/sql/tokenizer.h"
#include "engine/runs/count_text.h"
#include "engine/store/listed_text.h"

namespace vesk::engine {

namespace {

// Leading comments and blanks longer than this are left out: the mark that
// stands for them is about as long.
constexpr std::size_t kept_leading_bytes = 256;
// The least head a statement keeps, however many statements share the bound.
constexpr std::size_t least_head_bytes = 1024;

std::string left_out(std::size_t bytes, std::string_view what) {
  return fmt::format("/* VESK left out {} bytes{} */", format_thousands(bytes), what);
}

// The head of one statement within `budget` bytes, cut at a token so the
// copy still lexes as the statements it shows.
std::string statement_head(std::string_view statement, core::SqlDialect dialect, std::size_t budget) {
  const auto tokens = core::tokenize_sql(statement, dialect, core::no_session_backslash_escapes(dialect), false);
  std::string out;
  std::size_t at = 0;
  std::size_t i = 0;
  while (i < tokens.size() && core::is_trivia(tokens[i].kind)) ++i;
  const std::size_t leading = i < tokens.size() ? tokens[i].start : statement.size();
  if (leading > kept_leading_bytes) {
    out = left_out(leading, " of comments") + "\n";
    at = leading;
  }
  for (; i <= tokens.size(); ++i) {
    const std::size_t end = i < tokens.size() ? tokens[i].end : statement.size();
    if (i == tokens.size() || out.size() + (end - at) > budget) {
      const std::size_t rest = statement.size() - at;
      if (out.size() + rest <= budget) {
        out.append(statement.substr(at));
      } else {
        out.append(statement.substr(at, (i < tokens.size() ? tokens[i].start : statement.size()) - at));
        const std::size_t cut = i < tokens.size() ? tokens[i].start : statement.size();
        out += left_out(statement.size() - cut, "");
        // The statement's end, so the next head starts a statement of its own.
        if (statement.back() == ';') out += ';';
      }
      break;
    }
  }
  return out;
}

}  // namespace

std::string keep_agent_sql(std::string_view text, core::SqlDialect dialect, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const auto spans =
      core::split_statement_spans(text, dialect, core::no_session_backslash_escapes(dialect), false);
  if (spans.size() <= 1) {
    const std::string_view statement = spans.empty() ? text : spans.front().in(text);
    const auto tokens = core::tokenize_sql(statement, dialect, core::no_session_backslash_escapes(dialect), false);
    std::size_t leading = 0;
    for (const auto& token : tokens) {
      if (!core::is_trivia(token.kind)) break;
      leading = token.end;
    }
    if (leading <= kept_leading_bytes) return cut_for_keeping(text, max_bytes);
  }
  const std::size_t share = std::max(least_head_bytes, max_bytes / std::max<std::size_t>(spans.size(), 1));
  std::string body;
  std::size_t shown = 0;
  for (const core::StatementSpan& span : spans) {
    std::string head = statement_head(span.in(text), dialect, share);
    if (body.size() + head.size() + 1 > max_bytes) break;
    if (!body.empty() && body.back() != '\n') body += '\n';
    body += head;
    ++shown;
  }
  if (shown < spans.size()) {
    body += '\n';
    body += fmt::format("/* VESK left out {} more statements */", format_thousands(spans.size() - shown));
  }
  return kept_heads_line(body.size(), text.size()) + body;
}

}  // namespace vesk::engine
