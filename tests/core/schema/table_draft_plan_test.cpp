// Planning one table designer change: the exact DDL per change kind and
// engine, what makes a plan destructive, its warnings, and every refusal in
// the order the checks run.

#include "core/schema/table_draft_plan.h"

#include <gtest/gtest.h>

#include "core/schema/draft_errors.h"
#include "schema_fixtures.h"

namespace vesk::core {
namespace {

using test::C;
using test::shop_table;
using test::spec;

constexpr auto PG = SqlDialect::Postgres;
constexpr auto MY = SqlDialect::MySql;
constexpr auto LITE = SqlDialect::Sqlite;

// Plans a change to table "t" in the schema the dialect expects, "main" for SQLite and "s"
// otherwise. The structure's schema is overwritten to match, so one fixture serves all three
// engines. It arrives by value, which keeps the caller's copy unchanged, and nullopt passes
// through to stand for a structure that was not loaded. With allow_rebuild left false, SQLite
// cases get plain statements.
Result<SchemaChangePlan> plan(SqlDialect dialect, SchemaChange change, std::optional<TableStructure> structure,
                              bool allow_rebuild = false) {
  const std::string schema = dialect == LITE ? "main" : "s";
  if (structure) structure->schema = schema;
  return plan_table_draft(dialect, TableRef{schema, "t"}, std::move(structure), std::move(change), allow_rebuild);
}

// Builds a one-column key from "id" to "p"."pid". The delete action is passed on exactly as
// written, so a case can hand in lower-case "cascade" and have it refused; the update action stays
// NO ACTION, which keeps a refusal tied to the delete side or the schema.
C::ForeignKey foreign_key(std::string schema, std::string on_delete = "CASCADE") {
  return C::ForeignKey{"fk", {"id"}, TableRef{std::move(schema), "p"}, {"pid"}, std::move(on_delete), "NO ACTION"};
}

struct PlanCase {
  const char* label;
  SqlDialect dialect;
  SchemaChange change;
  // Compared as a whole list, so the number of statements and their order count as well as their
  // text.
  std::vector<std::string> statements;
  bool destructive = false;
};

// The cases share one fixture table, and what they expect follows from the difference to it. Its
// price column is a nullable numeric with default 0, so bigint, NOT NULL, default 1 needs three
// Postgres statements, while numeric without a default needs just DROP DEFAULT. For name, "TEXT"
// equals the existing type apart from case, so no TYPE statement appears.
TEST(PlanTableDraft, WritesEachChangeKindPerEngine) {
  // Destructive here covers drops of columns, tables and constraints, and column changes that
  // alter the type or add NOT NULL. Lifting NOT NULL, removing a default, renaming and dropping an
  // index are not counted. DropConstraint carries just a name, yet MySQL needs DROP PRIMARY KEY,
  // DROP INDEX or DROP CONSTRAINT depending on the kind, so a change to the fixture's constraints
  // changes these expectations too.
  const PlanCase cases[] = {
      {"add", PG, {C::AddColumn{spec("email", "text", false, "''")}},
       {"ALTER TABLE \"s\".\"t\" ADD COLUMN \"email\" text NOT NULL DEFAULT ''"}},
      {"add", MY, {C::AddColumn{spec("email", "varchar(40)")}},
       {"ALTER TABLE `s`.`t` ADD COLUMN `email` varchar(40)"}},
      {"change all three", PG, {C::ChangeColumn{"price", spec("price", "bigint", false, "1")}},
       {"ALTER TABLE \"s\".\"t\" ALTER COLUMN \"price\" TYPE bigint USING \"price\"::bigint",
        "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"price\" SET NOT NULL",
        "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"price\" SET DEFAULT 1"},
       true},
      {"null rule and default", PG, {C::ChangeColumn{"name", spec("name", "TEXT", false, "'x'")}},
       {"ALTER TABLE \"s\".\"t\" ALTER COLUMN \"name\" SET NOT NULL",
        "ALTER TABLE \"s\".\"t\" ALTER COLUMN \"name\" SET DEFAULT 'x'"},
       true},
      {"nullable again", PG, {C::ChangeColumn{"id", spec("id", "integer", true)}},
       {"ALTER TABLE \"s\".\"t\" ALTER COLUMN \"id\" DROP NOT NULL"}},
      {"drop default", PG, {C::ChangeColumn{"price", spec("price", "numeric")}},
       {"ALTER TABLE \"s\".\"t\" ALTER COLUMN \"price\" DROP DEFAULT"}},
      {"change", MY, {C::ChangeColumn{"price", spec("price", "decimal(9,2)", true, "0")}},
       {"ALTER TABLE `s`.`t` MODIFY COLUMN `price` decimal(9,2) DEFAULT 0"}, true},
      {"rename column", PG, {C::RenameColumn{"name", "title"}},
       {"ALTER TABLE \"s\".\"t\" RENAME COLUMN \"name\" TO \"title\""}},
      {"drop column", MY, {C::DropColumn{"name"}}, {"ALTER TABLE `s`.`t` DROP COLUMN `name`"}, true},
      {"rename table", PG, {C::RenameTable{"u"}}, {"ALTER TABLE \"s\".\"t\" RENAME TO \"u\""}},
      // An unqualified name would move the table into the session's default database.
      {"rename table", MY, {C::RenameTable{"u"}}, {"ALTER TABLE `s`.`t` RENAME TO `s`.`u`"}},
      {"drop table", LITE, {C::DropTable{}}, {"DROP TABLE \"main\".\"t\""}, true},
      {"index", PG, {C::CreateIndex{"i", {"name", "id"}, true}},
       {"CREATE UNIQUE INDEX \"i\" ON \"s\".\"t\" (\"name\", \"id\")"}},
      {"index", MY, {C::CreateIndex{"i", {"name"}, false}}, {"CREATE INDEX `i` ON `s`.`t` (`name`)"}},
      {"index", LITE, {C::CreateIndex{"i", {"name"}, false}}, {"CREATE INDEX \"main\".\"i\" ON \"t\" (\"name\")"}},
      {"drop index", PG, {C::DropIndex{"t_name_idx"}}, {"DROP INDEX \"s\".\"t_name_idx\""}},
      {"drop index", MY, {C::DropIndex{"t_name_idx"}}, {"DROP INDEX `t_name_idx` ON `s`.`t`"}},
      {"unique", PG, {C::UniqueKey{"u", {"name", "price"}}},
       {"ALTER TABLE \"s\".\"t\" ADD CONSTRAINT \"u\" UNIQUE (\"name\", \"price\")"}},
      {"foreign key", PG, {foreign_key("s", "SET DEFAULT")},
       {"ALTER TABLE \"s\".\"t\" ADD CONSTRAINT \"fk\" FOREIGN KEY (\"id\") REFERENCES \"s\".\"p\" (\"pid\") ON "
        "DELETE SET DEFAULT ON UPDATE NO ACTION"}},
      {"foreign key", MY, {foreign_key("other")},
       {"ALTER TABLE `s`.`t` ADD CONSTRAINT `fk` FOREIGN KEY (`id`) REFERENCES `other`.`p` (`pid`) ON DELETE "
        "CASCADE ON UPDATE NO ACTION"}},
      {"check", MY, {C::Check{"c", "price > 0"}}, {"ALTER TABLE `s`.`t` ADD CONSTRAINT `c` CHECK (price > 0)"}},
      {"drop primary key", MY, {C::DropConstraint{"t_pkey"}}, {"ALTER TABLE `s`.`t` DROP PRIMARY KEY"}, true},
      {"drop unique", MY, {C::DropConstraint{"t_name_key"}}, {"ALTER TABLE `s`.`t` DROP INDEX `t_name_key`"}, true},
      {"drop check", MY, {C::DropConstraint{"t_price_check"}}, {"ALTER TABLE `s`.`t` DROP CONSTRAINT `t_price_check`"},
       true},
      {"drop constraint", PG, {C::DropConstraint{"t_name_key"}},
       {"ALTER TABLE \"s\".\"t\" DROP CONSTRAINT \"t_name_key\""}, true},
      // Without a rebuild SQLite writes no statement for a column change and
      // the plain DROP COLUMN for a drop; a batch adds the rebuild.
      {"change without rebuild", LITE, {C::ChangeColumn{"price", spec("price", "real")}}, {}, true},
      {"drop without rebuild", LITE, {C::DropColumn{"price"}}, {"ALTER TABLE \"main\".\"t\" DROP COLUMN \"price\""},
       true},
  };
  for (const auto& c : cases) {
    // Labels repeat across engines, so the trace adds the engine to tell a failing row apart.
    SCOPED_TRACE(std::string(c.label) + " on " + std::string(engine_kind_label(c.dialect)));
    auto result = plan(c.dialect, c.change, shop_table());
    ASSERT_TRUE(result) << debug_string(result.error());
    EXPECT_EQ(result->statements, c.statements);
    EXPECT_EQ(result->destructive, c.destructive);
    EXPECT_EQ(result->engine, c.dialect);
    EXPECT_FALSE(result->rebuild);
    // The plan keeps the structure it was made from, since a change to an existing table depends
    // on it.
    ASSERT_TRUE(result->reviewed_structure);
    // The list is rebuilt by rule and compared exactly: the MySQL commit warning comes first, then
    // the destructive one. Dropping a MySQL column expects both in that order, and adding a
    // Postgres column expects an empty list.
    std::vector<std::string> warnings;
    if (c.dialect == MY) warnings.push_back(mysql_implicit_commit_warning);
    if (c.destructive) warnings.push_back(destructive_change_warning);
    EXPECT_EQ(result->warnings, warnings);
  }
}

// Creation is planned with no structure at all. Names differing just in case, "id" and "ID", count
// as two columns here, and the key is written as a separate last line after the columns.
TEST(PlanTableDraft, CreatesTablesWithoutLookingAtAStructure) {
  const C::CreateTable create{{spec("id", "int", false), spec("ID", "text")}, {"id"}};
  auto pg = plan(PG, {create}, std::nullopt);
  ASSERT_TRUE(pg) << debug_string(pg.error());
  EXPECT_EQ(pg->statements, std::vector<std::string>{"CREATE TABLE \"s\".\"t\" (\n  \"id\" int NOT NULL,\n  \"ID\" "
                                                     "text,\n  PRIMARY KEY (\"id\")\n)"});
  EXPECT_FALSE(pg->reviewed_structure);
  // An empty key list leaves out the PRIMARY KEY line altogether, with no trailing comma after the
  // last column.
  auto my = plan(MY, {C::CreateTable{{spec("a", "int")}, {}}}, std::nullopt);
  ASSERT_TRUE(my);
  EXPECT_EQ(my->statements, std::vector<std::string>{"CREATE TABLE `s`.`t` (\n  `a` int\n)"});
  // Unlike the MySQL changes to an existing table above, creating one carries no implicit-commit
  // warning.
  EXPECT_TRUE(my->warnings.empty());
  EXPECT_FALSE(my->destructive);
}

// Several inputs break more than one rule, and the expected message shows which check comes first.
// Two blank column names are reported as duplicates, not as missing names, and dropping the
// unknown column "nope" from a view is refused for being a view. Reordering the planner's checks
// therefore fails this test even if each check still works.
TEST(PlanTableDraft, RefusesInTheOrderOfItsChecks) {
  struct Case {
    SqlDialect dialect;
    SchemaChange change;
    std::optional<TableStructure> structure;
    std::string message;
  };
  TableStructure view = shop_table();
  view.is_view = true;
  TableStructure generated = shop_table();
  // The third column is price, the one the matching case tries to change. That case expects the
  // refusal about generated columns, although its new type would otherwise be a valid edit.
  generated.columns[2].generation_expression = "id * 2";
  // Rows with nullopt separate the changes that need a structure from those that don't:
  // CreateTable gets as far as its own column and key checks, whereas DropTable stops at the
  // missing structure. Key columns are matched by exact case, so "Id" does not find "id". SET
  // DEFAULT is refused for MySQL here but accepted for Postgres in the statement cases.
  const Case cases[] = {
      {PG, {C::CreateTable{}}, std::nullopt, "Add at least one column"},
      {PG, {C::CreateTable{{spec("id", "int"), spec("id", "text")}, {}}}, std::nullopt,
       "Each column needs a different name"},
      {PG, {C::CreateTable{{spec("", "int"), spec("", "text")}, {}}}, std::nullopt,
       "Each column needs a different name"},
      {PG, {C::CreateTable{{spec("id", "int")}, {"id", "id"}}}, std::nullopt,
       "Choose existing, distinct key columns: id"},
      {PG, {C::CreateTable{{spec("id", "int")}, {"Id"}}}, std::nullopt, "Choose existing, distinct key columns: Id"},
      {PG, {C::DropTable{}}, std::nullopt, "Load this table's structure first"},
      {PG, {C::DropColumn{"nope"}}, view, "Edit this view in the Object workspace"},
      {PG, {C::AddColumn{spec("name", "text")}}, shop_table(), "A column with this name already exists"},
      {PG, {C::ChangeColumn{"nope", spec("nope", "int")}}, shop_table(), "Choose an existing column"},
      {PG, {C::ChangeColumn{"price", spec("price", "int")}}, generated,
       "Generated and identity column changes require their complete native definition in the Object workspace"},
      {PG, {C::ChangeColumn{"price", spec("cost", "int")}}, shop_table(), "Use Rename column to change a column name"},
      // Type compared trimmed and ASCII case-insensitively, defaults trimmed.
      {PG, {C::ChangeColumn{"price", spec("price", " NUMERIC ", true, " 0 ")}}, shop_table(),
       "Nothing changed. Edit the type, NULL or default first"},
      {PG, {C::RenameColumn{"name", " "}}, shop_table(), "Enter a name"},
      {PG, {C::RenameColumn{"nope", "x"}}, shop_table(), "Choose an existing column"},
      {PG, {C::DropIndex{"nope"}}, shop_table(), "Choose an existing index"},
      {PG, {C::DropIndex{"t_pkey"}}, shop_table(), "This index belongs to a constraint. Change that constraint instead."},
      {PG, {C::PrimaryKey{"pk", {"id"}}}, shop_table(),
       "This table already has a primary key. Remove its current key before replacing it."},
      {PG, {C::UniqueKey{"u", {"nope"}}}, shop_table(), "Choose existing, distinct columns: nope"},
      {PG, {C::ForeignKey{"fk", {}, TableRef{"s", "p"}, {}, "CASCADE", "CASCADE"}}, shop_table(),
       "Choose a matching referenced key for every column"},
      {PG, {foreign_key("s", "cascade")}, shop_table(), "Choose a referential action supported by this database"},
      {MY, {foreign_key("s", "SET DEFAULT")}, shop_table(), "Choose a referential action supported by this database"},
      {LITE, {foreign_key("other")}, shop_table(), "SQLite foreign keys must reference the same database"},
      {PG, {C::Check{"c", "a; b"}}, shop_table(),
       "Use a single SQL type or expression without comments or statement separators"},
      {PG, {C::DropConstraint{"nope"}}, shop_table(), "Choose an existing constraint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = plan(c.dialect, c.change, c.structure);
    ASSERT_FALSE(result);
    // Compares the complete error with what draft_error builds, not the message alone.
    EXPECT_EQ(result.error(), draft_error(c.message));
  }
  // A blank table name is refused before anything else, a view included.
  auto blank = plan_table_draft(PG, TableRef{"s", " "}, view, {C::DropTable{}}, true);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message, "Enter a name");
}

// SQLite's DROP TABLE deletes the rows first, and the keys that point at
// the table would delete or change rows of other tables.
TEST(PlanTableDraft, SqliteRefusesToDropATableAnotherTableReferences) {
  TableStructure t = shop_table("main");
  // A key from the table to itself. The owner is spelled "T" and the target "t", so the planner
  // has to ignore case to see that both are the same SQLite table.
  const TableForeignKey self{.name = "", .schema = "main", .table = "T", .columns = {"parent"}, .ref_schema = "main",
                             .ref_table = "t", .ref_columns = {"id"}};
  t.foreign_keys = {self};
  // The self-reference is listed as incoming too; counted as another table's key, it would block
  // the drop expected to succeed below.
  t.incoming_foreign_keys = {self};
  auto own = plan(LITE, {C::DropTable{}}, t);
  ASSERT_TRUE(own) << debug_string(own.error());
  EXPECT_EQ(own->statements, (std::vector<std::string>{"DROP TABLE \"main\".\"t\""}));

  // A second incoming key, now from a different table and over two columns. The refusal names
  // "child" with both columns in order and leaves out the self-reference that is still in the
  // list.
  t.incoming_foreign_keys.push_back(TableForeignKey{.name = "", .schema = "main", .table = "child",
                                                    .columns = {"t_id", "t_kind"}, .ref_schema = "main",
                                                    .ref_table = "t", .ref_columns = {"id", "kind"}});
  auto referenced = plan(LITE, {C::DropTable{}}, t);
  ASSERT_FALSE(referenced);
  EXPECT_EQ(referenced.error(), draft_error("Other tables refer to this table, so it cannot be dropped: child (t_id, "
                                            "t_kind). Drop or change their foreign keys first"));
  // The other engines refuse such a drop themselves.
  EXPECT_TRUE(plan(PG, {C::DropTable{}}, t));
}

// Checks how a column's extra text becomes the clauses appended to MODIFY. Kept text starts with a
// space so it can follow the column definition directly, and nothing to keep gives an empty
// string. Keywords come out in upper case while the function after ON UPDATE stays as written: "on
// update now(3)" becomes " ON UPDATE now(3)".
TEST(MySqlExtraClauses, KeepsWhatModifyWouldDrop) {
  struct Case {
    std::optional<std::string> extra;
    std::string kept;  // or the refusal's message
    bool refused = false;
  };
  // DEFAULT_GENERATED is dropped without a refusal, but other unrecognised settings are refused,
  // since leaving them out would silently lose them. An ON UPDATE with an expression it can't
  // keep, as in now()+1, has its own message; a bare "on update" with nothing after it falls under
  // the general one.
  const Case cases[] = {
      {std::nullopt, ""},
      {"  ", ""},
      {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", " ON UPDATE CURRENT_TIMESTAMP"},
      {"on update now(3)", " ON UPDATE now(3)"},
      {"auto_increment INVISIBLE", " AUTO_INCREMENT INVISIBLE"},
      {"on update now()+1", "This column's ON UPDATE rule (on update now()+1) cannot be kept by this change", true},
      {"on update", "This column has a setting (on update) that this change would drop", true},
      {"VIRTUAL GENERATED", "This column has a setting (VIRTUAL GENERATED) that this change would drop", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra.value_or("<none>"));
    auto result = mysql_extra_clauses(c.extra);
    if (!c.refused) {
      ASSERT_TRUE(result);
      EXPECT_EQ(*result, c.kept);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.kept);
    // The two refusals carry different hints. An unsupported setting sends the user to a query
    // tab, while the ON UPDATE refusal asks for the draft to be edited; the message's opening
    // words decide which hint to expect.
    const bool setting = c.kept.starts_with("This column has a setting");
    EXPECT_EQ(result.error().hint, setting ? "Change it with SQL in a query tab instead."
                                           : "Edit the draft and review its SQL again.");
  }
}

// MODIFY COLUMN replaces the whole column definition, so an attribute missing from the statement
// is lost. The draft supplies just type, NULL rule and default; the extra clause, collation and
// comment have to come from the loaded structure.
TEST(PlanTableDraft, MySqlModifyKeepsExtraCollationAndComment) {
  TableStructure table = shop_table();
  auto& name = table.columns[1];
  name.extra = "on update CURRENT_TIMESTAMP";
  name.collation = "utf8mb4_bin";
  // The C++ literal holds one backslash and one quote, the two characters whose escaping is
  // checked below.
  name.comment = "it's a \\ path";
  const SchemaChange change{C::ChangeColumn{"name", spec("name", "varchar(9)", false)}};
  auto escaped = plan(MY, change, table);
  ASSERT_TRUE(escaped) << debug_string(escaped.error());
  // The kept parts follow the NULL rule in a fixed order: ON UPDATE, COLLATE, COMMENT. In SQL the
  // quote is doubled and the single backslash becomes two, each written twice again in this
  // literal.
  EXPECT_EQ(escaped->statements,
            std::vector<std::string>{"ALTER TABLE `s`.`t` MODIFY COLUMN `name` varchar(9) NOT NULL ON UPDATE "
                                     "CURRENT_TIMESTAMP COLLATE `utf8mb4_bin` COMMENT 'it''s a \\\\ path'"});
  // Under NO_BACKSLASH_ESCAPES a doubled backslash would be stored as two.
  auto plain = plan_table_draft(MY, TableRef{"s", "t"}, table, change, false, false);
  ASSERT_TRUE(plain);
  // The last argument of that call turns backslash escaping off. The quote is still doubled,
  // because that rule does not depend on the mode, but the backslash stays single.
  EXPECT_TRUE(plain->statements[0].ends_with("COMMENT 'it''s a \\ path'"));
}

}  // namespace
}  // namespace vesk::core
