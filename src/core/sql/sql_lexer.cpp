#include "core/sql/sql_lexer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  kSingle = 1 << 7,     // a one-byte token of its own in every dialect ("(", ",", ...)
};

// Bytes that start something longer than one byte in some dialect, or a
// semicolon: the lexer's switch reads them one by one.
constexpr std::string_view special_bytes = "'\"`[$?@:;-#/*";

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
    const bool space = c == ' ' || (c >= 9 && c <= 13);
    if (!space && !word_start && !digit && special_bytes.find(static_cast<char>(c)) == std::string_view::npos) {
      bits |= kSingle;
    }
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

#if defined(__SSE2__)
// Bytes of `chunk` within [low, high], as 0xFF; only for ranges below 128
// (the compare is signed, so bytes from 128 up never fall inside).
inline __m128i in_range(__m128i chunk, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmplt_epi8(chunk, _mm_set1_epi8(static_cast<char>(high + 1))));
}

// ASCII letters and digits, as 0xFF.
inline __m128i alnum_bytes(__m128i chunk) {
  const __m128i folded = _mm_or_si128(chunk, _mm_set1_epi8(0x20));
  return _mm_or_si128(in_range(folded, 'a', 'z'), in_range(chunk, '0', '9'));
}
#endif

// The end of a number (`kNumberPart`) or of a word (`kWordPart`) from
// `from`: sixteen bytes a step where the CPU allows, so that a short run
// costs no loop whose exit the CPU must guess.
inline std::size_t number_end(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  const char* const begin = text.data();
  for (; text.size() - from >= 16; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from));
    const __m128i part = _mm_or_si128(alnum_bytes(chunk), _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('_')),
                                                                       _mm_cmpeq_epi8(chunk, _mm_set1_epi8('.'))));
    const auto outside = static_cast<unsigned>(~_mm_movemask_epi8(part)) & 0xFFFFU;
    if (outside != 0) return from + std::countr_zero(outside);
  }
#endif
  return run_end(text, from, kNumberPart);
}

inline std::size_t word_end(std::string_view text, std::size_t from) {
#if defined(__SSE2__)
  const char* const begin = text.data();
  for (; text.size() - from >= 16; from += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + from));
    // Bytes from 128 up are negative to the signed compare.
    const __m128i part = _mm_or_si128(
        _mm_or_si128(alnum_bytes(chunk), _mm_cmplt_epi8(chunk, _mm_setzero_si128())),
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('_')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('$'))));
    const auto outside = static_cast<unsigned>(~_mm_movemask_epi8(part)) & 0xFFFFU;
    if (outside != 0) return from + std::countr_zero(outside);
  }
#endif
  return run_end(text, from, kWordPart);
}

// The first byte at or after `p` (before `end`) that is `a`, `b` or `c`, or
// `end`. Sixteen bytes a step where the CPU allows: string bodies make up
// most of a data dump, and most of them end within the first step.
[[gnu::always_inline]] inline const char* find_any_of3(const char* p, const char* const end, char a, char b, char c) {
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
                                      _mm_cmpeq_epi8(chunk, vc));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + std::countr_zero(mask);
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t mask_a = ones * static_cast<unsigned char>(a);
    const std::uint64_t mask_b = ones * static_cast<unsigned char>(b);
    const std::uint64_t mask_c = ones * static_cast<unsigned char>(c);
    for (; end - p >= 8; p += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t xa = word ^ mask_a;
      const std::uint64_t xb = word ^ mask_b;
      const std::uint64_t xc = word ^ mask_c;
      // A zero byte of xa, xb or xc is a match; the lowest flag is always exact.
      const std::uint64_t hits = (((xa - ones) & ~xa) | ((xb - ones) & ~xb) | ((xc - ones) & ~xc)) & highs;
      if (hits != 0) return p + std::countr_zero(hits) / 8;
    }
  }
#endif
  while (p < end && *p != a && *p != b && *p != c) ++p;
  return p;
}

