/*
 * Pins down which SQL texts may run on a read only connection and how a refused one is reported.
 * The tests hand tables of Case rows to check(), which runs read_only_issue once for each dialect
 * letter in a row and compares the outcome with the row. For a refused row it also passes the
 * issue to read_only_refusal and compares the resulting error, so classification and user wording
 * are tested in one pass. The last test skips the classifier and feeds hand-made issues to
 * read_only_refusal. The tests share no state, so their order does not matter.
 */
#include "core/sql/read_only_issue.h"

#include <gtest/gtest.h>

#include "core/sql/dialect_cases.h"

namespace vesk::core {
namespace {

using test::dialects_of;
using K = ReadOnlyIssueKind;

// Several kinds share this sentence: NotARead, TransactionControl, SessionCommand, DataChange and
// ExplainOther. The word has to be spelled as the issue reports it, in upper case and with any
// quotes kept, so the statement 'x' is expected as changes("'X'").
std::string changes(std::string_view word) {
  return std::string(word) + " can change data or end the read only transaction.";
}

// Rows fill this aggregate by position, so the order of the fields is part of every table below. A
// new field belongs at the end and needs a default, or the existing rows would shift their values
// into the wrong fields.
struct Case {
  // One letter per dialect: P for PostgreSQL, M for MySQL and MariaDB, S for SQLite. A row marked
  // "PMS" demands the same result from all three; where dialects differ, the text is repeated in
  // separate rows.
  std::string_view dialects;
  std::string_view text;
  // Rows write {} here for a statement that passes. check() then stops after the kind, so the
  // issue text, line and detail of such a row are not compared.
  std::optional<K> kind;  // none: the statement may run read only
  std::string_view issue_text = "";
  std::uint32_t line = 1;
  // Owns its characters because many rows fill it from changes() or server_side(), which return
  // temporaries. A string_view here would dangle as soon as the row was built.
  std::string detail = "";
  std::uint32_t start_line = 1;
  // 0 turns the escapes off and 1 turns them on for whatever dialects the row lists.
  int backslash_escapes = -1;  // -1: the dialect's no-session default
  // Handed to read_only_issue for any dialect, but only M rows set it. As the last field it forces
  // a row to spell out the defaults before it, such as "1, -1, true" for start line, escapes and
  // this flag.
  bool ansi_quotes = false;
};

// Returns void because ASSERT_TRUE leaves the function with a plain return. A missing issue
// therefore ends the whole table at that row, while a failed EXPECT lets the later rows run.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (SqlDialect dialect : dialects_of(c.dialects)) {
      // All rows fail at the same source lines, so without this trace a failure would not tell
      // which text or dialect caused it. The trace lives for one pass of the inner loop.
      SCOPED_TRACE(test::dialect_letter(dialect) + ": " + std::string(c.text));
      // A negative value asks the helper for the dialect's default; otherwise only 1 means on.
      const bool backslash =
          c.backslash_escapes < 0 ? test::default_backslash_escapes(dialect) : c.backslash_escapes == 1;
      // Both line members get the start line, even when the text holds newlines. The expected line
      // can thus only come from the start line plus the newlines before the offending token: start
      // 10 and two newlines give 12 for the Update row.
      const ScriptStatement statement{std::string(c.text), c.start_line, c.start_line};
      const std::optional<ReadOnlyIssue> issue = read_only_issue(statement, dialect, backslash, c.ansi_quotes);
      if (!c.kind) {
        // The streamed message is evaluated only when the comparison fails, and then the optional
        // holds a value, so the dereference is valid.
        EXPECT_EQ(issue, std::nullopt) << issue->text;
        continue;
      }
      // Has to be an ASSERT, since the checks below dereference the optional.
      ASSERT_TRUE(issue.has_value());
      EXPECT_EQ(issue->kind, *c.kind);
      EXPECT_EQ(issue->text, c.issue_text);
      EXPECT_EQ(issue->line, c.line);
      // Built from the issue alone, without the statement or the dialect, so whatever the error
      // says must already be in the issue's kind, text and line.
      const VeskError error = read_only_refusal(*issue);
      EXPECT_EQ(error.kind, ErrorKind::ReadOnly);
      EXPECT_EQ(error.message, "This connection is read only");
      EXPECT_EQ(error.hint, "Run it on Development, or unlock editing first.");
      EXPECT_EQ(error.detail, c.detail);
      EXPECT_EQ(error.line, c.line);
      // A refusal happens before any server is asked, so the error must carry no host key or
      // server part. It gives a line but no column.
      EXPECT_FALSE(error.host_key || error.server || error.column);
    }
  }
}

// Guards against refusing too much. Words such as delete, update or for update do not count inside
// string literals and comments, and a listed function name without a following parenthesis is just
// a column.
TEST(ReadOnlyIssue, PlainReadsRun) {
  // Opening parentheses are skipped to find the first word, and extra semicolons or a comment
  // after the statement do not make a second one. TABLE and SHOW are listed for P and M only;
  // FirstWordRules holds their refusal on SQLite.
  check({
      {"PMS", "select 1", {}},
      {"PMS", "select 1;", {}},
      {"PMS", "select 1;;", {}},
      {"PMS", "select 1; -- done", {}},
      {"PMS", "(select 1)", {}},
      {"PMS", "((select a from t) union (select b from u))", {}},
      {"PMS", "values (1), (2)", {}},
      {"PMS", "SELECT * FROM t WHERE note = 'delete from t' AND x = 'for update'", {}},
      {"PMS", "/* update t set a = 1 */ select 1 -- ; drop table t", {}},
      {"PMS", "select pg_sleep(1), sleep(1), now()", {}},
      {"PMS", "select pg_terminate_backend from t", {}},
      {"PM", "table t", {}},
      {"PM", "show tables", {}},
      {"M", "desc t", {}},
      {"M", "describe t c", {}},
      {"PMS", "with recursive r(n) as (select 1 union all select n + 1 from r where n < 3) select * from r", {}},
      {"PM", "with x as (select 1) table x", {}},
      {"PMS", "with x as (select 1) values (2)", {}},
  });
}

