/*
 * Cuts a filter text into the tokens that the parser reads. The text is decoded to code points
 * once, then run calls step until the end or the first message, which discards the tokens read so
 * far. Blanks, semicolons and casts leave no token, and a JSON arrow extends the name before it
 * instead of adding one.
 */
#include "core/filters/filter_lexer.h"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include <cstdint>

#include "base/text/unicode_text.h"

namespace vesk::core {

namespace {

void append(std::string& out, char32_t c) { out += base::from_code_points(std::u32string_view(&c, 1)); }

std::string encode(std::u32string_view text) { return base::from_code_points(text); }

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

// Wider than the ASCII digits: it also takes letter numbers such as the Roman numeral characters.
// These can continue a word, but a Number token is made of ASCII digits and dots.
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_word_start(char32_t c) { return is_ascii_letter(c) || c == U'_' || is_alphabetic(c); }

// The dot belongs to the word, so "users.plan" and "settings.theme" arrive as one token and the
// parser does the splitting.
bool is_word_part(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == U'_' || c == U'.' || is_alphabetic(c) || is_numeric(c);
}

class Lexer {
 public:
  Lexer(std::string_view text, SqlDialect dialect) : chars_(base::to_code_points(text)), dialect_(dialect) {}

  // The loop ends because each step either moves pos_ forward or returns a message. A new branch
  // in step has to keep that rule.
  FilterLexing run() {
    FilterLexing out;
    while (pos_ < chars_.size()) {
      if (auto message = step(out.tokens)) {
        out.tokens.clear();
        out.message = std::move(message);
        return out;
      }
    }
    return out;
  }

 private:
  // Gives 0 past the end, so looking one character ahead needs no length test.
  char32_t at(std::size_t i) const { return i < chars_.size() ? chars_[i] : 0; }

  // Reads one token (or skips one stretch of blanks or one cast).
  std::optional<std::string> step(std::vector<FilterToken>& tokens) {
    const char32_t c = chars_[pos_];
    if (is_space(c) || c == U';') {
      ++pos_;
      return std::nullopt;
    }
    // With another dialect a backtick matches no branch and reaches the message at the end of
    // step.
    if (c == U'\'' || c == U'"' || (c == U'`' && dialect_ == SqlDialect::MySql)) return quoted(tokens, c);
    if (c == U'=' || c == U'<' || c == U'>' || c == U'!') {
      operator_token(tokens, c);
      return std::nullopt;
    }
    if (c == U'(' || c == U')' || c == U',') {
      const auto kind = c == U'(' ? FilterTokenKind::Open : c == U')' ? FilterTokenKind::Close : FilterTokenKind::Comma;
      tokens.push_back({kind, encode(std::u32string_view(&chars_[pos_], 1))});
      ++pos_;
      return std::nullopt;
    }
    if (c == U'-' && at(pos_ + 1) == U'>') return json_arrow(tokens);
    // A minus sign starts a number only when a digit follows directly. The shape isn't checked
    // here: "1.2.3" becomes one Number token.
    if (is_ascii_digit(c) || (c == U'-' && is_ascii_digit(at(pos_ + 1)))) {
      const std::size_t start = pos_++;
      while (pos_ < chars_.size() && (is_ascii_digit(chars_[pos_]) || chars_[pos_] == U'.')) ++pos_;
      tokens.push_back({FilterTokenKind::Number, encode(std::u32string_view(chars_).substr(start, pos_ - start))});
      return std::nullopt;
    }
    if (c == U':' && at(pos_ + 1) == U':') {
      // A cast such as ::text changes nothing in this language.
      pos_ += 2;
      while (pos_ < chars_.size() && (chars_[pos_] == U'_' || is_alphabetic(chars_[pos_]) || is_numeric(chars_[pos_]))) {
        ++pos_;
      }
      return std::nullopt;
    }
    if (is_word_start(c)) {
      const std::size_t start = pos_++;
      while (pos_ < chars_.size() && is_word_part(chars_[pos_])) ++pos_;
      tokens.push_back({FilterTokenKind::Word, encode(std::u32string_view(chars_).substr(start, pos_ - start))});
      return std::nullopt;
    }
    std::string shown;
    append(shown, c);
    return fmt::format("“{}” isn't something a condition can use. Remove it, or put the value in quotes.", shown);
  }

  // A doubled quote stands for one quote character, so 'it''s' gives the text it's, and '' alone
  // gives an empty value. pos_ moves only once the closing quote is found.
  std::optional<std::string> quoted(std::vector<FilterToken>& tokens, char32_t quote) {
    std::u32string content;
    std::size_t i = pos_ + 1;
    for (;;) {
      if (i >= chars_.size()) {
        std::string quote_text;
        append(quote_text, quote);
        // Only the first 18 characters are shown, since an unclosed quote swallows the rest of the
        // text.
        return fmt::format("A quote opened before “{}” never closes. Add a {} at the end of the value.",
                           encode(std::u32string_view(content).substr(0, 18)), quote_text);
      }
      if (chars_[i] == quote) {
        if (at(i + 1) != quote) break;
        ++i;
      }
      content.push_back(chars_[i]);
      ++i;
    }
    pos_ = i + 1;
    tokens.push_back({quote == U'\'' ? FilterTokenKind::String : FilterTokenKind::QuotedName, encode(content)});
    return std::nullopt;
  }

  // The second character must follow directly; "> =" with a blank gives two tokens.
  void operator_token(std::vector<FilterToken>& tokens, char32_t c) {
    std::string text;
    append(text, c);
    ++pos_;
    if (at(pos_) == U'=' || (c == U'<' && at(pos_) == U'>')) {
      append(text, at(pos_));
      ++pos_;
    }
    // Leaves the parser one spelling for "not equal". Other pairs such as "==" pass unchanged, and
    // the parser refuses them.
    if (text == "!=") text = "<>";
    tokens.push_back({FilterTokenKind::Operator, std::move(text)});
  }

  // "->" and "->>" both read the JSON path that follows into the name before.
  std::optional<std::string> json_arrow(std::vector<FilterToken>& tokens) {
    pos_ += 2;
    if (at(pos_) == U'>') ++pos_;
    while (pos_ < chars_.size() && is_space(chars_[pos_])) ++pos_;
    const bool after_name = !tokens.empty() && (tokens.back().kind == FilterTokenKind::Word ||
                                                tokens.back().kind == FilterTokenKind::QuotedName);
    if (!after_name || at(pos_) != U'\'') return std::string("Use a quoted JSON path after ->>.");
    const std::size_t start = pos_ + 1;
    std::size_t end = start;
    while (end < chars_.size() && chars_[end] != U'\'') ++end;
    if (end >= chars_.size()) return std::string("The JSON path quote never closes.");
    tokens.back().text += '.';
    tokens.back().text += encode(std::u32string_view(chars_).substr(start, end - start));
    pos_ = end + 1;
    return std::nullopt;
  }

  // Held as code points so that pos_ counts characters and a slice can't split one in the middle.
  std::u32string chars_;
  SqlDialect dialect_;
  std::size_t pos_ = 0;
};

}  // namespace

FilterLexing lex_filter_text(std::string_view text, SqlDialect dialect) { return Lexer(text, dialect).run(); }

}  // namespace vesk::core
