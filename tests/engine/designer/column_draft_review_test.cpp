// The column grid of an existing table turned into schema changes: the
// refusals of a draft that is not a whole picture of the table, renames
// ordered so each new name is free (chains resolved, swaps refused), the
// primary key and one-column unique keys with their generated names, and
// the order the changes run in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/designer/column_draft_review.h"

namespace vesk::engine {
namespace {

using Change = core::SchemaChange;

core::StructureColumn column(std::string name, std::string declared, bool nullable = true,
                             std::optional<std::uint16_t> pk = std::nullopt,
                             std::optional<std::string> default_value = std::nullopt) {
  core::StructureColumn c;
  c.name = std::move(name);
  c.declared = std::move(declared);
  c.nullable = nullable;
  c.pk_ordinal = pk;
  c.default_value = std::move(default_value);
  return c;
}

// orders (id int4 key, a text, b text, price numeric default 0), with its
// key constraint "orders_pkey".
core::TableStructure orders() {
  core::TableStructure table;
  table.schema = "public";
  table.name = "orders";
  table.columns = {column("id", "int4", false, 1), column("a", "text"), column("b", "text"),
                   column("price", "numeric", true, std::nullopt, std::string("0"))};
  table.constraints.push_back(core::TableConstraint{"orders_pkey", {"id"}, "PRIMARY KEY (id)", core::ConstraintKind::PrimaryKey});
  return table;
}

// The grid exactly as the table stands.
std::vector<ColumnDraft> unchanged(const core::TableStructure& table) {
  std::vector<ColumnDraft> rows;
  for (const core::StructureColumn& c : table.columns) {
    ColumnDraft row;
    row.name = c.name;
    row.type_name = c.declared;
    row.original = c.name;
    row.default_value = c.default_value;
    row.nullable = c.nullable;
    row.primary_key = c.pk_ordinal.has_value();
    rows.push_back(std::move(row));
  }
  return rows;
}

ColumnDraft new_column(std::string name, std::string type) {
  ColumnDraft row;
  row.name = std::move(name);
  row.type_name = std::move(type);
  return row;
}

std::string refusal(const core::TableStructure& table, const std::vector<ColumnDraft>& rows) {
  auto reviewed = review_column_draft(table, rows);
  if (reviewed) return "(no refusal)";
  EXPECT_EQ(reviewed.error().kind, core::ErrorKind::Other);
  return reviewed.error().message;
}

std::vector<Change> changes(const core::TableStructure& table, const std::vector<ColumnDraft>& rows) {
  auto reviewed = review_column_draft(table, rows);
  EXPECT_TRUE(reviewed) << (reviewed ? "" : reviewed.error().message);
  return reviewed ? *reviewed : std::vector<Change>{};
}

TEST(ColumnDraftReviewTest, RefusesADraftThatIsNotTheWholeTable) {
  const auto table = orders();
  struct Case {
    const char* what;
    std::function<void(std::vector<ColumnDraft>&)> edit;
    std::string message;
  };
  const Case cases[] = {
      {"row removed", [](auto& rows) { rows.erase(rows.begin() + 2); }, "Column b is missing from the draft"},
      {"unknown original", [](auto& rows) { rows[1].original = "gone"; }, "Column gone is no longer in the table"},
      {"original twice", [](auto& rows) { rows[2].original = "a"; }, "Column a appears twice in the draft"},
      {"moved, one dropped",
       [](auto& rows) {
         std::swap(rows[1], rows[2]);
         rows[1].dropped = true;
       },
       "Columns cannot be reordered yet"},
      {"new row in between", [](auto& rows) { rows.insert(rows.begin() + 1, new_column("n", "int")); },
       "New columns are added at the end of the table"},
      {"blank name", [](auto& rows) { rows[1].name = "  "; }, "Every column needs a name"},
      {"blank type", [](auto& rows) { rows[1].type_name = " "; }, "a needs a type"},
      {"two names alike", [](auto& rows) { rows[2].name = "a"; }, "There are two columns called a"},
      {"renames that trade names",
       [](auto& rows) {
         rows[1].name = "b";
         rows[2].name = "a";
       },
       "These columns would trade names"},
      {"nothing changed", [](auto& rows) { rows[3].default_value = " 0 "; }, "There are no changes to review"},
  };
  for (const Case& c : cases) {
    auto rows = unchanged(table);
    c.edit(rows);
    EXPECT_EQ(refusal(table, rows), c.message) << c.what;
  }

  auto keyless = table;
  keyless.constraints.clear();
  auto rows = unchanged(keyless);
  rows[1].primary_key = true;
  EXPECT_EQ(refusal(keyless, rows), "This table's primary key could not be found");
}

TEST(ColumnDraftReviewTest, OrdersDropsRenamesChangesAndAdditions) {
  const auto table = orders();
  {
    // A chain runs from its free end: b to c first, then a to b.
    auto rows = unchanged(table);
    rows[1].name = "b";
    rows[2].name = "c";
    EXPECT_EQ(changes(table, rows),
              (std::vector<Change>{Change{Change::RenameColumn{"b", "c"}}, Change{Change::RenameColumn{"a", "b"}}}));
  }
  {
    // Dropping b frees its name for the rename, so the drop comes first;
    // a dropped row whose name nobody reuses is dropped last.
    auto rows = unchanged(table);
    rows[1].name = "B";
    rows[2].dropped = true;
    rows[3].dropped = true;
    EXPECT_EQ(changes(table, rows),
              (std::vector<Change>{Change{Change::DropColumn{"b"}}, Change{Change::RenameColumn{"a", "B"}},
                                   Change{Change::DropColumn{"price"}}}));
  }
  {
    // A change of letter case renames, and so do blanks around a name; a
    // type in other letters is the same type; a new row marked dropped is
    // ignored.
    auto rows = unchanged(table);
    rows[0].type_name = "INT4";
    rows[3].name = "Price";
    rows[3].nullable = false;
    rows[2].name = " b";
    auto ghost = new_column("ghost", "int");
    ghost.dropped = true;
    rows.push_back(ghost);
    rows.push_back(new_column(" note ", " text "));
    EXPECT_EQ(changes(table, rows),
              (std::vector<Change>{
                  Change{Change::RenameColumn{"b", " b"}}, Change{Change::RenameColumn{"price", "Price"}},
                  Change{Change::ChangeColumn{"Price", core::ColumnSpec{"Price", "numeric", std::string("0"), false}}},
                  Change{Change::AddColumn{core::ColumnSpec{" note ", "text", std::nullopt, true}}}}));
  }
}

TEST(ColumnDraftReviewTest, KeysAndUniqueKeysWithFreeNames) {
  auto table = orders();
  {
    // The key over the same columns in another order is no change.
    auto two = table;
    two.columns[1].pk_ordinal = 1;
    two.columns[0].pk_ordinal = 2;
    auto rows = unchanged(two);
    rows[2].type_name = "varchar(5)";
    EXPECT_EQ(changes(two, rows).size(), 1u);
  }
  {
    // A new key drops the old constraint, whose name is free again.
    auto rows = unchanged(table);
    rows.push_back(new_column("tenant", "int"));
    rows.back().primary_key = true;
    EXPECT_EQ(changes(table, rows),
              (std::vector<Change>{Change{Change::DropConstraint{"orders_pkey"}},
                                   Change{Change::AddColumn{core::ColumnSpec{"tenant", "int", std::nullopt, true}}},
                                   Change{Change::PrimaryKey{"orders_pkey", {"id", "tenant"}}}}));
  }
  {
    auto rows = unchanged(table);
    rows[0].primary_key = false;
    EXPECT_EQ(changes(table, rows), (std::vector<Change>{Change{Change::DropConstraint{"orders_pkey"}}}));
  }
  {
    // Generated names step past names in use by constraints and indexes.
    auto taken = table;
    taken.indexes.push_back(core::TableIndex{.name = "orders_code_key"});
    taken.constraints.push_back(core::TableConstraint{"orders_code_key_2", {"b"}, "", core::ConstraintKind::Unique});
    auto rows = unchanged(taken);
    rows[2].unique = true;  // b keeps its constraint
    rows.push_back(new_column("code", "text"));
    rows.back().unique = true;
    rows.push_back(new_column("sku", "text"));
    rows.back().unique = true;
    EXPECT_EQ(changes(taken, rows),
              (std::vector<Change>{Change{Change::AddColumn{core::ColumnSpec{"code", "text", std::nullopt, true}}},
                                   Change{Change::AddColumn{core::ColumnSpec{"sku", "text", std::nullopt, true}}},
                                   Change{Change::UniqueKey{"orders_code_key_3", {"code"}}},
                                   Change{Change::UniqueKey{"orders_sku_key", {"sku"}}}}));
    // Unmarking b drops its constraint; dropping a column drops its own.
    rows = unchanged(taken);
    rows[2].unique = false;
    EXPECT_EQ(changes(taken, rows), (std::vector<Change>{Change{Change::DropConstraint{"orders_code_key_2"}}}));
    rows = unchanged(taken);
    rows[2].unique = true;
    rows[2].dropped = true;
    EXPECT_EQ(changes(taken, rows), (std::vector<Change>{Change{Change::DropConstraint{"orders_code_key_2"}},
                                                         Change{Change::DropColumn{"b"}}}));
  }
}

}  // namespace
}  // namespace vesk::engine