// Covers what is decided from the outline of the text. The count of statements is settled before
// the first word is judged: "COMMIT; DROP TABLE t" is reported as several statements at DROP, not
// as transaction control at COMMIT.
TEST(ReadOnlyIssue, StatementShapes) {
  // Text without any token reports the start line, so two lines of comments starting at 7 give 7
  // and an empty issue text. A lone semicolon is a token and is refused as not a read. For several
  // statements the issue names the first token after the semicolons, which for "select 1;; delete
  // from t" is DELETE. If only parentheses or a number follow an opening parenthesis, the
  // parenthesis itself is named.
  check({
      {"PMS", "", K::NoStatement, "", 1, "There is no statement to run."},
      {"PMS", "-- nothing\n/* here */", K::NoStatement, "", 7, "There is no statement to run.", 7},
      {"PMS", ";", K::NotARead, ";", 1, changes(";")},
      {"PMS", "select 1;\nselect 2", K::SeveralStatements, "SELECT", 2,
       "A read only run takes one statement at a time."},
      {"PMS", "select 1; (", K::SeveralStatements, "(", 1, "A read only run takes one statement at a time."},
      {"PMS", "COMMIT; DROP TABLE t", K::SeveralStatements, "DROP", 1,
       "A read only run takes one statement at a time."},
      {"PMS", "select 1;; delete from t", K::SeveralStatements, "DELETE", 3,
       "A read only run takes one statement at a time.", 3},
      {"PMS", "42", K::NotARead, "42", 1, changes("42")},
      {"PMS", "(1)", K::NotARead, "(", 1, changes("(")},
      {"PMS", "((", K::NotARead, "(", 1, changes("(")},
      {"PMS", "'x'", K::NotARead, "'X'", 1, changes("'X'")},
      {"PMS", "(delete from t)", K::NotARead, "DELETE", 1, changes("DELETE")},
  });
}

// A first word that is not known as a read is refused, rather than only known writes being
// refused: COPY TO STDOUT falls under NotARead as well. TransactionControl and SessionCommand are
// told apart from it by kind, although the three share one sentence for the user.
TEST(ReadOnlyIssue, FirstWordRules) {
  check({
      {"PMS", "vacuum", K::NotARead, "VACUUM", 1, changes("VACUUM")},
      {"PMS", "insert into t values (1)", K::NotARead, "INSERT", 1, changes("INSERT")},
      {"PMS", "\n\nUpdate t set a = 1", K::NotARead, "UPDATE", 12, changes("UPDATE"), 10},
      {"PMS", "create table t (a int)", K::NotARead, "CREATE", 1, changes("CREATE")},
      {"PMS", "call p()", K::NotARead, "CALL", 1, changes("CALL")},
      {"P", "do $$ begin perform 1; end $$", K::NotARead, "DO", 1, changes("DO")},
      {"P", "copy t to stdout", K::NotARead, "COPY", 1, changes("COPY")},
      {"S", "table t", K::NotARead, "TABLE", 1, changes("TABLE")},
      {"S", "show tables", K::NotARead, "SHOW", 1, changes("SHOW")},
      {"PS", "desc t", K::NotARead, "DESC", 1, changes("DESC")},
      {"PS", "Describe t", K::NotARead, "DESCRIBE", 1, changes("DESCRIBE")},
      {"PS", "analyze t", K::NotARead, "ANALYZE", 1, changes("ANALYZE")},
      {"PM", "pragma user_version", K::NotARead, "PRAGMA", 1, changes("PRAGMA")},
      {"PMS", "commit", K::TransactionControl, "COMMIT", 1, changes("COMMIT")},
      {"PMS", "begin", K::TransactionControl, "BEGIN", 1, changes("BEGIN")},
      {"PMS", "Start transaction read write", K::TransactionControl, "START", 1, changes("START")},
      {"PMS", "rollback", K::TransactionControl, "ROLLBACK", 1, changes("ROLLBACK")},
      {"PMS", "end", K::TransactionControl, "END", 1, changes("END")},
      {"PMS", "abort", K::TransactionControl, "ABORT", 1, changes("ABORT")},
      {"PMS", "savepoint s", K::TransactionControl, "SAVEPOINT", 1, changes("SAVEPOINT")},
      {"PMS", "release s", K::TransactionControl, "RELEASE", 1, changes("RELEASE")},
      {"M", "xa start 'x'", K::TransactionControl, "XA", 1, changes("XA")},
      {"PMS", "set search_path to x", K::SessionCommand, "SET", 1, changes("SET")},
      {"PMS", "use db", K::SessionCommand, "USE", 1, changes("USE")},
      {"PMS", "lock table t", K::SessionCommand, "LOCK", 1, changes("LOCK")},
      {"PMS", "reset all", K::SessionCommand, "RESET", 1, changes("RESET")},
      {"PMS", "discard all", K::SessionCommand, "DISCARD", 1, changes("DISCARD")},
  });
}

