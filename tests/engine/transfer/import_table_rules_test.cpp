// The rules between an import's source and its table: new tables' columns
// and the names each database keeps, mapping by name, and upsert keys.

#include "engine/transfer/import_table_rules.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

using core::EngineKind;

// The columns differ only in name, with one type and one set of flags, so differing outcomes come
// down to the names.
std::vector<NewTableColumn> named(std::initializer_list<std::string> names) {
  std::vector<NewTableColumn> columns;
  for (const std::string& name : names) columns.push_back({name, "text", "", true, false});
  return columns;
}

// `count` two-byte letters.
std::string letters(int count) {
  std::string s;
  // Sets bytes and characters apart: letters(64) is 128 bytes but still fits MySQL's limit of 64
  // characters, while PostgreSQL's limit of 63 bytes already refuses letters(32).
  for (int i = 0; i < count; ++i) s += "é";
  return s;
}

// Folds acceptance and the error message into one string, so a case can state either outcome in a
// single `expected` field.
std::string refusal(EngineKind engine, std::optional<std::string> table, const std::vector<NewTableColumn>& columns) {
  auto checked = check_new_table_names(engine, table, columns);
  return checked ? std::string("ok") : checked.error().message;
}

TEST(NewTableColumns, TheEnginesTextTypeOrOneTypePerHeader) {
  const std::vector<std::string> headers{"id", "name"};
  // Without a list of types, each header gets the engine's own text type, which is spelled in
  // capitals for SQLite.
  for (const auto& [engine, type] : {std::pair{EngineKind::Postgres, "text"}, std::pair{EngineKind::MySql, "text"},
                                     std::pair{EngineKind::Sqlite, "TEXT"}}) {
    auto columns = new_table_columns(headers, std::nullopt, engine);
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->size(), 2u);
    EXPECT_EQ((*columns)[1], (NewTableColumn{"name", type, "", true, false}));
  }
  // Given types pair with headers by position and are taken as written, so "id" becomes an integer
  // column.
  auto typed = new_table_columns(headers, std::vector<std::string>{"integer", "varchar(20)"}, EngineKind::Postgres);
  ASSERT_TRUE(typed);
  EXPECT_EQ((*typed)[0].type_name, "integer");
  // Three headers with two types are an error; the missing type is not filled in with the text
  // type.
  auto short_types = new_table_columns({"a", "b", "c"}, std::vector<std::string>{"int", "int"}, EngineKind::Sqlite);
  ASSERT_FALSE(short_types);
  EXPECT_EQ(short_types.error().message, "Give one type for each source column");
}

// The cases sit on both sides of each limit: 63 and 64 bytes for PostgreSQL, 64 and 65 characters
// for MySQL. MySQL messages cut the name to 64 characters and add an ellipsis, counting whole
// letters, so letters(65) is shown as letters(64) and never split inside a letter. PostgreSQL
// messages show the name in full. SQLite accepts even the 140-character column.
TEST(CheckNewTableNames, LengthsAsEachDatabaseKeepsThem) {
  const std::string long70(70, 'n');
  const struct {
    EngineKind engine;
    std::optional<std::string> table;
    std::vector<NewTableColumn> columns;
    std::string expected;
  } cases[] = {
      {EngineKind::Postgres, std::string(63, 't'), named({std::string(63, 'c')}), "ok"},
      {EngineKind::Postgres, "t", named({std::string(64, 'c')}),
       "The name " + std::string(64, 'c') + " is longer than 63 bytes, the most PostgreSQL keeps"},
      // 32 two-byte letters are 64 bytes.
      {EngineKind::Postgres, std::string(), named({letters(32)}),
       "The name " + letters(32) + " is longer than 63 bytes, the most PostgreSQL keeps"},
      {EngineKind::MySql, std::string(64, 't'), named({letters(64)}), "ok"},
      {EngineKind::MySql, "t", named({letters(65)}),
       "The name " + letters(64) + "… is longer than 64 characters, the most MySQL keeps"},
      {EngineKind::MySql, std::string(65, 't'), named({"a"}),
       "The name " + std::string(64, 't') + "… is longer than 64 characters, the most MySQL keeps"},
      {EngineKind::MySql, "t", named({long70}),
       "The name " + std::string(64, 'n') + "… is longer than 64 characters, the most MySQL keeps"},
      // The table's name is checked before its columns'.
      {EngineKind::Postgres, std::string(64, 't'), named({std::string(64, 'c')}),
       "The name " + std::string(64, 't') + " is longer than 63 bytes, the most PostgreSQL keeps"},
      {EngineKind::Sqlite, long70, named({long70 + long70}), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.engine, c.table, c.columns), c.expected);
}

