// The lexer and the splitter must take any bytes: tokens cover the input
// exactly, and statements are pieces of it with consistent lines.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/sql_lexer.h"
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

// Up to `most` pieces, each now and then (`any_byte_percent`) a random byte.
std::string pieced_text(std::mt19937& rng, std::span<const std::string_view> pieces, int most, int any_byte_percent) {
  std::uniform_int_distribution<int> length(0, most);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string text;
  for (int n = length(rng), i = 0; i < n; ++i) {
    if (percent(rng) < any_byte_percent) {
      text += static_cast<char>(byte(rng));
    } else {
      text += pieces[pick(rng)];
    }
  }
  return text;
}

// Mostly the bytes that open, close or escape something, so that the random
// texts run into the lexer's corners; now and then any byte at all.
std::string random_text(std::mt19937& rng) {
  static constexpr std::string_view pieces[] = {
      "'", "\"", "`", "[", "]", "$", "$$", "$a$", "$1", "?", ";", "(", ")", "--", "-", "#", "/*", "*/", "/*!",
      "/*M!", "*", "/", "\\", "\n", "\r\n", " ", "\t", "E", "X", "U&", "_utf8", "BEGIN", "END", "CASE", "IF",
      "CREATE", "FUNCTION", "TRIGGER", "DELIMITER", "DELIMITER //\n", "DELIMITER ;\n", "\nDELIMITER ;; '\n", "//", "select", "1.5e3",
      "\xc3\xa9", "\xe3\x80\x80", "\xc2\xa0", "\xff", "\x80",
      // Runs longer than one step of the lexer's scans.
      "abcdefghijklmnopq", "1234567890.123456789", "'abcdefghijklmnopqrstu", "\\'\\\"", "0000000000000000\\"};
  return pieced_text(rng, pieces, 40, 10);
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
          test::statement_fault(text, split_statement_spans(text, f.dialect, f.backslash_escapes, f.ansi_quotes));
      ASSERT_EQ(split_fault, "") << "dialect " << int(f.dialect) << " text: " << ::testing::PrintToString(text);
    }
  }
}