// Most literals of a dump are short and on one line: one search call tells
// so, where a count steps through every byte.
inline std::uint32_t newlines_in(const char* begin, const char* end) {
  const void* first = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
  if (first == nullptr) return 0;
  return static_cast<std::uint32_t>(std::count(static_cast<const char*>(first), end, '\n'));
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

// Counts the line feeds on the way (into `newlines`): the scan stops at each
// one anyway, where a count afterwards would read the literal again.
[[gnu::always_inline]] inline std::size_t SqlLexer::quoted_end(std::size_t from, char quote, bool escapes, std::uint32_t& newlines) const {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  // Without escapes the quote stands in for the backslash.
  const char stop = escapes ? '\\' : quote;
  const char* p = begin + from;
  while (p < end) {
    p = find_any_of3(p, end, quote, stop, '\n');
    if (p == end) break;
    if (*p == '\n') {
      ++newlines;
      ++p;
    } else if (*p != quote) {
      // A backslash takes the next byte with it, a line feed too.
      if (end - p < 2) break;
      newlines += p[1] == '\n';
      p += 2;
    } else if (end - p > 1 && p[1] == quote) {
      // A doubled quote stands for one quote character.
      p += 2;
    } else {
      return static_cast<std::size_t>(p - begin) + 1;
    }
  }
  return text_.size();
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
[[gnu::always_inline]] inline std::size_t SqlLexer::word(std::size_t at, SqlTokenKind& kind,
                                                          std::uint32_t& newlines) const {
  const std::size_t n = text_.size();
  const std::size_t end = word_end(text_, at + 1);
  kind = SqlTokenKind::Word;
  if (end >= n) return end;
  const char next = text_[end];
  const std::size_t length = end - at;
  const char letter = static_cast<char>(text_[at] | 0x20);
  if (next == '\'') {
    if (length == 1) {
      if (dialect_ == SqlDialect::Postgres && letter == 'e') {
        kind = SqlTokenKind::String;
        return quoted_end(end + 1, '\'', true, newlines);
      }
      const bool prefixed = dialect_ == SqlDialect::Sqlite
                                ? letter == 'x'
                                : letter == 'b' || letter == 'n' || letter == 'x';
      if (prefixed) {
        kind = SqlTokenKind::String;
        return quoted_end(end + 1, '\'', backslash_escapes_, newlines);
      }
    } else if (dialect_ == SqlDialect::MySql && text_[at] == '_') {
      const bool introducer =
          std::all_of(text_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      text_.begin() + static_cast<std::ptrdiff_t>(end),
                      [](char c) { return has(static_cast<unsigned char>(c), kAlnum); });
      if (introducer) {
        kind = SqlTokenKind::String;
        return quoted_end(end + 1, '\'', backslash_escapes_, newlines);
      }
    }
  } else if (next == '&' && length == 1 && letter == 'u' && dialect_ == SqlDialect::Postgres && end + 1 < n &&
             (text_[end + 1] == '\'' || text_[end + 1] == '"')) {
    const char quote = text_[end + 1];
    kind = quote == '\'' ? SqlTokenKind::String : SqlTokenKind::QuotedIdent;
    return quoted_end(end + 2, quote, false, newlines);
  }
  return end;
}

// Inlined into every caller: the batch loops are where a long walk spends
// its time. The cursor is the caller's local, so that the loop keeps it in
// registers instead of storing and reloading it around each token written.
[[gnu::always_inline]] inline bool SqlLexer::lex_one(Cursor& cursor, SqlToken& token) const {
  const std::size_t n = text_.size();
  if (cursor.pos >= n) return false;
  const std::size_t at = cursor.pos;
  const unsigned char c = byte_at(text_, at);
  const bool mysql = dialect_ == SqlDialect::MySql;
  bool versioned = cursor.versioned;
  SqlTokenKind kind = SqlTokenKind::Other;
  std::size_t end = at + 1;

  // Line feeds inside the token, counted on the way where the token's own
  // scan reads them anyway.
  std::uint32_t newlines = 0;
  const std::uint8_t byte_class = classes[c];
  // Most frequent first: a dump's rows are mostly punctuation, quotes and
  // numbers.
  if ((byte_class & kSingle) != 0) {
    // One byte of `Other`, as set above.
  } else if (c == '\'') {
    kind = SqlTokenKind::String;
    end = quoted_end(at + 1, '\'', backslash_escapes_, newlines);
  } else if ((byte_class & kDigit) != 0) {
    kind = SqlTokenKind::Number;
    end = number_end(text_, at + 1);
  } else if ((byte_class & kSpace) != 0) {
    kind = SqlTokenKind::Space;
    newlines = c == '\n';
    while (end < n && has(byte_at(text_, end), kSpace)) newlines += text_[end++] == '\n';
  } else if ((byte_class & kWordStart) != 0) {
    end = word(at, kind, newlines);
  } else {
    switch (c) {
      case '"':
        if (mysql && !ansi_quotes_) {
          kind = SqlTokenKind::String;
          end = quoted_end(at + 1, '"', backslash_escapes_, newlines);
        } else {
          kind = SqlTokenKind::QuotedIdent;
          end = quoted_end(at + 1, '"', false, newlines);
        }
        break;
      case '`':
        if (dialect_ != SqlDialect::Postgres) {
          kind = SqlTokenKind::QuotedIdent;
          end = quoted_end(at + 1, '`', false, newlines);
        }
        break;
      case '[':
        if (dialect_ == SqlDialect::Sqlite) {
          kind = SqlTokenKind::QuotedIdent;
          const std::size_t close = text_.find(']', at + 1);
          end = close == std::string_view::npos ? n : close + 1;
          newlines = newlines_in(text_.data() + at, text_.data() + end);
        }
        break;
      case '$':
        end = dollar(at, kind);
        if (kind == SqlTokenKind::String) newlines = newlines_in(text_.data() + at, text_.data() + end);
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
            cursor.versioned = true;
          } else {
            end = block_comment_end(at + 2);
            newlines = newlines_in(text_.data() + at, text_.data() + end);
          }
        }
        break;
      case '*':
        if (cursor.versioned && at + 1 < n && text_[at + 1] == '/') {
          kind = SqlTokenKind::BlockComment;
          end = at + 2;
          cursor.versioned = false;
        }
        break;
      default:
        break;
    }
  }

  token.start = at;
  token.end = end;
  token.line = cursor.line;
  token.kind = kind;
  token.versioned = versioned;
  cursor.line += newlines;
  cursor.pos = end;
  return true;
}

