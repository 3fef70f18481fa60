/*
 * Rewrites the white space and keyword case of SQL, and hands the result out only when its tokens
 * still match the input's. format_sql cuts the text into statements, copies what lies between
 * them, and has a StatementLayout append each statement to one shared string. There, block splits
 * a level into clauses, items and item split these into lines, and group opens brackets and calls
 * back into block or items for what they hold. Bracket pairs and widths are computed before
 * anything is written, so each choice between one line and several needs no trial output. Finally
 * only_layout_changed reads input and output anew, and a mismatch becomes the refusal error.
 */
#include "engine/editor/sql_formatter.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/text/white_space.h"
#include "core/sql/sql_words.h"
#include "core/sql/statement_splitter.h"
#include "core/sql/tokenizer.h"

namespace vesk::engine {

namespace {

using core::SqlTokenKind;

// Marks a token without a partner bracket in match_.
constexpr std::size_t none = static_cast<std::size_t>(-1);
// Bounds the recursion from group through block or items back to group, and so the stack it takes.
// Depth 200 is still laid out, 201 is refused.
constexpr std::size_t max_format_depth = 200;

// The layout, the statement splitter and the check all take this setting from here; if they
// differed, they could disagree on where a string ends.
bool backslash_escapes_of(core::SqlDialect dialect) { return dialect == core::SqlDialect::MySql; }

std::vector<core::SqlToken> tokens_of(std::string_view text, core::SqlDialect dialect) {
  return core::tokenize_sql(text, dialect, backslash_escapes_of(dialect), false);
}

template <std::size_t N>
bool word_in(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return core::ascii_iequals(word, w); });
}

// Words whose case follows the owner's choice. PostgreSQL and SQLite read
// unquoted names without regard to case, so any keyword may change there.
constexpr std::array<std::string_view, 150> cased_words{
    "SELECT", "FROM", "WHERE", "JOIN", "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "FULL", "ON", "USING",
    "GROUP", "BY", "HAVING", "ORDER", "ASC", "DESC", "LIMIT", "OFFSET", "WITH", "RECURSIVE", "AS", "DISTINCT",
    "ALL", "UNION", "INTERSECT", "EXCEPT", "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE", "RETURNING",
    "CREATE", "ALTER", "DROP", "TABLE", "INDEX", "VIEW", "DATABASE", "SCHEMA", "IF", "EXISTS", "NOT", "NULL",
    "TRUE", "FALSE", "AND", "OR", "IN", "IS", "LIKE", "ILIKE", "BETWEEN", "CASE", "WHEN", "THEN", "ELSE", "END",
    "CAST", "COALESCE", "COUNT", "SUM", "AVG", "MIN", "MAX", "OVER", "PARTITION", "ROWS", "RANGE", "CURRENT",
    "ROW", "PRECEDING", "FOLLOWING", "FETCH", "FIRST", "ONLY", "EXPLAIN", "ANALYZE", "SHOW", "DESCRIBE",
    "PRAGMA", "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT", "RELEASE", "CONFLICT", "DO", "NOTHING", "DEFAULT",
    "PRIMARY", "KEY", "FOREIGN", "REFERENCES", "CHECK", "UNIQUE", "INT", "INTEGER", "BIGINT", "SMALLINT",
    "DECIMAL", "NUMERIC", "BOOLEAN", "BOOL", "TEXT", "VARCHAR", "CHAR", "REAL", "DOUBLE", "PRECISION",
    "TIMESTAMP", "DATE", "TIME", "JSON", "UUID", "NATURAL", "LATERAL", "WINDOW", "INTERVAL", "COLLATE",
    "CONSTRAINT", "ADD", "COLUMN", "RENAME", "TO", "FOR", "TRUNCATE", "GRANT", "REVOKE", "CASCADE", "RESTRICT",
    "TEMPORARY", "TRIGGER", "FUNCTION", "PROCEDURE", "RETURNS", "LANGUAGE", "DECLARE", "CALL", "OF", "NO",
    "ACTION", "REPLACE", "IGNORE", "TRANSACTION"};