// An accepted first word is not enough, because the tokens after it are scanned too. The scan also
// covers TABLE and SHOW, as "table t into @x" and "show x for update" demonstrate. It goes by
// words and not by grammar, so "where merge" is refused even though merge stands where a column
// could.
TEST(ReadOnlyIssue, HiddenWritesInReads) {
  // Row locks are reported by their first two words, so "for no key update" gives FOR NO; only
  // LOCK IN SHARE MODE is reported in full. On MySQL insert( and replace( are string functions and
  // pass, whereas update( is refused on all three dialects. A function is recognised by the name
  // right before the parenthesis, with a schema prefix and any comment in between ignored. The
  // pg_terminate_backend row lists all three dialects, so that name is refused outside PostgreSQL
  // too.
  check({
      {"PMS", "select * from t for update", K::RowLock, "FOR UPDATE", 1, "FOR UPDATE takes locks on rows."},
      {"PMS", "select * from t\n  FoR sHaRe", K::RowLock, "FOR SHARE", 6, "FOR SHARE takes locks on rows.", 5},
      {"P", "select * from t for no key update", K::RowLock, "FOR NO", 1, "FOR NO takes locks on rows."},
      {"P", "select * from t for key share", K::RowLock, "FOR KEY", 1, "FOR KEY takes locks on rows."},
      {"M", "select * from t lock in share mode", K::RowLock, "LOCK IN SHARE MODE", 1,
       "LOCK IN SHARE MODE takes locks on rows."},
      {"PMS", "select * into newtable from t", K::SelectInto, "INTO", 1,
       "INTO can create a table, write a file or set a variable."},
      {"M", "select a from t\ninto outfile '/tmp/x'", K::SelectInto, "INTO", 2,
       "INTO can create a table, write a file or set a variable."},
      {"M", "table t into @x", K::SelectInto, "INTO", 1, "INTO can create a table, write a file or set a variable."},
      {"PMS", "select * from t where id in (delete from u)", K::DataChange, "DELETE", 1, changes("DELETE")},
      {"PMS", "select update(1)", K::DataChange, "UPDATE", 1, changes("UPDATE")},
      {"PMS", "select * from t where merge", K::DataChange, "MERGE", 1, changes("MERGE")},
      {"M", "select insert('abc', 1, 1, 'x'), replace(a, 'x', 'y') from t", {}},
      {"PMS", "select pg_terminate_backend(42)", K::SideEffectFunction, "PG_TERMINATE_BACKEND", 1,
       "PG_TERMINATE_BACKEND() can change the server or the session."},
      {"P", "select pg_catalog.set_config('a', 'b', false)", K::SideEffectFunction, "SET_CONFIG", 1,
       "SET_CONFIG() can change the server or the session."},
      {"P", "select \"pg_notify\"('c', 'x')", K::SideEffectFunction, "PG_NOTIFY", 1,
       "PG_NOTIFY() can change the server or the session."},
      {"P", "select pg_import_system_collations('pg_catalog')", K::SideEffectFunction,
       "PG_IMPORT_SYSTEM_COLLATIONS", 1, "PG_IMPORT_SYSTEM_COLLATIONS() can change the server or the session."},
      {"P", "select pg_stat_statements_reset()", K::SideEffectFunction, "PG_STAT_STATEMENTS_RESET", 1,
       "PG_STAT_STATEMENTS_RESET() can change the server or the session."},
      {"P", "select * from pg_create_logical_replication_slot('s', 'test_decoding')", K::SideEffectFunction,
       "PG_CREATE_LOGICAL_REPLICATION_SLOT", 1,
       "PG_CREATE_LOGICAL_REPLICATION_SLOT() can change the server or the session."},
      {"P", "select data from pg_logical_slot_get_changes('s', null, null)", K::SideEffectFunction,
       "PG_LOGICAL_SLOT_GET_CHANGES", 1, "PG_LOGICAL_SLOT_GET_CHANGES() can change the server or the session."},
      {"P", "select pg_drop_replication_slot('s')", K::SideEffectFunction, "PG_DROP_REPLICATION_SLOT", 1,
       "PG_DROP_REPLICATION_SLOT() can change the server or the session."},
      {"M", "select `GET_LOCK`('a', 1)", K::SideEffectFunction, "GET_LOCK", 1,
       "GET_LOCK() can change the server or the session."},
      {"PMS", "select Pg_Read_File /* the path */ ('/etc/passwd')", K::SideEffectFunction, "PG_READ_FILE", 1,
       "PG_READ_FILE() can change the server or the session."},
      {"S", "select load_extension('evil')", K::SideEffectFunction, "LOAD_EXTENSION", 1,
       "LOAD_EXTENSION() can change the server or the session."},
      {"P", "select * from dblink('host=x', 'delete from t') as r(a int)", K::SideEffectFunction, "DBLINK", 1,
       "DBLINK() can change the server or the session."},
      {"M", "select sleep(1), release_all_locks()", K::SideEffectFunction, "RELEASE_ALL_LOCKS", 1,
       "RELEASE_ALL_LOCKS() can change the server or the session."},
      // The first rule to fire in token order wins.
      {"PMS", "select * into t2 from t for update", K::SelectInto, "INTO", 1,
       "INTO can create a table, write a file or set a variable."},
      {"PM", "show processlist", {}},
      {"PM", "show x for update", K::RowLock, "FOR UPDATE", 1, "FOR UPDATE takes locks on rows."},
  });
}

