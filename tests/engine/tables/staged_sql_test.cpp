// The staged work as an SQL script: statement order, quoting per database,
// literals by column kind, key conditions in key order, and the comments of
// an empty draft and of new rows left out.

#include "engine/tables/staged_sql.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/tables/table_fixture.h"

namespace {

using vesk::core::EngineKind;
using vesk::core::ValueClass;
using vesk::engine::InsertCell;
using vesk::engine::LiteralStyle;
using vesk::engine::NewRow;
using vesk::engine::StagedRow;
using vesk::engine::TableDraft;
using vesk::test::column;

const std::vector<vesk::engine::TableColumn> columns = {
    column("region", ValueClass::Text, 2, false), column("id", ValueClass::Integer, 1, false), column("name"),
    column("qty", ValueClass::Integer, std::nullopt, false), column("ok", ValueClass::Bool),
    column("we\"ird`")};

std::string script(const TableDraft& draft, LiteralStyle style, std::string schema = "public") {
  return vesk::engine::staged_changes_as_sql(draft, style, {std::move(schema), "stock"}, columns);
}

TEST(StagedSql, WritesOneTransactionInStatementOrder) {
  TableDraft draft;
  // Key values compare as texts: "10" comes before "9".
  draft.updates[{"9", "eu"}] = StagedRow{{"eu", "9", "a", "1", "true", "x"}, {"eu", "9", "O'Brien", " 42 ", "yes", "x"}};
  draft.updates[{"10", "us"}] = StagedRow{{"us", "10", "b", "2", "t", "x"}, {"us", "10", "b", "4x2", "false", "y"}};
  // Also deleted: only the DELETE shows.
  draft.updates[{"7", "eu"}] = StagedRow{{"eu", "7", "c", "3", "t", "x"}, {"eu", "7", "C", "3", "t", "x"}};
  draft.deletes[{"7", "eu"}] = {"eu", "7", "c", "3", "t", "x"};
  draft.inserts.push_back(NewRow{1, {InsertCell::value("eu"), InsertCell::value("11"), InsertCell::null_cell(),
                                     InsertCell::value("5"), InsertCell::default_cell(), InsertCell::value("a\\b")}});
  EXPECT_EQ(script(draft, {EngineKind::Postgres, false}),
            "BEGIN;\n"
            "UPDATE \"public\".\"stock\" SET \"qty\" = '4x2', \"ok\" = false, \"we\"\"ird`\" = 'y' "
            "WHERE \"id\" = 10 AND \"region\" = 'us';\n"
            "UPDATE \"public\".\"stock\" SET \"name\" = 'O''Brien', \"qty\" = 42, \"ok\" = 'yes' "
            "WHERE \"id\" = 9 AND \"region\" = 'eu';\n"
            "INSERT INTO \"public\".\"stock\" (\"region\", \"id\", \"name\", \"qty\", \"we\"\"ird`\") "
            "VALUES ('eu', 11, NULL, 5, 'a\\b');\n"
            "DELETE FROM \"public\".\"stock\" WHERE \"id\" = 7 AND \"region\" = 'eu';\n"
            "COMMIT;");
  // A MySQL session that reads backslash escapes gets them doubled, and
  // backticks quote names.
  TableDraft one;
  one.inserts.push_back(NewRow{1, {InsertCell::value("eu"), InsertCell::value("1"), InsertCell::default_cell(),
                                   InsertCell::value("2"), InsertCell::default_cell(), InsertCell::value("a\\'b")}});
  EXPECT_EQ(script(one, {EngineKind::MySql, true}, "shop"),
            "BEGIN;\nINSERT INTO `shop`.`stock` (`region`, `id`, `qty`, `we\"ird```) VALUES ('eu', 1, 2, 'a\\\\''b');\n"
            "COMMIT;");
}

TEST(StagedSql, EmptyDraftsAndNewRowsThatDoNotFit) {
  EXPECT_EQ(script(TableDraft{}, {EngineKind::Sqlite, false}, ""), "-- Nothing is staged.");
  TableDraft misfit;
  // A NULL in a NOT NULL column does not fit.
  misfit.inserts.push_back(NewRow{1, std::vector<InsertCell>(columns.size(), InsertCell::null_cell())});
  EXPECT_EQ(script(misfit, {EngineKind::Sqlite, false}, ""),
            "-- Nothing is staged.\n-- 1 new row(s) with a value that does not fit its column are left out");
  TableDraft defaults;
  defaults.inserts.push_back(NewRow{2, std::vector<InsertCell>(columns.size())});
  EXPECT_EQ(script(defaults, {EngineKind::Sqlite, false}, ""),
            "BEGIN;\nINSERT INTO \"main\".\"stock\" DEFAULT VALUES;\nCOMMIT;");
}

}  // namespace