// MySQL compares table names with their case where the file system does,
// so only words that it and MariaDB reserve (and so never read as a bare
// name) change case there.
constexpr std::array<std::string_view, 74> mysql_cased_words{
    "SELECT", "FROM", "WHERE", "JOIN", "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "ON", "USING", "GROUP", "BY",
    "HAVING", "ORDER", "ASC", "DESC", "LIMIT", "WITH", "AS", "DISTINCT", "ALL", "UNION", "INSERT", "INTO",
    "VALUES", "UPDATE", "SET", "DELETE", "CREATE", "ALTER", "DROP", "TABLE", "INDEX", "DATABASE", "SCHEMA", "IF",
    "EXISTS", "NOT", "NULL", "TRUE", "FALSE", "AND", "OR", "IN", "IS", "LIKE", "BETWEEN", "CASE", "WHEN", "THEN",
    "ELSE", "EXPLAIN", "SHOW", "DESCRIBE", "PRIMARY", "KEY", "FOREIGN", "REFERENCES", "CHECK", "UNIQUE", "INT",
    "INTEGER", "BIGINT", "SMALLINT", "DECIMAL", "NUMERIC", "VARCHAR", "CHAR", "DOUBLE", "PRECISION", "DEFAULT",
    "NATURAL", "CONSTRAINT"};

// Words that begin a clause on a line of its own.
constexpr std::array<std::string_view, 25> clause_words{
    "SELECT", "FROM",  "WHERE", "GROUP",     "HAVING", "ORDER", "LIMIT",  "OFFSET",  "UNION",
    "INTERSECT", "EXCEPT", "VALUES", "SET",  "RETURNING", "INSERT", "UPDATE", "DELETE", "JOIN",
    "LEFT", "RIGHT", "INNER", "CROSS", "FULL", "NATURAL", "WINDOW"};

// After these a clause word continues the clause before it ("LEFT JOIN",
// "ON DELETE", "CHARACTER SET", "ON DUPLICATE KEY UPDATE", "DO UPDATE").
constexpr std::array<std::string_view, 22> clause_joiners{
    "LEFT", "RIGHT", "INNER", "OUTER", "CROSS", "FULL", "NATURAL", "INSERT", "DELETE", "ON", "CHARACTER", "FOR",
    "KEY", "DO", "BEFORE", "AFTER", "INSTEAD", "OF", "OR", "GRANT", "REVOKE", "EXPLAIN"};

// Words that stay on the line of the clause word before them.
constexpr std::array<std::string_view, 7> head_words{"BY", "JOIN", "OUTER", "INNER", "ALL", "DISTINCT", "INTO"};

// `text` is a view into the statement, which must outlive the token.
struct Token {
  std::string_view text;
  SqlTokenKind kind = SqlTokenKind::Other;
  bool space_before = false;  // white space stood between it and the token before
};

// The kind is tested too, so a comma or bracket inside a string or comment does not count as
// punctuation.
bool is_byte(const Token& token, char byte) {
  return token.kind == SqlTokenKind::Other && token.text.size() == 1 && token.text[0] == byte;
}

bool is_word(const Token& token, std::string_view word) {
  return token.kind == SqlTokenKind::Word && core::ascii_iequals(token.text, word);
}

// Lays out one statement: the constructor tokenizes and measures, run writes. The options, the
// output string and the statement text are held by reference or view and must outlive the object.
// Ask too_deep before run. Ranges are token indexes from `b` up to but not including `e`, and
// `indent` counts levels, not spaces.
class StatementLayout {
 public:
  StatementLayout(std::string_view text, const SqlFormatOptions& options, std::string& out)
      : options_(options), out_(out) {
    const std::vector<core::SqlToken> raw = tokens_of(text, options.dialect);
    bool space = false;
    for (const core::SqlToken& token : raw) {
      // Space tokens are dropped and live on as a flag of the next token, so neighbours in tokens_
      // are neighbours in meaning.
      if (token.kind == SqlTokenKind::Space) {
        space = true;
        continue;
      }
      tokens_.push_back({text.substr(token.start, token.end - token.start), token.kind, space});
      space = false;
    }
    const std::size_t n = tokens_.size();
    match_.assign(n, none);
    std::vector<std::size_t> open;
    // Pairs brackets with a stack. A closing bracket with nothing open, or an opening one never
    // closed, keeps `none` and is later written like any plain token. Unclosed brackets still
    // count towards the depth.
    for (std::size_t i = 0; i < n; ++i) {
      if (is_byte(tokens_[i], '(')) {
        open.push_back(i);
        depth_ = std::max(depth_, open.size());
      } else if (is_byte(tokens_[i], ')') && !open.empty()) {
        match_[open.back()] = i;
        match_[i] = open.back();
        open.pop_back();
      }
    }
    // Prefix sums of each token's inline width and of the line comments,
    // so a range's width is known without laying it out.
    width_.assign(n + 1, 0);
    comments_.assign(n + 1, 0);
    // For "a, b" width_ becomes 0, 1, 2, 4: the comma has no space before it, the b has one.
    for (std::size_t i = 0; i < n; ++i) {
      width_[i + 1] = width_[i] + separator(i).size() + tokens_[i].text.size();
      comments_[i + 1] = comments_[i] + (tokens_[i].kind == SqlTokenKind::LineComment ? 1 : 0);
    }
  }