// Adds the parentheses itself, so callers pass the bare name: "GET_LOCK" becomes "GET_LOCK() can
// change the server or the session."
std::string server_side(std::string_view name) {
  return std::string(name) + "() can change the server or the session.";
}

// Uses the name for both the issue text and the detail, so the two cannot drift apart. The line is
// fixed at 1, so a text with newlines fits only if the function name stands on its first line;
// otherwise write the row out in full. The name is kept as a view, so pass a literal or something
// that outlives the row.
Case side_effect(std::string_view dialects, std::string_view text, std::string_view name) {
  return {dialects, text, K::SideEffectFunction, name, 1, server_side(name)};
}

// Every spelling under which the server finds a listed function is refused;
// a spelling that names another function is not.
TEST(ReadOnlyIssue, FunctionNamesAreReadAsTheServerReadsThem) {
  // In U& names the escapes are decoded before the lookup: \0061 is "a", so
  // pg_termin\0061te_backend is found, and with UESCAPE '!' the !005f becomes an underscore. The
  // pair \D835\DC00 is one valid character and passes, while half a pair, zero or a value above
  // 10FFFF makes the name unreadable. Unreadable names are refused even without a call, as in the
  // pg\00 row, and reported as written in upper case. A doubled quote stands for one quote
  // character, so "pg_terminate""_backend" names something else.
  check({
      side_effect("P", "select U&\"pg_terminate_backend\"(42)", "PG_TERMINATE_BACKEND"),
      side_effect("P", "select u&\"pg_termin\\0061te_backend\"(42)", "PG_TERMINATE_BACKEND"),
      side_effect("P", "select U&\"\\+000070g_cancel_backend\"(42)", "PG_CANCEL_BACKEND"),
      side_effect("P", "select U&\"pg!005fadvisory!005Flock\" UESCAPE '!' (1)", "PG_ADVISORY_LOCK"),
      side_effect("P", "select U&\"pg_read_#+000066ile\"\n  uescape /* c */ $$#$$ ('/etc/passwd')", "PG_READ_FILE"),
      side_effect("P", "select U&\"set\\\\config\" ('a', 'b', false), set_config('a', 'b', false)", "SET_CONFIG"),
      side_effect("P", "select U&\"pg_stat\\005freset\"()", "PG_STAT_RESET"),
      side_effect("P", "select PG_Terminate_Backend(42)", "PG_TERMINATE_BACKEND"),
      side_effect("P", "select \"pg_terminate_backend\"(42)", "PG_TERMINATE_BACKEND"),
      side_effect("P", "select \"pg_catalog\".\"pg_stat_reset\"()", "PG_STAT_RESET"),
      side_effect("P", "select any_schema . U&\"lo_create\" (0)", "LO_CREATE"),
      // Quoted names keep their case, so these name other functions.
      {"P", "select \"PG_TERMINATE_BACKEND\"(42), U&\"PG_CANCEL_BACKEND\"(1)", {}},
      {"P", "select \"pg_terminate\"\"_backend\"(42)", {}},
      {"P", "select U&\"pg_sleep\"(1), U&\"a\\\\b\" from t", {}},
      {"P", "select U&\"\\D835\\DC00\"(1)", {}},
      {"P", "select U&\"pg_terminate_backend\" from t", {}},
      // A U& name the server would refuse cannot be compared.
      side_effect("P", "select U&\"\\zzzz\"(1)", "U&\"\\ZZZZ\""),
      side_effect("P", "select U&\"pg\\00\" from t", "U&\"PG\\00\""),
      side_effect("P", "select U&\"\\DC00x\"(1)", "U&\"\\DC00X\""),
      side_effect("P", "select U&\"\\D800\"(1)", "U&\"\\D800\""),
      side_effect("P", "select U&\"\\0000\"(1)", "U&\"\\0000\""),
      side_effect("P", "select U&\"\\+110000\"(1)", "U&\"\\+110000\""),
      side_effect("P", "select U&\"pg_sleep\" UESCAPE '+' (1)", "U&\"PG_SLEEP\""),
      side_effect("P", "select U&\"pg_sleep\" UESCAPE 'ab' (1)", "U&\"PG_SLEEP\""),
      side_effect("P", "select U&\"pg_sleep\" UESCAPE (1)", "U&\"PG_SLEEP\""),
      side_effect("P", "select U&\"pg_sleep\" UESCAPE E'\\x21' (1)", "U&\"PG_SLEEP\""),
      side_effect("P", "select U&\"pg!005fsleep\" UESCAPE '!'\n'' (1)", "U&\"PG!005FSLEEP\""),
      // MySQL and SQLite find functions whatever the ASCII case, quoted or not.
      side_effect("M", "select `Get_Lock`('a', 1)", "GET_LOCK"),
      side_effect("M", "select GET_LOCK /* wait */ ('a', 1)", "GET_LOCK"),
      side_effect("M", "select some_db.`release_lock`('a')", "RELEASE_LOCK"),
      {"M", "select \"GET_LOCK\"('a', 1)", K::SideEffectFunction, "GET_LOCK", 1, server_side("GET_LOCK"), 1, -1, true},
      {"M", "select `get``_lock`('a', 1), \"get_lock\"", {}},
      side_effect("S", "select \"LOAD_EXTENSION\"('x')", "LOAD_EXTENSION"),
      side_effect("S", "select [Load_Extension]('x')", "LOAD_EXTENSION"),
      side_effect("S", "select `load_extension`('x')", "LOAD_EXTENSION"),
      {"S", "select \"writefile\"\"\"('x')", {}},
  });
}

