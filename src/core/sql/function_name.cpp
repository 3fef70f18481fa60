/*
 * Turns the tokens of a function name into the name the server would look up, so that different
 * spellings of one function compare equal. `read_function_name` folds or unquotes by dialect and
 * sends PostgreSQL's U&"..." names to `read_unicode_escaped`, which settles the escape character
 * before decoding the body. Each result also says where the tokens after the name begin. A name
 * that cannot be decoded is left empty, while that position is still given.
 */
#include "core/sql/function_name.h"

#include <cstdint>
#include <string_view>

#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects hex digits only, so callers run `all_hex` first. At most six digits come in, which fits
// 32 bits; "00E9" gives 233.
std::uint32_t hex_value(std::string_view digits) {
  std::uint32_t value = 0;
  for (char c : digits) {
    const std::uint32_t digit = c <= '9' ? static_cast<std::uint32_t>(c - '0')
                                         : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    value = value * 16 + digit;
  }
  return value;
}

bool all_hex(std::string_view text) {
  for (char c : text) {
    if (!is_hex(c)) return false;
  }
  return true;
}

// Expects a code point up to 0x10FFFF that is no surrogate, which the decoder ensures. 0xE9 takes
// the two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The text between a quoted name's quotes, doubled quotes undone. SQLite's
// "[...]" knows no doubling. An unterminated name keeps what it has.
std::string unquote(std::string_view text) {
  if (text.empty()) return {};
  const char open = text.front();
  const char close = open == '[' ? ']' : open;
  std::string_view body = text.substr(1);
  if (!body.empty() && body.back() == close) body.remove_suffix(1);
  if (open == '[') return std::string(body);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    out.push_back(body[i]);
    // Skips the second of two quotes, so the body a""b gives a"b.
    if (body[i] == close && i + 1 < body.size() && body[i + 1] == close) ++i;
  }
  return out;
}

// PostgreSQL's decoding of a U& body: "\XXXX", "\+XXXXXX" and a doubled
// escape, UTF-16 surrogate pairs joined. Anything else the server refuses.
std::optional<std::string> decode_unicode_escapes(std::string_view in, char escape) {
  std::string out;
  // Holds the first half of a surrogate pair until its second half arrives; 0 means none is
  // waiting, which works because a first half is never 0.
  std::uint32_t pair_first = 0;
  std::size_t i = 0;
  while (i < in.size()) {
    if (in[i] != escape) {
      // A waiting first half must be followed directly by its second half, so an ordinary
      // character here makes the name unreadable.
      if (pair_first != 0) return std::nullopt;
      out.push_back(in[i++]);
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == escape) {
      if (pair_first != 0) return std::nullopt;
      out.push_back(escape);
      i += 2;
      continue;
    }
    std::uint32_t code_point = 0;
    // Five characters are the escape and four digits, eight are the escape, "+" and six digits.
    // With the default escape, `d\0061ta` gives "data".
    if (in.size() - i >= 5 && all_hex(in.substr(i + 1, 4))) {
      code_point = hex_value(in.substr(i + 1, 4));
      i += 5;
    } else if (in.size() - i >= 8 && in[i + 1] == '+' && all_hex(in.substr(i + 2, 6))) {
      code_point = hex_value(in.substr(i + 2, 6));
      i += 8;
    } else {
      return std::nullopt;
    }
    if (code_point == 0 || code_point > 0x10FFFF) return std::nullopt;
    const bool first_half = code_point >= 0xD800 && code_point <= 0xDBFF;
    const bool second_half = code_point >= 0xDC00 && code_point <= 0xDFFF;
    if (pair_first != 0) {
      if (!second_half) return std::nullopt;
      // Each half carries ten bits: \D83D\DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      code_point = 0x10000 + ((pair_first - 0xD800) << 10) + (code_point - 0xDC00);
      pair_first = 0;
    } else if (second_half) {
      return std::nullopt;
    } else if (first_half) {
      pair_first = code_point;
      continue;
    }
    append_utf8(out, code_point);
  }
  // The text ended while a first half was still waiting.
  if (pair_first != 0) return std::nullopt;
  return out;
}

