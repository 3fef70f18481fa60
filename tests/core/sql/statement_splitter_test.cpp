/*
 * Pins down how split_statements cuts a script: the exact text of each statement and the lines it
 * starts and ends on. The table tests hand their rows to expect_splits, which calls split and
 * compares whole vectors, so a surplus, missing or shifted statement fails. The long-script test
 * takes its expected values from split itself, run on small parts, so it shows that length changes
 * nothing and leaves it to the tables to say what a right split is. PrintTo stands outside the
 * unnamed namespace because GoogleTest finds it by argument-dependent lookup, which does not
 * follow using-directives.
 */
#include "core/sql/statement_splitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vesk::core {

// Internal linkage: another suite may print statements its own way.
static void PrintTo(const ScriptStatement& s, std::ostream* os) {
  *os << "{\"" << s.text << "\", " << s.start_line << ", " << s.end_line << "}";
}

namespace {

struct SplitCase {
  const char* name;
  SqlDialect dialect;
  std::string_view script;
  std::vector<ScriptStatement> statements;
};

// Lexer flags as callers without a connection pass them.
std::vector<ScriptStatement> split(std::string_view script, SqlDialect dialect) {
  // Backslash escapes are on for MySQL alone and ANSI quotes are off throughout, so a MySQL row
  // reads double quotes as a string. A test that needs other flags has to call split_statements
  // directly.
  return split_statements(script, dialect, dialect == SqlDialect::MySql, false);
}

void expect_splits(const std::vector<SplitCase>& cases) {
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.script, c.dialect), c.statements);
  }
}

constexpr SqlDialect pg = SqlDialect::Postgres;
constexpr SqlDialect my = SqlDialect::MySql;
constexpr SqlDialect lite = SqlDialect::Sqlite;

TEST(SplitStatements, TopLevelSemicolonsCommentsAndLines) {
  expect_splits({
      {"two statements", pg, "select 1; select 2", {{"select 1;", 1, 1}, {"select 2", 1, 1}}},
      {"only semicolons", pg, ";;", {}},
      {"only comments", my, "-- a\n/* b */ # c\n", {}},
      {"empty", lite, "", {}},
      {"empty statement between", pg, "select 1;;select 2", {{"select 1;", 1, 1}, {"select 2", 1, 1}}},
      {"trailing comment after semicolon", pg, "select 1; -- done", {{"select 1;", 1, 1}}},
      {"trailing comment kept without semicolon", pg, "select 1 -- done", {{"select 1 -- done", 1, 1}}},
      {"trailing block comment and space", pg, "select 1 /* c */\n  ", {{"select 1 /* c */", 1, 1}}},
      {"leading comment belongs to the statement", pg, "-- note\nselect 1;", {{"-- note\nselect 1;", 1, 2}}},
      {"comment before the next statement", pg, "select 1; -- next\nselect 2;",
       {{"select 1;", 1, 1}, {"-- next\nselect 2;", 1, 2}}},
      {"semicolon in a string", pg, "select ';'", {{"select ';'", 1, 1}}},
      {"lines inside literals, names and comments", lite, "select 'a\nb\n', \"c\nd\" /* e\n*/;\nselect 2;",
       {{"select 'a\nb\n', \"c\nd\" /* e\n*/;", 1, 5}, {"select 2;", 6, 6}}},
      {"semicolon in a where string", my, "select a from t where b = ';'; x",
       {{"select a from t where b = ';';", 1, 1}, {"x", 1, 1}}},
      {"semicolon in parentheses", pg, "insert into t values (1, (2; 3)); x",
       {{"insert into t values (1, (2; 3));", 1, 1}, {"x", 1, 1}}},
      {"stray closing parenthesis", pg, "select 1); select 2", {{"select 1);", 1, 1}, {"select 2", 1, 1}}},
      {"transaction begin is plain", pg, "BEGIN; insert into t values (1); COMMIT;",
       {{"BEGIN;", 1, 1}, {"insert into t values (1);", 1, 1}, {"COMMIT;", 1, 1}}},
      {"line feeds", pg, "select 1;\n\nselect\n2;\n", {{"select 1;", 1, 1}, {"select\n2;", 3, 4}}},
      {"carriage return line feeds", my, "select 1;\r\nselect\r\n2;\r\n", {{"select 1;", 1, 1}, {"select\r\n2;", 2, 3}}},
      {"multi-line string", pg, "select 'a\nb'; select 3", {{"select 'a\nb';", 1, 2}, {"select 3", 2, 2}}},
      {"dollar body", pg, "CREATE FUNCTION f() RETURNS int AS $$ begin return 1; end; $$ LANGUAGE plpgsql; select 1",
       {{"CREATE FUNCTION f() RETURNS int AS $$ begin return 1; end; $$ LANGUAGE plpgsql;", 1, 1}, {"select 1", 1, 1}}},
  });
}

