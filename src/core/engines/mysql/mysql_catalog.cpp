/*
 * Reads the catalog of MySQL and MariaDB: tables, columns, row keys, enum labels and storage
 * engines. The statement texts are built once from shared name conditions, and plain functions
 * turn their rows into records, so rows are treated alike whether they came from the pool, a given
 * connection or one answer with several sets. Loading columns finds the primary key; callers that
 * need a row key then fall back to a unique key. Each row's values are read first and the reader's
 * error is asked for before the record is kept.
 */
#include "core/engines/mysql/mysql_catalog.h"

#include <unordered_map>

#include <boost/functional/hash.hpp>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "core/catalog/engine_records.h"
#include "core/catalog/table_structure.h"
#include "core/dialect/mysql_name_match.h"
#include "core/dialect/quoting.h"
#include "core/dialect/save_plan.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_foreign_keys.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

using Params = std::vector<std::optional<std::string>>;

}  // namespace

const std::string mysql_list_tables_sql =
    "SELECT TABLE_SCHEMA AS `schema`, TABLE_NAME AS name, TABLE_TYPE AS kind, TABLE_ROWS AS est_rows\n"
    "             FROM information_schema.TABLES\n"
    "             WHERE " + mysql_not_system_schema("TABLE_SCHEMA") + "\n"
    "             ORDER BY TABLE_SCHEMA, TABLE_NAME";

namespace {

// A condition on one table's schema and name, bound by `table_params`.
const std::string one_table =
    mysql_object_name_is("TABLE_SCHEMA") + " AND " + mysql_object_name_is("TABLE_NAME");

// The primary keys' columns, read on their own and joined by every name, so
// that a table's twin (a name that differs only by case or accent) gives
// the table none of its key. MariaDB reads only the outer table of a join
// of information_schema tables by the schema and name it is given; an
// inner one it fills from every table on the server, and a key reading
// merged into the join would be such a one. DISTINCT (which changes no
// row: a key names each of its columns once) keeps the reading apart, so
// that it is read once, by `where` when that names the table. The
// snapshot's reading leaves out the server's own schemas, whose keys no
// column of the snapshot takes: on a small server their views cost ten
// times the rest.
std::string primary_key_join(std::string_view where) {
  // `where` is empty or ends in " AND ", since the constraint test follows it directly. The LEFT
  // JOIN keeps the columns outside the key, whose ordinal then reads as NULL.
  return "             LEFT JOIN (SELECT DISTINCT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION\n"
         "                          FROM information_schema.KEY_COLUMN_USAGE\n"
         "                         WHERE " + std::string(where) + "CONSTRAINT_NAME = 'PRIMARY') k\n"
         "                    ON " + mysql_object_names_match("k.TABLE_SCHEMA", "c.TABLE_SCHEMA") + " AND " +
         mysql_object_names_match("k.TABLE_NAME", "c.TABLE_NAME") + "\n"
         "                   AND " + mysql_names_match("k.COLUMN_NAME", "c.COLUMN_NAME") + "\n";
}

}  // namespace

// The schema and the name are bound twice, first in the key reading and then in the outer WHERE,
// so this text takes `mysql_grid_columns_params` and not `mysql_table_params`. It is built at
// start-up from `one_table`, which must stay defined above it: such strings are initialised in the
// order they stand in the source file.
const std::string mysql_grid_columns_sql =
    "SELECT c.COLUMN_NAME AS name, (c.GENERATION_EXPRESSION IS NOT NULL AND c.GENERATION_EXPRESSION <> '') AS "
    "`generated`, c.DATA_TYPE AS data_type, c.COLUMN_TYPE AS column_type,\n"
    "                    c.IS_NULLABLE = 'YES' AS nullable, CAST(k.ORDINAL_POSITION AS SIGNED) AS pk_ordinal\n"
    "             FROM information_schema.COLUMNS c\n" + primary_key_join(one_table + " AND ") +
    "             WHERE " + mysql_object_name_is("c.TABLE_SCHEMA") + " AND " + mysql_object_name_is("c.TABLE_NAME") +
    "\n"
    "             ORDER BY c.ORDINAL_POSITION";

