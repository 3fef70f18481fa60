#include "core/sql/sql_lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vesk::core {

namespace {

enum : std::uint8_t {
  kSpace = 1 << 0,      // 9 to 13 and 32
  kDigit = 1 << 1,      // 0-9
  kWordStart = 1 << 2,  // ASCII letter, "_", 128 and above
  kWordPart = 1 << 3,   // word start, digit, "$"
  kNumberPart = 1 << 4,  // ASCII letter, digit, "_", "."
  kTagPart = 1 << 5,    // word start, digit (no "$": it ends a dollar tag)
  kAlnum = 1 << 6,      // ASCII letter or digit
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    const bool word_start = letter || c == '_' || c >= 128;
    std::uint8_t bits = 0;
    if (c == ' ' || (c >= 9 && c <= 13)) bits |= kSpace;
    if (digit) bits |= kDigit;
    if (word_start) bits |= kWordStart;
    if (word_start || digit || c == '$') bits |= kWordPart;
    if (letter || digit || c == '_' || c == '.') bits |= kNumberPart;
    if (word_start || digit) bits |= kTagPart;
    if (letter || digit) bits |= kAlnum;
    classes[static_cast<std::size_t>(c)] = bits;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> classes = make_classes();

inline bool has(unsigned char c, std::uint8_t bits) { return (classes[c] & bits) != 0; }

inline unsigned char byte_at(std::string_view text, std::size_t i) { return static_cast<unsigned char>(text[i]); }

// The first index at or after `from` whose byte is not in `bits`.
inline std::size_t run_end(std::string_view text, std::size_t from, std::uint8_t bits) {
  while (from < text.size() && has(byte_at(text, from), bits)) ++from;
  return from;
}

// The first index at or after `from` whose byte is `a` or `b`. Eight bytes at
// a time: string bodies make up most of a data dump.
std::size_t find_either(std::string_view text, std::size_t from, char a, char b) {
  const char* p = text.data() + from;
  const char* const end = text.data() + text.size();
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t mask_a = ones * static_cast<unsigned char>(a);
    const std::uint64_t mask_b = ones * static_cast<unsigned char>(b);
    for (; end - p >= 8; p += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t xa = word ^ mask_a;
      const std::uint64_t xb = word ^ mask_b;
      // A zero byte of xa or xb is a match; the lowest flag is always exact.
      const std::uint64_t hits = (((xa - ones) & ~xa) | ((xb - ones) & ~xb)) & highs;
      if (hits != 0) return static_cast<std::size_t>(p - text.data()) + std::countr_zero(hits) / 8;
    }
  }
  while (p < end && *p != a && *p != b) ++p;
  return static_cast<std::size_t>(p - text.data());
}

// Most literals of a dump are short and on one line: one search call tells
// so, where a count steps through every byte.
inline std::uint32_t newlines_in(const char* begin, const char* end) {
  const void* first = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  if (first == nullptr) return 0;
  return static_cast<std::uint32_t>(std::count(static_cast<const char*>(first), end, '\n'));
}

inline bool can_hold_newline(SqlTokenKind kind) {
  return kind == SqlTokenKind::BlockComment || kind == SqlTokenKind::String ||
         kind == SqlTokenKind::QuotedIdent;
}

}  // namespace

SqlLexer::SqlLexer(std::string_view text, SqlDialect dialect, bool backslash_escapes, bool ansi_quotes)
    : text_(text), dialect_(dialect), backslash_escapes_(backslash_escapes), ansi_quotes_(ansi_quotes) {}

std::size_t SqlLexer::line_comment_end(std::size_t from) const {
  const char* begin = text_.data();
  const std::size_t n = text_.size();
  if (dialect_ == SqlDialect::Postgres) {
    for (std::size_t i = from; i < n; ++i) {
      if (text_[i] == '\n' || text_[i] == '\r') return i;
    }
    return n;
  }
  if (from >= n) return n;
  const void* found = std::memchr(begin + from, '\n', n - from);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : n;
}