// After CREATE with a routine or trigger word, semicolons between BEGIN and its END do not cut.
// END IF, END WHILE, END REPEAT and END LOOP must not close the BEGIN, while a CASE takes an END
// of its own. In "case when a then 1 end; end;" the first END closes the CASE and the second the
// body; were CASE ignored, the statement would stop one semicolon early.
TEST(SplitStatements, RoutineAndTriggerBodiesStayWhole) {
  // The view row has CASE and END but no body, and CREATE "FUNCTION" BEGIN; is cut at its first
  // semicolon because a quoted name is no kind word.
  expect_splits({
      {"sqlite trigger", lite,
       "CREATE TRIGGER tr AFTER INSERT ON t BEGIN update t set x = 1; update t set y = 2; END; select 1;",
       {{"CREATE TRIGGER tr AFTER INSERT ON t BEGIN update t set x = 1; update t set y = 2; END;", 1, 1},
        {"select 1;", 1, 1}}},
      {"control statements never open a block", my,
       "CREATE PROCEDURE p() BEGIN IF a THEN select 1; END IF; WHILE b DO select 2; END WHILE; "
       "REPEAT select 3; UNTIL c END REPEAT; l: LOOP select 4; END LOOP l; END;\nselect 5;",
       {{"CREATE PROCEDURE p() BEGIN IF a THEN select 1; END IF; WHILE b DO select 2; END WHILE; "
         "REPEAT select 3; UNTIL c END REPEAT; l: LOOP select 4; END LOOP l; END;",
         1, 1},
        {"select 5;", 2, 2}}},
      {"case statement", my, "CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN select 1; END CASE; select 2; END; select 3;",
       {{"CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN select 1; END CASE; select 2; END;", 1, 1},
        {"select 3;", 1, 1}}},
      {"case expression", my, "create function f() returns int begin return case when a then 1 end; end; select 1",
       {{"create function f() returns int begin return case when a then 1 end; end;", 1, 1}, {"select 1", 1, 1}}},
      {"end with a label", my, "CREATE PROCEDURE p() lbl: BEGIN select 1; END lbl; select 2;",
       {{"CREATE PROCEDURE p() lbl: BEGIN select 1; END lbl;", 1, 1}, {"select 2;", 1, 1}}},
      {"end as the last token", my, "CREATE PROCEDURE p() BEGIN select 1; END",
       {{"CREATE PROCEDURE p() BEGIN select 1; END", 1, 1}}},
      {"table then function", pg,
       "CREATE TABLE t (id int); CREATE FUNCTION f() RETURNS int BEGIN ATOMIC select 1; END;",
       {{"CREATE TABLE t (id int);", 1, 1}, {"CREATE FUNCTION f() RETURNS int BEGIN ATOMIC select 1; END;", 1, 1}}},
      {"views are plain", pg, "CREATE VIEW v AS select case when a then 1 end from t; select 1",
       {{"CREATE VIEW v AS select case when a then 1 end from t;", 1, 1}, {"select 1", 1, 1}}},
      {"header words before the kind", my,
       "CREATE OR REPLACE DEFINER = `u`@`h` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN set @a = 1; END; x",
       {{"CREATE OR REPLACE DEFINER = `u`@`h` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN set @a = 1; END;", 1,
         1},
        {"x", 1, 1}}},
      {"trigger without a block", pg,
       "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION f(); select 1",
       {{"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION f();", 1, 1}, {"select 1", 1, 1}}},
      {"quoted kind word is not the kind", pg, "CREATE \"FUNCTION\" BEGIN; x",
       {{"CREATE \"FUNCTION\" BEGIN;", 1, 1}, {"x", 1, 1}}},
  });
}

