#include "core/sql/statement_splitter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/sql/sql_lexer.h"

namespace vesk::core {

namespace {

struct LexFlags {
  SqlDialect dialect;
  bool backslash_escapes;
  bool ansi_quotes;

  SqlLexer lexer(std::string_view text) const { return SqlLexer(text, dialect, backslash_escapes, ansi_quotes); }
};

// ASCII case-insensitive comparison with an upper-case keyword. Masking bit 5
// maps only the ASCII letters onto the keyword's letters, so no other byte can
// match by accident.
bool word_is(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if ((static_cast<unsigned char>(word[i]) & 0xDF) != static_cast<unsigned char>(upper[i])) return false;
  }
  return true;
}

template <std::size_t N>
bool word_in(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return word_is(word, w); });
}

// What a "CREATE" header creates decides whether BEGIN ... END counts.
constexpr std::array<std::string_view, 4> block_kinds{"EVENT", "TRIGGER", "FUNCTION", "PROCEDURE"};
constexpr std::array<std::string_view, 18> plain_kinds{
    "VIEW",   "TYPE",    "ROLE",     "USER",     "CAST",     "RULE",      "TABLE",     "INDEX",     "SCHEMA",
    "DOMAIN", "SERVER", "VIRTUAL", "DATABASE", "SEQUENCE", "OPERATOR", "EXTENSION", "COLLATION", "TABLESPACE"};
// Words after END that close a control statement which never opened a block.
constexpr std::array<std::string_view, 4> control_ends{"IF", "LOOP", "WHILE", "REPEAT"};
// Tokens after CREATE that may stand before the kind word ("OR REPLACE",
// "DEFINER = ...") before the statement is taken as plain.
constexpr std::uint32_t header_counter_limit = 23;

enum class BlockMode : std::uint8_t { Start, Header, Block, Plain };

// Walks the tokens of one text and cuts it into statements.
class StatementWalk {
 public:
  StatementWalk(std::string_view text, std::uint32_t line_offset, std::vector<ScriptStatement>& out)
      : text_(text), line_offset_(line_offset), out_(out) {}

  void take(const SqlToken& token, std::uint32_t line_after) {
    if (token.kind == SqlTokenKind::Space) return;
    if (!s_.open) {
      s_.open = true;
      s_.start = token.start;
      s_.start_line = token.line;
    }
    s_.end = token.end;
    s_.end_line = line_after;
    if (is_trivia(token.kind)) return;

    const std::string_view word =
        token.kind == SqlTokenKind::Word ? text_.substr(token.start, token.end - token.start) : std::string_view{};
    if (!settle_pending_end(word)) block_logic(word);

    if (token.kind == SqlTokenKind::Semicolon) {
      if (s_.paren_depth == 0 && s_.block_depth == 0) {
        if (s_.content) emit();
        s_ = State{};
        return;
      }
    } else if (token.kind == SqlTokenKind::Other && token.end - token.start == 1) {
      const char c = text_[token.start];
      if (c == '(') ++s_.paren_depth;
      if (c == ')' && s_.paren_depth > 0) --s_.paren_depth;
    }
    s_.content = true;
  }

  void finish() {
    if (s_.open && s_.content) emit();
  }

 private:
  // An END is judged by the token after it. True when that token is used up
  // by the pair ("END IF", "END CASE").
  bool settle_pending_end(std::string_view word) {
    if (!s_.pending_end) return false;
    s_.pending_end = false;
    if (word_in(word, control_ends)) return true;
    if (s_.block_depth > 0) --s_.block_depth;
    return word_is(word, "CASE");
  }

  void block_logic(std::string_view word) {
    switch (s_.mode) {
      case BlockMode::Start:
        s_.mode = word_is(word, "CREATE") ? BlockMode::Header : BlockMode::Plain;
        break;
      case BlockMode::Header:
        if (word_in(word, block_kinds)) {
          s_.mode = BlockMode::Block;
        } else if (word_in(word, plain_kinds) || s_.header_counter > header_counter_limit) {
          s_.mode = BlockMode::Plain;
        } else {
          ++s_.header_counter;
        }
        break;
      case BlockMode::Block:
        if (word_is(word, "BEGIN") || word_is(word, "CASE")) {
          ++s_.block_depth;
        } else if (word_is(word, "END")) {
          s_.pending_end = true;
        }
        break;
      case BlockMode::Plain:
        break;
    }
  }

  void emit() {
    out_.push_back({std::string(text_.substr(s_.start, s_.end - s_.start)), line_offset_ + s_.start_line,
                    line_offset_ + s_.end_line});
  }