  // Groups are laid out recursively: deeper nesting is left as written.
  bool too_deep() const { return depth_ > max_format_depth; }

  void run() {
    // The output already holds earlier statements, so columns and trimming must start from here.
    line_start_ = out_.size();
    at_line_start_ = true;
    block(0, tokens_.size(), 0);
    trim_line_end();
  }

 private:
  // What stands between token i-1 and token i on one line.
  std::string_view separator(std::size_t i) const {
    if (i == 0) return {};
    const Token& previous = tokens_[i - 1];
    const Token& token = tokens_[i];
    // The order of these tests matters: in "(a, )" the closing bracket is tested before the comma,
    // so no space is put between them.
    if (is_byte(token, ',') || is_byte(token, ')') || token.kind == SqlTokenKind::Semicolon) return {};
    if (is_byte(previous, '(')) return {};
    if (is_byte(previous, ',')) return " ";
    // Elsewhere a space is kept or left out as written: "count (x)" and "count(x)" stay different,
    // and "a=b" is not spread out, since adding or dropping a space could change how the text is
    // read.
    return token.space_before ? " " : "";
  }

  // A line may break only where white space stood, or beside a bracket, a
  // comma or a semicolon, which no lexer joins to a neighbour.
  bool may_break_before(std::size_t i) const {
    if (i == 0) return true;
    const Token& previous = tokens_[i - 1];
    const Token& token = tokens_[i];
    // A MySQL line whose first word is DELIMITER is a client command.
    if (options_.dialect == core::SqlDialect::MySql && is_word(token, "DELIMITER")) return false;
    return token.space_before || is_byte(previous, '(') || is_byte(previous, ',') ||
           previous.kind == SqlTokenKind::Semicolon || is_byte(token, ')');
  }

  // width_[b + 1] takes away the first token together with its separator, and its bare text is
  // added back; fits adds the separator itself where one will be written. For "a, b", the range of
  // b alone gives 4 - 4 + 1 = 1.
  std::size_t inline_width(std::size_t b, std::size_t e) const {
    if (b >= e) return 0;
    return width_[e] - width_[b + 1] + tokens_[b].text.size();
  }

  // Such a range cannot go on one line, because the comment would swallow what follows it.
  bool has_line_comment(std::size_t b, std::size_t e) const { return comments_[e] != comments_[b]; }

  // Counted in bytes, like the widths, and including the indentation.
  std::size_t column() const { return out_.size() - line_start_; }

  // Asks whether the range fits behind what the current line already holds, so the answer depends
  // on when it is called. After "SELECT" at column 6, with a limit of 100, a list of 93 bytes fits
  // with its space and one of 94 does not.
  bool fits(std::size_t b, std::size_t e) const {
    if (has_line_comment(b, e)) return false;
    const std::size_t lead = at_line_start_ ? 0 : separator(b).size();
    return column() + lead + inline_width(b, e) <= options_.inline_limit;
  }

  void trim_line_end() {
    while (out_.size() > line_start_ && out_.back() == ' ') out_.pop_back();
  }

  void new_line(std::size_t indent) {
    // This can also cut trailing spaces off a line comment, which is why normal_tokens disregards
    // them on both sides.
    trim_line_end();
    out_ += '\n';
    line_start_ = out_.size();
    out_.append(indent * options_.indent_width, ' ');
    at_line_start_ = true;
  }

