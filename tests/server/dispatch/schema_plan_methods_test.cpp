/*
 * Covers the two directions of the table designer's data: the options sent out for each engine,
 * and the planned change that comes back and is turned into a core schema change. The options
 * differ between engines in their column types, while operations and actions are shared. On the
 * way back, names and SQL texts are kept as typed, and blank entries are handled by what they
 * stand for: a blank key column is dropped and a blank action falls back to a default.
 */
#include "server/dispatch/schema_plan_methods.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

namespace change = params::schema_change;
using S = core::SchemaChange;

// Spares the tests from wrapping each word in Text by hand.
std::vector<params::Text> texts(std::initializer_list<const char*> words) {
  std::vector<params::Text> out;
  for (const char* word : words) out.emplace_back(word);
  return out;
}

TEST(DesignerOptions, EveryEngineGetsTheSameOperationsWithItsOwnTypes) {
  const DesignerOptionsResult sqlite = designer_options_dto(core::EngineKind::Sqlite);
  const DesignerOptionsResult postgres = designer_options_dto(core::EngineKind::Postgres);
  EXPECT_EQ(sqlite.types, (std::vector<std::string>{"INTEGER", "TEXT", "REAL", "NUMERIC", "BLOB"}));
  EXPECT_EQ(postgres.types.size(), 10u);
  EXPECT_EQ(designer_options_dto(core::EngineKind::MySql).types.front(), "int");
  // A stop and not a plain expectation, because the indexes up to 9 below would run past a shorter
  // list.
  ASSERT_EQ(sqlite.ops.size(), 14u);
  EXPECT_EQ(sqlite.actions, (std::vector<std::string>{"NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT"}));
  EXPECT_EQ(sqlite.actions, postgres.actions);
  // The loop takes its bound from the SQLite list and compares by position, so operations must
  // come in the same order for both engines.
  for (std::size_t i = 0; i < sqlite.ops.size(); ++i) {
    EXPECT_EQ(sqlite.ops[i].op, postgres.ops[i].op);
    EXPECT_EQ(sqlite.ops[i].id, postgres.ops[i].id);
  }
  const DesignerOpDto& check = sqlite.ops[9];
  EXPECT_EQ(check.op, "check");
  // The id is not simply built from the op word: "check" has an id ending in "check-constraint".
  EXPECT_EQ(check.id, "designer-op-check-constraint");
  EXPECT_EQ(check.group, "Keys and indexes");
  EXPECT_EQ(sqlite.ops[1].id, "designer-op-change-column");
  EXPECT_TRUE(sqlite.ops[1].one_column);
  // Positions matter here: operation 4 takes several columns and operation 5 does not.
  EXPECT_TRUE(sqlite.ops[4].many_columns);
  EXPECT_FALSE(sqlite.ops[5].many_columns);
}

TEST(SchemaChangeOfDto, NamesStandAsGivenBlankColumnsDroppedAndBlankActionsMeanNoAction) {
  change::PrimaryKey key;
  key.name = params::Text("  pk_orders ");
  // Two of the four are blank and must go. The test for blank ignores spaces, but " id " is not
  // blank and keeps its own.
  key.columns = texts({" id ", "", "  ", "tenant"});
  const S primary = schema_change_of_dto(key);
  ASSERT_TRUE(primary.is<S::PrimaryKey>());
  EXPECT_EQ(primary.as<S::PrimaryKey>()->name, "  pk_orders ");
  EXPECT_EQ(primary.as<S::PrimaryKey>()->columns, (std::vector<std::string>{" id ", "tenant"}));

  change::ForeignKey foreign;
  foreign.name = params::Text("fk");
  foreign.columns = texts({"customer_id"});
  foreign.target = params::TableRefDto{"sales", " customers "};
  foreign.target_columns = texts({"id "});
  foreign.on_delete = params::Text("  ");
  // Unlike a name, an action is trimmed: " CASCADE" becomes "CASCADE", and one made of spaces
  // counts as not given.
  foreign.on_update = params::Text(" CASCADE");
  const S planned = schema_change_of_dto(foreign);
  ASSERT_TRUE(planned.is<S::ForeignKey>());
  const S::ForeignKey& fk = *planned.as<S::ForeignKey>();
  EXPECT_EQ(fk.target, (core::TableRef{"sales", " customers "}));
  EXPECT_EQ(fk.target_columns, (std::vector<std::string>{"id "}));
  EXPECT_EQ(fk.on_delete, "NO ACTION");
  EXPECT_EQ(fk.on_update, "CASCADE");
  // An action left out altogether must end the same way as the blank one above.
  foreign.on_delete.reset();
  EXPECT_EQ(schema_change_of_dto(foreign).as<S::ForeignKey>()->on_delete, "NO ACTION");

  // A type and a default are SQL texts: kept exactly as typed.
  change::AddColumn add{params::Text(" note "), params::Text(" varchar(20) "), true, params::Text(" 'x' ")};
  const S added = schema_change_of_dto(add);
  // The two records order their members differently: the request has the flag before the default,
  // the core spec has it last. Swapping them in the conversion would show here.
  EXPECT_EQ(added.as<S::AddColumn>()->spec, (core::ColumnSpec{" note ", " varchar(20) ", " 'x' ", true}));

  change::ChangeColumn changed{params::Text(" total "), params::Text("bigint"), false, std::nullopt};
  const S column = schema_change_of_dto(changed);
  // The request carries a single name, which serves both as the column to find and as the name it
  // has afterwards, so this change does not rename.
  EXPECT_EQ(column.as<S::ChangeColumn>()->original, " total ");
  EXPECT_EQ(column.as<S::ChangeColumn>()->spec.name, " total ");
}

}  // namespace
}  // namespace vesk::server
