// The lexer and the splitter must take any bytes: tokens cover the input
// exactly, and statements are pieces of it with consistent lines.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/sql/statement_splitter.h"
#include "core/sql/tokenizer.h"
#include "support/sql_token_checks.h"

namespace vesk::core {
namespace {

struct Flags {
  SqlDialect dialect;
  bool backslash_escapes;
  bool ansi_quotes;
};

constexpr Flags all_flags[] = {
    {SqlDialect::Postgres, false, false}, {SqlDialect::Postgres, true, false}, {SqlDialect::MySql, true, false},
    {SqlDialect::MySql, false, false},    {SqlDialect::MySql, true, true},     {SqlDialect::Sqlite, false, false},
};

// Mostly the bytes that open, close or escape something, so that the random
// texts run into the lexer's corners; now and then any byte at all.
std::string random_text(std::mt19937& rng) {
  static constexpr std::string_view pieces[] = {
      "'", "\"", "`", "[", "]", "$", "$$", "$a$", "$1", "?", ";", "(", ")", "--", "-", "#", "/*", "*/", "/*!",
      "/*M!", "*", "/", "\\", "\n", "\r\n", " ", "\t", "E", "X", "U&", "_utf8", "BEGIN", "END", "CASE", "IF",
      "CREATE", "FUNCTION", "TRIGGER", "DELIMITER", "DELIMITER //\n", "DELIMITER ;\n", "\nDELIMITER ;; '\n", "//", "select", "1.5e3",
      "\xc3\xa9", "\xe3\x80\x80", "\xc2\xa0", "\xff", "\x80"};
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string text;
  for (int n = length(rng), i = 0; i < n; ++i) {
    if (percent(rng) < 10) {
      text += static_cast<char>(byte(rng));
    } else {
      text += pieces[pick(rng)];
    }
  }
  return text;
}

TEST(SqlRandomInput, TokensCoverTheTextAndStatementsComeFromIt) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(rng);
    for (const Flags& f : all_flags) {
      const std::string token_fault =
          test::token_cover_fault(text, tokenize_sql(text, f.dialect, f.backslash_escapes, f.ansi_quotes));
      ASSERT_EQ(token_fault, "") << "dialect " << int(f.dialect) << " text: " << ::testing::PrintToString(text);
      const std::string split_fault =
          test::statement_fault(text, split_statements(text, f.dialect, f.backslash_escapes, f.ansi_quotes));
      ASSERT_EQ(split_fault, "") << "dialect " << int(f.dialect) << " text: " << ::testing::PrintToString(text);
    }
  }
}

}  // namespace
}  // namespace vesk::core
