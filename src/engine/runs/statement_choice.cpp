/*
 * Decides which part of the tab's text runs and returns it with its statements. A real selection
 * is cut out and split by itself; otherwise the full text is split, and for a caret run the
 * statements are placed back in the text to find the nearest fitting one. Offsets are checked or
 * moved so that no cut falls inside a UTF-8 character.
 */
#include "engine/runs/statement_choice.h"

#include <algorithm>

#include "core/sql/statement_splitter.h"

namespace vesk::engine {

namespace {

bool inside_character(std::string_view text, std::uint64_t offset) {
  // Continuation bytes have the form 10xxxxxx. In "é" (C3 A9) offset 1 is inside, while 0 and 2
  // are borders. The end of the text counts as a border.
  return offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
}

}  // namespace

std::vector<StatementRange> statement_ranges(std::string_view text,
                                             const std::vector<core::ScriptStatement>& statements) {
  std::vector<StatementRange> ranges;
  ranges.reserve(statements.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const std::string& piece = statements[i].text;
    // Searching from the previous end keeps equal statements apart: "SELECT 1" twice in "SELECT 1;
    // SELECT 1" gives 0 to 8 and 10 to 18.
    const std::size_t at = text.find(piece, from);
    if (at == std::string_view::npos) continue;
    ranges.push_back({at, at + piece.size(), i});
    from = at + piece.size();
  }
  return ranges;
}

StatementChoice choose_statements(std::string_view text,
                                  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection, bool caret_present,
                                  std::uint64_t caret, bool whole_text, core::SqlDialect dialect,
                                  bool backslash_escapes, bool ansi_quotes) {
  if (selection && selection->first != selection->second) {
    const std::uint64_t s = std::min(selection->first, selection->second);
    const std::uint64_t e = std::max(selection->first, selection->second);
    if (e > text.size() || inside_character(text, s) || inside_character(text, e)) return SelectionOutsideText{};
    const std::string_view chosen = text.substr(s, e - s);
    auto statements = core::split_statements(chosen, dialect, backslash_escapes, ansi_quotes);
    if (statements.empty()) return NothingToRun{};
    const auto shift =
        static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(s), '\n'));
    for (core::ScriptStatement& statement : statements) {
      statement.start_line += shift;
      statement.end_line += shift;
    }
    return ChosenStatements{std::string(chosen), std::move(statements)};
  }

  auto statements = core::split_statements(text, dialect, backslash_escapes, ansi_quotes);
  if (statements.empty()) return NothingToRun{};
  if (whole_text) return ChosenStatements{std::string(text), std::move(statements)};

  std::uint64_t c = caret_present && caret <= text.size() ? caret : text.size();
  while (c > 0 && inside_character(text, c)) --c;

  const std::vector<StatementRange> ranges = statement_ranges(text, statements);
  const StatementRange* pick = nullptr;
  for (const StatementRange& range : ranges) {
    // Both ends count as inside, so a caret right after the last character still picks that
    // statement. Where two ranges touch, the earlier wins.
    if (range.start <= c && c <= range.end) {
      pick = &range;
      break;
    }
  }
  const StatementRange* last_before = nullptr;
  if (!pick) {
    for (const StatementRange& range : ranges) {
      if (range.end < c) last_before = &range;
    }
    // A caret behind a statement on the same line, such as after its semicolon, still means that
    // statement. A newline in between passes the choice to the next statement.
    if (last_before && text.substr(last_before->end, c - last_before->end).find('\n') == std::string_view::npos) {
      pick = last_before;
    }
  }
  if (!pick) {
    for (const StatementRange& range : ranges) {
      if (range.start > c) {
        pick = &range;
        break;
      }
    }
  }
  // With nothing after the caret, the last statement before it runs.
  if (!pick) pick = last_before;
  if (!pick) return NothingToRun{};
  // The stored index is needed because ranges can skip statements that were not found.
  core::ScriptStatement statement = std::move(statements[pick->statement]);
  std::string chosen = statement.text;
  std::vector<core::ScriptStatement> one;
  one.push_back(std::move(statement));
  return ChosenStatements{std::move(chosen), std::move(one)};
}

}  // namespace vesk::engine
