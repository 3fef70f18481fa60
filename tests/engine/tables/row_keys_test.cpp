/*
 * Checks the rules that decide whether a row, a cell or a whole table can be edited, and which
 * text explains a refusal. Row keys come first, since a row without a usable key cannot be edited;
 * then the refusals for single cells, and last the order in which reasons against editing a table
 * are weighed. These run on hand-built columns and states, and only the final test goes through an
 * engine with an open table.
 */
#include "engine/tables/row_keys.h"

#include <gtest/gtest.h>

#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::column;
using test::row;

// The length is given because the text starts with a NUL byte: without it the string would be
// built up to that byte and be empty. The NUL and the 12 characters after it make 13.
const std::string binary_prefix("\0vesk-binary:", 13);

// Key parts follow the key ordinals, not the column order: b has ordinal 2 and a has 1, so {"B",
// "x", "A"} gives the key {"A", "B"}.
TEST(RowKeys, KeysFollowTheOrdinalsAndRefuseEmptyOrBinaryParts) {
  const std::vector<TableColumn> columns = {column("b", ValueKind::Text, 2), column("x"), column("a", ValueKind::Text, 1)};
  struct Case {
    RowValues values;
    RowKeyResult expected;
  };
  // An empty text is a valid key part, but NULL is not. The binary prefix counts as a marker when
  // nothing or the hex pair 0f follows; with a lone 0 or with zz after it, the value is ordinary
  // text and may be part of a key.
  const std::vector<Case> cases = {
      {row({"B", "x", "A"}), RowKey{"A", "B"}},
      {row({"B", "x", ""}), RowKey{"", "B"}},
      {row({"B", "x"}), std::string(row_mismatch_text)},
      {row({"B", "x", std::nullopt}), std::string("This row has an empty primary key")},
      {row({binary_prefix, "x", "A"}), std::string("This row has a binary primary key, so it is read only")},
      {row({binary_prefix + "0f", "x", "A"}), std::string("This row has a binary primary key, so it is read only")},
      {row({binary_prefix + "0", "x", "A"}), RowKey{"A", binary_prefix + "0"}},
      {row({binary_prefix + "zz", "x", "A"}), RowKey{"A", binary_prefix + "zz"}},
  };
  for (const Case& c : cases) EXPECT_EQ(row_key_of(columns, c.values), c.expected);
  EXPECT_EQ(row_key_of(std::vector<TableColumn>{column("x")}, row({"1"})), RowKeyResult(std::string(no_row_key_text)));
}

// The first column is both key and generated, and the key reason wins. For SQLite the declared
// type decides, in either case and also as part of a longer name such as LONGBLOB.
TEST(RowKeys, CellRefusalsAndBinaryColumnsByEngine) {
  using core::EngineKind;
  EXPECT_EQ(cell_edit_refusal(EngineKind::Postgres, column("k", ValueKind::Integer, 1, false, true), "1"),
            key_change_text);
  EXPECT_EQ(cell_edit_refusal(EngineKind::Postgres, column("g", ValueKind::Text, {}, true, true), "1"),
            generated_text);
  EXPECT_EQ(cell_edit_refusal(EngineKind::Sqlite, column("b", ValueKind::Other, {}, true, false, "LONGBLOB"), "1"),
            binary_text);
  EXPECT_EQ(cell_edit_refusal(EngineKind::Sqlite, column("b", ValueKind::Other, {}, true, false, "Blob"), "1"),
            binary_text);
  EXPECT_EQ(cell_edit_refusal(EngineKind::Postgres, column("b", ValueKind::Other, {}, true, false, "bytea"), "1"),
            std::nullopt);
  // The same bytea column accepted "1" above; here the cell's marked value causes the refusal, not
  // the column.
  EXPECT_EQ(cell_edit_refusal(EngineKind::Postgres, column("b", ValueKind::Other, {}, true, false, "bytea"),
                              binary_prefix + "00"),
            binary_text);
  EXPECT_EQ(cell_edit_refusal(EngineKind::MySql, column("b", ValueKind::Other), "1"), binary_text);

  const GridColumnRecord rowid = grid_column_from_column(column("rowid", ValueKind::Integer, 1, false, false, "ROWID"));
  EXPECT_TRUE(rowid.rowid);
  EXPECT_EQ(rowid.blocked_why, std::string(key_change_text));
  // An Integer column with the type rowid but no key ordinal is not taken for the row id.
  EXPECT_FALSE(grid_column_from_column(column("r", ValueKind::Integer, {}, true, false, "rowid")).rowid);
  EXPECT_FALSE(grid_column_from_column(column("r")).blocked_why);
}

