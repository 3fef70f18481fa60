#include "core/engines/sqlite/sqlite_table_structure.h"

#include <algorithm>
#include <optional>

#include "core/catalog/definition_scanning.h"
#include "core/dialect/quoting.h"
#include "core/engines/sqlite/sqlite_catalog_rows.h"
#include "core/engines/sqlite/sqlite_engine.h"
#include "core/engines/sqlite/sqlite_foreign_keys.h"
#include "core/engines/sqlite/sqlite_type_class.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/definition_text.h"
#include "core/sql/sql_words.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

using TextParams = std::vector<std::optional<std::string>>;

// The result is a view into the caller's text and lives no longer than it. Text of nothing but
// whitespace gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The column item whose first token names the column.
const std::string* column_item(const std::vector<std::string>& items, const std::string& name) {
  // The first token is unquoted before an exact, case-sensitive comparison, so the item `"id"
  // INTEGER` is found for the name id. The returned pointer refers into `items` and holds only
  // while that vector is unchanged.
  for (const auto& item : items) {
    const auto tokens = sqlite_item_tokens(item);
    if (!tokens.empty() && unquote_identifier(tokens.front().text) == name) return &item;
  }
  return nullptr;
}

// Finds the first occurrence of `word`, in any ASCII case, and returns the token behind it without
// quotes: `name TEXT COLLATE NOCASE` with "collate" gives NOCASE.
std::optional<std::string> token_after(const std::string& text, std::string_view word) {
  const auto tokens = sqlite_item_tokens(text);
  // Writing the bound as i + 1 keeps tokens[i + 1] in range and avoids wrapping below zero on an
  // empty list. A `word` that stands last therefore counts as not found.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (ascii_iequals(tokens[i].text, word)) return unquote_identifier(tokens[i + 1].text);
  }
  return std::nullopt;
}

// An INTEGER PRIMARY KEY declared in its column item, not descending, in a
// rowid table: the column is the rowid itself.
bool is_rowid_alias(const std::string& declared, std::int64_t pk, const std::string& table_sql,
                    const std::string* item) {
  // The declared type has to be exactly INTEGER in any case; INT does not make a rowid alias. A
  // column without an item of its own in the CREATE text is not reported as one either.
  if (pk < 1 || !ascii_iequals(declared, "integer") || item == nullptr) return false;
  if (ascii_upper(table_sql).find("WITHOUT ROWID") != std::string::npos) return false;
  const std::string upper = ascii_upper(*item);
  return upper.find("PRIMARY KEY") != std::string::npos && upper.find("DESC") == std::string::npos;
}

