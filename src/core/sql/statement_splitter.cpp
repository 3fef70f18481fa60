#include "core/sql/statement_splitter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/memory/huge_pages.h"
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

// Where a piece of the script that is split on its own begins in the
// script: its first byte, and the newlines before it.
struct Placement {
  std::size_t bytes = 0;
  std::uint32_t lines = 0;
};

// Walks the tokens of one text and cuts it into statements.
class StatementWalk {
 public:
  StatementWalk(std::string_view text, const Placement& placement, std::vector<StatementSpan>& out)
      : text_(text), placement_(placement), out_(out) {}

  // A run of tokens in text order; `line_after(i)` is the line at the end of
  // the i-th.
  template <typename LineAfter>
  [[gnu::always_inline]] void take_all(std::span<const SqlToken> tokens, LineAfter line_after) {
    const std::size_t count = tokens.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (s_.mode == BlockMode::Plain) {
        // Most tokens of a data dump: code inside an open plain statement,
        // where only parentheses count. A loop of its own, with no call in
        // it, so that the state stays in registers; without branches on the
        // token, whose kinds follow each other in no order the CPU could
        // learn.
        std::uint32_t depth = s_.paren_depth;
        std::size_t end = s_.end;
        std::uint32_t end_line = s_.end_line;
        for (; i < count; ++i) {
          const SqlToken& token = tokens[i];
          if (is_trivia(token.kind) || token.kind == SqlTokenKind::Semicolon) break;
          const bool one_byte = (token.kind == SqlTokenKind::Other) & (token.end - token.start == 1);
          const char c = text_[token.start];
          depth += static_cast<std::uint32_t>(one_byte & (c == '('));
          depth -= static_cast<std::uint32_t>(one_byte & (c == ')') & (depth > 0));
          end = token.end;
          end_line = line_after(i);
        }
        s_.paren_depth = depth;
        s_.end = end;
        s_.end_line = end_line;
        if (i == count) break;
      }
      take(tokens[i], line_after(i));
    }
  }

  // Inside a statement that only a semicolon outside parentheses cuts.
  bool in_plain_statement() const { return s_.mode == BlockMode::Plain; }
  SqlLexer::CodeRun code_run() const { return {s_.end, s_.end_line, s_.paren_depth}; }
  void set_code_run(const SqlLexer::CodeRun& run) {
    s_.end = run.end;
    s_.end_line = run.end_line;
    s_.paren_depth = run.paren_depth;
  }

  void take(const SqlToken& token, std::uint32_t line_after) {
    State& s = s_;
    if (token.kind == SqlTokenKind::Space) return;
    if (!s.open) {
      s.open = true;
      s.start = token.start;
      s.start_line = token.line;
    }
    s.end = token.end;
    s.end_line = line_after;
    if (is_trivia(token.kind)) return;

    // A plain statement has no block to track (an END is only pending in
    // one that has), so most tokens of a data dump skip the word rules.
    if (s.mode != BlockMode::Plain) {
      const std::string_view word =
          token.kind == SqlTokenKind::Word ? text_.substr(token.start, token.end - token.start) : std::string_view{};
      if (!settle_pending_end(s, word)) block_logic(s, word);
    }

    if (token.kind == SqlTokenKind::Semicolon) {
      if (s.paren_depth == 0 && s.block_depth == 0) {
        if (s.content) emit(s.start, s.end, s.start_line, s.end_line);
        s = State{};
        return;
      }
    } else if (token.kind == SqlTokenKind::Other && token.end - token.start == 1) {
      const char c = text_[token.start];
      if (c == '(') ++s.paren_depth;
      if (c == ')' && s.paren_depth > 0) --s.paren_depth;
    }
    s.content = true;
  }

  void finish() {
    if (s_.open && s_.content) emit(s_.start, s_.end, s_.start_line, s_.end_line);
  }

 private:
  struct State;

  // An END is judged by the token after it. True when that token is used up
  // by the pair ("END IF", "END CASE").
  static bool settle_pending_end(State& s, std::string_view word) {
    if (!s.pending_end) return false;
    s.pending_end = false;
    if (word_in(word, control_ends)) return true;
    if (s.block_depth > 0) --s.block_depth;
    return word_is(word, "CASE");
  }

  static void block_logic(State& s, std::string_view word) {
    switch (s.mode) {
      case BlockMode::Start:
        s.mode = word_is(word, "CREATE") ? BlockMode::Header : BlockMode::Plain;
        break;
      case BlockMode::Header:
        if (word_in(word, block_kinds)) {
          s.mode = BlockMode::Block;
        } else if (word_in(word, plain_kinds) || s.header_counter > header_counter_limit) {
          s.mode = BlockMode::Plain;
        } else {
          ++s.header_counter;
        }
        break;
      case BlockMode::Block:
        if (word_is(word, "BEGIN") || word_is(word, "CASE")) {
          ++s.block_depth;
        } else if (word_is(word, "END")) {
          s.pending_end = true;
        }
        break;
      case BlockMode::Plain:
        break;
    }
  }

  void emit(std::size_t start, std::size_t end, std::uint32_t start_line, std::uint32_t end_line) {
    out_.push_back(StatementSpan{placement_.bytes + start, end - start, placement_.lines + start_line,
                                 placement_.lines + end_line});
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
  Placement placement_;
  std::vector<StatementSpan>& out_;
  State s_;
};

