/*
 * Checks the functions that turn a caller's statements into one transaction and translate its
 * events back, calling them directly without a connection. The checks refuse scripts by statement
 * text or by the storage engine of the tables they name. After wrapping, index 0 is BEGIN, the
 * caller's statements follow from 1, and COMMIT comes last. The event and summary tests use two
 * caller statements, so COMMIT is index 3 there, and results must come back in the caller's own
 * numbering.
 */
#include "core/run/atomic_script.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/sql/sql_words.h"

namespace vesk::core {
namespace {

// Each text becomes one statement on its own line, counted from 1. Nothing is split here, so
// "select 1; select 2" stays a single statement, which the refusal of statements not parsed
// individually depends on.
std::vector<ScriptStatement> statements_of(std::initializer_list<const char*> texts) {
  std::vector<ScriptStatement> out;
  std::uint32_t line = 1;
  for (const char* text : texts) out.push_back({text, line, line}), ++line;
  return out;
}

// CREATE TABLE is accepted for PostgreSQL, which can roll it back, and refused for MySQL, where
// DDL commits implicitly and would end the surrounding transaction early.
TEST(CheckAtomicStatements, RefusesWhatOneTransactionCannotUndo) {
  struct Case {
    EngineKind kind;
    std::vector<ScriptStatement> statements;
    const char* message;  // empty: accepted
    const char* hint;
  };
  const Case cases[] = {
      {EngineKind::Postgres, statements_of({"insert into t values (1)", "select 1"}), "", ""},
      {EngineKind::Postgres, statements_of({"create table t (a int)"}), "", ""},
      {EngineKind::Postgres, statements_of({"select 1; select 2"}),
       "Atomic scripts require individually parsed statements", ""},
      {EngineKind::Postgres, statements_of({"insert into t values (1)", "COMMIT"}),
       "Remove transaction commands before running an atomic script",
       "VESK adds BEGIN and COMMIT around the selected statements."},
      {EngineKind::Sqlite, statements_of({"savepoint a"}), "Remove transaction commands before running an atomic script",
       "VESK adds BEGIN and COMMIT around the selected statements."},
      {EngineKind::MySql, statements_of({"update t set a = 1", "create table u (a int)"}),
       "MySQL atomic scripts support queries and data changes",
       "DDL can commit implicitly. Run it separately with its server-specific consequences."},
  };
  for (const Case& c : cases) {
    // In the refused rows the last statement is the one that causes the refusal, so its text is
    // enough to identify the row.
    SCOPED_TRACE(c.statements.back().text);
    const Result<void> result = check_atomic_statements(c.statements, c.kind);
    if (*c.message == '\0') {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    // A failed ASSERT leaves the whole test, so the rows after it do not run; reading error()
    // needs a result that holds one.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Other);
    EXPECT_EQ(result.error().message, c.message);
    // A refusal with no advice must carry an absent hint, not an empty text, so a row without hint
    // text is compared with nullopt.
    EXPECT_EQ(result.error().hint, *c.hint ? std::optional<std::string>(c.hint) : std::nullopt);
  }
}

// Names keep their case, and a doubled quote character inside a quoted name stands for one. A
// string literal or punctuation gives no name, even when the literal's content would be a valid
// one.
TEST(ReferencedTableName, WordsAndQuotedNames) {
  EXPECT_EQ(referenced_table_name({"Orders", 1, SqlTokenKind::Word}), "Orders");
  EXPECT_EQ(referenced_table_name({"`we``ird`", 1, SqlTokenKind::QuotedIdent}), "we`ird");
  EXPECT_EQ(referenced_table_name({"\"a\"\"b\"", 1, SqlTokenKind::QuotedIdent}), "a\"b");
  EXPECT_EQ(referenced_table_name({"'t'", 1, SqlTokenKind::String}), std::nullopt);
  EXPECT_EQ(referenced_table_name({"(", 1, SqlTokenKind::Other}), std::nullopt);
}

// Names are listed once, in order of first appearance, and compared by exact case: "A" is listed
// beside "a", while the later insert into a adds nothing. Subqueries after from or a lateral comma
// contribute neither a name nor their alias.
TEST(CollectAtomicTableRefs, NamesAfterUpdateFromJoinInto) {
  const auto refs = collect_atomic_table_refs(
      statements_of({"update `s`.`t``x` set a = 1", "select * from a join b.c on 1 = 1, lateral (select 1) x",
                     "delete from A", "insert into a values (1)", "select * from (select 1) q"}),
      SqlDialect::MySql);
  const std::vector<AtomicTableRef> expected = {
      {"s", "t`x"}, {std::nullopt, "a"}, {"b", "c"}, {std::nullopt, "A"}};
  EXPECT_EQ(refs.tables, expected);
  EXPECT_FALSE(refs.every_table);

  // MySQL allows INSERT without INTO, so no keyword leads to the table here. The answer then is
  // every_table, which makes the engine check look beyond the list; a statement that names no
  // table at all leaves it false.
  EXPECT_TRUE(collect_atomic_table_refs(statements_of({"insert t values (1)"}), SqlDialect::MySql).every_table);
  EXPECT_FALSE(collect_atomic_table_refs(statements_of({"select 1"}), SqlDialect::MySql).every_table);
}

TEST(CheckAtomicStorageEngines, OnlyConcernedTablesMustBeInnoDb) {
  // Each row holds schema, table, storage engine and a flag that is "1" for tables of the current
  // database.
  const std::vector<RawRow> rows = {
      {"app", "orders", "InnoDB", "1"},
      {"app", "log", "MyISAM", "1"},
      {"other", "log2", "MEMORY", "0"},
      {std::nullopt, "x", "MyISAM", "1"},  // no schema: never concerned
  };
  const auto refusal = [](const char* table, const char* engine) {
    return std::make_pair(std::string(table) + " cannot be part of an atomic script",
                          std::string("It uses the ") + engine +
                              " storage engine, which saves each change at once and cannot roll back. Use InnoDB "
                              "tables, or run without the atomic option.");
  };
  struct Case {
    AtomicTableRefs refs;
    std::optional<std::pair<std::string, std::string>> error;
  };
  // Names match without regard to case, but the message uses the spelling of the row: "Log" is
  // refused as app.log. With every_table set, app.log is refused although the list of names is
  // empty.
  const Case cases[] = {
      {{{{std::nullopt, "ORDERS"}}, false}, std::nullopt},
      {{{{std::nullopt, "Log"}}, false}, refusal("app.log", "MyISAM")},
      {{{{std::nullopt, "log2"}}, false}, std::nullopt},  // unqualified: only the current database
      {{{{"OTHER", "log2"}}, false}, refusal("other.log2", "MEMORY")},
      {{{}, true}, refusal("app.log", "MyISAM")},
  };
  for (const Case& c : cases) {
    const Result<void> result = check_atomic_storage_engines(c.refs, rows);
    if (!c.error) {
      EXPECT_TRUE(result.has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, ErrorKind::Other);
    EXPECT_EQ(result.error().message, c.error->first);
    EXPECT_EQ(result.error().hint, c.error->second);
  }
}

TEST(WrapAtomicScript, BeginAndCommitAroundTheStatements) {
  const std::vector<ScriptStatement> statements = {{"insert into t values (1)", 2, 3}, {"select 1", 5, 6}};
  const std::vector<ScriptStatement> expected = {
      {"BEGIN", 1, 1}, statements[0], statements[1], {"COMMIT", 7, 7}};
  EXPECT_EQ(wrap_atomic_script(statements), expected);
  EXPECT_EQ(wrap_atomic_script({}), (std::vector<ScriptStatement>{{"BEGIN", 1, 1}, {"COMMIT", 1, 1}}));
}

RunEvent finished(StatementResult result, std::size_t index) {
  return RunEvent{RunEvent::StatementFinished{std::move(result), index, 7, 1}};
}

TEST(AtomicCallerEvent, ShiftsTheOwnersStatementsAndReportsTheWrapper) {
  const StatementResult done{StatementOutcome{DoneOutcome{"BEGIN"}, {}}};
  const VeskError failure(ErrorKind::Lost, "Connection lost");
  struct Case {
    RunEvent in;
    std::optional<RunEvent> out;
  };
  // Starts of BEGIN and COMMIT are dropped and their results become Wrapper events, except that a
  // skipped COMMIT reports nothing. Other indices go down by one: finished 1 becomes 0. Extra
  // results at index 0 stay at 0, since an unsigned index cannot go lower, and warnings pass
  // unchanged.
  const Case cases[] = {
      {RunEvent{RunEvent::StatementStarted{0}}, std::nullopt},
      {RunEvent{RunEvent::StatementStarted{3}}, std::nullopt},
      {RunEvent{RunEvent::StatementStarted{2}}, RunEvent{RunEvent::StatementStarted{1}}},
      {finished(done, 0), RunEvent{RunEvent::Wrapper{"BEGIN", std::nullopt}}},
      {finished(StatementResult{failure}, 3), RunEvent{RunEvent::Wrapper{"COMMIT", failure}}},
      {finished(StatementResult{SkipReason::AfterError}, 3), std::nullopt},
      {finished(done, 1), finished(done, 0)},
      {RunEvent{RunEvent::ExtraResults{0, {}}}, RunEvent{RunEvent::ExtraResults{0, {}}}},
      {RunEvent{RunEvent::ExtraResults{2, {}}}, RunEvent{RunEvent::ExtraResults{1, {}}}},
      {RunEvent{RunEvent::Warning{"w"}}, RunEvent{RunEvent::Warning{"w"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atomic_caller_event(2, c.in), c.out) << c.in.kind();
  }
}

// A stop at BEGIN stays 0 and a stop at wrapped index 2 becomes 1. A stop at COMMIT becomes 2, one
// past the caller's last statement, so callers must not use it as an index unchecked.
TEST(AtomicCallerSummary, StoppedAtInTheOwnersStatements) {
  const auto stopped = [](std::optional<std::size_t> at) { return atomic_caller_summary(2, RunSummary{at, 5, false, false}).stopped_at; };
  EXPECT_EQ(stopped(std::nullopt), std::nullopt);
  EXPECT_EQ(stopped(0), 0u);
  EXPECT_EQ(stopped(2), 1u);
  EXPECT_EQ(stopped(3), 2u);
}

}  // namespace
}  // namespace vesk::core
