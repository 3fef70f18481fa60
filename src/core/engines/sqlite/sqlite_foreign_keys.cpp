/*
 * Builds a table's foreign keys from SQLite's catalog and ties each to the text that declared it.
 * A first pass groups the catalog's rows, one per key column, into keys. A second pass fills in
 * target columns the declaration left out, then searches the definition items for a match that
 * supplies the name and text. The passes cannot be merged, since matching needs a key's full
 * column list.
 */
#include "core/engines/sqlite/sqlite_foreign_keys.h"

#include <algorithm>
#include <optional>

#include "core/catalog/definition_scanning.h"
#include "core/dialect/quoting.h"
#include "core/engines/sqlite/sqlite_catalog_rows.h"
#include "core/error/db_error_mapping.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

// The item that declares a key over `columns` referencing `ref_table`.
std::optional<std::string> matching_item(const std::vector<std::string>& items, const TableForeignKey& key) {
  for (const auto& item : items) {
    const auto tokens = sqlite_item_tokens(item);
    bool references = false;
    bool names_target = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      // Keywords are compared without regard to case, names only after unquoting. For `customer_id
      // INTEGER REFERENCES "customers"(id)` the token after the keyword unquotes to customers, and
      // customer_id is found among the tokens, so a key declared within a column matches as well
      // as a FOREIGN KEY item.
      if (!ascii_iequals(tokens[i].text, "references")) continue;
      references = true;
      if (i + 1 < tokens.size() && unquote_identifier(tokens[i + 1].text) == key.ref_table) names_target = true;
    }
    if (!references || !names_target) continue;
    const bool all_columns = std::all_of(key.columns.begin(), key.columns.end(), [&](const std::string& column) {
      return std::any_of(tokens.begin(), tokens.end(),
                         [&](const TokenText& token) { return unquote_identifier(token.text) == column; });
    });
    if (all_columns) return item;
  }
  return std::nullopt;
}

std::optional<std::string> constraint_name(std::string_view item) {
  const auto tokens = sqlite_item_tokens(item);
  // Stopping one token early leaves room for the name that follows the keyword. `CONSTRAINT "fk_a"
  // FOREIGN KEY ...` gives fk_a; without the keyword the caller keeps its numbered name.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (ascii_iequals(tokens[i].text, "constraint")) return unquote_identifier(tokens[i + 1].text);
  }
  return std::nullopt;
}

std::string built_definition(const TableForeignKey& key) {
  // The actions are SQL keywords as the catalog spells them, so they go in unquoted, unlike the
  // names. `ref_columns` must be filled in before this is called.
  return "FOREIGN KEY (" + join_quoted_idents(SqlDialect::Sqlite, key.columns) + ") REFERENCES " +
         quote_ident(SqlDialect::Sqlite, key.ref_table) + " (" +
         join_quoted_idents(SqlDialect::Sqlite, key.ref_columns) + ") ON DELETE " + key.delete_action + " ON UPDATE " +
         key.update;
}

}  // namespace

std::vector<TokenText> sqlite_item_tokens(std::string_view text) {
  const auto tokens = tokenize_sql(text, SqlDialect::Sqlite, false, false);
  return significant_tokens(text, tokens);
}

base::Async<Result<std::vector<TableForeignKey>>> load_sqlite_foreign_keys(SqliteConnection& connection, TableRef table,
                                                                           std::vector<std::string> items) {
  // The grouping below relies on this order: the rows of one key arrive together, with its columns
  // in key order. "table", "from" and "to" are quoted because they are SQL keywords.
  std::string sql =
      "SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?, ?) "
      "ORDER BY id, seq";
  std::vector<std::optional<std::string>> params{table.name, table.schema};
  auto rows = co_await connection.query(std::move(sql), std::move(params));
  if (!rows) co_return fail(map_db_error(std::move(rows.error())));

  std::vector<TableForeignKey> keys;
  std::optional<std::string> last_id;
  for (auto& row : rows->rows) {
    // Column 4, "to", is left out of this check because NULL is valid there: it marks a key that
    // names no target columns.
    if (!row[0] || !row[2] || !row[3]) {
      co_return fail(unreadable_catalog_column(!row[0] ? "id" : !row[2] ? "table" : "from"));
    }
    // `last_id` starts empty and the id was just found present, so the first row opens a key and
    // `keys.back()` below has an element to work on.
    if (last_id != row[0]) {
      if (!row[5] || !row[6]) co_return fail(unreadable_catalog_column(!row[5] ? "on_update" : "on_delete"));
      TableForeignKey key;
      // SQLite counts keys from 0, so id 0 becomes foreign_key_1.
      key.name = "foreign_key_" + std::to_string(catalog_integer(row, 0) + 1);
      key.schema = table.schema;
      key.table = table.name;
      // A SQLite foreign key cannot reach into another attached database, so the target shares the
      // table's schema.
      key.ref_schema = table.schema;
      key.ref_table = *row[2];
      key.update = *row[5];
      key.delete_action = *row[6];
      keys.push_back(std::move(key));
      last_id = row[0];
    }
    keys.back().columns.push_back(*row[3]);
    if (row[4]) keys.back().ref_columns.push_back(*row[4]);
  }

  for (auto& key : keys) {
    if (key.ref_columns.empty()) {
      // The key names no columns: it references the primary key.
      std::string pk_sql = "SELECT name FROM pragma_table_xinfo(?, ?) WHERE pk > 0 ORDER BY pk";
      // `pk` is a column's 1-based place in the primary key and 0 outside it. PRIMARY KEY (b, a)
      // therefore gives b, then a, whatever the column order of the table, and pairs correctly
      // with the key's own columns.
      std::vector<std::optional<std::string>> pk_params{key.ref_table, key.ref_schema};
      auto pk = co_await connection.query(std::move(pk_sql), std::move(pk_params));
      if (!pk) co_return fail(map_db_error(std::move(pk.error())));
      for (auto& row : pk->rows) {
        if (!row[0]) co_return fail(unreadable_catalog_column("name"));
        key.ref_columns.push_back(*row[0]);
      }
    }
    if (auto item = matching_item(items, key)) {
      // The name has to be read before the next line moves the item's text away.
      if (auto name = constraint_name(*item)) key.name = std::move(*name);
      key.definition = std::move(*item);
    } else {
      key.definition = built_definition(key);
    }
  }
  co_return keys;
}

}  // namespace vesk::core