// The batch calls and the call per token are one lexer: the same tokens,
// the same lines after each, the same versioned-comment state.
TEST(SqlRandomInput, BatchesGiveTheTokensOfOneCallPerToken) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 1000; ++round) {
    const std::string text = random_text(rng);
    for (const Flags& f : all_flags) {
      SCOPED_TRACE(::testing::PrintToString(text));
      std::vector<SqlToken> one_by_one;
      std::vector<std::uint32_t> lines_after;
      std::vector<bool> versioned_after;
      SqlLexer single(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      for (SqlToken token; single.next(token);) {
        one_by_one.push_back(token);
        lines_after.push_back(single.line());
        versioned_after.push_back(single.in_versioned_comment());
      }

      // Small batches, so that a text spans several.
      SqlLexer batched(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      std::vector<SqlToken> tokens;
      std::vector<bool> batch_versioned;
      std::array<SqlToken, 3> batch;
      std::array<bool, 3> versioned;
      for (std::size_t count; (count = batched.next_batch(batch, versioned)) > 0;) {
        tokens.insert(tokens.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
        batch_versioned.insert(batch_versioned.end(), versioned.begin(),
                               versioned.begin() + static_cast<std::ptrdiff_t>(count));
      }
      ASSERT_EQ(tokens, one_by_one);
      ASSERT_EQ(batch_versioned, versioned_after);

      SqlLexer without_space(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      std::vector<SqlToken> significant;
      std::vector<std::uint32_t> significant_lines;
      std::array<std::uint32_t, 3> line_after;
      for (std::size_t count; (count = without_space.next_batch_without_space(batch, line_after)) > 0;) {
        significant.insert(significant.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(count));
        significant_lines.insert(significant_lines.end(), line_after.begin(),
                                 line_after.begin() + static_cast<std::ptrdiff_t>(count));
      }
      std::vector<SqlToken> expected;
      std::vector<std::uint32_t> expected_lines;
      for (std::size_t i = 0; i < one_by_one.size(); ++i) {
        if (one_by_one[i].kind == SqlTokenKind::Space) continue;
        expected.push_back(one_by_one[i]);
        expected_lines.push_back(lines_after[i]);
      }
      ASSERT_EQ(significant, expected);
      ASSERT_EQ(significant_lines, expected_lines);
    }
  }
}

// Longer texts of dump rows and what could break a block-wise pass over
// them: literals, escapes and doubled quotes across 64-byte blocks, prefix
// words before quotes, comments in all their forms, long runs, and the
// tokens whose end only the token loop can tell (dollar quotes, "E'",
// SQLite variables and bracketed names).
std::string random_dump_text(std::mt19937& rng) {
  static constexpr std::string_view pieces[] = {
      "(1,'name 1',1.01,'plain text','2024-01-02 10:00:00'),", "(2,'it\\'s \\\"quoted\\\"; x',NULL),",
      "('line one\\nline two'),", "_utf8mb4'a;b'", "_latin1'", "x'41'", "N'x'", "b'", "`a``b;`", "`", "\"a\"\"b\"",
      "\"", "'a''b'", "''", "'", "\\", "\\\\", "\\\\\\'", "\\'", "-- c\n", "--\x7f", "--x", "---", "-", "# c\n", "#",
      "/*!40101 SET x */", "/*M!100100 y*/", "*/", "/* c */", "/*", "*", "/", ";", "(", ")", "\n", "\r\n", " ",
      "\t\v\f", "                                                                  ", std::string_view("\0", 1), "\xff\xfe",
      "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789", "12345.678e9", "$a", "@b", "?",
      "DELIMITER ;;\n", "\nDELIMITER ;\n", "$1", "$$a;b'$$", "$t$x;$t$", "a$b", "$a(x;'y)", ":a", "::", "@a(;)",
      "#a", "[a;'b]", "[", "]", "E'it\\'s;'", "e'", "U&'a\\'", "U&\"a;\"", "&", "X'00'", "/* /* nested */ ; */",
      "\r", "?1"};
  return pieced_text(rng, pieces, 160, 3);
}

// Passes two lexers that stand at the same place over code up to the next
// stop, `skipping` with skip_code and `single` a token at a time, and checks
// they agree. True when both stopped at a token within the limit.
bool skips_as_tokens_say(std::string_view text, std::size_t limit, SqlLexer& single, SqlLexer& skipping,
                         SqlLexer::CodeRun& run) {
  SqlLexer::CodeRun expected = run;
  std::optional<SqlToken> expected_stop;
  for (SqlToken token; single.next(token);) {
    const bool stops = token.end > limit || token.kind == SqlTokenKind::Semicolon ||
                       token.kind == SqlTokenKind::LineComment || token.kind == SqlTokenKind::BlockComment;
    if (stops) {
      expected_stop = token;
      break;
    }
    if (token.kind == SqlTokenKind::Space) continue;
    const bool one_byte = token.kind == SqlTokenKind::Other && token.end - token.start == 1;
    if (one_byte && text[token.start] == '(') ++expected.paren_depth;
    if (one_byte && text[token.start] == ')' && expected.paren_depth > 0) --expected.paren_depth;
    expected.end = token.end;
    expected.end_line = single.line();
  }

  SqlToken stop;
  const bool stopped = skipping.skip_code(limit, run, stop);
  EXPECT_EQ(stopped, expected_stop.has_value());
  if (stopped && expected_stop) {
    EXPECT_EQ(stop, *expected_stop);
    EXPECT_EQ(skipping.line(), single.line());
    EXPECT_EQ(skipping.in_versioned_comment(), single.in_versioned_comment());
  }
  EXPECT_EQ(run.end, expected.end);
  EXPECT_EQ(run.end_line, expected.end_line);
  EXPECT_EQ(run.paren_depth, expected.paren_depth);
  return stopped && expected_stop && stop.end <= limit && !::testing::Test::HasFailure();
}

TEST(SqlRandomInput, SkippingCodeStopsWhereTheTokensSay) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 1000; ++round) {
    const std::string text = random_text(rng);
    const std::size_t limit = std::uniform_int_distribution<std::size_t>(0, text.size() + 1)(rng);
    for (const Flags& f : all_flags) {
      SCOPED_TRACE(::testing::PrintToString(text) + " limit " + std::to_string(limit));
      SqlLexer single(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      SqlLexer skipping(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      SqlLexer::CodeRun run{.end = 7, .end_line = 3, .paren_depth = 1};
      skips_as_tokens_say(text, limit, single, skipping, run);
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
  }
  // Longer texts, skipped from one stop to the next as the splitter does
  // (inside a versioned comment too), with the limit mostly past the end.
  for (int round = 0; round < 1500; ++round) {
    const std::string dump = random_dump_text(rng);
    // A buffer of the text's exact size, so that a read past its end is an
    // error of the address checks.
    const std::vector<char> exact(dump.begin(), dump.end());
    const std::string_view text(exact.data(), exact.size());
    const std::size_t limit = round % 2 == 0 ? text.size()
                                             : std::uniform_int_distribution<std::size_t>(0, text.size() + 1)(rng);
    for (const Flags& f : all_flags) {
      SCOPED_TRACE(::testing::PrintToString(dump) + " limit " + std::to_string(limit));
      SqlLexer single(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      SqlLexer skipping(text, f.dialect, f.backslash_escapes, f.ansi_quotes);
      SqlLexer::CodeRun run;
      while (skips_as_tokens_say(text, limit, single, skipping, run)) {
      }
      ASSERT_FALSE(::testing::Test::HasFailure());
    }
  }
}

}  // namespace
}  // namespace vesk::core
