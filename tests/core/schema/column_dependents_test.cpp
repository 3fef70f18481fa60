// What goes with dropped columns: MariaDB's rule read from the structure,
// the loaded names of the columns a list of changes drops, and how the
// review's warnings name them.

#include "core/schema/column_dependents.h"

#include <gtest/gtest.h>

#include "schema_fixtures.h"

namespace vesk::core {
namespace {

using test::C;
using test::column;
using test::spec;

// t (id, a, b, c) with PRIMARY KEY (id), KEY ix_a (a), KEY ix_ab (a, b),
// UNIQUE u_bc (b, c), CHECK ck_b (b > 0) and CHECK ck_ac (a <> c).
TableStructure mariadb_table() {
  // Every expectation in this file is traced against this one table, so a new index or check here
  // changes what several cases must list.
  TableStructure t;
  t.schema = "s";
  t.name = "t";
  t.columns = {column("id", "int"), column("a", "int"), column("b", "int"), column("c", "int")};
  // Each key part carries its quoted SQL text and its bare column name, so key("a") holds `a` in
  // backticks and plain a.
  const auto key = [](const char* name) { return IndexKey{std::string("`") + name + "`", name}; };
  // Only PRIMARY and u_bc spell out their last three flags, and the middle one tells them apart:
  // true for the primary key, false for u_bc. The other two indexes leave those members at their
  // defaults.
  t.indexes = {TableIndex{"PRIMARY", "BTREE", {key("id")}, {}, {}, true, true, true},
               TableIndex{"ix_a", "BTREE", {key("a")}},
               TableIndex{"ix_ab", "BTREE", {key("a"), key("b")}},
               TableIndex{"u_bc", "BTREE", {key("b"), key("c")}, {}, {}, true, false, true}};
  // The checks have an empty column list, so the columns they use can be found only in their text.
  // ck_ac mixes a quoted `a`, a bare c and the function name abs, which is no column. u_bc stands
  // here as well as among the indexes, yet the cases below expect it once, as an index.
  t.constraints = {TableConstraint{"ck_b", {}, "CHECK (`b` > 0)", ConstraintKind::Check},
                   TableConstraint{"ck_ac", {}, "CHECK (`a` <> c and abs(1) = 1)", ConstraintKind::Check},
                   TableConstraint{"u_bc", {"b", "c"}, "UNIQUE (`b`, `c`)", ConstraintKind::Unique}};
  return t;
}

TEST(MySqlColumnDependents, WhatMariaDbDropsOrNarrowsWithTheColumns) {
  // The first list in expected holds what goes away whole, the second what stays but loses a
  // column.
  struct Case {
    std::vector<std::string> columns;
    ColumnDependents expected;
  };
  // An index goes only when all its key columns go. Dropping b leaves a in ix_ab and c in u_bc, so
  // both are narrowed, while dropping a and b together empties ix_ab. A check goes when all its
  // columns do: ck_ac is in neither list when a goes alone, and is dropped with a and c. The case
  // "A" shows that names match without regard to case, and an unknown column gives two empty
  // lists.
  const Case cases[] = {
      {{"id"}, {{"the primary key"}, {}}},
      {{"A"}, {{"index ix_a"}, {"index ix_ab"}}},
      {{"b"}, {{"check constraint ck_b"}, {"index ix_ab", "index u_bc"}}},
      {{"a", "b"}, {{"index ix_a", "index ix_ab", "check constraint ck_b"}, {"index u_bc"}}},
      {{"a", "c"}, {{"index ix_a", "check constraint ck_ac"}, {"index ix_ab", "index u_bc"}}},
      {{"nothing"}, {}},
  };
  for (const Case& c : cases) {
    // Calling front() needs a first element, so no case may have an empty column list.
    SCOPED_TRACE(c.columns.front());
    EXPECT_EQ(mysql_column_dependents(mariadb_table(), c.columns), c.expected);
  }
}

TEST(DroppedLoadedColumns, NamesEachDroppedColumnAsItWasLoaded) {
  const TableStructure t = mariadb_table();
  // The changes apply in order, so a name means whatever holds it at that step. Dropping x drops
  // the loaded a, n was added by the draft and so was never loaded, and c is dropped before b
  // takes over its name. The later change to c therefore concerns the loaded b and drops nothing.
  const std::vector<SchemaChange> changes{
      {C::RenameColumn{"a", "x"}},  {C::DropColumn{"x"}},    {C::AddColumn{spec("n", "int")}},
      {C::DropColumn{"n"}},         {C::DropColumn{"c"}},    {C::RenameColumn{"b", "c"}},
      {C::ChangeColumn{"c", spec("c", "bigint")}},
  };
  EXPECT_EQ(dropped_loaded_columns(t, changes), (std::vector<std::string>{"a", "c"}));
}

TEST(NoteColumnDependents, NamesThemBeforeTheDestructiveWarningWhichNoLongerPromisesNothingElseGoes) {
  SchemaChangePlan plan;
  plan.warnings = {mysql_implicit_commit_warning, destructive_change_warning};
  // The plan is edited in place. Warnings ahead of the destructive one keep their position, and
  // the destructive text itself is swapped for the variant that allows for dependents.
  note_column_dependents(plan, std::vector<std::string>{"b"},
                         ColumnDependents{{"index ix_b", "check constraint ck_b"}, {"index ix_ab"}});
  EXPECT_EQ(plan.warnings,
            (std::vector<std::string>{
                mysql_implicit_commit_warning, "Dropping column b also drops index ix_b, check constraint ck_b.",
                "Dropping column b also takes it out of index ix_ab, which keeps its other columns.",
                destructive_with_dependents_warning}));

  SchemaChangePlan two;
  two.warnings = {destructive_change_warning};
  // With nothing dropped whole, the "also drops" sentence is left out. Two columns and two indexes
  // also switch the wording to "columns", "them" and "keep their".
  note_column_dependents(two, std::vector<std::string>{"a", "b"}, ColumnDependents{{}, {"index x", "index y"}});
  EXPECT_EQ(two.warnings, (std::vector<std::string>{
                              "Dropping columns a, b also takes them out of index x, index y, which keep their "
                              "other columns.",
                              destructive_with_dependents_warning}));

  SchemaChangePlan none;
  none.warnings = {destructive_change_warning};
  // Empty dependents must leave the plan untouched, including the original destructive wording.
  note_column_dependents(none, std::vector<std::string>{"a"}, ColumnDependents{});
  EXPECT_EQ(none.warnings, (std::vector<std::string>{destructive_change_warning}));
}

}  // namespace
}  // namespace vesk::core