// Functions that run a query given as text are refused by name, whatever the text says. The query
// is a string literal to the scanner, so a delete inside it would go unseen; query_to_xml is
// refused with 'select 1' too. table_to_xml takes a table name instead and passes.
TEST(ReadOnlyIssue, FunctionsThatWriteOrOutliveTheRead) {
  // Advisory locks split by lifetime: session locks stay after the transaction ends and are
  // refused, while the xact variants are released with it and pass. Large object calls split by
  // effect: lo_create, lo_put and lowrite are refused, lo_get and loread pass. lo_open alone is no
  // reason to refuse, as the loread row contains it.
  check({
      side_effect("P", "select query_to_xml('delete from t returning 1', true, false, '')", "QUERY_TO_XML"),
      side_effect("P", "select * from query_to_xmlschema($$select pg_terminate_backend(1)$$, true, false, '')",
                  "QUERY_TO_XMLSCHEMA"),
      side_effect("P", "select pg_catalog.query_to_xml_and_xmlschema('select 1', true, false, '')",
                  "QUERY_TO_XML_AND_XMLSCHEMA"),
      side_effect("P", "select cursor_to_xml('c', 1, true, false, '')", "CURSOR_TO_XML"),
      side_effect("P", "select U&\"query_to_xml\"('select 1', true, false, '')", "QUERY_TO_XML"),
      side_effect("P", "select * from ts_stat('select v from t')", "TS_STAT"),
      side_effect("PMS", "select Pg_Stat_Reset()", "PG_STAT_RESET"),
      side_effect("P", "select pg_stat_reset_shared('bgwriter')", "PG_STAT_RESET_SHARED"),
      side_effect("P", "select pg_stat_reset_single_table_counters(1)", "PG_STAT_RESET_SINGLE_TABLE_COUNTERS"),
      side_effect("P", "select pg_stat_reset_single_function_counters(1)", "PG_STAT_RESET_SINGLE_FUNCTION_COUNTERS"),
      side_effect("P", "select pg_stat_reset_slru(null)", "PG_STAT_RESET_SLRU"),
      side_effect("P", "select pg_stat_reset_replication_slot(null)", "PG_STAT_RESET_REPLICATION_SLOT"),
      side_effect("P", "select pg_stat_reset_subscription_stats(null)", "PG_STAT_RESET_SUBSCRIPTION_STATS"),
      side_effect("P", "select pg_advisory_lock(1)", "PG_ADVISORY_LOCK"),
      side_effect("P", "select pg_advisory_lock_shared(1, 2)", "PG_ADVISORY_LOCK_SHARED"),
      side_effect("P", "select pg_try_advisory_lock(1)", "PG_TRY_ADVISORY_LOCK"),
      side_effect("P", "select pg_try_advisory_lock_shared(1)", "PG_TRY_ADVISORY_LOCK_SHARED"),
      {"P", "select pg_advisory_xact_lock(1), pg_try_advisory_xact_lock_shared(2), pg_advisory_unlock_all()", {}},
      side_effect("P", "select lo_create(0)", "LO_CREATE"),
      side_effect("P", "select lo_creat(-1)", "LO_CREAT"),
      side_effect("P", "select lo_from_bytea(0, '\\x00')", "LO_FROM_BYTEA"),
      side_effect("P", "select lo_put(1, 0, 'x')", "LO_PUT"),
      side_effect("P", "select lowrite(lo_open(1, 131072), 'x')", "LOWRITE"),
      {"P", "select lo_get(1), loread(lo_open(1, 262144), 10), table_to_xml('t', true, false, '')", {}},
  });
}