// For MariaDB, whose CHECK_CONSTRAINTS has a TABLE_NAME column; MySQL's has none and would reject
// the text. The clauses serve to recognise JSON columns.
const std::string mysql_check_clauses_sql =
    "SELECT CONSTRAINT_NAME AS name, CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE " +
    mysql_object_name_is("CONSTRAINT_SCHEMA") + " AND " + mysql_object_name_is("TABLE_NAME");

namespace {

// Index names that differ only by accent sort alike: their bytes keep
// each index's rows together.
const std::string unique_keys_sql =
    "SELECT CAST(INDEX_NAME AS CHAR) AS idx, CAST(COLUMN_NAME AS CHAR) AS col, (SUB_PART IS NOT NULL) AS part\n"
    "                                    FROM information_schema.STATISTICS WHERE " + one_table +
    " AND NON_UNIQUE = 0\n"
    "                                    ORDER BY INDEX_NAME, BINARY INDEX_NAME, SEQ_IN_INDEX";

}  // namespace

// Uses the same column aliases as the grid statement, with `schema` and `rel` added, so that
// `read_grid_column` can read the rows of both. An alias renamed in one must be renamed in the
// other.
const std::string mysql_all_columns_sql =
    "SELECT CAST(c.TABLE_SCHEMA AS CHAR) AS `schema`, CAST(c.TABLE_NAME AS CHAR) AS rel, CAST(c.COLUMN_NAME AS "
    "CHAR) AS name,\n"
    "                    (c.GENERATION_EXPRESSION IS NOT NULL AND c.GENERATION_EXPRESSION <> '') AS `generated`, "
    "CAST(c.DATA_TYPE AS CHAR) AS data_type,\n"
    "                    CAST(c.COLUMN_TYPE AS CHAR) AS column_type, c.IS_NULLABLE = 'YES' AS nullable, "
    "CAST(k.ORDINAL_POSITION AS SIGNED) AS pk_ordinal\n"
    "             FROM information_schema.COLUMNS c\n" +
    primary_key_join(mysql_not_system_schema("TABLE_SCHEMA") + " AND ") +
    "             WHERE " + mysql_not_system_schema("c.TABLE_SCHEMA") + "\n"
    "             ORDER BY c.TABLE_SCHEMA, c.TABLE_NAME, c.ORDINAL_POSITION";

const std::string mysql_all_check_clauses_sql =
    "SELECT CAST(CONSTRAINT_SCHEMA AS CHAR) AS `schema`, CAST(TABLE_NAME AS CHAR) AS rel, CONSTRAINT_NAME AS name, "
    "CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE " + mysql_not_system_schema("CONSTRAINT_SCHEMA");