// The WHERE text of a partial index: after the first top-level WHERE.
std::optional<std::string> index_predicate(const std::string& sql) {
  // Depth counts open parentheses, so a WHERE inside the key list or an expression is passed over.
  const auto tokens = sqlite_item_tokens(sql);
  int depth = 0;
  for (const auto& token : tokens) {
    if (token.text == "(") ++depth;
    if (token.text == ")") --depth;
    if (depth == 0 && ascii_iequals(token.text, "where")) {
      // Turns the token's address into an offset in `sql`, which requires the token texts to be
      // views into that same string. In `CREATE INDEX i ON t(a) WHERE a > 1` the word starts at 23
      // and ends at 28, and the trimmed rest is `a > 1`.
      const auto end = static_cast<std::size_t>(token.text.data() - sql.data()) + token.text.size();
      return std::string(trimmed(std::string_view(sql).substr(end)));
    }
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Holds the state of one load. The connection is only borrowed and must outlive run(), which moves
// the finished structure out, so an object serves a single run.
class StructureLoad {
 public:
  StructureLoad(SqliteConnection& connection, TableRef table) : connection_(connection), table_(std::move(table)) {}

  // The order of the steps matters. The items come first because later steps look up names and
  // clauses in them, and columns must be read before the primary key is put together. Constraints
  // are appended as unique, primary key, check, then foreign key, and the numbers given to unnamed
  // checks depend on what is already listed.
  base::Async<Result<TableStructure>> run() {
    std::string table_sql = "SELECT type, sql FROM sqlite_schema WHERE name = ? AND type IN ('table','view')";
    TextParams params1{table_.name};
    auto found = co_await query(std::move(table_sql), std::move(params1));
    if (!found) co_return fail(std::move(found.error()));
    if (found->empty()) co_return fail(table_not_found_error(table_));
    auto type = catalog_text(found->front(), 0, "type");
    if (!type) co_return fail(std::move(type.error()));
    structure_ = new_table_structure(table_, *type == "view");
    // The stored text may be NULL. The definition then stays unset, while sql_ becomes empty so
    // that the text lookups have nothing to find.
    structure_.definition = found->front()[1];
    sql_ = structure_.definition.value_or("");
    items_ = split_first_paren_list(sql_);

    if (auto done = co_await read_columns(); !done) co_return fail(std::move(done.error()));
    if (auto done = co_await read_indexes(); !done) co_return fail(std::move(done.error()));
    add_primary_key();
    add_checks();
    // Copies are handed over because table_ is still needed afterwards, when the triggers are
    // read.
    TableRef own = table_;
    std::vector<std::string> own_items = items_;
    auto keys = co_await load_sqlite_foreign_keys(connection_, std::move(own), std::move(own_items));
    if (!keys) co_return fail(std::move(keys.error()));
    // Each foreign key is listed twice, as a general constraint and in foreign_keys. The
    // constraints are made first, since the keys are moved away right after.
    for (const auto& key : *keys) {
      structure_.constraints.push_back(
          TableConstraint{key.name, key.columns, key.definition, ConstraintKind::ForeignKey});
    }
    structure_.foreign_keys = std::move(*keys);
    if (auto done = co_await read_incoming_keys(); !done) co_return fail(std::move(done.error()));
    if (auto done = co_await read_triggers(); !done) co_return fail(std::move(done.error()));
    co_return std::move(structure_);
  }

 private:
  // The shared path for the loader's own catalog queries: it maps a driver error to the
  // application's error type and passes on only the rows.
  base::Async<Result<std::vector<CatalogRow>>> query(std::string sql, TextParams params) {
    auto rows = co_await connection_.query(std::move(sql), std::move(params));
    if (!rows) co_return fail(map_db_error(std::move(rows.error())));
    co_return std::move(rows->rows);
  }

  base::Async<Result<void>> read_columns() {
    // table_xinfo, unlike table_info, also lists generated columns. The filter drops hidden value
    // 1, the hidden columns of virtual tables, and keeps 2 and 3, the generated ones.
    std::string sql =
        "SELECT name, type, \"notnull\", pk, dflt_value, hidden FROM pragma_table_xinfo(?, ?) WHERE hidden != 1 "
        "ORDER BY cid";
    TextParams params2{table_.name, table_.schema};
    auto rows = co_await query(std::move(sql), std::move(params2));
    if (!rows) co_return fail(std::move(rows.error()));
    for (const auto& row : *rows) {
      auto name = catalog_text(row, 0, "name");
      if (!name) co_return fail(std::move(name.error()));
      StructureColumn column;
      column.name = std::move(*name);
      column.declared = row[1].value_or("");
      column.value_class = sqlite_type_class(column.declared);
      column.nullable = catalog_integer(row, 2) == 0;
      const std::int64_t pk = catalog_integer(row, 3);
      // pk is the column's place in the primary key counted from 1, and 0 outside it. The ordinal
      // stays unset for 0, which is how add_primary_key tells key columns from others.
      if (pk >= 1) column.pk_ordinal = static_cast<std::uint16_t>(pk);
      column.default_value = row[4];
      const std::int64_t hidden = catalog_integer(row, 5);
      column.generated = hidden >= 2;
      const std::string* item = column_item(items_, column.name);
      if (item != nullptr) column.collation = token_after(*item, "collate");
      if (column.generated) {
        // Holds the column's whole item from the CREATE text, for example `c INT AS (a + b)`, not
        // just the part in parentheses. Only when no item is found does it fall back to the bare
        // storage kind.
        column.generation_expression = item != nullptr ? *item : (hidden == 3 ? "STORED" : "VIRTUAL");
      }
      if (is_rowid_alias(column.declared, pk, sql_, item)) column.identity = "rowid alias";
      structure_.columns.push_back(std::move(column));
    }
    co_return Result<void>();
  }

  // Runs two further queries for each index, one for its CREATE text and one for its keys. Besides
  // filling the index list it adds the UNIQUE constraints, as SQLite backs each of them with an
  // index.
  base::Async<Result<void>> read_indexes() {
    std::string sql = "SELECT name, \"unique\", origin FROM pragma_index_list(?, ?) ORDER BY seq";
    TextParams params3{table_.name, table_.schema};
    auto rows = co_await query(std::move(sql), std::move(params3));
    if (!rows) co_return fail(std::move(rows.error()));
    for (const auto& row : *rows) {
      auto name = catalog_text(row, 0, "name");
      if (!name) co_return fail(std::move(name.error()));
      const std::string origin = row[2].value_or("");
      std::string index_sql_query = "SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = ?";
      TextParams params4{*name};
      auto definition_rows = co_await query(std::move(index_sql_query), std::move(params4));
      if (!definition_rows) co_return fail(std::move(definition_rows.error()));
      TableIndex index;
      index.name = *name;
      index.method = "btree";
      // An index that SQLite made for a constraint has NULL as its stored text, so its definition
      // stays unset and index_items below comes out empty.
      if (!definition_rows->empty() && !definition_rows->front().empty())
        index.definition = definition_rows->front()[0];
      const auto index_items = split_first_paren_list(index.definition.value_or(""));

      std::string keys_sql = "SELECT seqno, cid, name, \"desc\", \"key\" FROM pragma_index_xinfo(?, ?) ORDER BY seqno";
      TextParams params5{*name, table_.schema};
      auto key_rows = co_await query(std::move(keys_sql), std::move(params5));
      if (!key_rows) co_return fail(std::move(key_rows.error()));
      std::vector<std::string> key_columns;
      std::vector<std::string> expressions;
      for (const auto& key_row : *key_rows) {
        if (catalog_integer(key_row, 4) == 0) continue;  // carried along, not a key
        const auto seqno = static_cast<std::size_t>(catalog_integer(key_row, 0));
        IndexKey key;
        key.column = key_row[2];
        if (seqno < index_items.size()) {
          key.expression = index_items[seqno];
        } else {
          key.expression = key.column ? quote_ident(SqlDialect::Sqlite, *key.column) : std::string("rowid");
        }
        key.descending = catalog_integer(key_row, 3) != 0;
        // key_columns skips expression keys while `expressions` has an entry for each key, so the
        // two lists can differ in length.
        if (key.column) key_columns.push_back(*key.column);
        expressions.push_back(key.expression);
        index.keys.push_back(std::move(key));
      }
      index.unique = catalog_integer(row, 1) != 0;
      // The origin is "pk" for a primary key, "u" for a UNIQUE constraint and "c" for CREATE
      // INDEX. Anything but "c" belongs to a constraint of the table.
      index.primary = origin == "pk";
      index.constraint_owned = origin != "c";
      if (origin == "u") {
        // A constraint named in the CREATE text keeps its own name and clause. Otherwise the index
        // name stands in and the clause is rebuilt from the key texts collected above.
        if (auto named = find_sqlite_named_constraint(items_, "UNIQUE", key_columns)) {
          structure_.constraints.push_back(
              TableConstraint{std::move(named->name), key_columns, std::move(named->clause), ConstraintKind::Unique});
        } else {
          structure_.constraints.push_back(TableConstraint{
              index.name, key_columns, "UNIQUE (" + joined(expressions, ", ") + ")", ConstraintKind::Unique});
        }
      }
      if (index.definition) index.predicate = index_predicate(*index.definition);
      structure_.indexes.push_back(std::move(index));
    }
    co_return Result<void>();
  }

  // Works from the ordinals that read_columns stored. The pointers into structure_.columns stay
  // valid because nothing is added to that vector here.
  void add_primary_key() {
    std::vector<const StructureColumn*> key;
    for (const auto& column : structure_.columns) {
      if (column.pk_ordinal) key.push_back(&column);
    }
    // A view or a table without a declared key gets no constraint.
    if (key.empty()) return;
    // Key order can differ from column order. With columns a, b and PRIMARY KEY (b, a), a has
    // ordinal 2 and b has 1, so the names come out as b, a.
    std::stable_sort(key.begin(), key.end(), [](const StructureColumn* a, const StructureColumn* b) {
      return *a->pk_ordinal < *b->pk_ordinal;
    });
    std::vector<std::string> names;
    for (const auto* column : key) names.push_back(column->name);
    if (auto named = find_sqlite_named_constraint(items_, "PRIMARY", names)) {
      structure_.constraints.push_back(
          TableConstraint{std::move(named->name), names, std::move(named->clause), ConstraintKind::PrimaryKey});
    } else {
      // Must be built before `names` is moved into the constraint below.
      std::string definition = "PRIMARY KEY (" + join_quoted_idents(SqlDialect::Sqlite, names) + ")";
      structure_.constraints.push_back(
          TableConstraint{"PRIMARY KEY", std::move(names), std::move(definition), ConstraintKind::PrimaryKey});
    }
  }

  // One CHECK constraint per item that holds any CHECK clause; unnamed ones
  // are numbered by their place among all constraints listed so far.
  void add_checks() {
    for (const auto& item : items_) {
      const auto tokens = sqlite_item_tokens(item);
      const bool checks = std::any_of(tokens.begin(), tokens.end(),
                                      [](const TokenText& token) { return ascii_iequals(token.text, "check"); });
      if (!checks) continue;
      // `age INT CONSTRAINT adult CHECK (age >= 18)` is listed as adult. Without a CONSTRAINT
      // word, and with two constraints already listed, the name is check_3.
      std::string name =
          token_after(item, "constraint").value_or("check_" + std::to_string(structure_.constraints.size() + 1));
      // The column list is left empty and the definition is the whole item, so a column item
      // brings its name and type along. An item with two CHECK clauses still gives one entry.
      structure_.constraints.push_back(TableConstraint{std::move(name), {}, item, ConstraintKind::Check});
    }
  }

  // SQLite keeps foreign keys only with the table that declares them, so finding those that point
  // here means loading the keys of each ordinary table. The cost grows with the number of tables
  // in the database. The table itself is among them, so a key to itself appears both as outgoing
  // and as incoming.
  base::Async<Result<void>> read_incoming_keys() {
    // The escape makes the underscore literal. Without it LIKE would take it for any character,
    // and a user table called sqliteX would be skipped along with the internal sqlite_ tables.
    std::string sql = "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    TextParams params6{};
    auto tables = co_await query(std::move(sql), std::move(params6));
    if (!tables) co_return fail(std::move(tables.error()));
    for (const auto& row : *tables) {
      auto name = catalog_text(row, 0, "name");
      if (!name) co_return fail(std::move(name.error()));
      std::string definition_sql = "SELECT sql FROM sqlite_schema WHERE name = ? AND type = 'table'";
      TextParams params7{*name};
      auto definition = co_await query(std::move(definition_sql), std::move(params7));
      if (!definition) co_return fail(std::move(definition.error()));
      // Stays empty when no text is stored; the keys are then loaded with an empty item list.
      std::string text;
      if (!definition->empty() && !definition->front().empty() && definition->front()[0]) {
        text = *definition->front()[0];
      }
      TableRef other{"main", *name};
      auto other_items = split_first_paren_list(text);
      auto keys = co_await load_sqlite_foreign_keys(connection_, std::move(other), std::move(other_items));
      if (!keys) co_return fail(std::move(keys.error()));
      for (auto& key : *keys) {
        // SQLite matches a key's table name without ASCII letter case.
        if (key.ref_schema == structure_.schema && ascii_iequals(key.ref_table, structure_.name)) {
          structure_.incoming_foreign_keys.push_back(std::move(key));
        }
      }
    }
    co_return Result<void>();
  }

  // Matches on the owning table's name, so triggers on a view are found as well. Sorting by name
  // gives a stable order between loads.
  base::Async<Result<void>> read_triggers() {
    std::string sql = "SELECT name, sql FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = ? ORDER BY name";
    TextParams params8{table_.name};
    auto rows = co_await query(std::move(sql), std::move(params8));
    if (!rows) co_return fail(std::move(rows.error()));
    for (const auto& row : *rows) {
      auto name = catalog_text(row, 0, "name");
      if (!name) co_return fail(std::move(name.error()));
      auto definition = catalog_text(row, 1, "sql");
      if (!definition) co_return fail(std::move(definition.error()));
      structure_.triggers.push_back(TableTrigger{std::move(*name), std::move(*definition)});
    }
    co_return Result<void>();
  }

  SqliteConnection& connection_;
  TableRef table_;
  TableStructure structure_;
  // The CREATE text and its top-level items, set once at the start of run() and not changed
  // afterwards; column_item returns pointers into items_.
  std::string sql_;
  std::vector<std::string> items_;
};

}  // namespace

// Loads over a pooled connection. `pooled` stays in this frame until run() has finished, because
// the loader keeps just a reference to the connection.
base::Async<Result<TableStructure>> load_sqlite_table_structure(const SqliteEngine& engine, TableRef table) {
  // Attached and temporary schemas are not shown; nothing is asked for them.
  if (table.schema != "main") co_return fail(table_not_found_error(table));
  auto pooled = co_await timed_query_sqlite(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  StructureLoad load(**pooled, std::move(table));
  co_return co_await load.run();
}

// For a caller that already holds a connection, as the schema apply does when it is handed this
// function. Reading over that same connection also shows changes made in its open transaction,
// which another connection would not see before the commit.
base::Async<Result<TableStructure>> load_sqlite_table_structure_on(SqliteConnection& connection, TableRef table) {
  if (table.schema != "main") co_return fail(table_not_found_error(table));
  StructureLoad load(connection, std::move(table));
  co_return co_await load.run();
}

base::Async<Result<TableStructure>> SqliteEngine::table_structure(TableRef table) {
  co_return co_await load_sqlite_table_structure(*this, std::move(table));
}

}  // namespace vesk::core