// Tokens a batch where the walk may soon stand inside a plain statement.
constexpr std::size_t walk_batch = 16;

void split_ordinary(std::string_view text, const LexFlags& flags, const Placement& placement,
                    std::vector<StatementSpan>& out) {
  SqlLexer lexer = flags.lexer(text);
  StatementWalk walk(text, placement, out);
  // The walk passes over white space, so the lexer keeps it back. Code
  // passes faster through skip_code than through the walk, and most
  // statements of a dump turn plain at their first word ("INSERT"): a token
  // at a time until they do.
  SqlToken token;
  std::uint32_t line_after = 1;
  for (;;) {
    if (walk.in_plain_statement()) {
      SqlLexer::CodeRun run = walk.code_run();
      SqlToken stop;
      const bool stopped = lexer.skip_code(text.size(), run, stop);
      walk.set_code_run(run);
      if (!stopped) break;
      walk.take(stop, lexer.line());
      continue;
    }
    if (lexer.next_batch_without_space(std::span(&token, 1), std::span(&line_after, 1)) == 0) break;
    walk.take(token, line_after);
  }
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
  std::uint32_t lines_after;  // newlines before line_end
};

// Lines whose first two words are "DELIMITER" and a new delimiter, before
// asking whether they stand in code.
std::vector<Directive> directive_lines(std::string_view text) {
  std::vector<Directive> found;
  const std::size_t n = text.size();
  std::size_t line_start = 0;
  std::uint32_t lines = 0;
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
        found.push_back({line_start, line_end, first, text.substr(second, second_end - second),
                         lines + (newline ? 1U : 0U)});
      }
    }
    ++lines;
    line_start = line_end;
  }
  return found;
}

// Counts newlines up to positions that never go back, from a known count at
// a known position.
class NewlineCounter {
 public:
  explicit NewlineCounter(std::string_view text) : text_(text) {}
  void restart(std::size_t pos, std::uint32_t count) {
    pos_ = pos;
    count_ = count;
  }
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

// Strings, quoted names and ordinary comments: a delimiter or a directive
// there is text, not a command. Versioned comments are code to MySQL.
bool is_dead(const SqlToken& token) {
  switch (token.kind) {
    case SqlTokenKind::String:
    case SqlTokenKind::QuotedIdent: return true;
    case SqlTokenKind::LineComment:
    case SqlTokenKind::BlockComment: return !token.versioned;
    default: return false;
  }
}

// A ";" region whose tokens could differ from the script's own (a quote
// opened on a directive line runs into it) is split on its own and may find
// directives of its own; the limit keeps crafted input from recursing
// without end.
constexpr int max_region_depth = 16;

void split_into(std::string_view text, const LexFlags& flags, const Placement& placement, int depth,
                std::vector<StatementSpan>& out);

// Splits a MySQL script that has directive lines in one pass of the lexer:
// the tokens decide which lines are directives, and between directives they
// feed the statement walk (";" regions) or mark where a custom delimiter
// cannot cut. A ";" region lexed on its own gives the same tokens as the
// script whenever the script's lexer enters it outside any token but white
// space and outside a versioned comment, so it is split from the script's
// tokens then and lexed afresh only otherwise.
class DirectiveSplit {
 public:
  DirectiveSplit(std::string_view text, const LexFlags& flags, const Placement& placement, int depth,
                 std::vector<Directive> candidates, std::vector<StatementSpan>& out)
      : text_(text), flags_(flags), placement_(placement), depth_(depth), candidates_(std::move(candidates)),
        newlines_(text), out_(out) {
    open_region(0, ";", 0);
    set_fast_end();
  }

