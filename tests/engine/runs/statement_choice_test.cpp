/*
 * Checks how choose_statements picks the text to run from a selection, a caret or the whole-text
 * flag, and how statement_ranges finds statements again in their script. Offsets are bytes counted
 * from zero, while lines count from one. A table of cases drives the choice, with describe folding
 * the three possible answers into one string that can be compared. The remaining tests cover line
 * numbers and repeated statements.
 */
#include "engine/runs/statement_choice.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk::engine {
namespace {

using core::SqlDialect;

struct ChoiceCase {
  const char* name;
  std::string text;
  // Start and end byte offsets, the end exclusive. They may come reversed: {19, 11} must choose
  // the same text as {11, 19}.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> selection;
  // Without a caret the test passes has-caret false and offset 0, so the flag has to decide, not
  // the zero.
  std::optional<std::uint64_t> caret;
  bool whole = false;
  // The chosen text; empty for nothing to run, "!" for a selection outside.
  std::string chosen;
  // Checked only when one statement was chosen without the whole-text flag, so the whole-text rows
  // can leave it at the default.
  std::uint32_t first_line = 1;
};

std::string describe(const StatementChoice& choice) {
  if (std::holds_alternative<NothingToRun>(choice)) return "";
  if (std::holds_alternative<SelectionOutsideText>(choice)) return "!";
  return std::get<ChosenStatements>(choice).text;
}

TEST(StatementChoiceTest, ChoosesBySelectionWholeTextOrCaret) {
  // The first statement fills bytes 0 to 8, the line breaks are 9 and 10, and the second statement
  // starts at 11 with its semicolon at 19. So {11, 19} yields the text without the semicolon, and
  // {9, 11} holds nothing but line breaks.
  const std::string two_lines = "SELECT 1;\n\nSELECT 2;";
  const std::string accent = "SELECT 'é';\nSELECT 3;";  // 'é' is two bytes, at 8 and 9
  const std::vector<ChoiceCase> cases = {
      {"caret after the semicolon runs the statement on its line", "SELECT 1;", std::nullopt, 9, false, "SELECT 1;"},
      {"caret on an empty line runs the next statement", two_lines, std::nullopt, 10, false, "SELECT 2;", 3},
      {"caret inside the second statement", two_lines, std::nullopt, 14, false, "SELECT 2;", 3},
      {"caret on a later line after the last statement", "SELECT 1;\nSELECT 2;\n\n\n", std::nullopt, 22, false,
       "SELECT 2;", 2},
      {"no caret runs the statement at the end", two_lines, std::nullopt, std::nullopt, false, "SELECT 2;", 3},
      {"a caret past the end counts as the end", two_lines, std::nullopt, 999, false, "SELECT 2;", 3},
      {"caret inside a multibyte character moves to its start", accent, std::nullopt, 9, false, "SELECT 'é';"},
      {"only comments give nothing to run", "-- nothing\n/* here */", std::nullopt, 3, false, ""},
      {"only comments give nothing even as a whole", "  -- x", std::nullopt, std::nullopt, true, ""},
      {"the whole text", two_lines, std::nullopt, 0, true, two_lines},
      {"a selection wins over the caret", two_lines, std::pair<std::uint64_t, std::uint64_t>{11, 19}, 0, false,
       "SELECT 2", 3},
      {"a reversed selection", two_lines, std::pair<std::uint64_t, std::uint64_t>{19, 11}, 0, false, "SELECT 2", 3},
      {"an empty selection runs by the caret", two_lines, std::pair<std::uint64_t, std::uint64_t>{3, 3}, 3, false,
       "SELECT 1;"},
      {"a selection ending inside a two-byte character", accent, std::pair<std::uint64_t, std::uint64_t>{0, 9}, 0,
       false, "!"},
      {"a selection past the end", two_lines, std::pair<std::uint64_t, std::uint64_t>{0, 99}, 0, false, "!"},
      {"a selection of blanks", two_lines, std::pair<std::uint64_t, std::uint64_t>{9, 11}, 0, false, ""},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    StatementChoice choice = choose_statements(c.text, c.selection, c.caret.has_value(), c.caret.value_or(0), c.whole,
                                               SqlDialect::Postgres, false, false);
    EXPECT_EQ(describe(choice), c.chosen);
    // A caret or a selection in these cases must give exactly one statement, and its line is
    // counted in the full text, not in the chosen piece.
    if (auto* chosen = std::get_if<ChosenStatements>(&choice); chosen && !c.whole) {
      ASSERT_EQ(chosen->statements.size(), 1u);
      EXPECT_EQ(chosen->statements[0].start_line, c.first_line);
    }
  }
}

TEST(StatementChoiceTest, WholeTextKeepsEveryStatementWithItsLines) {
  auto choice =
      choose_statements("SELECT 1;\n\nSELECT\n 2;", std::nullopt, false, 0, true, SqlDialect::Sqlite, false, false);
  const auto& chosen = std::get<ChosenStatements>(choice);
  ASSERT_EQ(chosen.statements.size(), 2u);
  EXPECT_EQ(chosen.statements[1].start_line, 3u);
  EXPECT_EQ(chosen.statements[1].end_line, 4u);
}

// Both statements have equal text, so each search has to go on from the end of the previous match;
// starting over would give {0, 9} twice. A statement that is not in the text gets no range and
// does not disturb the others.
TEST(StatementChoiceTest, RangesPlaceRepeatedStatementsInTurn) {
  const std::string text = "SELECT 1; SELECT 1;";
  std::vector<core::ScriptStatement> statements{{"SELECT 1;", 1, 1}, {"SELECT 1;", 1, 1}, {"missing", 1, 1}};
  EXPECT_EQ(statement_ranges(text, statements), (std::vector<StatementRange>{{0, 9, 0}, {10, 19, 1}}));
}

}  // namespace
}  // namespace vesk::engine