// The kind word must come within the first 25 significant tokens after CREATE.
TEST(SplitStatements, HeaderCounterLimit) {
  // FUNCTION becomes token number filler + 1 after CREATE: 24 fillers put it at 25, the last place
  // that counts, and 25 fillers put it at 26.
  const auto script = [](int filler) {
    std::string text = "CREATE";
    for (int i = 0; i < filler; ++i) text += " x";
    return text + " FUNCTION f() BEGIN a; END; b";
  };
  const std::vector<ScriptStatement> within = split(script(24), my);
  ASSERT_EQ(within.size(), 2u);
  EXPECT_TRUE(within[0].text.ends_with("END;"));
  const std::vector<ScriptStatement> beyond = split(script(25), my);
  // With the kind word out of reach BEGIN opens nothing, so the three pieces end in "a;", "END;"
  // and "b".
  ASSERT_EQ(beyond.size(), 3u);
  EXPECT_TRUE(beyond[0].text.ends_with("BEGIN a;"));
}

TEST(SplitStatements, MySqlDelimiterDirectives) {
  // The delimiter is the first word after DELIMITER, matched case-sensitively and only outside
  // strings and comments; further words on that line are dropped. The directive may be indented or
  // in lower case. With no delimiter after it, the line is plain text of the statement that
  // follows.
  expect_splits({
      {"procedure between directives", my,
       "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  select 1;\nEND$$\nDELIMITER ;\nselect 2;\nselect 3;",
       {{"CREATE PROCEDURE p()\nBEGIN\n  select 1;\nEND", 2, 5}, {"select 2;", 7, 7}, {"select 3;", 8, 8}}},
      {"statements before the first directive", my,
       "select 0;\nDELIMITER //\nselect 1 //\nselect '//' //\n  select 2\n//\nDELIMITER ;\n",
       {{"select 0;", 1, 1}, {"select 1", 3, 3}, {"select '//'", 4, 4}, {"select 2", 5, 5}}},
      {"delimiter in comments", my, "DELIMITER ;;\nselect 1 /* ;; */;;\n-- only ;;\n;;\n",
       {{"select 1 /* ;; */", 2, 2}}},
      {"directive in a string or a comment", my, "select 'a\ndelimiter //\n';\n/*\nDELIMITER //\n*/ select 2;",
       {{"select 'a\ndelimiter //\n';", 1, 3}, {"/*\nDELIMITER //\n*/ select 2;", 4, 6}}},
      {"directive without a delimiter", my, "DELIMITER\nselect 1;", {{"DELIMITER\nselect 1;", 1, 2}}},
      {"directive word must stand alone", my, "DELIMITERS $$\nselect 1;", {{"DELIMITERS $$\nselect 1;", 1, 2}}},
      {"mysqldump trigger", my,
       "DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t "
       "FOR EACH ROW BEGIN SET NEW.a = 1; END */;;\nDELIMITER ;\n/*!40101 SET x = 1 */;\n",
       {{"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT ON t FOR EACH "
         "ROW BEGIN SET NEW.a = 1; END */",
         2, 2},
        {"/*!40101 SET x = 1 */;", 4, 4}}},
      {"carriage return line feeds", my, "DELIMITER $$\r\nselect 1$$\r\nDELIMITER ;\r\nselect 2;\r\n",
       {{"select 1", 2, 2}, {"select 2;", 4, 4}}},
      {"indented lower-case directive with more words", my, "  delimiter $$ more words\nselect 1$$",
       {{"select 1", 2, 2}}},
      {"unicode white space", my, "\u00a0DELIMITER\u3000$$\nselect 1$$\u2028", {{"select 1", 2, 2}}},
      {"piece of semicolons only", my, "DELIMITER //\n; //\nselect 1//", {{"select 1", 3, 3}}},
      {"delimiter is case-sensitive", my, "DELIMITER go\nselect 1 GO select 2 go", {{"select 1 GO select 2", 2, 2}}},
      // The rest of a directive line is no code, so a quote there opens nothing
      // for the region after it.
      {"quote opened on a directive line", my, "DELIMITER ; 'x\nselect 1;\n'; select 2;",
       {{"select 1;", 2, 2}, {"'; select 2;", 3, 3}}},
      {"directive inside a versioned comment", my, "/*!1 x /*\nDELIMITER //\nselect 2//",
       {{"/*!1 x /*\n", 1, 2}, {"select 2", 3, 3}}},
      {"only mysql reads directives", pg, "DELIMITER $$\nselect 1$$", {{"DELIMITER $$\nselect 1$$", 1, 2}}},
  });
}