  // Does nothing at the start of a line, so two requests in a row leave no empty line. Where a
  // break is not allowed, the text simply runs on, even past the limit.
  void break_before(std::size_t i, std::size_t indent) {
    if (!at_line_start_ && may_break_before(i)) new_line(indent);
  }

  bool cased(std::size_t i) const {
    const Token& token = tokens_[i];
    if (token.kind != SqlTokenKind::Word) return false;
    // A name written after or before a dot is a name, whatever its spelling.
    if (i > 0 && is_byte(tokens_[i - 1], '.')) return false;
    if (i + 1 < tokens_.size() && is_byte(tokens_[i + 1], '.')) return false;
    return options_.dialect == core::SqlDialect::MySql ? word_in(token.text, mysql_cased_words)
                                                       : word_in(token.text, cased_words);
  }

  // Every token of a statement reaches the output through here, in order, which lets separator(i)
  // rely on token i-1 standing right before it.
  void put(std::size_t i, std::size_t indent) {
    // Needed whatever the layout asked for: on the same line this token would become part of the
    // comment. may_break_before is not consulted, as the comment had to end with its line anyway.
    if (i > 0 && tokens_[i - 1].kind == SqlTokenKind::LineComment && !at_line_start_) new_line(indent);
    if (!at_line_start_) out_ += separator(i);
    const std::size_t at = out_.size();
    out_ += tokens_[i].text;
    // Changes ASCII letters in place. The length stays the same, so the widths measured before
    // remain right.
    if (cased(i)) {
      for (std::size_t k = at; k < out_.size(); ++k) {
        char& c = out_[k];
        if (options_.uppercase_keywords && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!options_.uppercase_keywords && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    at_line_start_ = false;
  }

  // Steps from an opening bracket past its partner, from any other token to the next. Scans that
  // move by it see one nesting level only.
  std::size_t after_group(std::size_t i) const {
    return match_[i] != none && match_[i] > i ? match_[i] + 1 : i + 1;
  }

  bool begins_clause(std::size_t i, std::size_t block_start) const {
    const Token& token = tokens_[i];
    if (token.kind != SqlTokenKind::Word) return false;
    // Only at the start of a block does WITH open a query; further on it belongs to something
    // else, as in "TIMESTAMP WITH TIME ZONE".
    if (is_word(token, "WITH")) return i == block_start;
    if (!word_in(token.text, clause_words)) return false;
    // LEFT( and RIGHT( are functions.
    if (i + 1 < tokens_.size() && is_byte(tokens_[i + 1], '(') &&
        (is_word(token, "LEFT") || is_word(token, "RIGHT"))) {
      return false;
    }
    // In "a LEFT JOIN b" LEFT begins the clause and JOIN does not; in "a JOIN b" JOIN does. The
    // test on block_start keeps the look back inside the block.
    if (i > block_start && tokens_[i - 1].kind == SqlTokenKind::Word && word_in(tokens_[i - 1].text, clause_joiners)) {
      return false;
    }
    return true;
  }

  // Where the clause that starts at `i` ends: at the next clause word of
  // this level, after a semicolon, or at `e`.
  std::size_t clause_end(std::size_t i, std::size_t e, std::size_t block_start) const {
    for (std::size_t k = i; k < e; k = after_group(k)) {
      // Token `i` is usually a clause word itself and must not end its own clause. With `i` below
      // `e` the result is past `i`, which keeps the loop in block moving.
      if (k > i && begins_clause(k, block_start)) return k;
      if (tokens_[k].kind == SqlTokenKind::Semicolon) return k + 1;
    }
    return e;
  }

  // Writes one nesting level, clause by clause. "SELECT a, b FROM t" becomes the line "SELECT a,
  // b" and the line "FROM t", even when all of it would fit on one.
  void block(std::size_t b, std::size_t e, std::size_t indent) {
    std::size_t i = b;
    while (i < e) {
      if (i > b) break_before(i, indent);
      // `head` ends up behind the words that stay with the clause word, as in "GROUP BY" or "LEFT
      // OUTER JOIN". It is set back to `i` when no clause begins here.
      std::size_t head = i + 1;
      if (begins_clause(i, b)) {
        while (head < e && tokens_[head].kind == SqlTokenKind::Word && word_in(tokens_[head].text, head_words)) ++head;
      } else {
        head = i;
      }
      const std::size_t end = clause_end(i, e, b);
      // The head has to be written before fits is asked below, since its width counts towards the
      // line.
      for (std::size_t k = i; k < head; ++k) put(k, indent);
      if (head == i) {
        // Not a clause (a CREATE TABLE head, a comment): one item.
        item(i, end, indent);
      } else if (head < end) {
        if (fits(head, end)) {
          sequence(head, end, indent + 1);
        } else if (has_top_level_comma(head, end)) {
          items(head, end, indent + 1, true);
        } else {
          // One long item stays beside its clause word; its groups break.
          item(head, end, indent + 1);
        }
      }
      i = end;
    }
  }

  // Commas inside brackets do not count: "f(a, b)" is one item, not a list.
  bool has_top_level_comma(std::size_t b, std::size_t e) const {
    for (std::size_t k = b; k < e; k = after_group(k)) {
      if (is_byte(tokens_[k], ',')) return true;
    }
    return false;
  }

  // One item a line (each item's comma at its end).
  void items(std::size_t b, std::size_t e, std::size_t indent, bool break_first) {
    std::size_t start = b;
    // `k` visits `e` itself once, to write the last item, which has no comma behind it, and then e
    // + 1 ends the loop. For "a, b" the items are tokens 0 to 1 and token 2. When the range ends
    // in a comma, the leftover is empty and is skipped.
    for (std::size_t k = b; k <= e; k = k < e ? std::min(after_group(k), e) : e + 1) {
      if (k < e && !is_byte(tokens_[k], ',')) continue;
      const std::size_t end = k < e ? k + 1 : e;
      if (start < end) {
        // A clause asks for a break before its first item too; a group has already made one.
        if (start > b || break_first) break_before(start, indent);
        item(start, end, indent);
      }
      start = end;
    }
  }

  // A long item breaks before its AND and OR.
  void item(std::size_t b, std::size_t e, std::size_t indent) {
    if (fits(b, e)) {
      sequence(b, e, indent);
      return;
    }
    // Groups are stepped over whole, so only an AND or OR of this level starts a line: "x = 1 AND
    // (y = 2 OR z = 3)" breaks before AND, and the OR is left to the group.
    for (std::size_t k = b; k < e;) {
      if (k > b && (is_word(tokens_[k], "AND") || is_word(tokens_[k], "OR"))) break_before(k, indent);
      k = token_or_group(k, indent);
    }
  }

  void sequence(std::size_t b, std::size_t e, std::size_t indent) {
    for (std::size_t k = b; k < e;) k = token_or_group(k, indent);
  }

  // Returns the index of the next unwritten token, so callers must not advance by themselves. An
  // unmatched or closing bracket goes out as a single token.
  std::size_t token_or_group(std::size_t k, std::size_t indent) {
    if (match_[k] != none && match_[k] > k) {
      group(k, match_[k], indent);
      return match_[k] + 1;
    }
    put(k, indent);
    return k + 1;
  }

  void group(std::size_t open, std::size_t close, std::size_t indent) {
    put(open, indent);
    // The closing bracket is part of the range, so it is both measured and written here.
    if (fits(open + 1, close + 1)) {
      sequence(open + 1, close + 1, indent);
      return;
    }
    std::size_t first = open + 1;
    // Leading comments are passed over just to find the first real word; they are still written,
    // as part of the range below.
    while (first < close && (tokens_[first].kind == SqlTokenKind::LineComment ||
                             tokens_[first].kind == SqlTokenKind::BlockComment)) {
      ++first;
    }
    // A subquery is laid out by clauses like a statement, anything else as a list. "IN (1, 2, 3)"
    // that does not fit gets one value a line.
    const bool query = first < close && (is_word(tokens_[first], "SELECT") || is_word(tokens_[first], "WITH"));
    // Empty brackets get no line of their own between them.
    if (open + 1 < close) {
      break_before(open + 1, indent + 1);
      if (query) {
        block(open + 1, close, indent + 1);
      } else {
        items(open + 1, close, indent + 1, false);
      }
    }
    break_before(close, indent);
    put(close, indent);
  }

  const SqlFormatOptions& options_;
  std::string& out_;
  std::vector<Token> tokens_;
  // The index of the partner bracket, in both directions, or `none`.
  std::vector<std::size_t> match_;
  std::vector<std::size_t> width_;
  std::vector<std::size_t> comments_;
  // An offset into out_, not a pointer, so it stays right when the string grows.
  std::size_t line_start_ = 0;
  // Set by new_line and cleared by put; while it is set, no separator is written.
  bool at_line_start_ = true;
  std::size_t depth_ = 0;
};

// Tokens compared after the normalisation of the check.
struct NormalToken {
  std::string_view text;
  SqlTokenKind kind;
};

std::string_view trim_line_end(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\f' || text.back() == '\v')) {
    text.remove_suffix(1);
  }
  return text;
}

// The pieces are views into `text`, which must outlive the result.
std::vector<NormalToken> normal_tokens(std::string_view text, core::SqlDialect dialect) {
  std::vector<NormalToken> out;
  for (const core::SqlToken& token : tokens_of(text, dialect)) {
    if (token.kind == SqlTokenKind::Space) continue;
    std::string_view piece = text.substr(token.start, token.end - token.start);
    if (token.kind == SqlTokenKind::LineComment) piece = trim_line_end(piece);
    out.push_back({piece, token.kind});
  }
  return out;
}

void append_gap(std::string_view gap, std::string& out) {
  const std::string_view kept = base::trim_white_space(gap);
  if (kept.empty()) return;
  // A custom delimiter written right after its statement stays there.
  const bool attached = !out.empty() && gap.front() == kept.front();
  if (!attached && !out.empty()) out += "\n\n";
  out += kept;
}

}  // namespace

bool only_layout_changed(std::string_view before, std::string_view after, core::SqlDialect dialect) {
  const std::vector<NormalToken> a = normal_tokens(before, dialect);
  const std::vector<NormalToken> b = normal_tokens(after, dialect);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind) return false;
    // Only bare words may differ in case; strings, quoted names and comments must match byte for
    // byte.
    const bool same = a[i].kind == SqlTokenKind::Word ? core::ascii_iequals(a[i].text, b[i].text) : a[i].text == b[i].text;
    if (!same) return false;
  }
  // Moving DELIMITER to or from the start of a line changes what it does while the tokens stay
  // equal, so the statement counts are compared as well.
  if (dialect == core::SqlDialect::MySql) {
    const bool escapes = backslash_escapes_of(dialect);
    if (core::split_statement_spans(before, dialect, escapes, false).size() !=
        core::split_statement_spans(after, dialect, escapes, false).size()) {
      return false;
    }
  }
  return true;
}