namespace {

const std::string enum_columns_sql =
    "SELECT COLUMN_NAME AS name, COLUMN_TYPE AS column_type FROM information_schema.COLUMNS\n"
    "             WHERE " + one_table + " AND DATA_TYPE IN ('enum', 'set') ORDER BY ORDINAL_POSITION";

const std::string storage_engine_sql = "SELECT ENGINE FROM information_schema.TABLES WHERE " + one_table;

Params table_params(const TableRef& table) { return mysql_table_params(table); }

// One column row of the two column statements; the value class is the
// caller's.
GridColumn read_grid_column(MySqlRowReader& row, ValueClass value_class) {
  GridColumn column;
  column.data_type = row.text("data_type");
  column.name = row.text("name");
  column.value_class = value_class;
  column.generated = row.boolean("generated");
  // NULL comes from the outer join and means that the column is not in the primary key, so
  // `pk_ordinal` stays absent. The mask makes the narrowing to 16 bits explicit, which is far more
  // than the number of columns a key can have.
  if (const auto position = row.optional_signed("pk_ordinal")) {
    column.pk_ordinal = static_cast<std::uint16_t>(static_cast<std::uint64_t>(*position) & 0xFFFF);
  }
  column.nullable = row.boolean("nullable");
  return column;
}

// A unique key that may stand in for a missing primary key.
struct KeyCandidate {
  std::string name;
  std::vector<std::string> columns;
  // Cleared by an expression, a column prefix or a nullable column, and not set again afterwards:
  // one bad part rules out the whole index.
  bool usable = true;
};

// Gives the smallest usable unique key (the first of equal size) the row
// key positions; no key leaves the columns without one.
void choose_substitute_key(std::vector<GridColumn>& columns, const std::vector<KeyCandidate>& candidates) {
  const KeyCandidate* chosen = nullptr;
  for (const auto& candidate : candidates) {
    if (!candidate.usable || candidate.columns.empty()) continue;
    // With the usable keys (a, b), (c) and (d), the first is taken to begin with, (c) replaces it
    // since 1 < 2, and (d) does not since 1 < 1 is false.
    if (chosen == nullptr || candidate.columns.size() < chosen->columns.size()) chosen = &candidate;
  }
  if (chosen == nullptr) return;
  // Positions count from 1 in the order of the index, as a primary key's ordinals do: for a key
  // (b, a), b gets 1 and a gets 2, wherever they stand in the table.
  for (std::size_t i = 0; i < chosen->columns.size(); ++i) {
    for (auto& column : columns) {
      if (column.name == chosen->columns[i]) column.pk_ordinal = static_cast<std::uint16_t>(i + 1);
    }
  }
}

// Gives the columns the smallest usable unique key of the index rows, when
// the table has no primary key.
Result<void> give_substitute_key(std::vector<GridColumn>& columns, const MySqlRows& rows) {
  std::vector<KeyCandidate> candidates;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    MySqlRowReader row(rows, i);
    std::string index = row.text("idx");
    const std::optional<std::string> column = row.optional_text("col");
    const bool part = row.boolean("part");
    if (auto error = row.error()) return fail(std::move(*error));
    // Only the last candidate is compared, which relies on the statement sorting by index name: an
    // index whose rows were not together would be split into several candidates, each looking like
    // a smaller key than it is.
    if (candidates.empty() || candidates.back().name != index) candidates.push_back(KeyCandidate{std::move(index)});
    // Taken after the push, which may move the vector's elements.
    KeyCandidate& candidate = candidates.back();
    // An expression or a column prefix does not name a row.
    if (!column || part) {
      candidate.usable = false;
      continue;
    }
    // A unique index admits several rows with NULL in a nullable column, so only NOT NULL columns
    // can tell rows apart. Names are compared byte for byte, and a column that is not among those
    // loaded also makes the key unusable.
    const bool not_null = std::any_of(columns.begin(), columns.end(), [&](const GridColumn& c) {
      return c.name == *column && !c.nullable;
    });
    if (not_null) {
      candidate.columns.push_back(*column);
    } else {
      candidate.usable = false;
    }
  }
  choose_substitute_key(columns, candidates);
  return {};
}

}  // namespace

