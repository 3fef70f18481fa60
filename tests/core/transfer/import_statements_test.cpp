/*
 * Checks how prepare_import turns rows into SQL for PostgreSQL, MySQL and SQLite. It checks the
 * table, the upsert key and each value, brings values into normal form, groups neighbouring rows
 * into batches and writes one INSERT per batch between BEGIN and COMMIT. Rows come either as
 * copies or as an ImportRowSet over shared source rows, and both must give the same statements.
 * plan_import_batches and bound_import_insert are also called directly, the first for the batch
 * limits and the second for the text and values of a bound insert.
 */
#include "core/transfer/import/import_statements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vesk::core {
namespace {

using namespace std::string_literals;
using Keys = std::optional<std::vector<std::string>>;

StructureColumn column(std::string name, std::string declared, ValueClass value_class,
                       std::optional<std::uint16_t> pk = std::nullopt) {
  StructureColumn c;
  c.name = std::move(name);
  c.declared = std::move(declared);
  c.value_class = value_class;
  c.pk_ordinal = pk;
  return c;
}

TableIndex index(std::string name, std::vector<IndexKey> keys, bool unique, bool primary = false) {
  TableIndex i;
  i.name = std::move(name);
  i.keys = std::move(keys);
  i.unique = unique;
  i.primary = primary;
  return i;
}

// The column name is given twice, first as the key's text and then as the column it stands for. An
// expression key has no column in the second place, which is how Refusals builds lower(email).
IndexKey key(std::string column, bool included = false) { return {column, column, false, included}; }

// people(id integer primary key, name text, email text unique, data binary)
TableStructure people(const std::string& binary_type = "bytea") {
  TableStructure s;
  s.schema = "app";
  s.name = "people";
  s.columns = {column("id", "integer", ValueClass::Integer, 1), column("name", "text", ValueClass::Text),
               column("email", "text", ValueClass::Text), column("data", binary_type, ValueClass::Other)};
  // The order matters to the tests: pop_back drops the email index to leave id as the only unique
  // key, and Refusals changes the email index as indexes[1].
  s.indexes = {index("people_pkey", {key("id")}, true, true), index("people_email", {key("email")}, true)};
  return s;
}

// A cell holding nullopt is an explicit NULL. A column not named here has no cell at all, so the
// INSERT leaves it out and the database uses its default.
ImportRow row(std::vector<std::pair<std::string, std::optional<std::string>>> cells) {
  ImportRow out;
  for (auto& [name, value] : cells) out.push_back({name, value});
  return out;
}

std::vector<std::string> sqls(const PreparedImport& prepared) {
  std::vector<std::string> out;
  for (const ImportStatement& s : prepared.statements) out.push_back(s.sql);
  return out;
}

const TableRef people_ref{"app", "people"};

TEST(ImportStatementsTest, AppendStatementsPerEngine) {
  // A text that starts with a NUL and "vesk-binary:" carries bytes as hex digits and is written as
  // each engine's binary literal. The s suffix is needed, as a plain literal would end at that
  // leading NUL. The spaces around 2 are trimmed because id is an integer column.
  const std::vector<ImportRow> rows = {
      row({{"id", "1"}, {"name", "O'Hara \\ x"}, {"data", "\0vesk-binary:0AfF"s}}),
      row({{"id", " 2 "}, {"name", std::nullopt}, {"data", std::nullopt}}),
  };
  const struct {
    EngineKind kind;
    std::string binary_type;
    std::string insert;
  } cases[] = {
      {EngineKind::Postgres, "bytea",
       "INSERT INTO \"app\".\"people\" (\"id\", \"name\", \"data\") VALUES (E'1', E'O''Hara \\\\ x', "
       "decode('0AfF','hex')), (E'2', NULL, NULL)"},
      {EngineKind::MySql, "varbinary(16)",
       "INSERT INTO `app`.`people` (`id`, `name`, `data`) VALUES (CONVERT(X'31' USING utf8mb4), "
       "CONVERT(X'4f2748617261205c2078' USING utf8mb4), X'0AfF'), (CONVERT(X'32' USING utf8mb4), NULL, NULL)"},
      {EngineKind::Sqlite, "BLOB",
       "INSERT INTO \"app\".\"people\" (\"id\", \"name\", \"data\") VALUES ('1', "
       "'O''Hara \\ x', X'0AfF'), ('2', NULL, NULL)"},
  };
  for (const auto& c : cases) {
    TableStructure structure = people(c.binary_type);
    structure.indexes.pop_back();
    Result<PreparedImport> prepared = prepare_import(c.kind, people_ref, structure, rows, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(sqls(*prepared), (std::vector<std::string>{"BEGIN", c.insert, "COMMIT"}));
    EXPECT_EQ(prepared->statements[1].first_row, 1u);
    EXPECT_EQ(prepared->statements[1].last_row, 2u);
    // Row numbers start at 1 and the insert covers 1 to 2, so COMMIT stands one past the last row.
    EXPECT_EQ(prepared->statements[2].first_row, 3u);
    EXPECT_EQ(prepared->batch_rows, (std::vector<std::uint64_t>{2}));
    // The checked rows carry the normalised values.
    EXPECT_EQ(import_row_at(prepared->rows, 1)[0].value, "2");
  }
}

// A set reads its values where the source holds them and keeps apart only
// the ones written in another form; it must write exactly what the same
// rows given as copies write.
TEST(ImportStatementsTest, ASetWritesWhatItsRowsWriteAsCopies) {
  using Cell = ImportSourceCell;
  auto source = std::make_shared<std::vector<ImportSourceRow>>(std::vector<ImportSourceRow>{
      {Cell::of_text(" 1 "), Cell::of_text("O'Hara \\ x\n"), Cell::of_text("ab")},
      {Cell::of_text("x"), Cell::of_text("left out"), Cell::of_text("")},
      {Cell::of_text("2"), Cell::null(), Cell::absent()},
      {Cell::of_text("3"), Cell::of_text(""), Cell::of_text("\0vesk-binary:0AfF"s)},
      {Cell::of_text("\t4"), Cell::of_text("caf\xc3\xa9 \"?\" $1"), Cell::of_text("\0vesk-binary:"s)},
      {Cell::of_text("5"), Cell::of_text(std::string("nul\0inside", 11))},
  });
  ImportRowSet set;
  set.source = source;
  set.columns = {"id", "name", "email", "data"};
  // Each entry gives the source column that feeds the target column at the same place. email has
  // none and is NULL in every row, while data reads source column 2. An absent source cell, or a
  // source row too short to have one, leaves the cell out of the row instead, as the second and
  // fifth copies show.
  set.feeds = {0u, 1u, std::nullopt, 2u};
  set.skipped = {1};
  // In row 0 this value replaces the source text "ab" for column 3, which is data, so the source
  // itself is not touched.
  set.changed = {{0, 3, "\0vesk-binary:6162"s}};
  const std::vector<ImportRow> copies = {
      row({{"id", " 1 "}, {"name", "O'Hara \\ x\n"}, {"email", std::nullopt}, {"data", "\0vesk-binary:6162"s}}),
      row({{"id", "2"}, {"name", std::nullopt}, {"email", std::nullopt}}),
      row({{"id", "3"}, {"name", ""}, {"email", std::nullopt}, {"data", "\0vesk-binary:0AfF"s}}),
      row({{"id", "\t4"}, {"name", "caf\xc3\xa9 \"?\" $1"}, {"email", std::nullopt}, {"data", "\0vesk-binary:"s}}),
      row({{"id", "5"}, {"name", std::string("nul\0inside", 11)}, {"email", std::nullopt}}),
  };
  const struct {
    EngineKind kind;
    std::string binary_type;
  } cases[] = {{EngineKind::Postgres, "bytea"}, {EngineKind::MySql, "varbinary(16)"}, {EngineKind::Sqlite, "BLOB"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TableStructure structure = people(c.binary_type);
    structure.indexes.pop_back();
    Result<PreparedImport> from_set = prepare_import(c.kind, people_ref, structure, set, std::nullopt);
    Result<PreparedImport> from_copies = prepare_import(c.kind, people_ref, structure, copies, std::nullopt);
    if (c.kind == EngineKind::Postgres) {
      // PostgreSQL text holds no NUL: both forms refuse the fifth row alike.
      ASSERT_FALSE(from_set);
      ASSERT_FALSE(from_copies);
      EXPECT_EQ(from_set.error().message, "Row 5: PostgreSQL text cannot hold a NUL character (column name)");
      EXPECT_EQ(from_copies.error().message, from_set.error().message);
      continue;
    }
    ASSERT_TRUE(from_set) << from_set.error().message;
    ASSERT_TRUE(from_copies) << from_copies.error().message;
    EXPECT_EQ(sqls(*from_set), sqls(*from_copies));
    // A batch ends where the list of columns changes. Row 1 has data, row 2 does not, rows 3 and 4
    // do, and row 5 does not, which gives 1, 1, 2, 1.
    EXPECT_EQ(from_set->batch_rows, (std::vector<std::uint64_t>{1, 1, 2, 1}));
    EXPECT_EQ(from_set->rows, from_copies->rows);
    // The trimmed numbers are the only values the check added.
    EXPECT_EQ(import_row_at(from_set->rows, 0)[0].value, "1");
    EXPECT_EQ(import_row_at(from_set->rows, 3)[0].value, "4");
    // One change was there from the start, the data value of the first row; the check adds "1" for
    // " 1 " and "4" for the text with a tab. The other ids are already in normal form and stay in
    // the source.
    EXPECT_EQ(from_set->rows.changed.size(), 3u);
    const std::string table = "t";
    // The same batches as above, written as ranges whose end is not included. One INSERT has one
    // column list, so a range must not mix rows with different columns.
    for (const ImportBatch batch : {ImportBatch{0, 1}, ImportBatch{1, 2}, ImportBatch{2, 4}, ImportBatch{4, 5}}) {
      const BoundStatement a = bound_import_insert(c.kind, table, structure, from_set->rows, batch, std::nullopt);
      const BoundStatement b = bound_import_insert(c.kind, table, structure, from_copies->rows, batch, std::nullopt);
      EXPECT_FALSE(a.text.empty());
      EXPECT_EQ(a.text, b.text);
      EXPECT_EQ(a.values, b.values);
    }
  }

  // A refusal counts the rows of the set, not of the source.
  ImportRowSet refused = set;
  // This leaves only source row 1, whose id is "x". It is the second row of the source but the
  // first of the set, so the message says row 1.
  refused.skipped = {0, 2, 3, 4, 5};
  Result<PreparedImport> prepared = prepare_import(EngineKind::Postgres, people_ref, people(), refused, std::nullopt);
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().message, "Row 1: Use a whole number");
}

TEST(ImportStatementsTest, UpsertConflictClauses) {
  TableStructure single_key = people();
  // MySQL refuses an upsert on a table with a second unique key, so the email index has to go
  // before the MySQL cases can pass.
  single_key.indexes.pop_back();
  // Columns outside the key are updated from the new row. When the row holds only the key there is
  // nothing to update: PostgreSQL and SQLite use DO NOTHING, and MySQL, whose clause needs an
  // assignment, sets id to itself.
  const struct {
    EngineKind kind;
    std::vector<std::string> columns;
    std::string clause;
  } cases[] = {
      {EngineKind::Postgres, {"id", "name", "email"},
       " ON CONFLICT (\"id\") DO UPDATE SET \"name\"=excluded.\"name\", \"email\"=excluded.\"email\""},
      {EngineKind::Sqlite, {"id"}, " ON CONFLICT (\"id\") DO NOTHING"},
      {EngineKind::MySql, {"name", "id"}, " ON DUPLICATE KEY UPDATE `name`=VALUES(`name`)"},
      {EngineKind::MySql, {"id"}, " ON DUPLICATE KEY UPDATE `id`=`id`"},
  };
  for (const auto& c : cases) {
    ImportRow r;
    for (const std::string& name : c.columns) r.push_back({name, name == "id" ? "7" : "v"});
    Result<PreparedImport> prepared =
        prepare_import(c.kind, people_ref, single_key, {r}, std::vector<std::string>{"id"});
    ASSERT_TRUE(prepared) << prepared.error().message;
    // The closing bracket of the VALUES list is part of the match, so nothing may stand between
    // the rows and the clause.
    EXPECT_TRUE(prepared->statements[1].sql.ends_with(")" + c.clause)) << prepared->statements[1].sql;
  }
  // A unique index that is not the primary key is a key too.
  Result<PreparedImport> by_email = prepare_import(EngineKind::Postgres, people_ref, people(),
                                                   {row({{"email", "a@b"}, {"name", "A"}})},
                                                   std::vector<std::string>{"email"});
  ASSERT_TRUE(by_email) << by_email.error().message;
  // email is the conflict key and so is not updated. The second unique key does no harm here,
  // because PostgreSQL names the key it reacts to.
  EXPECT_TRUE(by_email->statements[1].sql.ends_with(" ON CONFLICT (\"email\") DO UPDATE SET \"name\"=excluded.\"name\""));
}

TEST(ImportStatementsTest, CellLessRowsInsertDefaultsOneAtATime) {
  // The first two rows have the same empty column list but still get a statement each, since
  // DEFAULT VALUES inserts a single row.
  const std::vector<ImportRow> rows = {row({}), row({}), row({{"name", "x"}})};
  Result<PreparedImport> pg = prepare_import(EngineKind::Postgres, people_ref, people(), rows, std::nullopt);
  ASSERT_TRUE(pg);
  EXPECT_EQ(sqls(*pg), (std::vector<std::string>{"BEGIN", "INSERT INTO \"app\".\"people\" DEFAULT VALUES",
                                                 "INSERT INTO \"app\".\"people\" DEFAULT VALUES",
                                                 "INSERT INTO \"app\".\"people\" (\"name\") VALUES (E'x')", "COMMIT"}));
  EXPECT_EQ(pg->batch_rows, (std::vector<std::uint64_t>{1, 1, 1}));
  Result<PreparedImport> my = prepare_import(EngineKind::MySql, people_ref, people(), {row({})}, std::nullopt);
  ASSERT_TRUE(my);
  EXPECT_EQ(my->statements[1].sql, "INSERT INTO `app`.`people` () VALUES ()");
}

TEST(ImportStatementsTest, BatchesBreakAtSizeColumnsKeysAndEmptyRows) {
  std::vector<ImportRow> many;
  for (int i = 0; i < 1200; ++i) many.push_back(row({{"id", std::to_string(i)}}));
  // A batch takes at most 500 rows. The ranges count from 0 and leave out their end, so the last
  // one holds 200 rows.
  EXPECT_EQ(plan_import_batches(import_row_set(many), std::nullopt),
            (std::vector<ImportBatch>{{0, 500}, {500, 1000}, {1000, 1200}}));

  // Two rows of about 600 KB each do not share a batch; a larger single row
  // is a batch of its own.
  const std::string big(300000, 'x');
  // This row alone is over the size that keeps the two before it apart, and it is still planned,
  // not refused. The small row after it starts a new batch.
  const std::string huge(700000, 'x');
  const std::vector<ImportRow> sized = {row({{"name", big}}), row({{"name", big}}), row({{"name", huge}}),
                                        row({{"name", "small"}})};
  EXPECT_EQ(plan_import_batches(import_row_set(sized), std::nullopt), (std::vector<ImportBatch>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));

  // The order of the columns counts, not just their names: the third row has the same two columns
  // reversed and starts a batch. The last row has the third row's order but cannot join it,
  // because the empty row between them is a batch of its own and rows are never reordered.
  const std::vector<ImportRow> shapes = {row({{"id", "1"}, {"name", "a"}}), row({{"id", "2"}, {"name", "b"}}),
                                         row({{"name", "c"}, {"id", "3"}}), row({}),
                                         row({{"name", "d"}, {"id", "4"}})};
  EXPECT_EQ(plan_import_batches(import_row_set(shapes), std::nullopt), (std::vector<ImportBatch>{{0, 2}, {2, 3}, {3, 4}, {4, 5}}));

  // The same key twice in one statement would hit the conflict clause twice.
  const std::vector<ImportRow> keyed = {row({{"id", "1"}}), row({{"id", "2"}}), row({{"id", "1"}}), row({{"id", "3"}})};
  // The third row repeats id 1, so the batch closes after two rows. Keys are compared within a
  // batch only, and id 1 is allowed again in the next one.
  EXPECT_EQ(plan_import_batches(import_row_set(keyed), std::vector<std::string>{"id"}), (std::vector<ImportBatch>{{0, 2}, {2, 4}}));
}

TEST(ImportStatementsTest, Refusals) {
  TableStructure view = people();
  view.is_view = true;
  TableStructure partial = people();
  // A predicate means the index covers only some of the rows, so it cannot serve as an upsert key.
  partial.indexes[1].predicate = "email IS NOT NULL";
  TableStructure expression = people();
  expression.indexes[1].keys = {IndexKey{"lower(email)", std::nullopt}};
  TableStructure included = people();
  included.indexes[1].keys.push_back(key("name", true));
  // Both the primary key mark and the indexes are removed, as either could supply a key. This
  // structure goes with an empty key list, which asks for an upsert without naming a key; nullopt
  // asks for a plain insert.
  TableStructure no_key = people();
  no_key.columns[0].pk_ordinal.reset();
  no_key.indexes.clear();
  const std::vector<ImportRow> one = {row({{"id", "1"}, {"email", "a"}})};
  // Each case breaks one rule, and row numbers in the messages start at 1. The MySQL case names a
  // valid key, id, but ON DUPLICATE KEY UPDATE reacts to a match on any unique key, so a row with
  // a known email could change another person's record.
  const struct {
    EngineKind kind;
    TableStructure structure;
    std::vector<ImportRow> rows;
    Keys keys;
    const char* message;
  } cases[] = {
      {EngineKind::Postgres, view, one, std::nullopt, "Import requires a table"},
      {EngineKind::Postgres, people(), {}, std::nullopt, "There are no rows to import"},
      {EngineKind::Postgres, people(), one, std::vector<std::string>{"name"},
       "Upsert requires a complete, nonpartial primary or unique key"},
      {EngineKind::Postgres, partial, one, std::vector<std::string>{"email"},
       "Upsert requires a complete, nonpartial primary or unique key"},
      {EngineKind::Postgres, expression, one, std::vector<std::string>{"email"},
       "Upsert requires a complete, nonpartial primary or unique key"},
      {EngineKind::MySql, people("varbinary(4)"), one, std::vector<std::string>{"id"},
       "This MySQL table has more than one unique key, so an upsert could change the wrong row"},
      {EngineKind::Postgres, people(), {row({{"id", "1"}}), row({{"id", std::nullopt}})},
       std::vector<std::string>{"id"}, "Row 2 needs every upsert key value"},
      {EngineKind::Postgres, people(), {row({{"id", "1"}}), row({{"id", "x"}})}, std::nullopt,
       "Row 2: Use a whole number"},
      {EngineKind::Postgres, people(), {row({{"nope", "1"}})}, std::nullopt, "Row 1: That column does not exist"},
      {EngineKind::Postgres, no_key, one, std::vector<std::string>{},
       "Choose a complete primary or unique key for upsert"},
  };
  for (const auto& c : cases) {
    Result<PreparedImport> prepared = prepare_import(c.kind, people_ref, c.structure, c.rows, c.keys);
    ASSERT_FALSE(prepared) << c.message;
    EXPECT_EQ(prepared.error().message, c.message);
    EXPECT_EQ(prepared.error().kind, ErrorKind::Other);
    EXPECT_FALSE(prepared.error().detail);
  }
  // An included column does not belong to the index's key.
  EXPECT_TRUE(prepare_import(EngineKind::Postgres, people_ref, included, one, std::vector<std::string>{"email"}));
}

}  // namespace
}  // namespace vesk::core