  void run() {
    SqlLexer lexer = flags_.lexer(text_);
    std::array<SqlToken, 256> tokens;
    std::array<bool, 256> versioned_after;
    for (;;) {
      // Inside a plain statement and before the next possible directive
      // line, nothing is held back: the lexer passes over the code, up to
      // the token that needs the walk or the directive lines.
      if (kind_ == RegionKind::Walk && walk_->in_plain_statement() && lexer.offset() >= region_start_ &&
          fast_end_ > lexer.offset()) {
        SqlLexer::CodeRun run = walk_->code_run();
        SqlToken stop;
        const bool stopped = lexer.skip_code(fast_end_, run, stop);
        walk_->set_code_run(run);
        if (!stopped) break;
        const bool versioned = lexer.in_versioned_comment();
        take_batch(std::span(&stop, 1), std::span(&versioned, 1), lexer.line());
        continue;
      }
      // Few tokens at a time where the walk may soon stand inside a plain
      // statement again (most statements of a dump are plain after their
      // first word): the lexer passes over those faster on its own.
      const std::size_t batch = kind_ == RegionKind::Walk ? walk_batch : tokens.size();
      const std::size_t count = lexer.next_batch(std::span(tokens.data(), batch), versioned_after);
      if (count == 0) break;
      take_batch(std::span(tokens.data(), count), versioned_after, lexer.line());
    }
    release_held();
    close_region(text_.size());
  }

 private:
  enum class RegionKind : std::uint8_t { Walk, Custom, Fresh };

  // Most tokens lie inside the region and end before the next possible
  // directive line, with nothing held back: they go on in runs, and no line
  // is judged. The rest take the long way, one at a time, kept out of line
  // so that the common one stays short. `line_at_end`: the line after the
  // batch's last token.
  void take_batch(std::span<const SqlToken> tokens, std::span<const bool> versioned_after, std::uint32_t line_at_end) {
    const std::size_t count = tokens.size();
    const auto line_after = [&](std::size_t i) { return i + 1 < count ? tokens[i + 1].line : line_at_end; };
    for (std::size_t i = 0; i < count;) {
      // Tokens come in text order: once one starts inside the region, all
      // after it do, and those that end before `fast_end_` come first.
      std::size_t run_end = i;
      if (tokens[i].start >= region_start_) {
        if (tokens[count - 1].end <= fast_end_) {
          run_end = count;
        } else {
          while (run_end < count && tokens[run_end].end <= fast_end_) ++run_end;
        }
      }
      if (run_end > i) {
        route_all(tokens.subspan(i, run_end - i), [&](std::size_t k) { return line_after(i + k); });
        i = run_end;
      } else {
        take_near_directive(tokens[i], line_after(i), versioned_after[i]);
        set_fast_end();
        ++i;
      }
    }
  }

  // Where the runs of `take_batch` end: the next possible directive line,
  // or nowhere while tokens are held back.
  void set_fast_end() {
    if (!held_.empty()) {
      fast_end_ = 0;
    } else {
      fast_end_ = next_ < candidates_.size() ? candidates_[next_].line_start : text_.size();
    }
  }

