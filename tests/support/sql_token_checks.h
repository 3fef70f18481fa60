#pragma once
// Invariants of the SQL lexer and splitter that must hold for any input;
// shared by the random-input test and the fuzz target.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/script_statement.h"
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

// Empty when every statement is a piece of `text` found in order and its lines
// match where it was found; else what is wrong.
inline std::string statement_fault(std::string_view text, const std::vector<core::ScriptStatement>& statements) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const core::ScriptStatement& s = statements[i];
    if (s.text.empty()) return "statement " + std::to_string(i) + " is empty";
    const std::size_t at = text.find(s.text, from);
    if (at == std::string_view::npos) return "statement " + std::to_string(i) + " is not in the text in order";
    const auto inner = static_cast<std::uint32_t>(std::count(s.text.begin(), s.text.end(), '\n'));
    if (s.end_line != s.start_line + inner) return "statement " + std::to_string(i) + " has a bad end line";
    if (s.start_line < 1) return "statement " + std::to_string(i) + " has line 0";
    from = at + s.text.size();
  }
  return {};
}

}  // namespace vesk::test