core::Result<std::string> format_sql(std::string_view sql, const SqlFormatOptions& options) {
  const auto refused = [] { return core::fail(core::VeskError::other(std::string(format_refused_message))); };
  // Tested first, so a text that is too large is not tokenized at all.
  if (sql.size() > max_format_bytes) return refused();
  const std::vector<core::StatementSpan> statements =
      core::split_statement_spans(sql, options.dialect, backslash_escapes_of(options.dialect), false);

  std::string out;
  out.reserve(sql.size() + sql.size() / 4);
  // The end of the last statement written. Everything from here to the next statement goes through
  // append_gap, so no part of the input is skipped.
  std::size_t cursor = 0;
  for (const core::StatementSpan& statement : statements) {
    // What lies between statements (DELIMITER lines, custom delimiters,
    // stray semicolons) is kept.
    append_gap(sql.substr(cursor, statement.offset - cursor), out);
    if (!out.empty()) out += "\n\n";
    StatementLayout layout(statement.in(sql), options, out);
    // Has to come before run, which recurses. The output built so far is dropped with the refusal.
    if (layout.too_deep()) return refused();
    layout.run();
    cursor = statement.offset + statement.length;
  }
  // The rest after the last statement; a text without statements passes through here whole, merely
  // trimmed.
  append_gap(sql.substr(cursor), out);
  // Compares the whole texts rather than single statements, so that the joins between statements
  // and gaps are covered too.
  if (!only_layout_changed(sql, out, options.dialect)) return refused();
  return out;
}

}  // namespace vesk::engine
