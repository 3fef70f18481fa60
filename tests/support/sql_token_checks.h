#pragma once
// Invariants of the SQL lexer and splitter that must hold for any input;
// shared by the random-input test and the fuzz target.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/statement_splitter.h"
#include "core/sql/tokenizer.h"

namespace vesk::test {

// Empty when the tokens cover `text` exactly, each non-empty and in order,
// with lines that count the newlines before them; else what is wrong.
inline std::string token_cover_fault(std::string_view text, const std::vector<core::SqlToken>& tokens) {
  std::uint64_t at = 0;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const core::SqlToken& t = tokens[i];
    if (t.start != at) return "token " + std::to_string(i) + " starts at " + std::to_string(t.start);
    if (t.end <= t.start || t.end > text.size()) return "token " + std::to_string(i) + " has a bad end";
    if (t.line != line) return "token " + std::to_string(i) + " has line " + std::to_string(t.line);
    line += static_cast<std::uint32_t>(std::count(text.begin() + t.start, text.begin() + t.end, '\n'));
    at = t.end;
  }
  if (at != text.size()) return "tokens end at " + std::to_string(at);
  return {};
}

// Empty when every statement is a non-empty piece of `text`, in order and
// apart, whose lines count the newlines before it and inside it; else what
// is wrong.
inline std::string statement_fault(std::string_view text, const std::vector<core::StatementSpan>& statements) {
  std::size_t from = 0;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const core::StatementSpan& s = statements[i];
    const std::string name = "statement " + std::to_string(i);
    if (s.length == 0) return name + " is empty";
    if (s.offset < from || s.offset > text.size() || s.length > text.size() - s.offset) {
      return name + " is not in the text in order";
    }
    line += static_cast<std::uint32_t>(std::count(text.begin() + from, text.begin() + s.offset, '\n'));
    if (s.start_line != line) return name + " starts on line " + std::to_string(s.start_line);
    const std::string_view body = s.in(text);
    line += static_cast<std::uint32_t>(std::count(body.begin(), body.end(), '\n'));
    if (s.end_line != line) return name + " has a bad end line";
    from = s.offset + s.length;
  }
  return {};
}

}  // namespace vesk::test