// The splitter takes its tokens in batches; a script long enough for many of
// them, with the batch ends falling at every kind of token (a filler of
// varying length shifts them), must split exactly as its parts do on their
// own, lines included.
TEST(SplitStatements, LongScriptsSplitAsTheirParts) {
  struct Script {
    SqlDialect dialect;
    std::vector<std::string_view> parts;  // each whole and ending in a newline
  };
  // Each MySQL part that sets another delimiter also sets ";" again at its end. Otherwise the
  // fillers after it in the joined script would split differently from the same text on its own.
  const std::vector<Script> scripts{
      {pg,
       {"-- note\nselect 'a;\nb' from t where x = $1;\n",
        "CREATE FUNCTION f() RETURNS trigger AS $$\nBEGIN\n  RETURN NEW; -- ;\nEND;\n$$ LANGUAGE plpgsql;\n",
        "insert into t values (1, E'it\\'s; x', /* a\n/* nested; */ */ 2);\n"}},
      {my,
       {"select 'a;\nb', \"c;\" from `t;` # x;\n;\n",
        "/*!40101 SET\n x = 1 */;\n",
        "DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n"
        "SET NEW.a = 'x;'; END */;;\nDELIMITER ;\n",
        "DELIMITER //\nCREATE PROCEDURE p()\nBEGIN\n  select 1;\nEND//\nDELIMITER ;\n",
        "/*!40101 select 1 /* c\nDELIMITER ;\n*/ */;\n"}},
      {lite,
       {"insert into t values (1, 'a;\nb', X'00ff');\n",
        "CREATE TRIGGER tr AFTER UPDATE ON t BEGIN\n  UPDATE t SET a = CASE WHEN b THEN 'x;' END;\nEND;\n",
        "select [a;b] from \"t;\" /* ;\n */;\n"}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(engine_kind_label(script.dialect));
    std::string text;
    std::vector<ScriptStatement> expected;
    std::uint32_t lines = 0;
    // Splits the part alone, shifts its lines by the line feeds already in text, then appends it.
    // lines may grow only after the loop: raised earlier, a part's own line feeds would count into
    // its shift.
    auto add = [&](std::string_view part) {
      for (ScriptStatement statement : split(part, script.dialect)) {
        statement.start_line += lines;
        statement.end_line += lines;
        expected.push_back(std::move(statement));
      }
      text += part;
      lines += static_cast<std::uint32_t>(std::count(part.begin(), part.end(), '\n'));
    };
    // The filler carries 0 to 12 extra ", 1" items. As 13 shares no factor with the 3 or 5 parts,
    // 400 rounds put each part after a filler of every length.
    for (std::size_t i = 0; i < 400; ++i) {
      std::string filler = "select 1";
      for (std::size_t k = 0; k < i % 13; ++k) filler += ", 1";
      add(filler + ";\n");
      add(script.parts[i % script.parts.size()]);
    }
    // The last statement ends in a token over two lines, spaces after it.
    text += "select 'x\ny'  \n";
    // All text before this statement ends in a newline, so it starts on lines + 1. The line feed
    // in its string puts the end one line further, and the white space after it adds nothing.
    expected.push_back({"select 'x\ny'", lines + 1, lines + 2});
    EXPECT_EQ(split(text, script.dialect), expected);
  }
}

TEST(SplitStatements, FlagsReachTheLexer) {
  // With backslash escapes the quote is escaped and the semicolons stay inside.
  EXPECT_EQ(split_statements(R"(select 'a\'; b; c')", my, true, false).size(), 1u);
  // Without escapes the string ends at the second quote, which leaves "select 'a\';", "b;" and
  // "c'", the last with its string still open.
  EXPECT_EQ(split_statements(R"(select 'a\'; b; c')", my, false, false).size(), 3u);
  // With ANSI quotes the double quote delimits a name, which knows no escapes.
  EXPECT_EQ(split_statements(R"(select "a\"; b; c")", my, true, false).size(), 1u);
  EXPECT_EQ(split_statements(R"(select "a\"; b; c")", my, true, true).size(), 3u);
}

}  // namespace
}  // namespace vesk::core