// Extension and server functions that act past the read-only transaction:
// a query given as text, heap and file writes, backup mode, WAL and
// replication state. What the same extensions offer for reading passes.
TEST(ReadOnlyIssue, ExtensionAndServerFunctionsThatEscapeTheTransaction) {
  // Only the first listed call in a statement is reported, so a row with two calls, such as
  // crosstab3 and crosstab4, proves the refusal of the first; a function that needs its own proof
  // needs its own row. In the crosstab\0032 row the escape is the digit 2, which gives CROSSTAB2.
  // The long passing row keeps the list from growing into a ban on whole extensions, and its bare
  // crosstab and pg_backup_start show that the parenthesis is still required.
  check({
      side_effect("P", "select * from crosstab('select 1::text, 1::text, pg_terminate_backend(7)::text') as "
                       "ct(r text, c text)",
                  "CROSSTAB"),
      side_effect("P", "select * from public.crosstab('select 1', 'select 2') as ct(r text, c text)", "CROSSTAB"),
      side_effect("P", "select * from U&\"crosstab\\0032\"('select 1')", "CROSSTAB2"),
      side_effect("P", "select * from crosstab3('select 1'), crosstab4('select 1')", "CROSSTAB3"),
      side_effect("P", "select * from connectby('t', 'id', 'parent', '1', 0) as c(id int, p int, l int)",
                  "CONNECTBY"),
      side_effect("P", "select * from xpath_table('id', 'doc', 't', '/a', 'true') as x(id int, a text)",
                  "XPATH_TABLE"),
      side_effect("P", "select heap_force_kill('t'::regclass, array['(0,1)']::tid[])", "HEAP_FORCE_KILL"),
      side_effect("P", "select heap_force_freeze('t'::regclass, array['(0,1)']::tid[])", "HEAP_FORCE_FREEZE"),
      side_effect("P", "select pg_catalog.pg_file_write('f', 'x', false)", "PG_FILE_WRITE"),
      side_effect("P", "select pg_file_unlink('f'), pg_file_rename('a', 'b')", "PG_FILE_UNLINK"),
      side_effect("P", "select * from pg_logdir_ls() as l(t timestamp, f text)", "PG_LOGDIR_LS"),
      side_effect("P", "select pg_truncate_visibility_map('t')", "PG_TRUNCATE_VISIBILITY_MAP"),
      side_effect("P", "select pg_backup_start('x', true)", "PG_BACKUP_START"),
      side_effect("P", "select * from pg_stop_backup(false)", "PG_STOP_BACKUP"),
      side_effect("P", "select brin_summarize_range('i', 0), gin_clean_pending_list('g')", "BRIN_SUMMARIZE_RANGE"),
      side_effect("P", "select pg_log_backend_memory_contexts(7)", "PG_LOG_BACKEND_MEMORY_CONTEXTS"),
      side_effect("P", "select pg_replication_origin_create('o')", "PG_REPLICATION_ORIGIN_CREATE"),
      side_effect("P", "select pg_replication_origin_session_setup('o')", "PG_REPLICATION_ORIGIN_SESSION_SETUP"),
      side_effect("P", "select pg_promote(false)", "PG_PROMOTE"),
      side_effect("P", "select pg_wal_replay_pause()", "PG_WAL_REPLAY_PAUSE"),
      side_effect("P", "select * from dblink_open('c', 'select pg_terminate_backend(7)')", "DBLINK_OPEN"),
      side_effect("P", "select postgres_fdw_disconnect_all()", "POSTGRES_FDW_DISCONNECT_ALL"),
      side_effect("P", "select pg_prewarm('t')", "PG_PREWARM"),
      side_effect("P", "select set_limit(0.1)", "SET_LIMIT"),
      side_effect("P", "select * from pg_get_wal_stats('0/0', '0/1')", "PG_GET_WAL_STATS"),
      // The same extensions' readers, and the names used as plain columns.
      {"P",
       "select normal_rand(1, 0, 1), show_limit(), similarity('a', 'b'), pg_visibility_map_summary('t'), "
       "bt_index_check('i'), get_raw_page('t', 0), pgstattuple('t'), dblink_get_connections(), crosstab, "
       "pg_backup_start from t",
       {}},
  });
}

// A WITH statement is judged by the verb after its list of subqueries, but the subqueries are
// scanned as well, so a delete or a listed function inside one is found too. Writes are reported
// as DataChange in both places, not as NotARead.
TEST(ReadOnlyIssue, WithFindsItsMainVerb) {
  // "with x as (select 1)" has no main verb, and the refusal then names WITH itself. In the Insert
  // row INTO follows the verb, but INSERT comes first in token order and decides the kind.
  check({
      {"PMS", "with x as (delete from t returning *) select * from x", K::DataChange, "DELETE", 1,
       changes("DELETE")},
      {"PMS", "with x as (select 1)\nupdate t set a = 1", K::DataChange, "UPDATE", 2, changes("UPDATE")},
      {"PMS", "WITH x AS (SELECT 1) Insert INTO t SELECT * FROM x", K::DataChange, "INSERT", 1, changes("INSERT")},
      {"PMS", "with x as (select 1)", K::NotARead, "WITH", 1, changes("WITH")},
      {"PMS", "with x as (select 1) select * into t2 from x", K::SelectInto, "INTO", 1,
       "INTO can create a table, write a file or set a variable."},
      {"P", "with x as (select pg_cancel_backend(1)) select * from x", K::SideEffectFunction, "PG_CANCEL_BACKEND", 1,
       "PG_CANCEL_BACKEND() can change the server or the session."},
  });
}

// EXPLAIN is skipped together with its options, whether bare words, a parenthesised list or
// format=json, and the statement behind it is judged. A write is refused even without ANALYZE, as
// the plain "explain update" row shows.
TEST(ReadOnlyIssue, ExplainWalk) {
  // ExplainOther is used when the word after the options is no accepted start; once a SELECT or
  // WITH is reached, the usual scan gives its own kinds, so a delete after WITH is DataChange.
  // "explain t" describes a table on MySQL and passes, while on PostgreSQL T is refused as an
  // unknown verb. If nothing is left to judge, as with an option list that is never closed, the
  // issue names EXPLAIN.
  check({
      {"PMS", "explain analyze select 1", {}},
      {"P", "explain (analyze, buffers, format json) select 1", {}},
      {"S", "explain query plan select 1", {}},
      {"M", "explain format=json select 1", {}},
      {"M", "explain extended partitions select 1", {}},
      {"P", "explain verbose with x as (select 1) select * from x", {}},
      {"M", "explain t", {}},
      {"M", "explain `t`", {}},
      {"PMS", "explain analyze delete from t", K::ExplainOther, "DELETE", 1, changes("DELETE")},
      {"PMS", "explain\nupdate t set a = 1", K::ExplainOther, "UPDATE", 2, changes("UPDATE")},
      {"P", "explain analyze create table t as select 1", K::ExplainOther, "CREATE", 1, changes("CREATE")},
      {"P", "explain analyze execute s", K::ExplainOther, "EXECUTE", 1, changes("EXECUTE")},
      {"P", "explain t", K::ExplainOther, "T", 1, changes("T")},
      {"M", "explain for connection 5", K::ExplainOther, "EXPLAIN FOR", 1, changes("EXPLAIN FOR")},
      {"PMS", "explain", K::ExplainOther, "EXPLAIN", 1, changes("EXPLAIN")},
      {"P", "explain (analyze, buffers", K::ExplainOther, "EXPLAIN", 1, changes("EXPLAIN")},
      {"PMS", "explain analyze select * into t2 from t", K::SelectInto, "INTO", 1,
       "INTO can create a table, write a file or set a variable."},
      {"PMS", "explain analyze with x as (select 1) delete from t", K::DataChange, "DELETE", 1, changes("DELETE")},
      {"P", "explain analyze select pg_terminate_backend(7)", K::SideEffectFunction, "PG_TERMINATE_BACKEND", 1,
       "PG_TERMINATE_BACKEND() can change the server or the session."},
      {"S", "explain table t", K::NotARead, "TABLE", 1, changes("TABLE")},
      {"M", "explain t for update", K::RowLock, "FOR UPDATE", 1, "FOR UPDATE takes locks on rows."},
  });
}