std::size_t SqlLexer::block_comment_end(std::size_t from) const {
  const std::size_t n = text_.size();
  if (dialect_ != SqlDialect::Postgres) {
    const std::size_t close = text_.find("*/", from);
    return close == std::string_view::npos ? n : close + 2;
  }
  // PostgreSQL comments nest.
  std::size_t depth = 1;
  std::size_t i = from;
  while (i + 1 < n) {
    if (text_[i] == '/' && text_[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (text_[i] == '*' && text_[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return n;
}

std::size_t SqlLexer::quoted_end(std::size_t from, char quote, bool escapes) const {
  const char* begin = text_.data();
  const std::size_t n = text_.size();
  std::size_t i = from;
  while (i < n) {
    if (escapes) {
      i = find_either(text_, i, quote, '\\');
    } else {
      const void* found = std::memchr(begin + i, quote, n - i);
      i = found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : n;
    }
    if (i >= n) return n;
    if (text_[i] == '\\') {
      i += 2;
      continue;
    }
    // A doubled quote stands for one quote character.
    if (i + 1 < n && text_[i + 1] == quote) {
      i += 2;
      continue;
    }
    return i + 1;
  }
  return n;
}

// At a "$": a PostgreSQL positional parameter or dollar-quoted string, an
// SQLite variable, or a lone "$".
std::size_t SqlLexer::dollar(std::size_t at, SqlTokenKind& kind) const {
  const std::size_t n = text_.size();
  const std::size_t after = at + 1;
  kind = SqlTokenKind::Other;
  if (dialect_ == SqlDialect::Sqlite) return sqlite_variable(at, kind);
  if (dialect_ != SqlDialect::Postgres) return after;
  if (after < n && has(byte_at(text_, after), kDigit)) {
    kind = SqlTokenKind::Parameter;
    return run_end(text_, after + 1, kDigit);
  }
  std::size_t tag_end = after;
  if (tag_end < n && has(byte_at(text_, tag_end), kWordStart)) tag_end = run_end(text_, tag_end + 1, kTagPart);
  if (tag_end >= n || text_[tag_end] != '$') return after;
  const std::string_view opener = text_.substr(at, tag_end + 1 - at);
  kind = SqlTokenKind::String;
  const std::size_t close = text_.find(opener, tag_end + 1);
  return close == std::string_view::npos ? n : close + opener.size();
}

// At "$", "@", ":" or "#" in SQLite: a variable read the way SQLite's own
// tokenizer reads it, so that no check sees a string or a statement break
// inside what SQLite takes for a variable name. The name runs over
// identifier bytes; "::" continues it; a "(" after at least one name byte
// takes everything up to the next ")" (included) or white space. Without a
// name byte, or with a "(" left open, SQLite refuses the token: it is then
// `Other`, over the same bytes.
std::size_t SqlLexer::sqlite_variable(std::size_t at, SqlTokenKind& kind) const {
  const std::size_t n = text_.size();
  std::size_t names = 0;
  std::size_t i = at + 1;
  kind = SqlTokenKind::Other;
  while (i < n) {
    const unsigned char c = byte_at(text_, i);
    if (has(c, kWordPart)) {
      ++names;
      ++i;
    } else if (c == '(' && names > 0) {
      ++i;
      while (i < n && text_[i] != '\0' && text_[i] != ')' && !has(byte_at(text_, i), kSpace)) ++i;
      if (i < n && text_[i] == ')') {
        kind = SqlTokenKind::Parameter;
        return i + 1;
      }
      return i;
    } else if (c == ':' && i + 1 < n && text_[i + 1] == ':') {
      i += 2;
    } else {
      break;
    }
  }
  if (names > 0) kind = SqlTokenKind::Parameter;
  return i;
}

// A word, or a literal that a one-word prefix introduces ("E'", "X'", "U&'",
// "_utf8mb4'" ...), which then starts at the prefix. Inlined into the lexing
// loop: a dump of one-line inserts is a word every few tokens.
[[gnu::always_inline]] inline std::size_t SqlLexer::word(std::size_t at, SqlTokenKind& kind) const {
  const std::size_t n = text_.size();
  const std::size_t end = run_end(text_, at + 1, kWordPart);
  kind = SqlTokenKind::Word;
  if (end >= n) return end;
  const char next = text_[end];
  const std::size_t length = end - at;
  const char letter = static_cast<char>(text_[at] | 0x20);
  if (next == '\'') {
    if (length == 1) {
      if (dialect_ == SqlDialect::Postgres && letter == 'e') {
        kind = SqlTokenKind::String;
        return quoted_end(end + 1, '\'', true);
      }
      const bool prefixed = dialect_ == SqlDialect::Sqlite
                                ? letter == 'x'
                                : letter == 'b' || letter == 'n' || letter == 'x';
      if (prefixed) {
        kind = SqlTokenKind::String;
        return quoted_end(end + 1, '\'', backslash_escapes_);
      }
    } else if (dialect_ == SqlDialect::MySql && text_[at] == '_') {
      const bool introducer =
          std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      text_.begin() + static_cast<std::ptrdiff_t>(end),
                      [](char c) { return has(static_cast<unsigned char>(c), kAlnum); });
      if (introducer) {
        kind = SqlTokenKind::String;
        return quoted_end(end + 1, '\'', backslash_escapes_);
      }
    }
  } else if (next == '&' && length == 1 && letter == 'u' && dialect_ == SqlDialect::Postgres && end + 1 < n &&
             (text_[end + 1] == '\'' || text_[end + 1] == '"')) {
    const char quote = text_[end + 1];
    kind = quote == '\'' ? SqlTokenKind::String : SqlTokenKind::QuotedIdent;
    return quoted_end(end + 2, quote, false);
  }
  return end;
}

// Inlined into both callers: the batch loop is where a long walk spends its
// time.
[[gnu::always_inline]] inline bool SqlLexer::lex_one(SqlToken& token) {
  const std::size_t n = text_.size();
  if (pos_ >= n) return false;
  const std::size_t at = pos_;
  const unsigned char c = byte_at(text_, at);
  const bool mysql = dialect_ == SqlDialect::MySql;
  bool versioned = versioned_;
  SqlTokenKind kind = SqlTokenKind::Other;
  std::size_t end = at + 1;

  std::uint32_t space_newlines = 0;
  if (has(c, kSpace)) {
    // Lines counted on the way: white space is every other token.
    kind = SqlTokenKind::Space;
    space_newlines = c == '\n';
    while (end < n && has(byte_at(text_, end), kSpace)) space_newlines += text_[end++] == '\n';
  } else if (has(c, kWordStart)) {
    end = word(at, kind);
  } else if (has(c, kDigit)) {
    kind = SqlTokenKind::Number;
    end = run_end(text_, at + 1, kNumberPart);
  } else {
    switch (c) {
      case '\'':
        kind = SqlTokenKind::String;
        end = quoted_end(at + 1, '\'', backslash_escapes_);
        break;
      case '"':
        if (mysql && !ansi_quotes_) {
          kind = SqlTokenKind::String;
          end = quoted_end(at + 1, '"', backslash_escapes_);
        } else {
          kind = SqlTokenKind::QuotedIdent;
          end = quoted_end(at + 1, '"', false);
        }
        break;
      case '`':
        if (dialect_ != SqlDialect::Postgres) {
          kind = SqlTokenKind::QuotedIdent;
          end = quoted_end(at + 1, '`', false);
        }
        break;
      case '[':
        if (dialect_ == SqlDialect::Sqlite) {
          kind = SqlTokenKind::QuotedIdent;
          const std::size_t close = text_.find(']', at + 1);
          end = close == std::string_view::npos ? n : close + 1;
        }
        break;
      case '$':
        end = dollar(at, kind);
        break;
      case '?':
        if (dialect_ != SqlDialect::Postgres) kind = SqlTokenKind::Parameter;
        // SQLite reads "?NNN" as one numbered variable.
        if (dialect_ == SqlDialect::Sqlite) end = run_end(text_, at + 1, kDigit);
        break;
      case '@':
      case ':':
        if (dialect_ == SqlDialect::Sqlite) end = sqlite_variable(at, kind);
        break;
      case ';':
        kind = SqlTokenKind::Semicolon;
        break;
      case '-':
        if (at + 1 < n && text_[at + 1] == '-') {
          // MySQL wants white space or a control byte after "--".
          const bool comment = !mysql || at + 2 == n || byte_at(text_, at + 2) <= 32 || byte_at(text_, at + 2) == 127;
          if (comment) {
            kind = SqlTokenKind::LineComment;
            end = line_comment_end(at + 2);
          }
        }
        break;
      case '#':
        if (mysql) {
          kind = SqlTokenKind::LineComment;
          end = line_comment_end(at + 1);
        } else if (dialect_ == SqlDialect::Sqlite) {
          end = sqlite_variable(at, kind);
        }
        break;
      case '/':
        if (at + 1 < n && text_[at + 1] == '*') {
          kind = SqlTokenKind::BlockComment;
          std::size_t bang = at + 2;
          if (mysql && bang + 1 < n && text_[bang] == 'M' && text_[bang + 1] == '!') ++bang;
          if (mysql && bang < n && text_[bang] == '!') {
            // The rest of a versioned comment is code for MySQL; only its
            // opener (with the version number) and its closer are comment.
            end = run_end(text_, bang + 1, kDigit);
            versioned = true;
            versioned_ = true;
          } else {
            end = block_comment_end(at + 2);
          }
        }
        break;
      case '*':
        if (versioned_ && at + 1 < n && text_[at + 1] == '/') {
          kind = SqlTokenKind::BlockComment;
          end = at + 2;
          versioned_ = false;
        }
        break;
      default:
        break;
    }
  }

  token.start = at;
  token.end = end;
  token.line = line_;
  token.kind = kind;
  token.versioned = versioned;
  if (kind == SqlTokenKind::Space) {
    line_ += space_newlines;
  } else if (can_hold_newline(kind)) {
    line_ += newlines_in(text_.data() + at, text_.data() + end);
  }
  pos_ = end;
  return true;
}

bool SqlLexer::next(SqlToken& token) { return lex_one(token); }

std::size_t SqlLexer::next_batch(std::span<SqlToken> out) {
  std::size_t count = 0;
  while (count < out.size() && lex_one(out[count])) ++count;
  return count;
}

std::size_t SqlLexer::next_batch(std::span<SqlToken> out, std::span<bool> versioned_after) {
  const std::size_t limit = std::min(out.size(), versioned_after.size());
  std::size_t count = 0;
  for (; count < limit && lex_one(out[count]); ++count) versioned_after[count] = versioned_;
  return count;
}

// The splitter's loop over a whole dump runs here. Aligned so that its
// speed does not hang on where the linker happens to place it: the same
// code ran a fifth slower at some addresses than at others.
[[gnu::aligned(64)]] std::size_t SqlLexer::next_batch_without_space(std::span<SqlToken> out, std::span<std::uint32_t> line_after) {
  const std::size_t limit = std::min(out.size(), line_after.size());
  std::size_t count = 0;
  while (count < limit && lex_one(out[count])) {
    if (out[count].kind == SqlTokenKind::Space) continue;
    line_after[count++] = line_;
  }
  return count;
}

}  // namespace vesk::core