  // Everything that a split resets.
  struct State {
    bool open = false;
    bool content = false;
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint32_t start_line = 1;
    std::uint32_t end_line = 1;
    std::uint32_t paren_depth = 0;
    BlockMode mode = BlockMode::Start;
    std::uint32_t block_depth = 0;
    std::uint32_t header_counter = 0;
    bool pending_end = false;
  };

  std::string_view text_;
  std::uint32_t line_offset_;
  std::vector<ScriptStatement>& out_;
  State s_;
};

void split_ordinary(std::string_view text, const LexFlags& flags, std::uint32_t line_offset,
                    std::vector<ScriptStatement>& out) {
  SqlLexer lexer = flags.lexer(text);
  StatementWalk walk(text, line_offset, out);
  SqlToken token;
  while (lexer.next(token)) walk.take(token, lexer.line());
  walk.finish();
}

// Whether the ordinary rules find any statement in `text`: they do exactly
// when it holds a significant token other than a semicolon.
bool has_statement(std::string_view text, const LexFlags& flags) {
  SqlLexer lexer = flags.lexer(text);
  SqlToken token;
  while (lexer.next(token)) {
    if (!is_trivia(token.kind) && token.kind != SqlTokenKind::Semicolon) return true;
  }
  return false;
}

// Byte length of the Unicode white-space character at `at` (decoded within
// `limit`), or 0 when there is none.
std::size_t space_length(std::string_view text, std::size_t at, std::size_t limit) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return c == ' ' || (c >= 9 && c <= 13) ? 1 : 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data() + at);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(limit - at, 4));
  std::int32_t i = 0;
  UChar32 code_point = 0;
  U8_NEXT(bytes, i, length, code_point);
  return code_point >= 0 && u_isUWhiteSpace(code_point) ? static_cast<std::size_t>(i) : 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t at, std::size_t limit) {
  while (at < limit) {
    const std::size_t length = space_length(text, at, limit);
    if (length == 0) break;
    at += length;
  }
  return at;
}

// Byte-wise is enough: no white-space character begins on a continuation byte.
std::size_t skip_word(std::string_view text, std::size_t at, std::size_t limit) {
  while (at < limit && space_length(text, at, limit) == 0) ++at;
  return at;
}

struct Directive {
  std::size_t line_start;
  std::size_t line_end;  // after the line's newline
  std::size_t first_char;
  std::string_view delimiter;
};

// Lines whose first two words are "DELIMITER" and a new delimiter, before
// asking whether they stand in code.
std::vector<Directive> directive_lines(std::string_view text) {
  std::vector<Directive> found;
  const std::size_t n = text.size();
  std::size_t line_start = 0;
  while (line_start < n) {
    const void* newline = std::memchr(text.data() + line_start, '\n', n - line_start);
    const std::size_t line_end =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1 : n;
    const std::size_t first = skip_spaces(text, line_start, line_end);
    constexpr std::string_view keyword = "DELIMITER";
    const std::size_t after = first + keyword.size();
    if (after < line_end && word_is(text.substr(first, keyword.size()), keyword) &&
        space_length(text, after, line_end) > 0) {
      const std::size_t second = skip_spaces(text, after, line_end);
      if (second < line_end) {
        const std::size_t second_end = skip_word(text, second, line_end);
        found.push_back({line_start, line_end, first, text.substr(second, second_end - second)});
      }
    }
    line_start = line_end;
  }
  return found;
}

// The bytes of strings, quoted names and ordinary comments: a delimiter or a
// directive there is text, not a command.
class DeadBytes {
 public:
  DeadBytes(std::string_view text, const LexFlags& flags) : bits_((text.size() + 63) / 64, 0) {
    SqlLexer lexer = flags.lexer(text);
    SqlToken token;
    while (lexer.next(token)) {
      const bool quoted = token.kind == SqlTokenKind::String || token.kind == SqlTokenKind::QuotedIdent;
      const bool comment = (token.kind == SqlTokenKind::LineComment || token.kind == SqlTokenKind::BlockComment) &&
                           !token.versioned;
      if (quoted || comment) mark(token.start, token.end);
    }
  }

  bool any(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i) {
      if ((bits_[i / 64] >> (i % 64)) & 1U) return true;
    }
    return false;
  }

 private:
  void mark(std::size_t from, std::size_t to) {
    while (from < to && from % 64 != 0) set(from++);
    for (; from + 64 <= to; from += 64) bits_[from / 64] = ~std::uint64_t{0};
    while (from < to) set(from++);
  }
  void set(std::size_t i) { bits_[i / 64] |= std::uint64_t{1} << (i % 64); }

  std::vector<std::uint64_t> bits_;
};