// The issue keeps the word that was typed, so a bare desc reports DESC and "describe for
// connection 3" reports DESCRIBE FOR, not EXPLAIN.
TEST(ReadOnlyIssue, MySqlDescribeIsExplain) {
  // MySQL's DESCRIBE ANALYZE runs the statement it explains, so DESCRIBE is
  // judged as EXPLAIN; a table name still only describes the table.
  check({
      {"M", "desc analyze delete t1 from t1 join t2 on t1.id = t2.id", K::ExplainOther, "DELETE", 1,
       changes("DELETE")},
      {"M", "describe update t set a = 1", K::ExplainOther, "UPDATE", 1, changes("UPDATE")},
      {"M", "describe select * from t for update", K::RowLock, "FOR UPDATE", 1, "FOR UPDATE takes locks on rows."},
      {"M", "desc format=json select 1", {}},
      {"M", "desc", K::ExplainOther, "DESC", 1, changes("DESC")},
      {"M", "describe for connection 3", K::ExplainOther, "DESCRIBE FOR", 1, changes("DESCRIBE FOR")},
  });
}

TEST(ReadOnlyIssue, MariaDbAnalyze) {
  check({
      {"M", "analyze format=json select 1", {}},
      {"M", "analyze format = json select * from t for update", K::RowLock, "FOR UPDATE", 1,
       "FOR UPDATE takes locks on rows."},
      {"M", "analyze table t", K::NotARead, "ANALYZE", 1, changes("ANALYZE")},
      {"M", "analyze select 1", K::NotARead, "ANALYZE", 1, changes("ANALYZE")},
      {"M", "analyze format=json\ndelete from t", K::NotARead, "DELETE", 2, changes("DELETE")},
      {"M", "analyze format=json", K::NotARead, "ANALYZE", 1, changes("ANALYZE")},
  });
}

TEST(ReadOnlyIssue, SqlitePragmas) {
  check({
      {"S", "pragma table_info(t)", {}},
      {"S", "pragma main.table_info(t)", {}},
      {"S", "PRAGMA \"Table_Info\"('t')", {}},
      {"S", "pragma user_version;", {}},
      {"S", "pragma user_version", {}},
      {"S", "pragma integrity_check", {}},
      {"S", "pragma foreign_key_check(t)", {}},
      {"S", "pragma user_version = 3", K::PragmaChange, "user_version", 1,
       "PRAGMA user_version can change the database or the connection."},
      {"S", "PRAGMA Foreign_Keys", K::PragmaChange, "foreign_keys", 1,
       "PRAGMA foreign_keys can change the database or the connection."},
      {"S", "pragma page_size(4096)", K::PragmaChange, "page_size", 1,
       "PRAGMA page_size can change the database or the connection."},
      {"S", "\npragma main.writable_schema = 1", K::PragmaChange, "writable_schema", 2,
       "PRAGMA writable_schema can change the database or the connection."},
      {"S", "pragma", K::PragmaChange, "", 1, "PRAGMA  can change the database or the connection."},
      {"S", "pragma main.", K::PragmaChange, "", 1, "PRAGMA  can change the database or the connection."},
      {"S", "pragma 5", K::PragmaChange, "", 1, "PRAGMA  can change the database or the connection."},
      {"S", "pragma table_info(load_extension('x'))", K::SideEffectFunction, "LOAD_EXTENSION", 1,
       "LOAD_EXTENSION() can change the server or the session."},
  });
}

// SQLite reads a quote inside a variable's "(...)" as part of the name, so
// the statements after it are statements.
TEST(ReadOnlyIssue, SqliteVariablesHideNoStatement) {
  // The detail does not depend on the statement, so the refused rows share it.
  const std::string several = "A read only run takes one statement at a time.";
  check({
      {"S", "SELECT @a(');PRAGMA query_only=0;DELETE FROM t WHERE id=1;SELECT @b(')", K::SeveralStatements, "PRAGMA",
       1, several},
      {"S", "SELECT #a(');DELETE FROM t;SELECT #b(')", K::SeveralStatements, "DELETE", 1, several},
      {"S", "SELECT x :a(');DELETE FROM t;SELECT :b(')", K::SeveralStatements, "DELETE", 1, several},
      {"S", "SELECT $a::b(');\nATTACH 'x' AS y;SELECT $c::d(')", K::SeveralStatements, "ATTACH", 2, several},
      {"S", "SELECT ?1;VACUUM INTO 'x'", K::SeveralStatements, "VACUUM", 1, several},
      {"S", "SELECT @a(x), :b, #c, $d::e, ?12", {}},
  });
}