// `data_type` is the bare type and `column_type` the full declaration, such as `int` and `int(10)
// unsigned`. The second matters only for tinyint and bit, where the width decides between a
// boolean and something else. Types that are not listed, such as blob, become Other.
ValueClass mysql_type_class(std::string_view data_type, std::string_view column_type) {
  const std::string type = ascii_lower(data_type);
  if (type == "char" || type == "varchar" || type == "text" || type == "tinytext" || type == "mediumtext" ||
      type == "longtext") {
    return ValueClass::Text;
  }
  if (type == "int" || type == "smallint" || type == "mediumint" || type == "bigint") return ValueClass::Integer;
  if (type == "tinyint") {
    const std::string declared = ascii_lower(column_type);
    // The prefix test also takes `tinyint(1) unsigned`, while `tinyint(4)` and a bare `tinyint`
    // stay integers.
    return declared.size() >= 10 && declared.starts_with("tinyint(1)") ? ValueClass::Bool : ValueClass::Integer;
  }
  // The whole declaration must match here: `bit(8)` holds several bits and is not a boolean.
  if (type == "bit") return ascii_iequals(column_type, "bit(1)") ? ValueClass::Bool : ValueClass::Other;
  if (type == "float" || type == "double" || type == "decimal") return ValueClass::Numeric;
  if (type == "date" || type == "time" || type == "year" || type == "datetime" || type == "timestamp") {
    return ValueClass::DateTime;
  }
  if (type == "json") return ValueClass::Json;
  if (type == "enum" || type == "set") return ValueClass::Enum;
  return ValueClass::Other;
}

// MariaDB stores a JSON column as longtext with a json_valid check on it, so the check is the only
// sign of the type. The clause must consist of that call alone; one that joins it with another
// condition does not match.
bool is_mariadb_json_check(std::string_view column, std::span<const std::string> check_clauses) {
  std::string quoted = "json_valid(`";
  for (const char c : column) {
    quoted += c;
    // A backtick in the name is doubled, as in a quoted identifier: the column a`b is looked for
    // as json_valid(`a``b`).
    if (c == '`') quoted += '`';
  }
  quoted += "`)";
  const std::string expected = base::to_lower_unicode(quoted);
  for (const auto& clause : check_clauses) {
    const std::string_view trimmed = base::trim_white_space(clause);
    // For a column Doc, the clause " JSON_VALID(`Doc`) " trims to 17 characters, as long as the
    // expected json_valid(`doc`), and matches without regard to ASCII case.
    if (trimmed.size() == expected.size() && ascii_iequals(trimmed, expected)) return true;
  }
  return false;
}

// Works through the declared type from its first parenthesis. For enum('a','it''s') it takes the
// label a, skips the comma, takes it's, and stops at the closing parenthesis. Text without a
// parenthesis gives no labels, and malformed text gives those read up to that point.
std::vector<std::string> mysql_enum_labels(std::string_view column_type) {
  std::vector<std::string> labels;
  const std::size_t open = column_type.find('(');
  if (open == std::string_view::npos) return labels;
  std::string_view rest = column_type.substr(open + 1);
  for (;;) {
    // White space (Unicode's) and commas between labels are skipped.
    const std::string_view trimmed = base::trim_white_space(rest);
    if (trimmed.empty()) return labels;
    // `trimmed` is a view into the same buffer, so the distance between the two starts is the
    // number of blank bytes to skip. It must not be empty for this, hence the return before it.
    rest = rest.substr(static_cast<std::size_t>(trimmed.data() - rest.data()));
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    // The closing parenthesis normally ends the list here, as would anything else that does not
    // open a label.
    if (rest.front() != '\'') return labels;
    std::string label;
    std::size_t at = 1;
    bool closed = false;
    while (at < rest.size()) {
      if (rest[at] == '\'') {
        // Two quotes in a row stand for one quote inside the label, and a single one closes it.
        // Commas and parentheses between the quotes are ordinary characters: 'a,b' is one label.
        if (at + 1 < rest.size() && rest[at + 1] == '\'') {
          label += '\'';
          at += 2;
          continue;
        }
        closed = true;
        ++at;
        break;
      }
      label += rest[at++];
    }
    // A label cut off by the end of the text is dropped.
    if (!closed) return labels;
    labels.push_back(std::move(label));
    // `at` is just past the closing quote, so the next round starts at the comma or the
    // parenthesis.
    rest.remove_prefix(at);
  }
}

// The schema is bound before the name, in the order in which `one_table` tests them.
std::vector<std::optional<std::string>> mysql_table_params(const TableRef& table) {
  Params params;
  bind_mysql_object_name(params, table.schema);
  bind_mysql_object_name(params, table.name);
  return params;
}