// Counts newlines up to positions that never go back.
class NewlineCounter {
 public:
  explicit NewlineCounter(std::string_view text) : text_(text) {}
  std::uint32_t before(std::size_t pos) {
    count_ += static_cast<std::uint32_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                    text_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    pos_ = pos;
    return count_;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t count_ = 0;
};

// A region between directives that looks like a directive line of its own
// only when a quote opened on a directive line runs into it; the limit keeps
// crafted input from recursing without end.
constexpr int max_region_depth = 16;

void split_into(std::string_view text, const LexFlags& flags, std::uint32_t line_offset, int depth,
                std::vector<ScriptStatement>& out);

class RegionSplitter {
 public:
  RegionSplitter(std::string_view text, const LexFlags& flags, std::uint32_t line_offset, int depth,
                 const DeadBytes& dead, std::vector<ScriptStatement>& out)
      : text_(text), flags_(flags), line_offset_(line_offset), depth_(depth), dead_(dead), newlines_(text),
        out_(out) {}

  void region(std::size_t from, std::size_t to, std::string_view delimiter) {
    if (delimiter == ";") {
      split_into(text_.substr(from, to - from), flags_, line_offset_ + newlines_.before(from), depth_ + 1, out_);
      return;
    }
    const std::string_view head = text_.substr(0, to);
    std::size_t piece = from;
    std::size_t search = from;
    for (std::size_t at; (at = head.find(delimiter, search)) != std::string_view::npos;) {
      if (dead_.any(at, at + delimiter.size())) {
        search = at + 1;
        continue;
      }
      take_piece(piece, at);
      piece = search = at + delimiter.size();
    }
    take_piece(piece, to);
  }

 private:
  void take_piece(std::size_t from, std::size_t to) {
    const std::size_t start = skip_spaces(text_, from, to);
    std::size_t end = start;
    for (std::size_t i = start; i < to;) {
      const std::size_t length = space_length(text_, i, to);
      if (length > 0) {
        i += length;
      } else {
        end = ++i;
      }
    }
    const std::string_view piece = text_.substr(start, end - start);
    if (piece.empty() || !has_statement(piece, flags_)) return;
    const std::uint32_t start_line = line_offset_ + 1 + newlines_.before(start);
    const auto inner = static_cast<std::uint32_t>(std::count(piece.begin(), piece.end(), '\n'));
    out_.push_back({std::string(piece), start_line, start_line + inner});
  }

  std::string_view text_;
  const LexFlags& flags_;
  std::uint32_t line_offset_;
  int depth_;
  const DeadBytes& dead_;
  NewlineCounter newlines_;
  std::vector<ScriptStatement>& out_;
};

void split_into(std::string_view text, const LexFlags& flags, std::uint32_t line_offset, int depth,
                std::vector<ScriptStatement>& out) {
  if (flags.dialect == SqlDialect::MySql && depth < max_region_depth) {
    std::vector<Directive> directives = directive_lines(text);
    if (!directives.empty()) {
      const DeadBytes dead(text, flags);
      std::erase_if(directives, [&](const Directive& d) { return dead.any(d.first_char, d.first_char + 1); });
      if (!directives.empty()) {
        RegionSplitter regions(text, flags, line_offset, depth, dead, out);
        std::size_t from = 0;
        std::string_view delimiter = ";";
        for (const Directive& d : directives) {
          regions.region(from, d.line_start, delimiter);
          delimiter = d.delimiter;
          from = d.line_end;
        }
        regions.region(from, text.size(), delimiter);
        return;
      }
    }
  }
  split_ordinary(text, flags, line_offset, out);
}

}  // namespace

std::vector<ScriptStatement> split_statements(std::string_view script, SqlDialect dialect, bool backslash_escapes,
                                              bool ansi_quotes) {
  std::vector<ScriptStatement> out;
  // Every statement but the last ends at a semicolon or a custom delimiter,
  // so this bounds the count for ordinary scripts; reserving keeps a large
  // dump from moving its statements several times over while the list grows.
  out.reserve(static_cast<std::size_t>(std::count(script.begin(), script.end(), ';')) + 1);
  split_into(script, LexFlags{dialect, backslash_escapes, ansi_quotes}, 0, 0, out);
  return out;
}

}  // namespace vesk::core