// PostgreSQL compares names exactly, SQLite ignores case for ASCII letters only, and MySQL also
// matches É with é. Its folding does not expand ß to ss, so STRASSE and straße stay distinct. The
// message gives the later spelling, "id" for Id and id, and the repeated names need not be
// neighbours.
TEST(CheckNewTableNames, DuplicatesAsEachDatabaseComparesNames) {
  const struct {
    EngineKind engine;
    std::vector<NewTableColumn> columns;
    std::string expected;
  } cases[] = {
      {EngineKind::MySql, named({"Id", "id"}), "There are two columns called id"},
      {EngineKind::Postgres, named({"Id", "id"}), "ok"},
      {EngineKind::Postgres, named({"id", "x", "id"}), "There are two columns called id"},
      {EngineKind::Sqlite, named({"Id", "id"}), "There are two columns called id"},
      {EngineKind::Sqlite, named({"É", "é"}), "ok"},
      {EngineKind::MySql, named({"É", "é"}), "There are two columns called é"},
      {EngineKind::MySql, named({"STRASSE", "straße"}), "ok"},
  };
  // The table name is the same throughout, so the columns alone decide. Printing the second column
  // on failure needs at least two columns in each case.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.engine, "t", c.columns), c.expected) << c.columns[1].name;
}

TEST(MapColumnsByName, ByteEqualNamesOnlyAndGeneratedColumnsKeepTheirDefault) {
  std::vector<ImportColumn> columns{{"id", "int"}, {"name", "text"}, {"total", "int"}, {"note", "text"}};
  // Set afterwards because the initializers above give only a name and a type.
  columns[2].generated = true;
  // The result has one entry per table column, and source(n) is a position among the headers. "id"
  // matches header 0; "name" finds only "Name" and falls back to its default; "total" has a
  // matching header but is generated; "note" appears at 3 and 4, and the first one is taken.
  EXPECT_EQ(map_columns_by_name({"id", "Name", "total", "note", "note"}, columns),
            (std::vector<MappingEntry>{MappingEntry::source(0), MappingEntry::default_value(),
                                       MappingEntry::default_value(), MappingEntry::source(3)}));
}

// Leaving out the predicate gives an index over the whole table; passing one makes it partial.
core::TableIndex unique_index(std::vector<core::IndexKey> keys, std::optional<std::string> predicate = std::nullopt) {
  core::TableIndex index;
  index.unique = true;
  index.keys = std::move(keys);
  index.predicate = std::move(predicate);
  return index;
}

core::IndexKey column_key(std::string name, bool included = false) {
  // A plain column carries its name twice, as the key's text and as the column it refers to. The
  // expression key lower(email) below has nullopt in the second place, which is what sets it
  // apart.
  return {name, name, false, included};
}

TEST(TableUpsertKeys, UniqueIndexesOverPlainColumnsWithThePrimaryKeyFirst) {
  core::TableStructure table;
  table.columns.resize(3);
  table.columns[0].name = "id";
  table.columns[0].pk_ordinal = 1;
  table.columns[1].name = "email";
  table.columns[2].name = "tenant";
  // The index on id repeats the primary key and adds no second entry. The email index holds tenant
  // only as an included column, which plays no part in uniqueness, so its key is email alone.
  table.indexes = {unique_index({column_key("id")}), unique_index({column_key("email"), column_key("tenant", true)})};
  using Keys = std::vector<std::vector<std::string>>;
  EXPECT_EQ(table_upsert_keys(table), (Keys{{"id"}, {"email"}}));

  // No index is the primary key itself: it goes in front. Partial and
  // expression indexes are no keys; a plain index is none either.
  table.indexes = {unique_index({column_key("email")}), unique_index({column_key("tenant")}, "tenant > 0"),
                   unique_index({core::IndexKey{"lower(email)", std::nullopt, false, false}}),
                   core::TableIndex{"plain", "btree", {column_key("tenant")}}};
  // Ordinals, not the order of columns in the table, decide the order within the key: tenant at 0
  // now precedes id at 1, although id is the first column.
  table.columns[2].pk_ordinal = 0;
  EXPECT_EQ(table_upsert_keys(table), (Keys{{"tenant", "id"}, {"email"}}));

  // A structure with no columns and no indexes gives an empty list, not a list holding one empty
  // key.
  EXPECT_EQ(table_upsert_keys(core::TableStructure{}), Keys{});
}

}  // namespace
}  // namespace vesk::engine