  [[gnu::noinline]] void take_near_directive(const SqlToken& token, std::uint32_t line_after, bool versioned_after) {
    // Tokens between the start of a possible directive line and its first
    // character wait until the line is judged.
    if (next_ < candidates_.size() && token.start >= candidates_[next_].line_start &&
        token.end <= candidates_[next_].first_char) {
      held_.emplace_back(token, line_after);
      return;
    }
    while (next_ < candidates_.size() && candidates_[next_].first_char < token.end) {
      const Directive& line = candidates_[next_++];
      if (is_dead(token)) {
        release_held();
        continue;
      }
      held_.clear();
      if (token.start < line.line_start && kind_ == RegionKind::Walk) {
        // A comment inside a versioned comment runs on into the directive
        // line; lexed on its own, the region ends it at the region's end.
        SqlToken cut = token;
        cut.end = line.line_start;
        walk_->take(cut, token.line + newlines_between(token.start, line.line_start));
      }
      close_region(line.line_start);
      open_region(line.line_end, line.delimiter, line.lines_after);
      // The same comment may also run through the whole next region.
      if (token.end > line.line_end && kind_ == RegionKind::Walk) kind_ = RegionKind::Fresh;
    }
    release_held();
    if (token.start < region_start_) {
      // The directive line's own tokens; the last one decides how the next
      // region's text lexes on its own.
      if (token.end >= region_start_) {
        const bool same_tokens = (token.end == region_start_ || token.kind == SqlTokenKind::Space) && !versioned_after;
        if (!same_tokens && kind_ == RegionKind::Walk) kind_ = RegionKind::Fresh;
        if (kind_ == RegionKind::Custom && token.end > region_start_ && is_dead(token)) {
          dead_.emplace_back(region_start_, token.end);
        }
      }
      return;
    }
    route(token, line_after);
  }

  std::uint32_t newlines_between(std::size_t from, std::size_t to) const {
    return static_cast<std::uint32_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(from),
                                                 text_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
  }

  void release_held() {
    for (const auto& [held, line_after] : held_) route(held, line_after);
    held_.clear();
  }

  template <typename LineAfter>
  void route_all(std::span<const SqlToken> tokens, LineAfter line_after) {
    if (kind_ == RegionKind::Walk) {
      walk_->take_all(tokens, line_after);
    } else if (kind_ == RegionKind::Custom) {
      for (const SqlToken& token : tokens) {
        if (is_dead(token)) dead_.emplace_back(token.start, token.end);
      }
    }
  }

  void route(const SqlToken& token, std::uint32_t line_after) {
    if (kind_ == RegionKind::Walk) {
      walk_->take(token, line_after);
    } else if (kind_ == RegionKind::Custom && is_dead(token)) {
      dead_.emplace_back(token.start, token.end);
    }
  }

  void open_region(std::size_t start, std::string_view delimiter, std::uint32_t lines_before) {
    region_start_ = start;
    newlines_.restart(start, lines_before);
    delimiter_ = delimiter;
    kind_ = delimiter == ";" ? RegionKind::Walk : RegionKind::Custom;
    if (kind_ == RegionKind::Walk) walk_.emplace(text_, placement_, out_);
  }

  void close_region(std::size_t end) {
    switch (kind_) {
      case RegionKind::Walk:
        walk_->finish();
        walk_.reset();
        break;
      case RegionKind::Fresh:
        walk_.reset();
        split_into(text_.substr(region_start_, end - region_start_), flags_,
                   Placement{placement_.bytes + region_start_, placement_.lines + newlines_.before(region_start_)},
                   depth_ + 1, out_);
        break;
      case RegionKind::Custom:
        cut_at_delimiters(end);
        dead_.clear();
        break;
    }
  }

  // Whether any byte of [from, to) lies in a string, quoted name or comment.
  bool touches_dead(std::size_t from, std::size_t to) const {
    const auto after = std::upper_bound(dead_.begin(), dead_.end(), from,
                                        [](std::size_t at, const auto& range) { return at < range.second; });
    return after != dead_.end() && after->first < to;
  }