std::vector<std::optional<std::string>> mysql_grid_columns_params(const TableRef& table) {
  const Params once = mysql_table_params(table);
  // The same values twice over: once for the key reading inside the join and once for the outer
  // WHERE.
  Params params = once;
  params.insert(params.end(), once.begin(), once.end());
  return params;
}

// Needs no connection, so separate readings and sets out of one compound answer can share it.
// Without `checks`, no longtext column is taken for JSON. Columns keep the order of the rows,
// which the statement sorts by position.
Result<std::vector<GridColumn>> mysql_grid_columns_of(const MySqlRows& column_rows,
                                                      const std::optional<MySqlRows>& checks) {
  std::vector<std::string> check_clauses;
  if (checks) {
    for (std::size_t i = 0; i < checks->rows.size(); ++i) {
      MySqlRowReader row(*checks, i);
      check_clauses.push_back(row.text("CHECK_CLAUSE"));
      if (auto error = row.error()) return fail(std::move(*error));
    }
  }

  std::vector<GridColumn> columns;
  for (std::size_t i = 0; i < column_rows.rows.size(); ++i) {
    MySqlRowReader row(column_rows, i);
    const std::string data_type = row.text("data_type");
    const std::string column_type = row.text("column_type");
    const std::string name = row.text("name");
    // MySQL names `json` as the data type itself, which `mysql_type_class` handles; only a
    // longtext has to be looked up among the check clauses.
    const bool json = data_type == "longtext" && !check_clauses.empty() && is_mariadb_json_check(name, check_clauses);
    GridColumn column = read_grid_column(row, json ? ValueClass::Json : mysql_type_class(data_type, column_type));
    if (auto error = row.error()) return fail(std::move(*error));
    columns.push_back(std::move(column));
  }
  return columns;
}

base::Async<Result<std::vector<GridColumn>>> load_mysql_columns(MySqlEngine& engine, TableRef table) {
  // The version is read first, so that no pooled connection is held while it is awaited.
  auto version = co_await engine.server_version();
  if (!version) co_return fail(std::move(version.error()));
  auto pooled = co_await timed_query_mysql(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  // Awaiting here keeps `pooled` in this coroutine's frame until the reading is over; the callee
  // has only a reference to the connection.
  co_return co_await load_mysql_columns_on(**pooled, std::move(table), is_mariadb_version(*version));
}

base::Async<Result<std::vector<GridColumn>>> load_mysql_columns_on(MySqlConnection& connection, TableRef table,
                                                                   bool mariadb) {
  const Params params = table_params(table);
  const Params grid_params = mysql_grid_columns_params(table);
  // MariaDB answers both readings of one compound statement in one round
  // trip; a server that cannot parse one (an Oracle sql_mode) reads them
  // one at a time.
  if (mariadb) {
    auto grid = mysql_inline_catalog_params(connection, mysql_grid_columns_sql, grid_params);
    auto checks = mysql_inline_catalog_params(connection, mysql_check_clauses_sql, params);
    // If the parameters cannot be written into the text, this is no error: the separate readings
    // below bind them instead.
    if (grid && checks) {
      const std::vector<std::string> readings{std::move(*grid), std::move(*checks)};
      std::string compound = mysql_compound_statement(readings);
      auto sets = co_await mysql_fetch_result_sets(connection, std::move(compound));
      if (sets && sets->size() == 2) {
        if ((*sets)[0].rows.empty()) co_return fail(table_not_found_error(table));
        co_return mysql_grid_columns_of((*sets)[0], (*sets)[1]);
      }
      // A parse error, or an answer with a number of sets other than two, goes on to the separate
      // readings. Other errors are reported at once, without asking a second time.
      if (!sets && !is_mysql_parse_error(sets.error())) co_return fail(map_db_error(std::move(sets.error())));
    }
  }
  auto rows = co_await mysql_fetch_catalog_rows(connection, std::string(mysql_grid_columns_sql), grid_params);
  if (!rows) co_return fail(map_db_error(std::move(rows.error())));
  // information_schema answers an unknown table with no rows instead of an error, so an empty
  // reading is what tells that the table is missing.
  if (rows->rows.empty()) co_return fail(table_not_found_error(table));
  std::optional<MySqlRows> checks;
  // On other servers `checks` stays absent, as the text would not run there.
  if (mariadb) {
    auto read = co_await mysql_fetch_catalog_rows(connection, std::string(mysql_check_clauses_sql), params);
    if (!read) co_return fail(map_db_error(std::move(read.error())));
    checks = std::move(*read);
  }
  co_return mysql_grid_columns_of(*rows, checks);
}

Result<std::vector<TableEntry>> mysql_table_entries_of(const MySqlRows& rows) {
  std::vector<TableEntry> tables;
  tables.reserve(rows.rows.size());
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    MySqlRowReader row(rows, i);
    TableEntry entry;
    // Only the exact type VIEW counts as a view; BASE TABLE and MariaDB's SYSTEM VERSIONED are
    // both listed as tables.
    entry.is_view = row.text("kind") == "VIEW";
    entry.schema = row.text("schema");
    entry.name = row.text("name");
    // The server's own estimate, which for InnoDB can be well off the true count. It is NULL for a
    // view, so it stays optional and is not turned into 0.
    entry.est_rows = row.optional_unsigned("est_rows");
    if (auto error = row.error()) return fail(std::move(*error));
    tables.push_back(std::move(entry));
  }
  return tables;
}

