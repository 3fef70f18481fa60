// A table's structure, the schema graph, the designer's offer, schema
// plans, the backup dialogs and the job-started reply.

#include <gtest/gtest.h>

#include "core/engines/sqlite/sqlite_test_support.h"
#include "server/wire/encode/reply_types.h"
#include "server/wire/reply_text.h"
#include "server/wire/structure_replies.h"

namespace vesk::server {
namespace {

using test::reply_text;

// Checks the JSON of table structures, the schema graph, designer options, schema plans and backup
// dialogs. Most records are filled in by hand and compared with complete texts; one test reads the
// structure of a real SQLite table and checks fragments. This helper supplies the foreign key used
// by both the structure and the graph tests, so a change to it affects both.
core::TableForeignKey owner_key() {
  // The two actions are the update rule and then the delete rule. Both are plain strings, so
  // swapping them would still compile, and the expected onUpdate and onDelete are what catch it.
  return {"fk_owner", "main", "pets", {"owner_id"}, "main", "people", {"id"}, "NO ACTION", "CASCADE",
          "FOREIGN KEY (owner_id) REFERENCES people(id) ON DELETE CASCADE"};
}

TEST(StructureReply, IndexesConstraintsKeysAndTriggers) {
  // The flag says whether this is a view: false gives the kind "table" here, and true gives "view"
  // in the next test.
  core::TableStructure table = core::new_table_structure({"main", "pets"}, false);
  core::StructureColumn id{.name = "id", .declared = "INTEGER", .value_class = core::ValueClass::Integer,
                           .nullable = false, .pk_ordinal = 1, .identity = "rowid alias"};
  // No default, collation or other detail is invented for the id column, so its keys are expected
  // as null, while this column fills default and collation.
  core::StructureColumn name{.name = "name", .declared = "TEXT", .default_value = "'rex'", .collation = "NOCASE"};
  table.columns = {id, name};
  // An expression key has no column name and writes column as null, with its text under
  // expression. A plain column key carries its name in both places. The two flags are descending
  // and included, so the second key is a descending id.
  const std::vector<core::IndexKey> keys{{"lower(name)", std::nullopt, false, false}, {"id", "id", true, false}};
  // The three flags at the end are unique, primary and constraint-owned. The reply writes them
  // right after the name, so the order in this list is not the order in the text.
  table.indexes = {{"pets_lower_name", "btree", keys,
                    "id > 0", "CREATE INDEX pets_lower_name ON pets(lower(name), id DESC) WHERE id > 0", true,
                    false, false}};
  // Here the kind comes last, but the reply writes it straight after the name. The check
  // constraint names no columns and must give an empty array.
  table.constraints = {{"pk", {"id"}, "PRIMARY KEY (id)", core::ConstraintKind::PrimaryKey},
                       {"ck", {}, "CHECK (id > 0)", core::ConstraintKind::Check}};
  table.foreign_keys = {owner_key()};
  table.triggers = {{"pets_touch", "CREATE TRIGGER pets_touch AFTER UPDATE ON pets BEGIN SELECT 1; END"}};
  // These records fill the inner `column` object of the reply, while default, identity and
  // collation come from the structure's own columns. Both lists are passed in the same order, id
  // then name.
  EditColumnDto id_column{.name = "id", .kind = core::ValueClass::Integer, .type_name = "INTEGER", .pk_ordinal = 1,
                          .rowid = true};
  // The kind is left out here and expected as "text", so this case also fixes the default kind of
  // an edit column.
  EditColumnDto name_column{.name = "name", .type_name = "TEXT", .nullable = true};

  EXPECT_EQ(
      reply_text(structure_result(table, {id_column, name_column})),
      R"({"table":{"schema":"main","name":"pets"},"kind":"table","columns":[)"
      R"({"column":{"name":"id","kind":"int","typeName":"INTEGER","pkOrdinal":1,"nullable":false,)"
      R"("generated":false,"rowid":true},"default":null,"generated":null,"identity":"rowid alias",)"
      R"("collation":null,"comment":null,"extra":null},)"
      R"({"column":{"name":"name","kind":"text","typeName":"TEXT","pkOrdinal":null,"nullable":true,)"
      R"("generated":false,"rowid":false},"default":"'rex'","generated":null,"identity":null,)"
      R"("collation":"NOCASE","comment":null,"extra":null}],)"
      R"("indexes":[{"name":"pets_lower_name","unique":true,"primary":false,"constraintOwned":false,)"
      R"x("method":"btree","columns":[{"column":null,"expression":"lower(name)","descending":false,"included":false},)x"
      R"({"column":"id","expression":"id","descending":true,"included":false}],"predicate":"id > 0",)"
      R"x("definition":"CREATE INDEX pets_lower_name ON pets(lower(name), id DESC) WHERE id > 0"}],)x"
      R"x("constraints":[{"name":"pk","kind":"primary","columns":["id"],"definition":"PRIMARY KEY (id)"},)x"
      R"x({"name":"ck","kind":"check","columns":[],"definition":"CHECK (id > 0)"}],)x"
      R"("foreignKeys":[{"name":"fk_owner","table":{"schema":"main","name":"pets"},"columns":["owner_id"],)"
      R"("referencedTable":{"schema":"main","name":"people"},"referencedColumns":["id"],)"
      R"("onUpdate":"NO ACTION","onDelete":"CASCADE",)"
      R"x("definition":"FOREIGN KEY (owner_id) REFERENCES people(id) ON DELETE CASCADE"}],)x"
      R"("incomingForeignKeys":[],)"
      R"("triggers":[{"name":"pets_touch",)"
      R"("definition":"CREATE TRIGGER pets_touch AFTER UPDATE ON pets BEGIN SELECT 1; END"}],)"
      R"("definition":null,"comment":null})");
}

TEST(StructureReply, BareViewKeepsEveryKey) {
  // The five lists are empty and must be written as [], while the unset comment is written as
  // null.
  core::TableStructure view = core::new_table_structure({"public", "v"}, true);
  view.definition = "SELECT 1";
  EXPECT_EQ(reply_text(structure_result(view, {})),
            R"({"table":{"schema":"public","name":"v"},"kind":"view","columns":[],"indexes":[],)"
            R"("constraints":[],"foreignKeys":[],"incomingForeignKeys":[],"triggers":[],)"
            R"("definition":"SELECT 1","comment":null})");
}

// Adds nothing to the SQLite fixture; it gives the test a suite name of its own.
class SqliteStructureReply : public vesk::test::SqliteScratch {};

TEST_F(SqliteStructureReply, ATableWithAnIndexAForeignKeyAndATrigger) {
  // The index and the trigger both refer to pets, so that table has to be created before them.
  exec("CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT);"
       "CREATE TABLE pets (id INTEGER PRIMARY KEY, owner_id INTEGER REFERENCES people(id) ON DELETE CASCADE,"
       " name TEXT NOT NULL DEFAULT 'rex');"
       "CREATE INDEX pets_lower_name ON pets(lower(name));"
       "CREATE TRIGGER pets_touch AFTER UPDATE ON pets BEGIN SELECT 1; END;");
  auto engine = open_engine();
  ASSERT_TRUE(engine);
  auto structure = vesk::test::run(engine->table_structure(core::TableRef{"main", "pets"}));
  ASSERT_TRUE(structure) << core::debug_string(structure.error());
  // Just the name and declared type are copied over, and the other members keep their defaults.
  // That is why the checks below do not look at the inner column's kind or primary key position.
  std::vector<EditColumnDto> columns;
  for (const auto& column : structure->columns) {
    columns.push_back(EditColumnDto{.name = column.name, .type_name = column.declared});
  }
  const std::string text = reply_text(structure_result(*structure, columns));

  EXPECT_TRUE(text.starts_with(R"({"table":{"schema":"main","name":"pets"},"kind":"table",)"
                               R"("columns":[{"column":{"name":"id",)"))
      << text;
  // The foreign key has no name in the SQL, so the fragment stops at its name key and a separate
  // one picks up at the table. The CREATE TABLE text is matched by its beginning alone.
  for (const char* part : {
           R"("default":"'rex'")",
           R"x({"column":null,"expression":"lower(name)","descending":false,"included":false})x",
           R"("foreignKeys":[{"name":)",
           R"("table":{"schema":"main","name":"pets"},"columns":["owner_id"],)"
           R"("referencedTable":{"schema":"main","name":"people"},"referencedColumns":["id"],)",
           R"("onDelete":"CASCADE")",
           R"("incomingForeignKeys":[],"triggers":[{"name":"pets_touch","definition":"CREATE TRIGGER pets_touch)",
           R"x("definition":"CREATE TABLE pets (id INTEGER PRIMARY KEY, )x",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  // With the start checked above, this fixes comment as the last key of the reply.
  EXPECT_TRUE(text.ends_with(R"(,"comment":null})")) << text;
}

TEST(StructureReply, ConstraintKindWords) {
  using K = core::ConstraintKind;
  // The words are shorter than the enum names: PrimaryKey gives "primary" and ForeignKey gives
  // "foreign". The list is written by hand, so a new kind has to be added here to be covered.
  const std::vector<K> kinds{K::PrimaryKey, K::Unique, K::ForeignKey, K::Check, K::Exclusion, K::Other};
  EXPECT_EQ(reply_text(kinds), R"(["primary","unique","foreign","check","exclusion","other"])");
}

TEST(DesignerReplies, GraphOptionsAndPlans) {
  // One table is listed but the total is 250, so the total has to come from the record and not
  // from the length of the list. In the table entry, false gives the kind "table" and 3 becomes
  // estRows.
  SchemaGraphResult graph{{{core::TableEntry{"main", "pets", false, 3},
                            {EditColumnDto{.name = "id", .kind = core::ValueClass::Integer, .type_name = "INTEGER"}}}},
                          {owner_key()},
                          true,
                          250};
  const std::string text = reply_text(graph);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the text begins with this prefix.
  EXPECT_EQ(text.rfind(R"({"tables":[{"table":{"schema":"main","name":"pets","kind":"table","estRows":3},)"
                       R"("columns":[{"name":"id","kind":"int")",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"(],"truncated":true,"totalTables":250})"), std::string::npos) << text;

  // The first two strings are the op and the id, which are separate keys. The flags that follow
  // the group are oneColumn and manyColumns.
  EXPECT_EQ(reply_text(DesignerOptionsResult{{{"addColumn", "add", "Add column", "Columns", true, false}},
                                             {"integer", "text"},
                                             {"NO ACTION", "CASCADE"}}),
            R"({"ops":[{"op":"addColumn","id":"add","title":"Add column","group":"Columns","oneColumn":true,)"
            R"("manyColumns":false}],"types":["integer","text"],"actions":["NO ACTION","CASCADE"]})");

  // The four flags stand apart in this list: false for destructive, true for atomic, then false
  // for asksForName and true for locked. Several neighbours share a type, so check the positions
  // against the expected text when adding a member.
  EXPECT_EQ(reply_text(SchemaPlanResult{7, 1, {"main", "pets"}, "ALTER TABLE pets ADD x", false, {}, std::nullopt,
                                        true, {"Add x"}, false, true, 4}),
            R"({"planId":7,"conn":1,"table":{"schema":"main","name":"pets"},"sql":"ALTER TABLE pets ADD x",)"
            R"("destructive":false,"warnings":[],"rebuild":null,"atomic":true,"steps":["Add x"],)"
            R"("asksForName":false,"locked":true,"catalogVersion":4})");

  // The variable gives the empty optional its record type, which a bare nullopt would not. An
  // absent step is null as a whole, whereas a step without SQL is still an object with its number.
  const std::optional<FailedStepDto> none;
  EXPECT_EQ(reply_text(none), "null");
  EXPECT_EQ(reply_text(FailedStepDto{2, std::nullopt}), R"({"number":2,"sql":null})");
  EXPECT_EQ(reply_text(FailedStepDto{3, "DROP TABLE x"}), R"({"number":3,"sql":"DROP TABLE x"})");
}

TEST(BackupReplies, InfoPromptAndJobStarted) {
  // backupOff and restoreOff hold a reason as text, or null when there is none. Here restoring has
  // a reason and backing up has none.
  EXPECT_EQ(reply_text(BackupInfoResult{"shop", std::nullopt, "psql was not found.", "shop.sql", "/home/me",
                                        "shop on db.local", true}),
            R"({"name":"shop","backupOff":null,"restoreOff":"psql was not found.","suggestedName":"shop.sql",)"
            R"("folder":"/home/me","target":"shop on db.local","production":true})");
  EXPECT_EQ(reply_text(RestorePromptResult{"Restore shop?", "Replaces data.", "Restore", false}),
            R"({"title":"Restore shop?","description":"Replaces data.","okText":"Restore","production":false})");
  EXPECT_EQ(reply_text(JobStartedResult{12}), R"({"jobId":12})");
}

}  // namespace
}  // namespace vesk::server