bool SqlLexer::next(SqlToken& token) { return lex_one(cursor_, token); }

std::size_t SqlLexer::next_batch(std::span<SqlToken> out) {
  Cursor cursor = cursor_;
  std::size_t count = 0;
  while (count < out.size() && lex_one(cursor, out[count])) ++count;
  cursor_ = cursor;
  return count;
}

// The loop of the splitter over a MySQL script with DELIMITER lines.
// Aligned so that its speed does not hang on where the linker happens to
// place it: the same code ran a fifth slower at some addresses than at
// others.
[[gnu::aligned(64)]] std::size_t SqlLexer::next_batch(std::span<SqlToken> out, std::span<bool> versioned_after) {
  const std::size_t limit = std::min(out.size(), versioned_after.size());
  Cursor cursor = cursor_;
  std::size_t count = 0;
  for (; count < limit && lex_one(cursor, out[count]); ++count) versioned_after[count] = cursor.versioned;
  cursor_ = cursor;
  return count;
}

// The splitter's loop over any other script, aligned as the one above.
[[gnu::aligned(64)]] std::size_t SqlLexer::next_batch_without_space(std::span<SqlToken> out, std::span<std::uint32_t> line_after) {
  const std::size_t limit = std::min(out.size(), line_after.size());
  Cursor cursor = cursor_;
  std::size_t count = 0;
  while (count < limit && lex_one(cursor, out[count])) {
    if (out[count].kind == SqlTokenKind::Space) continue;
    line_after[count++] = cursor.line;
  }
  cursor_ = cursor;
  return count;
}