base::Async<Result<std::vector<TableEntry>>> MySqlEngine::list_tables() {
  auto rows = co_await mysql_pooled_rows(pool_, std::string(mysql_list_tables_sql));
  if (!rows) co_return fail(std::move(rows.error()));
  co_return mysql_table_entries_of(*rows);
}

base::Async<Result<std::vector<GridColumn>>> MySqlEngine::grid_columns(TableRef table) {
  auto loaded = co_await load_mysql_columns(*this, table);
  if (!loaded) co_return fail(std::move(loaded.error()));
  std::vector<GridColumn> columns = std::move(*loaded);
  const bool has_primary_key =
      std::any_of(columns.begin(), columns.end(), [](const GridColumn& column) { return column.pk_ordinal; });
  // A primary key settles the matter, and the round trip for the unique keys is made only without
  // one.
  if (has_primary_key) co_return columns;

  auto rows = co_await mysql_pooled_rows(pool_, std::string(unique_keys_sql), table_params(table));
  if (!rows) co_return fail(std::move(rows.error()));
  if (auto keyed = give_substitute_key(columns, *rows); !keyed) co_return fail(std::move(keyed.error()));
  co_return columns;
}

base::Async<Result<std::vector<std::string>>> load_mysql_key_on(MySqlConnection& connection, TableRef table) {
  // Passing false leaves out the check clauses even on MariaDB: they only decide whether a column
  // is JSON, and the key's names do not depend on that.
  auto loaded = co_await load_mysql_columns_on(connection, table, false);
  if (!loaded) co_return fail(std::move(loaded.error()));
  std::vector<GridColumn> columns = std::move(*loaded);
  const bool has_primary_key =
      std::any_of(columns.begin(), columns.end(), [](const GridColumn& column) { return column.pk_ordinal; });
  if (!has_primary_key) {
    // Goes through the caller's connection and not the pool, so both readings happen in the same
    // session.
    auto rows = co_await mysql_fetch_rows(connection, std::string(unique_keys_sql), table_params(table));
    if (!rows) co_return fail(map_db_error(std::move(rows.error())));
    if (auto keyed = give_substitute_key(columns, *rows); !keyed) co_return fail(std::move(keyed.error()));
  }
  co_return key_column_names(columns);
}

