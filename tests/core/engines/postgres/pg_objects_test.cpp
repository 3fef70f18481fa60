// The object workspace list of the PostgreSQL engine against the real server.

#include "core/engines/postgres/pg_objects.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/catalog/engine_records.h"
#include "core/dialect/table_queries.h"
#include "core/engines/postgres/pg_queries.h"
#include "core/engines/postgres/pg_row_reader.h"
#include "core/engines/postgres/pg_test_schema.h"

namespace vesk::core {
namespace {

using test::run;

// The list covers every object of the database.
class PgObjectsTest : public PgSchemaTest {
 protected:
  PgObjectsTest() { own_database_ = true; }
};

TEST_F(PgObjectsTest, ListsEachKindWithDefinitionsAndDependencies) {
  sql("CREATE TABLE t (a int);"
      "CREATE FUNCTION f(x int) RETURNS int LANGUAGE sql AS 'SELECT x';"
      "CREATE FUNCTION f(x text) RETURNS text LANGUAGE sql AS 'SELECT x';"
      "CREATE PROCEDURE p() LANGUAGE sql AS 'SELECT 1';"
      "CREATE MATERIALIZED VIEW mv AS SELECT a FROM t;"
      "CREATE VIEW v AS SELECT a FROM mv;"
      "CREATE FUNCTION tf() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;"
      "CREATE TRIGGER trg BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION tf();"
      "CREATE TRIGGER trg2 BEFORE UPDATE ON t FOR EACH ROW EXECUTE FUNCTION tf();"
      "CREATE SEQUENCE seq AS int START WITH 5 INCREMENT BY 2 CACHE 1");
  auto list = run(engine_->list_objects());
  ASSERT_TRUE(list) << debug_string(list.error());
  EXPECT_EQ(list->capabilities, (std::vector<std::string>{"VIEW", "TRIGGER", "FUNCTION", "PROCEDURE", "SEQUENCE"}));
  EXPECT_TRUE(list->dependency_note.starts_with("PostgreSQL catalog dependencies are shown."));
  for (const auto& failed : list->failed) {
    ADD_FAILURE() << failed.object.name << ": " << debug_string(failed.error);
  }
  std::vector<const ObjectEntry*> own;
  for (const auto& entry : list->objects) {
    if (entry.object.schema == schema_) own.push_back(&entry);
  }
  std::vector<std::string> seen;
  for (const auto* entry : own) {
    seen.push_back(std::string(object_kind_keyword(entry->object.kind)) + " " + entry->object.name +
                   (entry->object.identity.empty() ? "" : "(" + entry->object.identity + ")"));
  }
  // Views first, then routines (overloads by oid, that is creation order),
  // triggers, sequences.
  EXPECT_EQ(seen, (std::vector<std::string>{"MATERIALIZED VIEW mv", "VIEW v", "FUNCTION f(x integer)",
                                            "FUNCTION f(x text)", "PROCEDURE p", "FUNCTION tf", "TRIGGER trg",
                                            "TRIGGER trg2", "SEQUENCE seq"}));
  ASSERT_EQ(own.size(), 9u);
  const auto& mv = *own[0];
  EXPECT_TRUE(mv.definition.starts_with("CREATE MATERIALIZED VIEW \"" + schema_ + "\".\"mv\" AS\n")) << mv.definition;
  // What the view reads is recorded on its rewrite rule (which also names
  // the view itself).
  EXPECT_EQ(mv.dependencies, (std::vector<std::string>{"column a of table " + schema_ + ".t",
                                                       "materialized view " + schema_ + ".mv", "schema " + schema_}));
  EXPECT_EQ(mv.dependents, std::vector<std::string>{"view " + schema_ + ".v"});
  EXPECT_TRUE(own[2]->definition.starts_with("CREATE OR REPLACE FUNCTION")) << own[2]->definition;
  const auto& trigger = *own[6];
  EXPECT_EQ(trigger.object.owner, std::optional<TableRef>(table("t")));
  EXPECT_TRUE(trigger.dependents.empty());
  EXPECT_FALSE(trigger.dependencies.empty());
  const auto& seq = *own[8];
  EXPECT_EQ(seq.definition, "CREATE SEQUENCE \"" + schema_ +
                                "\".\"seq\" AS integer START WITH 5 INCREMENT BY 2 MINVALUE 1 MAXVALUE 2147483647 CACHE 1 NO "
                                "CYCLE");
  EXPECT_EQ(seq.properties,
            (std::vector<ObjectProperty>{{"Counter inspection", "No nextval call is made. This definition records "
                                                                "configuration, not current counter state."}}));
}

// The list's statements read the catalog as of their snapshot; objects
// someone drops after it are still in it, and the functions that describe
// them look them up as they are now. A repeatable-read transaction whose
// snapshot was taken before the drop puts every statement in that window:
// none fails, and each dropped object reads with no definition (which the
// list leaves out), a sequence as the snapshot has it.
TEST_F(PgObjectsTest, ObjectsDroppedWhileTheListIsReadFailNoStatement) {
  sql("CREATE TABLE t (a int);"
      "CREATE VIEW v AS SELECT a FROM t;"
      "CREATE FUNCTION f(x int) RETURNS int LANGUAGE sql AS 'SELECT x';"
      "CREATE FUNCTION tf() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;"
      "CREATE TRIGGER trg BEFORE INSERT ON t FOR EACH ROW EXECUTE FUNCTION tf();"
      "CREATE SEQUENCE seq");
  PgConnection reader = other_session();
  ASSERT_TRUE(run(reader.execute("BEGIN ISOLATION LEVEL REPEATABLE READ")));
  ASSERT_TRUE(run(pg_fetch_rows(reader, "SELECT 1")));
  sql(fmt::format("DROP SCHEMA \"{}\" CASCADE", schema_));

  const std::vector<std::string_view> statements = pg_object_list_statements();
  ASSERT_EQ(statements.size(), 4u);
  for (std::size_t i = 0; i < statements.size(); ++i) {
    SCOPED_TRACE(statements[i]);
    auto read = run(pg_fetch_table(reader, std::string(statements[i]), {}));
    ASSERT_TRUE(read) << debug_string(map_db_error(read.error()));
    const auto& columns = read->columns;
    const auto column = [&](std::string_view name) {
      return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    const bool sequences = i == 3;
    const std::size_t schema_column = column(sequences ? "schemaname" : "schema");
    const std::size_t definition_column = column("definition");
    ASSERT_LT(schema_column, columns.size());
    std::size_t dropped = 0;
    for (const auto& row : read->rows) {
      if (row[schema_column] != std::optional<std::string>(schema_)) continue;
      ++dropped;
      if (sequences) {
        EXPECT_TRUE(row[column("oid")]);
      } else {
        ASSERT_LT(definition_column, columns.size());
        EXPECT_EQ(row[definition_column], std::nullopt);
      }
    }
    // The view, the two functions, the trigger, the sequence.
    EXPECT_EQ(dropped, i == 1 ? 2u : 1u);
  }
  ASSERT_TRUE(run(reader.execute("ROLLBACK")));
}

}  // namespace
}  // namespace vesk::core