// The escape character a UESCAPE clause's literal gives: one byte that is
// no hex digit, "+", quote or white space. Only the literal forms whose
// value is beyond doubt are read; any other form counts as refused.
std::optional<char> uescape_character(std::string_view literal) {
  std::string_view body;
  if (literal.size() >= 2 && literal.front() == '\'' && literal.back() == '\'') {
    body = literal.substr(1, literal.size() - 2);
  } else if (literal.size() >= 3 && (literal[0] == 'E' || literal[0] == 'e') && literal[1] == '\'' &&
             literal.back() == '\'') {
    body = literal.substr(2, literal.size() - 3);
    // In an E'' literal two backslashes stand for one, the only escape accepted here.
    if (body == "\\\\") {
      body = "\\";
    } else if (body.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
  } else if (!literal.empty() && literal.front() == '$') {
    const std::size_t close = literal.find('$', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view tag = literal.substr(0, close + 1);
    // Makes sure the opening and closing tags do not overlap, which also keeps the length below
    // from wrapping.
    if (literal.size() < 2 * tag.size() || !literal.ends_with(tag)) return std::nullopt;
    body = literal.substr(tag.size(), literal.size() - 2 * tag.size());
  } else {
    return std::nullopt;
  }
  // An empty literal is refused here along with longer ones.
  if (body.size() != 1) return std::nullopt;
  const char c = body.front();
  const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  if (is_hex(c) || c == '+' || c == '\'' || c == '"' || space || static_cast<unsigned char>(c) >= 0x80) {
    return std::nullopt;
  }
  return c;
}

bool is_unicode_escaped(const TokenText& token) {
  return token.kind == SqlTokenKind::QuotedIdent && token.text.size() >= 2 &&
         (token.text[0] == 'U' || token.text[0] == 'u') && token.text[1] == '&';
}

FunctionNameRead read_unicode_escaped(std::span<const TokenText> tokens, std::size_t at) {
  FunctionNameRead read;
  // Set before the early returns so that the caller can go on after the name even when it is
  // unreadable. If UESCAPE is the last token, `after` ends up one beyond the token count, so
  // callers must test it with `>=` before indexing.
  read.after = at + 1;
  char escape = '\\';
  if (read.after < tokens.size() && is_word(tokens[read.after], "UESCAPE")) {
    const std::size_t literal = read.after + 1;
    read.after = literal + 1;
    if (literal >= tokens.size() || tokens[literal].kind != SqlTokenKind::String) return read;
    // The server joins a literal continued on the next line to this one, so
    // a second literal here would change the escape behind our back.
    if (read.after < tokens.size() && tokens[read.after].kind == SqlTokenKind::String) return read;
    const std::optional<char> chosen = uescape_character(tokens[literal].text);
    if (!chosen) return read;
    escape = *chosen;
  }
  // The first two characters, U and "&", are cut off so that `unquote` sees the opening quote
  // first.
  read.name = decode_unicode_escapes(unquote(tokens[at].text.substr(2)), escape);
  return read;
}

}  // namespace

// `at` must be a valid index, since the token is read unchecked.
FunctionNameRead read_function_name(std::span<const TokenText> tokens, std::size_t at, SqlDialect dialect) {
  const TokenText& token = tokens[at];
  if (dialect == SqlDialect::Postgres) {
    if (is_unicode_escaped(token)) return read_unicode_escaped(tokens, at);
    // PostgreSQL folds only ASCII letters of an unquoted name.
    if (token.kind == SqlTokenKind::Word) return {ascii_lower(token.text), at + 1};
    // A quoted PostgreSQL name keeps its letter case: "Set_Config" does not equal set_config.
    return {unquote(token.text), at + 1};
  }
  if (token.kind == SqlTokenKind::Word) return {ascii_lower(token.text), at + 1};
  // For the other dialects, quoted names are lower-cased too, so quoting makes no difference to
  // the result.
  return {ascii_lower(unquote(token.text)), at + 1};
}

}  // namespace vesk::core