#if defined(__SSE2__)
namespace {

// One 64-byte block of code, a bit a byte (bit i for byte i).
struct CodeBlock {
  std::uint64_t marks = 0;    // the bytes of `mark_bytes` in the dialect
  std::uint64_t singles = 0;  // "'", the quote of most literals
  std::uint64_t escaped = 0;  // bytes after an odd run of backslashes
  std::uint64_t feeds = 0;    // line feeds
};

constexpr std::uint64_t even_bits = 0x5555555555555555ULL;

// Which bytes an odd run of backslashes escapes, carrying into the next
// block whether its first byte is escaped (the method of simdjson): each
// backslash of a run escapes the next byte, pairs escape each other.
inline std::uint64_t escaped_bytes(std::uint64_t backslashes, std::uint64_t& carry) {
  backslashes &= ~carry;
  const std::uint64_t follows_escape = (backslashes << 1) | carry;
  const std::uint64_t odd_starts = backslashes & ~even_bits & ~follows_escape;
  std::uint64_t sequences_on_even = 0;
  carry = __builtin_add_overflow(odd_starts, backslashes, &sequences_on_even) ? 1 : 0;
  return (even_bits ^ (sequences_on_even << 1)) & follows_escape;
}

inline std::uint64_t chunk_bits(__m128i hits, int part) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hits))) << (part * 16);
}

// The bytes the block pass must look at in a dialect: those that open a
// literal or a quoted name, a comment or a statement's end, the parentheses,
// and those that may start a token whose end the pass cannot tell (a
// PostgreSQL dollar quote, an SQLite variable or bracketed name).
//   MySQL:      ' " ` ; # ( ) - / *   ("*" closes a versioned comment)
//   PostgreSQL: ' " ; ( ) - / $
//   SQLite:     ' " ` ; ( ) - / $ @ : # [
template <SqlDialect D>
inline __m128i mark_bytes(__m128i chunk, __m128i single) {
  const auto is = [&](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
  const __m128i common = _mm_or_si128(_mm_or_si128(_mm_or_si128(single, is('"')), is(';')),
                                      _mm_or_si128(_mm_or_si128(is('('), is(')')), _mm_or_si128(is('-'), is('/'))));
  if constexpr (D == SqlDialect::MySql) {
    return _mm_or_si128(common, _mm_or_si128(_mm_or_si128(is('`'), is('#')), is('*')));
  } else if constexpr (D == SqlDialect::Postgres) {
    return _mm_or_si128(common, is('$'));
  } else {
    const __m128i names = _mm_or_si128(is('`'), is('['));
    const __m128i variables = _mm_or_si128(_mm_or_si128(is('$'), is('@')), _mm_or_si128(is(':'), is('#')));
    return _mm_or_si128(common, _mm_or_si128(names, variables));
  }
}

template <SqlDialect D>
inline CodeBlock code_block(const char* at, std::uint64_t& escape_carry) {
  CodeBlock block;
  std::uint64_t backslashes = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + part * 16));
    const auto is = [&](char c) { return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)); };
    const __m128i single = is('\'');
    block.marks |= chunk_bits(mark_bytes<D>(chunk, single), part);
    block.singles |= chunk_bits(single, part);
    backslashes |= chunk_bits(is('\\'), part);
    block.feeds |= chunk_bits(is('\n'), part);
  }
  if ((backslashes | escape_carry) != 0) block.escaped = escaped_bytes(backslashes, escape_carry);
  return block;
}

// The bytes of a block equal to `c`, for the rarer quotes.
inline std::uint64_t byte_bits(const char* at, char c) {
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + part * 16));
    bits |= chunk_bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(c)), part);
  }
  return bits;
}

// Set bits, counted without the library call a count is on the baseline
// CPU: line feeds are few.
inline std::uint32_t few_bits(std::uint64_t bits) {
  std::uint32_t count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

inline std::uint64_t bits_from(std::size_t offset) { return offset >= 64 ? 0 : ~0ULL << offset; }

}  // namespace
#endif