// Reasons are weighed in this order: changed schema, fixed reason, no columns read, no key, the
// table's own access, the connection's access. Several cases also set weaker reasons, such as a
// locked or unavailable access under a changed schema, so that a wrong order shows up as a wrong
// text.
TEST(RowKeys, TheFirstReasonThatAppliesDecidesTheAccess) {
  const std::vector<TableColumn> keyed = {column("id", ValueKind::Integer, 1)};
  const std::vector<TableColumn> keyless = {column("x")};
  struct Case {
    const char* what;
    bool schema_changed;
    std::optional<std::string> fixed;
    // Points at the vectors declared around this struct, which therefore have to outlive the
    // cases.
    const std::vector<TableColumn>* columns;
    EditAccess own;
    EditAccess connection;
    // Changes only the refusal text: the access stays locked with or without it.
    std::optional<std::string> unlock_failure;
    EditAccess expected;
    std::optional<std::string> refusal;
  };
  const std::vector<TableColumn> none;
  const std::vector<Case> cases = {
      {"schema changed beats all", true, "fixed", &none, EditAccess::locked(), EditAccess::unavailable(), {},
       EditAccess::read_only(std::string(schema_changed_text)), std::string(schema_changed_text)},
      {"fixed reason", false, "results", &keyless, EditAccess::locked(), EditAccess::unavailable(), {},
       EditAccess::read_only("results"), "results"},
      {"no columns read", false, {}, &none, EditAccess::editable(), EditAccess::editable(), {},
       EditAccess::unavailable(), std::string(unavailable_text)},
      {"no key", false, {}, &keyless, EditAccess::locked(), EditAccess::unavailable(), {},
       EditAccess::read_only(std::string(no_row_key_text)), std::string(no_row_key_text)},
      {"own access", false, {}, &keyed, EditAccess::read_only("own"), EditAccess::unavailable(), {},
       EditAccess::read_only("own"), "own"},
      {"locked", false, {}, &keyed, EditAccess::editable(), EditAccess::locked(), {}, EditAccess::locked(),
       std::string(locked_text)},
      {"locked after a failed unlock", false, {}, &keyed, EditAccess::editable(), EditAccess::locked(), "bad password",
       EditAccess::locked(), "Editing is locked. Unlocking it failed: bad password"},
      {"editable", false, {}, &keyed, EditAccess::editable(), EditAccess::editable(), {}, EditAccess::editable(), {}},
  };
  for (const Case& c : cases) {
    TableState state;
    state.schema_changed = c.schema_changed;
    state.fixed_read_only = c.fixed;
    state.own_access = c.own;
    state.connection_access = c.connection;
    state.unlock_failure = c.unlock_failure;
    // Both functions get the same state, so the access and the text shown for it cannot drift
    // apart.
    EXPECT_EQ(table_read_only_reason(state, *c.columns), c.expected) << c.what;
    EXPECT_EQ(check_table_editable(state, *c.columns), c.refusal) << c.what;
  }
}

// Adds nothing to the fixture; it gives the test below its own suite name.
class OpenTableForEdit : public test::TableFixture {};

TEST_F(OpenTableForEdit, NeedsTheOpenTableAndItsConnection) {
  EditTargetResult found = open_table_for_edit(engine(), handle, "public", "items");
  ASSERT_TRUE(std::holds_alternative<EditTarget>(found));
  EXPECT_EQ(std::get<EditTarget>(found).columns, columns_);
  EXPECT_EQ(std::get<std::string>(open_table_for_edit(engine(), handle, "public", "nope")), not_open_text);
  // Comes last because it affects the whole connection: the table that was found above is now
  // refused as unavailable, a different answer from that for a table that is not open.
  engine().sessions->forget_handle_kind(handle);
  EXPECT_EQ(std::get<std::string>(open_table_for_edit(engine(), handle, "public", "items")), unavailable_text);
}

}  // namespace
}  // namespace vesk::engine