base::Async<Result<CatalogSnapshot>> MySqlEngine::all_columns() {
  auto keys = co_await load_mysql_foreign_keys(pool_);
  if (!keys) co_return fail(std::move(keys.error()));
  auto rows = co_await mysql_pooled_rows(pool_, std::string(mysql_all_columns_sql));
  if (!rows) co_return fail(std::move(rows.error()));
  using TableKey = std::pair<std::string, std::string>;
  // Keyed by schema and table name together, since two schemas may hold tables of one name. The
  // standard library has no hash for a pair, hence the one from Boost.
  std::unordered_map<TableKey, std::vector<GridColumn>, boost::hash<TableKey>> by_table;
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    MySqlRowReader row(*rows, i);
    const std::string data_type = row.text("data_type");
    const std::string column_type = row.text("column_type");
    TableKey key{row.text("schema"), row.text("rel")};
    GridColumn column = read_grid_column(row, mysql_type_class(data_type, column_type));
    if (auto error = row.error()) co_return fail(std::move(*error));
    // The statement sorts by ordinal position within a table, so appending keeps the columns in
    // table order. The key is moved only here, once the row has been read without error.
    by_table[std::move(key)].push_back(std::move(column));
  }
  auto tables = co_await list_tables();
  if (!tables) co_return fail(std::move(tables.error()));
  CatalogSnapshot snapshot;
  for (auto& entry : *tables) {
    std::vector<GridColumn> columns;
    // The tables are read after the columns, so the two may differ if a table comes or goes in
    // between. A listed table without column rows gets an empty list, and columns whose table is
    // not listed are left out.
    if (auto found = by_table.find(TableKey{entry.schema, entry.name}); found != by_table.end()) {
      columns = std::move(found->second);
    }
    snapshot.tables.push_back(TableColumns{std::move(entry), std::move(columns)});
  }
  snapshot.foreign_keys = std::move(*keys);
  co_return snapshot;
}

base::Async<Result<EnumLabels>> MySqlEngine::enum_labels(TableRef table) {
  auto rows = co_await mysql_pooled_rows(pool_, std::string(enum_columns_sql), table_params(table));
  if (!rows) co_return fail(std::move(rows.error()));
  EnumLabels labels;
  for (std::size_t i = 0; i < rows->rows.size(); ++i) {
    MySqlRowReader row(*rows, i);
    std::string name = row.text("name");
    const std::string column_type = row.text("column_type");
    if (auto error = row.error()) co_return fail(std::move(*error));
    auto parsed = mysql_enum_labels(column_type);
    // A column whose declaration gives no labels gets no entry, so a present entry always has at
    // least one label.
    if (!parsed.empty()) labels[std::move(name)] = std::move(parsed);
  }
  co_return labels;
}

base::Async<Result<std::vector<TableForeignKey>>> MySqlEngine::foreign_keys() {
  co_return co_await load_mysql_foreign_keys(pool_);
}

// Refuses alike a table that has no row, a NULL engine, as a view has, and any engine other than
// InnoDB. Both the check before a save and the compound reading of a save target end up here, so
// they apply one rule.
Result<void> mysql_atomic_storage_engine(const MySqlRows& rows) {
  std::optional<std::string> engine;
  if (!rows.rows.empty()) {
    MySqlRowReader row(rows, 0);
    engine = row.optional_text("ENGINE");
    if (auto error = row.error()) return fail(std::move(*error));
  }
  if (engine && engine->size() == 6 && ascii_iequals(*engine, "InnoDB")) return Result<void>();
  return fail(VeskError::other("This table cannot save an atomic edit batch")
                  .with_hint("Staged saves require InnoDB. Other storage engines may keep partial writes. Your "
                             "draft is retained."));
}