// Code between the bytes `CodeBlock::marks` holds is words, numbers, white
// space and one-byte tokens, none of which skip_code stops at or counts: the
// pass goes over it a block of 64 bytes at a time instead of a token at a
// time, and reads the marked bytes as lex_one does. Each of them starts a
// token there (no word or number holds one), but for a quote after a prefix
// word ("_utf8mb4'", "x'"), whose token starts at the prefix and ends where a
// plain literal from the quote would. A byte whose token the pass cannot
// read (a PostgreSQL "$" or "E'", an SQLite variable or "[") and whatever
// else (a token that could end after `limit`, the last bytes of the text) is
// left to the token loop from the last token start known, which has the last
// word. Returns where the pass may take over again: past such a byte, or
// never (`npos`).
template <SqlDialect D>
std::size_t SqlLexer::skip_code_blocks(std::size_t limit, Cursor& cursor, CodeRun& run) const {
  constexpr std::size_t never = std::string_view::npos;
#if defined(__SSE2__)
  const char* const text = text_.data();
  const std::size_t n = text_.size();
  if (n - cursor.pos < 64) return never;
  // Where the lexer stands, between tokens, and the run up to there; the
  // run's line is worked out once at the end.
  std::size_t pos = cursor.pos;
  std::uint32_t depth = run.paren_depth;
  std::size_t code_end = 0;  // 0 while the run has not moved
  std::size_t resume = never;

  // The block being read, and the line feeds before it since `cursor.pos`.
  std::size_t block_start = cursor.pos;
  std::uint64_t escape_carry = 0;
  std::uint32_t feeds_before = 0;
  CodeBlock block = code_block<D>(text + block_start, escape_carry);
  const auto next_block = [&] {
    if (n - block_start < 128) return false;
    if (block.feeds != 0) feeds_before += few_bits(block.feeds);
    block_start += 64;
    block = code_block<D>(text + block_start, escape_carry);
    return true;
  };
  constexpr bool mysql = D == SqlDialect::MySql;
  const bool escapes[3] = {backslash_escapes_, mysql && !ansi_quotes_ && backslash_escapes_, false};

  std::size_t from = pos;  // where the search for the next marked byte goes on
  for (;;) {
    const std::uint64_t marked = block.marks & bits_from(from - block_start);
    if (marked == 0) {
      if (!next_block()) break;
      from = block_start;
      continue;
    }
    const std::size_t mark = block_start + static_cast<std::size_t>(std::countr_zero(marked));
    if (mark >= limit) break;
    const char c = text[mark];
    if (c == '(' || c == ')') {
      depth += static_cast<std::uint32_t>(c == '(');
      depth -= static_cast<std::uint32_t>(c == ')' && depth > 0);
      code_end = pos = from = mark + 1;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      // "E'" and "U&'" read escapes their own way.
      if (D == SqlDialect::Postgres && mark > 0 &&
          (has(byte_at(text_, mark - 1), kWordPart) || text[mark - 1] == '&')) {
        resume = mark + 1;
        break;
      }
      const std::size_t kind = c == '\'' ? 0 : c == '"' ? 1 : 2;
      // The closing quote: not escaped, and not the first of a doubled one.
      std::size_t search = mark + 1;
      std::size_t close = 0;
      for (;;) {
        while (search >= block_start + 64 && next_block()) {
        }
        if (search >= block_start + 64) break;
        const std::uint64_t quotes = kind == 0 ? block.singles : byte_bits(text + block_start, c);
        const std::uint64_t candidates =
            quotes & (escapes[kind] ? ~block.escaped : ~0ULL) & bits_from(search - block_start);
        if (candidates == 0) {
          search = block_start + 64;
          continue;
        }
        const std::size_t quote = block_start + static_cast<std::size_t>(std::countr_zero(candidates));
        if (quote + 1 < n && text[quote + 1] == c) {
          search = quote + 2;
          continue;
        }
        close = quote + 1;
        break;
      }
      // Unclosed within the blocks read, or past the limit: the token loop
      // takes it from where the lexer stands (before any prefix word).
      if (close == 0 || close > limit) break;
      code_end = pos = from = close;
      continue;
    }

    bool cut = false;
    bool unread = false;
    switch (c) {
      case ';':
        cut = true;
        break;
      case '#':
        cut = mysql;
        unread = !mysql;
        break;
      case '-':
        cut = mark + 1 < n && text[mark + 1] == '-' &&
              (!mysql || mark + 2 == n || byte_at(text_, mark + 2) <= 32 || byte_at(text_, mark + 2) == 127);
        break;
      case '/':
        cut = mark + 1 < n && text[mark + 1] == '*';
        break;
      case '*':
        cut = cursor.versioned && mark + 1 < n && text[mark + 1] == '/';
        break;
      default:  // "$", "@", ":", "["
        unread = true;
        break;
    }
    if (unread) {
      resume = mark + 1;
      break;
    }
    if (!cut) {
      code_end = pos = from = mark + 1;
      continue;
    }
    // The token loop hands out the token here; the code before it, if any,
    // ends the run.
    std::size_t before = mark;
    while (before > pos && has(byte_at(text_, before - 1), kSpace)) --before;
    if (before > pos) code_end = before;
    pos = mark;
    break;
  }

  // Lines of a position read so far: one before the current block (a run's
  // end, or a literal read on ahead) counts back from the block.
  const std::uint32_t block_line = cursor.line + feeds_before;
  const auto line_of = [&](std::size_t at) {
    if (at >= block_start) {
      const std::uint64_t before = at - block_start >= 64 ? block.feeds : block.feeds & ((1ULL << (at - block_start)) - 1);
      return block_line + (before == 0 ? 0 : few_bits(before));
    }
    return block_line - static_cast<std::uint32_t>(std::count(text + at, text + block_start, '\n'));
  };
  if (code_end != 0) {
    run.end = code_end;
    run.end_line = line_of(code_end);
  }
  run.paren_depth = depth;
  cursor.line = line_of(pos);
  cursor.pos = pos;
  return resume;
#else
  (void)limit;
  (void)cursor;
  (void)run;
  return never;
#endif
}