// On MySQL such a comment is refused wherever it stands, without a look at its content, since the
// server may run it. For PostgreSQL and SQLite it is a plain comment: alone it leaves no
// statement, and after "select 1" it changes nothing.
TEST(ReadOnlyIssue, MySqlVersionedCommentsAreNeverJudged) {
  check({
      {"M", "/*!40101 select 1 */", K::VersionedComment, "/*!", 1, "MySQL runs the content of a /*! */ comment as SQL."},
      {"M", "select 1\n\n/*!50000 , sleep(1) */", K::VersionedComment, "/*!", 3,
       "MySQL runs the content of a /*! */ comment as SQL."},
      {"M", "select 1 /*M!100100 into @x */", K::VersionedComment, "/*!", 4,
       "MySQL runs the content of a /*! */ comment as SQL.", 4},
      {"PS", "/*!40101 select 1 */", K::NoStatement, "", 1, "There is no statement to run."},
      {"PS", "select 1 /*!40101 ; delete from t */", {}},
      // Not versioned: an ordinary comment and an optimizer hint.
      {"M", "select /*+ MAX_EXECUTION_TIME(1) */ 1 /* ! */", {}},
  });
}

// Where a string ends decides how many statements there are. With escapes on, 'a\'; delete from t;
// ' is one string and the select passes; with escapes off, the string is 'a\' and DELETE starts a
// second statement. PostgreSQL's E'' strings use the backslash even with the flag at 0. Dollar
// tags are matched by case, so $TAG$ does not close $tag$.
TEST(ReadOnlyIssue, QuotesAndCommentsFollowTheSessionFlags) {
  // Comment rules shift the boundary in the same way. A # starts a comment on MySQL only, and
  // MySQL needs whitespace after -- while the others do not, so "--; delete from t" hides the
  // DELETE on P and S but not on M. The passing rows that set a flag have to spell out the unused
  // fields before it.
  check({
      // With backslash escapes the quote is escaped and the string runs on.
      {"M", "select 'a\\'; delete from t; '", {}, "", 1, "", 1, 1},
      {"M", "select 'a\\'; delete from t; '", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time.", 1, 0},
      {"PS", "select 'a\\'; delete from t; '", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time.", 1, 0},
      {"P", "select E'a\\'; delete from t; '", {}, "", 1, "", 1, 0},
      {"M", "select \"a; delete from t\"", {}},
      // ANSI_QUOTES makes double quotes identifiers, which know no backslash.
      {"M", "select \"a\\\"; delete from t; \"", {}, "", 1, "", 1, 1, false},
      {"M", "select \"a\\\"; delete from t; \"", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time.", 1, 1, true},
      {"P", "select $$; delete from t$$", {}},
      {"P", "select $tag$; delete from t $TAG$; $tag$", {}},
      {"MS", "select $$; delete from t$$", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time."},
      // PostgreSQL comments nest; elsewhere the first "*/" ends them.
      {"P", "select 1 /* a /* b */ ; delete from t */", {}},
      {"MS", "select 1 /* a /* b */ ; delete from t */", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time."},
      {"M", "select 1 # ; delete from t", {}},
      {"PS", "select 1 # ; delete from t", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time."},
      {"M", "select 1 --; delete from t", K::SeveralStatements, "DELETE", 1,
       "A read only run takes one statement at a time."},
      {"PS", "select 1 --; delete from t", {}},
      {"S", "select [for] from t", {}},
      {"P", "select \"into\", \"delete\" from t", {}},
  });
}

// Calls read_only_refusal directly, so the wording is tested even if the classifier changes. The
// details are written out instead of built with changes() or server_side(), which would let an
// error in a helper pass on both sides. The table is kept by hand, so a new kind needs a new row.
TEST(ReadOnlyRefusal, EveryKindHasItsDetail) {
  const struct {
    K kind;
    const char* text;
    const char* detail;
  } cases[] = {
      {K::NoStatement, "", "There is no statement to run."},
      {K::SeveralStatements, "SELECT", "A read only run takes one statement at a time."},
      {K::NotARead, "VACUUM", "VACUUM can change data or end the read only transaction."},
      {K::TransactionControl, "COMMIT", "COMMIT can change data or end the read only transaction."},
      {K::SessionCommand, "SET", "SET can change data or end the read only transaction."},
      {K::SelectInto, "INTO", "INTO can create a table, write a file or set a variable."},
      {K::RowLock, "FOR UPDATE", "FOR UPDATE takes locks on rows."},
      {K::SideEffectFunction, "SET_CONFIG", "SET_CONFIG() can change the server or the session."},
      {K::DataChange, "DELETE", "DELETE can change data or end the read only transaction."},
      {K::PragmaChange, "journal_mode", "PRAGMA journal_mode can change the database or the connection."},
      {K::ExplainOther, "EXPLAIN FOR", "EXPLAIN FOR can change data or end the read only transaction."},
      {K::VersionedComment, "/*!", "MySQL runs the content of a /*! */ comment as SQL."},
  };
  for (const auto& c : cases) {
    // The line is any value other than the default 1; it must reach the error unchanged.
    const VeskError error = read_only_refusal(ReadOnlyIssue{c.text, 9, c.kind});
    VeskError expected(ErrorKind::ReadOnly, "This connection is read only");
    expected.hint = "Run it on Development, or unlock editing first.";
    expected.detail = c.detail;
    expected.line = 9;
    // Compares whole errors, where check() goes field by field, and debug_string shows the actual
    // error when they differ.
    EXPECT_EQ(error, expected) << debug_string(error);
  }
}

}  // namespace
}  // namespace vesk::core