std::optional<std::vector<std::string>> mysql_after_create_readings(MySqlConnection& connection,
                                                                    const TableRef& table) {
  auto engine = mysql_inline_catalog_params(connection, storage_engine_sql, table_params(table));
  // The table list has no parameters and can go as it is; only the engine reading can fail to be
  // written out, and then no readings are given at all.
  if (!engine) return std::nullopt;
  return std::vector<std::string>{mysql_list_tables_sql, std::move(*engine)};
}

base::Async<Result<void>> MySqlEngine::check_atomic_edits(TableRef table) {
  auto rows = co_await mysql_pooled_rows(pool_, std::string(storage_engine_sql), table_params(table));
  if (!rows) co_return fail(std::move(rows.error()));
  co_return mysql_atomic_storage_engine(*rows);
}

// Builds the texts whose answers `mysql_save_target_of` takes by position: the lock is set 0, the
// columns 1, the check clauses 2, the storage engine 3 and the unique keys 4. A reading added or
// moved here must be matched there.
std::optional<std::vector<std::string>> mysql_save_target_readings(MySqlConnection& connection,
                                                                    const TableRef& table, bool lock) {
  const Params params = table_params(table);
  std::vector<std::string> readings;
  if (lock) {
    // Taken only when the table is there: a missing one then reads as no
    // columns, as the grid finds it, instead of failing the whole text.
    auto exists = mysql_inline_catalog_params(connection, "SELECT 1 FROM information_schema.TABLES WHERE " + one_table,
                                              params);
    if (!exists) return std::nullopt;
    // Both branches answer with one empty set, so the later sets keep their positions whether or
    // not the table exists. The table's name is quoted as an identifier here, since it cannot be
    // bound as a value.
    readings.push_back("IF EXISTS (" + *exists + ") THEN SELECT 1 FROM " +
                       quote_qualified(SqlDialect::MySql, table) + " LIMIT 0 FOR UPDATE; ELSE SELECT 1 LIMIT 0; END IF");
  } else {
    // Fills the place of the lock's answer, which keeps the columns at position 1.
    readings.emplace_back("SELECT 1 LIMIT 0");
  }
  const Params grid_params = mysql_grid_columns_params(table);
  const std::pair<const std::string*, const Params*> tail[] = {{&mysql_grid_columns_sql, &grid_params},
                                                                {&mysql_check_clauses_sql, &params},
                                                                {&storage_engine_sql, &params},
                                                                {&unique_keys_sql, &params}};
  for (const auto& [sql, bound] : tail) {
    auto text = mysql_inline_catalog_params(connection, *sql, *bound);
    // One reading that cannot be written out gives up the whole list, as leaving it out would
    // shift the sets after it.
    if (!text) return std::nullopt;
    readings.push_back(std::move(*text));
  }
  return readings;
}

Result<std::vector<GridColumn>> mysql_save_target_of(const TableRef& table, std::span<const MySqlRows> sets) {
  // The count is checked before anything else because the sets are taken by index below, up to 4.
  if (sets.size() != mysql_save_target_sets) {
    return fail(map_db_error(
        DbClientError::of_class(DbErrorClass::Other, "the server's answers did not end where expected")));
  }
  // Tested before the storage engine: a missing table has no engine row either, and would
  // otherwise be reported as one that cannot save atomically.
  if (sets[1].rows.empty()) return fail(table_not_found_error(table));
  auto columns = mysql_grid_columns_of(sets[1], sets[2]);
  if (!columns) return fail(std::move(columns.error()));
  if (auto atomic = mysql_atomic_storage_engine(sets[3]); !atomic) return fail(std::move(atomic.error()));
  const bool has_primary_key =
      std::any_of(columns->begin(), columns->end(), [](const GridColumn& column) { return column.pk_ordinal; });
  if (!has_primary_key) {
    // The same fallback as in `grid_columns`, so the same index rows lead to the same key for the
    // grid and for the save.
    if (auto keyed = give_substitute_key(*columns, sets[4]); !keyed) return fail(std::move(keyed.error()));
  }
  return columns;
}

}  // namespace vesk::core