std::size_t SqlLexer::skip_code_blocks(std::size_t limit, Cursor& cursor, CodeRun& run) const {
  switch (dialect_) {
    case SqlDialect::MySql: return skip_code_blocks<SqlDialect::MySql>(limit, cursor, run);
    case SqlDialect::Postgres: return skip_code_blocks<SqlDialect::Postgres>(limit, cursor, run);
    case SqlDialect::Sqlite: return skip_code_blocks<SqlDialect::Sqlite>(limit, cursor, run);
  }
  return std::string_view::npos;
}

bool SqlLexer::skip_code(std::size_t limit, CodeRun& run, SqlToken& stop) {
  Cursor cursor = cursor_;
  CodeRun at = run;
  // The block pass hands over to the token loop and, once the loop has
  // lexed past a token the pass could not read, takes over again; never
  // before, so that no stretch of text is passed over again and again.
  std::size_t blocks_from = cursor.pos;
  bool stopped = false;
  for (;;) {
    if (cursor.pos >= blocks_from) blocks_from = skip_code_blocks(limit, cursor, at);
    if (!lex_one(cursor, stop)) break;
    if (stop.end > limit || stop.kind == SqlTokenKind::Semicolon || stop.kind == SqlTokenKind::LineComment ||
        stop.kind == SqlTokenKind::BlockComment) {
      stopped = true;
      break;
    }
    if (stop.kind == SqlTokenKind::Space) continue;
    // Without branches on the token: its kinds follow each other in no
    // order the CPU could learn.
    const bool one_byte = (stop.kind == SqlTokenKind::Other) & (stop.end - stop.start == 1);
    const char c = text_[stop.start];
    at.paren_depth += static_cast<std::uint32_t>(one_byte & (c == '('));
    at.paren_depth -= static_cast<std::uint32_t>(one_byte & (c == ')') & (at.paren_depth > 0));
    at.end = stop.end;
    at.end_line = cursor.line;
  }
  cursor_ = cursor;
  run = at;
  return stopped;
}

}  // namespace vesk::core