  void cut_at_delimiters(std::size_t end) {
    const std::string_view head = text_.substr(0, end);
    std::size_t piece = region_start_;
    std::size_t search = region_start_;
    for (std::size_t at; (at = head.find(delimiter_, search)) != std::string_view::npos;) {
      if (touches_dead(at, at + delimiter_.size())) {
        search = at + 1;
        continue;
      }
      take_piece(piece, at);
      piece = search = at + delimiter_.size();
    }
    take_piece(piece, end);
  }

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
    const std::uint32_t start_line = placement_.lines + 1 + newlines_.before(start);
    const auto inner = static_cast<std::uint32_t>(std::count(piece.begin(), piece.end(), '\n'));
    out_.push_back(StatementSpan{placement_.bytes + start, piece.size(), start_line, start_line + inner});
  }

  std::string_view text_;
  const LexFlags& flags_;
  Placement placement_;
  int depth_;
  std::vector<Directive> candidates_;
  std::size_t next_ = 0;  // the first candidate line not yet judged
  std::size_t fast_end_ = 0;
  std::vector<std::pair<SqlToken, std::uint32_t>> held_;
  NewlineCounter newlines_;
  std::vector<StatementSpan>& out_;

  std::size_t region_start_ = 0;
  std::string_view delimiter_;
  RegionKind kind_ = RegionKind::Walk;
  std::optional<StatementWalk> walk_;
  std::vector<std::pair<std::size_t, std::size_t>> dead_;  // in text order, custom regions only
};

void split_into(std::string_view text, const LexFlags& flags, const Placement& placement, int depth,
                std::vector<StatementSpan>& out) {
  if (flags.dialect == SqlDialect::MySql && depth < max_region_depth) {
    std::vector<Directive> candidates = directive_lines(text);
    if (!candidates.empty()) {
      DirectiveSplit(text, flags, placement, depth, std::move(candidates), out).run();
      return;
    }
  }
  split_ordinary(text, flags, placement, out);
}

// Sixteen bytes a step, with no call a semicolon: dumps hold one in many of
// their strings, and a search call for each costs more than the count.
std::size_t count_semicolons(std::string_view text) {
  std::size_t count = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const char* const data = text.data();
  const __m128i semicolon = _mm_set1_epi8(';');
  while (text.size() - at >= 16) {
    // Each byte lane counts up to 255 hits before the lanes are summed.
    __m128i lanes = _mm_setzero_si128();
    for (int step = 0; step < 255 && text.size() - at >= 16; ++step, at += 16) {
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(chunk, semicolon));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  return count + static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), ';'));
}

}  // namespace

std::vector<StatementSpan> split_statement_spans(std::string_view script, SqlDialect dialect, bool backslash_escapes,
                                                bool ansi_quotes) {
  std::vector<StatementSpan> out;
  // Room for one statement per ";" (one pass at memory speed): a dump of
  // many short statements would otherwise spend much of its time moving
  // the list as it grows. Semicolons inside strings or comments only add
  // room, so the room is capped at one statement per 32 bytes: a text full
  // of them cannot reserve many times its own size.
  out.reserve(std::min(count_semicolons(script), script.size() / 32) + 1);
  // A dump's list runs to megabytes, in a mapping of its own, written once.
  base::advise_huge_pages(out.data(), out.capacity() * sizeof(StatementSpan));
  split_into(script, LexFlags{dialect, backslash_escapes, ansi_quotes}, Placement{}, 0, out);
  return out;
}

std::vector<ScriptStatement> split_statements(std::string_view script, SqlDialect dialect, bool backslash_escapes,
                                              bool ansi_quotes) {
  const std::vector<StatementSpan> spans = split_statement_spans(script, dialect, backslash_escapes, ansi_quotes);
  std::vector<ScriptStatement> out;
  out.reserve(spans.size());
  for (const StatementSpan& span : spans) {
    out.push_back(ScriptStatement{std::string(span.in(script)), span.start_line, span.end_line});
  }
  return out;
}

}  // namespace vesk::core
