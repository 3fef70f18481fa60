/*
 * Gathers all that describes one table or view (columns, indexes, constraints, foreign keys in
 * both directions, triggers, its CREATE text) and builds a TableStructure from it. On MariaDB a
 * single compound statement fetches everything, and its result sets are told apart by their
 * position alone; otherwise each reading is a statement of its own. Both ways fill the same
 * StructureRows, which assemble_structure turns into the result without touching the connection.
 * When the block cannot be built or the server cannot parse it, the read falls back to single
 * statements. A caller's `first` statement may run ahead of the reading, and the block can also be
 * built and decoded separately by callers that send it themselves.
 */
#include "core/engines/mysql/mysql_table_structure.h"

#include <algorithm>
#include <map>

#include "base/text/white_space.h"
#include "core/dialect/mysql_name_match.h"
#include "core/dialect/quoting.h"
#include "core/engines/mysql/mysql_catalog.h"
#include "core/engines/mysql/mysql_engine.h"
#include "core/engines/mysql/mysql_foreign_keys.h"
#include "core/engines/mysql/mysql_queries.h"
#include "core/engines/mysql/mysql_session_setup.h"
#include "core/error/db_error_mapping.h"
#include "core/timeout/timed_query.h"

namespace vesk::core {

namespace {

using Params = std::vector<std::optional<std::string>>;

// A condition on one table's schema and name, bound by `bind_table`.
const std::string one_table =
    mysql_object_name_is("TABLE_SCHEMA") + " AND " + mysql_object_name_is("TABLE_NAME");

// The first reading on either path: no row here is how a missing table is recognised.
const std::string kind_sql =
    "SELECT TABLE_TYPE AS kind, TABLE_COMMENT AS comment FROM information_schema.TABLES WHERE " + one_table;
// The aliases are the names the row reader asks for in assemble_structure, so both change
// together. `generated` is quoted because it is a reserved word in MySQL. The ordinal order
// becomes the order of the structure's columns.
const std::string columns_sql =
    "SELECT COLUMN_NAME AS name, COLUMN_TYPE AS declared, COLUMN_DEFAULT AS def, EXTRA AS extra, "
    "GENERATION_EXPRESSION AS `generated`, COLLATION_NAME AS collation, COLUMN_COMMENT AS comment FROM "
    "information_schema.COLUMNS WHERE " + one_table + " ORDER BY ORDINAL_POSITION";
const std::string constraints_sql =
    "SELECT CONSTRAINT_NAME AS name, CONSTRAINT_TYPE AS kind FROM information_schema.TABLE_CONSTRAINTS WHERE " +
    one_table + " ORDER BY CONSTRAINT_NAME";
// Every constraint's columns, each constraint's in key order.
const std::string constraint_columns_sql =
    "SELECT CONSTRAINT_NAME AS name, COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE " + one_table +
    " ORDER BY CONSTRAINT_NAME, BINARY CONSTRAINT_NAME, ORDINAL_POSITION";
// Stands inside IF EXISTS in the MariaDB blocks, where only the presence of a row counts.
const std::string table_exists_sql = "SELECT 1 FROM information_schema.TABLES WHERE " + one_table;
// The one column of the answer of a block that found its name taken.
constexpr std::string_view name_taken_column = "vesk_name_taken";
// MySQL keeps CHECK constraint names per schema (MariaDB per table).
const std::string mysql_check_sql =
    "SELECT CHECK_CLAUSE FROM information_schema.CHECK_CONSTRAINTS WHERE " +
    mysql_object_name_is("CONSTRAINT_SCHEMA") + " AND " + mysql_name_is("CONSTRAINT_NAME");
// Continues the WHERE of the shared foreign key query, hence the leading AND and the alias k. It
// matches keys the table declares and keys that point at it, so it takes schema and name twice, as
// key_params binds them.
const std::string foreign_keys_filter =
    " AND ((" + mysql_object_name_is("k.TABLE_SCHEMA") + " AND " + mysql_object_name_is("k.TABLE_NAME") +
    ") OR (" + mysql_object_name_is("k.REFERENCED_TABLE_SCHEMA") + " AND " +
    mysql_object_name_is("k.REFERENCED_TABLE_NAME") + "))";
const std::string triggers_sql =
    "SELECT TRIGGER_NAME AS name FROM information_schema.TRIGGERS WHERE " +
    mysql_object_name_is("EVENT_OBJECT_SCHEMA") + " AND " + mysql_object_name_is("EVENT_OBJECT_TABLE") +
    " ORDER BY TRIGGER_NAME";

// Binds a table's schema and name to the conditions of `one_table`.
void bind_table(Params& params, const TableRef& table) {
  // The order is fixed by the SQL: conditions are bound by position, schema first and name second.
  // Every condition pair in the statements above keeps to it.
  bind_mysql_object_name(params, table.schema);
  bind_mysql_object_name(params, table.name);
}

// Reported when two readings of the same table disagree about its columns, which loading again can
// settle.
VeskError table_changed_error() {
  return VeskError::other("The table changed while its structure was loading").with_hint("Refresh structure.");
}

// Makes an empty text the same as an absent one, for catalog columns that hold an empty string
// where nothing was set.
std::optional<std::string> unless_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The rows one structure read gathers, however they were sent.
struct StructureRows {
  // Has a row whenever the struct reaches assemble_structure; both readers answer nullopt instead
  // when it is empty.
  MySqlRows kind;
  // Filled from the block's own sets on MariaDB, and by read_structure after the single
  // statements.
  std::vector<GridColumn> grid;
  MySqlRows columns;
  MySqlRows created;
  // Stays empty for a view read one statement at a time; the assembly does not look at it for
  // views.
  MySqlRows indexes;
  MySqlRows constraints;
  MySqlRows constraint_columns;
  std::map<std::string, std::string> check_clauses;  // by constraint name
  // Holds keys of both directions, one row per key column, still ungrouped.
  MySqlRows keys;
  std::vector<TableTrigger> triggers;
};

// A name met twice keeps its first clause, as emplace does not overwrite. One unreadable row fails
// the whole map.
Result<std::map<std::string, std::string>> check_clauses_by_name(const MySqlRows& rows) {
  std::map<std::string, std::string> clauses;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    MySqlRowReader row(rows, i);
    std::string name = row.text("name");
    std::string clause = row.text("CHECK_CLAUSE");
    if (auto error = row.error()) return fail(std::move(*error));
    clauses.emplace(std::move(name), std::move(clause));
  }
  return clauses;
}

// A trigger from the one row of its SHOW CREATE TRIGGER.
Result<TableTrigger> shown_trigger(const MySqlRows& shown) {
  // Anything but exactly one row is refused, so the reads below can rely on row 0.
  if (shown.rows.size() != 1) {
    return fail(map_db_error(DbClientError::of_class(
        DbErrorClass::Other, "no rows returned by a query that expected to return at least one row")));
  }
  MySqlRowReader row(shown, 0);
  std::string name = row.text("Trigger");
  std::string definition = row.text("SQL Original Statement");
  if (auto error = row.error()) return fail(std::move(*error));
  return TableTrigger{std::move(name), std::move(definition)};
}

// Works on gathered rows only and expects a row in `read.kind`. The order of the steps matters:
// indexes come before constraints, which mark the indexes they own, and constraints come before
// foreign keys, which replace their provisional definitions.
Result<TableStructure> assemble_structure(const TableRef& table, const StructureRows& read) {
  MySqlRowReader kind_row(read.kind, 0);
  const bool is_view = kind_row.text("kind") == "VIEW";
  std::optional<std::string> table_comment = unless_empty(kind_row.optional_text("comment"));
  if (auto error = kind_row.error()) return fail(std::move(*error));
  TableStructure structure = new_table_structure(table, is_view);
  structure.comment = std::move(table_comment);

  for (std::size_t i = 0; i < read.columns.rows.size(); ++i) {
    MySqlRowReader row(read.columns, i);
    const std::string name = row.text("name");
    if (auto error = row.error()) return fail(std::move(*error));
    // The grid's reading has already classified the columns, so its value class, nullability and
    // key position are taken over here instead of being worked out a second time from the declared
    // type.
    const auto from_grid = std::find_if(read.grid.begin(), read.grid.end(),
                                        [&](const GridColumn& column) { return column.name == name; });
    // A column the catalog lists but the grid's reading lacks was added or renamed between the two
    // readings, so the mix is refused.
    if (from_grid == read.grid.end()) return fail(table_changed_error());
    StructureColumn column;
    column.name = name;
    column.value_class = from_grid->value_class;
    column.nullable = from_grid->nullable;
    column.generated = from_grid->generated;
    column.pk_ordinal = from_grid->pk_ordinal;
    column.declared = row.text("declared");
    const std::optional<std::string> extra = row.optional_text("extra");
    // EXTRA is an empty string for a plain column, so blanks count as nothing. Text that is kept
    // goes in untrimmed.
    if (extra && !base::trim_white_space(*extra).empty()) column.extra = extra;
    column.generation_expression = unless_empty(row.optional_text("generated"));
    // Not passed through unless_empty: a default of the empty string differs from having no
    // default.
    column.default_value = row.optional_text("def");
    // A search inside the text, since EXTRA can hold other words beside auto_increment.
    if (extra && extra->find("auto_increment") != std::string::npos) column.identity = "AUTO_INCREMENT";
    column.collation = row.optional_text("collation");
    column.comment = unless_empty(row.optional_text("comment"));
    // The reader collects errors over all the reads above, so one check before the column is
    // stored covers them.
    if (auto error = row.error()) return fail(std::move(*error));
    structure.columns.push_back(std::move(column));
  }

  if (read.created.rows.size() != 1) {
    return fail(map_db_error(DbClientError::of_class(
        DbErrorClass::Other, "no rows returned by a query that expected to return at least one row")));
  }
  // The CREATE text is taken from the second column by position, because its heading differs:
  // Create Table for a table, Create View for a view. This check makes the index 1 below valid.
  if (read.created.columns.size() < 2) return fail(map_db_error(mysql_decode_error("1", "no such column")));
  {
    MySqlRowReader row(read.created, 0);
    structure.definition = row.text(read.created.columns[1].name);
    if (auto error = row.error()) return fail(std::move(*error));
  }

  if (!is_view) {
    if (auto added = add_mysql_index_rows(read.indexes, structure.indexes); !added) return fail(std::move(added.error()));
  }

  // Groups the key columns by constraint name. The query sorts by ordinal position within a
  // constraint, so a primary key over a and b gives PRIMARY the list a, b in key order.
  std::map<std::string, std::vector<std::string>> constraint_columns;
  for (std::size_t i = 0; i < read.constraint_columns.rows.size(); ++i) {
    MySqlRowReader row(read.constraint_columns, i);
    std::string name = row.text("name");
    std::string column = row.text("COLUMN_NAME");
    if (auto error = row.error()) return fail(std::move(*error));
    constraint_columns[std::move(name)].push_back(std::move(column));
  }
  for (std::size_t i = 0; i < read.constraints.rows.size(); ++i) {
    MySqlRowReader row(read.constraints, i);
    TableConstraint constraint;
    constraint.name = row.text("name");
    const std::string kind_text = row.text("kind");
    if (auto error = row.error()) return fail(std::move(*error));
    constraint.kind = constraint_kind_from_text(kind_text);
    // A constraint without key columns, such as a CHECK, has no entry and keeps an empty list.
    if (auto found = constraint_columns.find(constraint.name); found != constraint_columns.end()) {
      constraint.columns = found->second;
    }
    // The definition is composed from the kind and the quoted columns: a UNIQUE constraint on a
    // becomes UNIQUE (`a`). For a foreign key this text is provisional and is replaced further
    // down by the full definition.
    if (constraint.kind != ConstraintKind::Check) {
      constraint.definition = kind_text + " (" + join_quoted_idents(SqlDialect::MySql, constraint.columns) + ")";
    } else {
      // A clause that was not found leaves empty parentheses and does not fail the whole
      // structure.
      const auto clause = read.check_clauses.find(constraint.name);
      constraint.definition = "CHECK (" + (clause == read.check_clauses.end() ? std::string() : clause->second) + ")";
    }
    // MySQL gives the index behind a primary key or unique constraint the constraint's name,
    // PRIMARY for the primary key. That shared name is the link used here, and index names are
    // unique in a table, so the first match ends the search.
    for (auto& index : structure.indexes) {
      if (index.name == constraint.name) {
        index.constraint_owned = true;
        break;
      }
    }
    structure.constraints.push_back(std::move(constraint));
  }

  // Joins the rows of a multi-column key into one key before the two directions are told apart.
  auto keys = group_mysql_foreign_keys(read.keys);
  if (!keys) return fail(std::move(keys.error()));
  for (auto& key : *keys) {
    // The two tests are independent: a key from the table to itself passes both and lands in both
    // lists. The first list therefore gets a copy, and only the last use may move the key.
    if (key.schema == structure.schema && key.table == structure.name) {
      const auto constraint =
          std::find_if(structure.constraints.begin(), structure.constraints.end(),
                       [&](const TableConstraint& known) { return known.name == key.name; });
      // Puts the full definition, with the referenced side, in place of the provisional one made
      // from the kind and columns.
      if (constraint != structure.constraints.end()) constraint->definition = key.definition;
      structure.foreign_keys.push_back(key);
    }
    if (key.ref_schema == structure.schema && key.ref_table == structure.name) {
      structure.incoming_foreign_keys.push_back(std::move(key));
    }
  }
  structure.triggers = read.triggers;
  return structure;
}

std::string show_create_sql(const TableRef& table, bool is_view) {
  return std::string("SHOW CREATE ") + (is_view ? "VIEW " : "TABLE ") + quote_qualified(SqlDialect::MySql, table);
}

std::string keys_sql() {
  return std::string(mysql_foreign_key_columns) + foreign_keys_filter + std::string(mysql_foreign_key_order);
}

// Bound twice, once for each half of foreign_keys_filter: the declaring table, then the referenced
// one.
Params key_params(const TableRef& table) {
  Params params;
  bind_table(params, table);
  bind_table(params, table);
  return params;
}

// One statement a round trip: MySQL, which has no compound statement
// outside stored programs, and a MariaDB server that would not parse one.
class OneByOneReader {
 public:
  // The connection is borrowed and must outlive the reader and every read still running on it.
  explicit OneByOneReader(MySqlConnection& connection) : connection_(connection) {}

  // The single way out to the server for this class, so every driver error is mapped to a
  // VeskError here and callers pass errors on unchanged.
  base::Async<Result<MySqlRows>> rows(std::string sql, Params params = {}) {
    auto rows = co_await mysql_fetch_catalog_rows(connection_, std::move(sql), std::move(params));
    if (!rows) co_return fail(map_db_error(std::move(rows.error())));
    co_return std::move(*rows);
  }

  // The rows of a structure read; none for a missing table.
  base::Async<Result<std::optional<StructureRows>>> read(const TableRef& table, bool mariadb) {
    Params table_params;
    // Bound once and copied into each statement that asks for the same schema and name, which is
    // why the calls below never move it.
    bind_table(table_params, table);
    StructureRows read;
    auto kind = co_await rows(std::string(kind_sql), table_params);
    if (!kind) co_return fail(std::move(kind.error()));
    // Leaves before the SHOW statements, which would answer a missing table with a server error
    // instead of the plain not-found result.
    if (kind->rows.empty()) co_return std::nullopt;
    read.kind = std::move(*kind);
    MySqlRowReader kind_row(read.kind, 0);
    const bool is_view = kind_row.text("kind") == "VIEW";
    if (auto error = kind_row.error()) co_return fail(std::move(*error));

    auto columns = co_await rows(std::string(columns_sql), table_params);
    if (!columns) co_return fail(std::move(columns.error()));
    read.columns = std::move(*columns);
    std::string show_create = show_create_sql(table, is_view);
    auto created = co_await rows(std::move(show_create));
    if (!created) co_return fail(std::move(created.error()));
    read.created = std::move(*created);
    if (!is_view) {
      std::string show_index = "SHOW INDEX FROM " + quote_qualified(SqlDialect::MySql, table);
      auto indexes = co_await rows(std::move(show_index));
      if (!indexes) co_return fail(std::move(indexes.error()));
      read.indexes = std::move(*indexes);
    }
    auto constraints = co_await rows(std::string(constraints_sql), table_params);
    if (!constraints) co_return fail(std::move(constraints.error()));
    read.constraints = std::move(*constraints);
    auto constraint_columns = co_await rows(std::string(constraint_columns_sql), table_params);
    if (!constraint_columns) co_return fail(std::move(constraint_columns.error()));
    read.constraint_columns = std::move(*constraint_columns);
    // Needs the constraints read just before: on MySQL their CHECK entries decide which clauses
    // are asked for.
    if (auto checks = co_await check_clauses(table, mariadb, read.constraints); checks) {
      read.check_clauses = std::move(*checks);
    } else {
      co_return fail(std::move(checks.error()));
    }
    std::string keys_text = keys_sql();
    auto keys = co_await rows(std::move(keys_text), key_params(table));
    if (!keys) co_return fail(std::move(keys.error()));
    read.keys = std::move(*keys);

    // The catalog gives only the names; each definition costs a further round trip, so a table
    // with three triggers takes four statements here.
    auto trigger_rows = co_await rows(std::string(triggers_sql), table_params);
    if (!trigger_rows) co_return fail(std::move(trigger_rows.error()));
    for (std::size_t i = 0; i < trigger_rows->rows.size(); ++i) {
      MySqlRowReader row(*trigger_rows, i);
      std::string name = row.text("name");
      if (auto error = row.error()) co_return fail(std::move(*error));
      // A trigger lives in the schema of its table, so the table's schema qualifies its name.
      const TableRef trigger_ref{table.schema, name};
      std::string show_trigger = "SHOW CREATE TRIGGER " + quote_qualified(SqlDialect::MySql, trigger_ref);
      auto shown = co_await rows(std::move(show_trigger));
      if (!shown) co_return fail(std::move(shown.error()));
      auto trigger = shown_trigger(*shown);
      if (!trigger) co_return fail(std::move(trigger.error()));
      read.triggers.push_back(TableTrigger{std::move(name), std::move(trigger->definition)});
    }
    // The grid is still empty at this point; read_structure sets it afterwards.
    co_return read;
  }

 private:
  // MariaDB's in one reading; MySQL's one per CHECK constraint, by the
  // schema's constraint name.
  base::Async<Result<std::map<std::string, std::string>>> check_clauses(const TableRef& table, bool mariadb,
                                                                         const MySqlRows& constraints) {
    // The shared query is limited to this one table, so its whole answer can be keyed by name.
    if (mariadb) {
      auto found = co_await rows(std::string(mysql_check_clauses_sql), mysql_table_params(table));
      if (!found) co_return fail(std::move(found.error()));
      co_return check_clauses_by_name(*found);
    }
    std::map<std::string, std::string> clauses;
    for (std::size_t i = 0; i < constraints.rows.size(); ++i) {
      MySqlRowReader row(constraints, i);
      std::string name = row.text("name");
      const bool check = row.text("kind") == "CHECK";
      if (auto error = row.error()) co_return fail(std::move(*error));
      if (!check) continue;
      Params params;
      // Binds schema and constraint name in the order of mysql_check_sql. The table is not needed,
      // as the name is unique in the schema.
      bind_mysql_object_name(params, table.schema);
      bind_mysql_name(params, name);
      auto found = co_await rows(std::string(mysql_check_sql), std::move(params));
      if (!found) co_return fail(std::move(found.error()));
      // A constraint whose clause is no longer found is passed over, and the assembly then shows
      // it with an empty clause.
      if (found->rows.empty()) continue;
      MySqlRowReader clause_row(*found, 0);
      std::string clause = clause_row.text("CHECK_CLAUSE");
      if (auto error = clause_row.error()) co_return fail(std::move(*error));
      clauses.emplace(std::move(name), std::move(clause));
    }
    co_return clauses;
  }

  MySqlConnection& connection_;
};

// The result sets of `structure_block`, in its order; the triggers' come last.
enum BlockSet : std::size_t {
  // Each place must match the order in which structure_block emits its readings; a reading added
  // there needs its place here. The last name serves twice: as the index of the first trigger's
  // set and as the number of fixed sets, 9. A table with two triggers thus answers 11 sets. The
  // places hold only while `first` answers no rows.
  kind_set,
  grid_set,
  checks_set,
  columns_set,
  created_set,
  indexes_set,
  constraints_set,
  constraint_columns_set,
  keys_set,
  first_trigger_set,
};

// The whole structure read as one MariaDB compound statement: the kind,
// and when the table exists every other reading, then SHOW CREATE TRIGGER
// for each of its triggers, walked by a cursor. Names go in as literals
// escaped for the session and identifiers quoted; none when a name cannot
// be escaped. `first` opens the block.
std::optional<std::string> structure_block(MySqlConnection& connection, const TableRef& table,
                                           const std::string& first) {
  Params table_params;
  bind_table(table_params, table);
  // Gives the statement with its placeholders replaced by escaped literals, or none when a value
  // cannot be escaped. The block carries no bound parameters.
  const auto inline_sql = [&](std::string_view sql, const Params& params) {
    return mysql_inline_catalog_params(connection, sql, params);
  };
  const std::string qualified = quote_qualified(SqlDialect::MySql, table);
  const auto kind = inline_sql(kind_sql, table_params);
  // Guards all but the kind reading, so a missing table answers one empty set and no later
  // statement runs into an error.
  const auto exists = inline_sql(table_exists_sql, table_params);
  // The cursor's query. Fetching past its last row raises NOT FOUND, the CONTINUE handler sets
  // vesk_done, and the loop leaves before it executes anything. A table without triggers therefore
  // adds no set.
  const auto trigger_names = inline_sql(triggers_sql, table_params);
  const auto grid = inline_sql(mysql_grid_columns_sql, mysql_grid_columns_params(table));
  const auto checks = inline_sql(mysql_check_clauses_sql, mysql_table_params(table));
  const auto columns = inline_sql(columns_sql, table_params);
  const auto constraints = inline_sql(constraints_sql, table_params);
  const auto constraint_columns = inline_sql(constraint_columns_sql, table_params);
  const auto keys = inline_sql(keys_sql(), key_params(table));
  // The trigger's name is known only while the block runs, so the statement's text is composed on
  // the server. The quoted schema goes in as a string literal, and backticks in the name are
  // doubled: a trigger named a`b in schema s gives SHOW CREATE TRIGGER `s`.`a``b`.
  const auto show_trigger = inline_sql(
      "CONCAT('SHOW CREATE TRIGGER ', ?, '.`', REPLACE(vesk_trigger, '`', '``'), '`')",
      Params{quote_ident(SqlDialect::MySql, table.schema)});
  // Every piece must be present before the text below dereferences it; a single missing one gives
  // up the block, and the caller reads statement by statement.
  for (const auto* piece : {&kind, &exists, &trigger_names, &grid, &checks, &columns, &constraints,
                            &constraint_columns, &keys, &show_trigger}) {
    if (!*piece) return std::nullopt;
  }
  // SHOW CREATE TABLE describes a view as SHOW CREATE VIEW does, and SHOW
  // INDEX finds no index on one.
  return "BEGIN NOT ATOMIC\n" + (first.empty() ? std::string() : first + ";\n") + *kind +
         ";\n"
         "IF EXISTS (" + *exists + ") THEN BEGIN\n"
         "DECLARE vesk_done INT DEFAULT 0;\n"
         "DECLARE vesk_trigger VARCHAR(64) CHARACTER SET utf8mb4;\n"
         "DECLARE vesk_triggers CURSOR FOR " + *trigger_names + ";\n"
         "DECLARE CONTINUE HANDLER FOR NOT FOUND SET vesk_done = 1;\n" +
         *grid + ";\n" + *checks + ";\n" + *columns + ";\nSHOW CREATE TABLE " + qualified + ";\nSHOW INDEX FROM " +
         qualified + ";\n" + *constraints + ";\n" + *constraint_columns + ";\n" + *keys +
         ";\n"
         "OPEN vesk_triggers;\n"
         "each_trigger: LOOP\n"
         "FETCH vesk_triggers INTO vesk_trigger;\n"
         "IF vesk_done THEN LEAVE each_trigger; END IF;\n"
         "EXECUTE IMMEDIATE " + *show_trigger + ";\n"
         "END LOOP;\n"
         "CLOSE vesk_triggers;\n"
         "END; END IF;\n"
         "END";
}

// The rows of the block's result sets; none for a missing table.
Result<std::optional<StructureRows>> block_rows(std::vector<MySqlRows> sets) {
  // Even a missing table answers the kind's set, so no set at all is an error and not a missing
  // table.
  if (sets.empty()) {
    return fail(map_db_error(DbClientError::of_class(DbErrorClass::Other, "the structure reading answered nothing")));
  }
  // A table dropped between the kind and the rest reads as missing.
  if (sets[kind_set].rows.empty() || sets.size() < first_trigger_set) return std::optional<StructureRows>();
  StructureRows read;
  read.kind = std::move(sets[kind_set]);
  // The checks are read twice, here for the grid's columns and below for the clauses by name, so
  // this set is not moved out as the later ones are.
  auto grid = mysql_grid_columns_of(sets[grid_set], sets[checks_set]);
  if (!grid) return fail(std::move(grid.error()));
  read.grid = std::move(*grid);
  auto checks = check_clauses_by_name(sets[checks_set]);
  if (!checks) return fail(std::move(checks.error()));
  read.check_clauses = std::move(*checks);
  read.columns = std::move(sets[columns_set]);
  read.created = std::move(sets[created_set]);
  read.indexes = std::move(sets[indexes_set]);
  read.constraints = std::move(sets[constraints_set]);
  read.constraint_columns = std::move(sets[constraint_columns_set]);
  read.keys = std::move(sets[keys_set]);
  // Everything from place 9 on is one SHOW CREATE TRIGGER each, in the cursor's order by name.
  for (std::size_t i = first_trigger_set; i < sets.size(); ++i) {
    auto trigger = shown_trigger(sets[i]);
    if (!trigger) return fail(std::move(trigger.error()));
    read.triggers.push_back(std::move(*trigger));
  }
  return std::optional<StructureRows>(std::move(read));
}

// The structure on `connection`: on MariaDB one round trip, otherwise one
// statement at a time, `read_grid` reading the grid's columns first; `first`
// runs before it, as `load_mysql_table_structure_on` says.
template <class ReadGrid>
base::Async<Result<TableStructure>> read_structure(MySqlConnection& connection, TableRef table, bool mariadb,
                                                   ReadGrid read_grid, std::string first = {}) {
  if (mariadb) {
    // No block comes back when a name cannot be escaped as a literal; the single statements below
    // bind names as parameters and can go on.
    if (auto block = structure_block(connection, table, first)) {
      auto sets = co_await mysql_fetch_result_sets(connection, std::move(*block));
      if (sets) co_return mariadb_structure_of_block(table, std::move(*sets));
      // Only a parse error may fall through, because then nothing of the block ran. After any
      // other error `first` may already have taken effect, and going on would run it a second
      // time.
      if (!is_mysql_parse_error(sets.error())) co_return fail(map_db_error(std::move(sets.error())));
    }
  }
  // Not sent as one block, or one the session could not parse, which ran
  // nothing: the statement goes alone.
  if (!first.empty()) {
    // Must succeed before anything is read, since the structure is meant to show the table as this
    // statement leaves it.
    if (auto done = co_await connection.execute(std::move(first)); !done) {
      co_return fail(map_db_error(std::move(done.error())));
    }
  }
  // Called only on this path; the block brings the grid's rows itself.
  auto grid = co_await read_grid();
  if (!grid) co_return fail(std::move(grid.error()));
  OneByOneReader reader(connection);
  auto read = co_await reader.read(table, mariadb);
  if (!read) co_return fail(std::move(read.error()));
  // An empty result without an error means the kind reading found no such table.
  if (!*read) co_return fail(table_not_found_error(table));
  (*read)->grid = std::move(*grid);
  co_return assemble_structure(table, **read);
}

}  // namespace

// Writes one key part as it would stand in an index definition: column name with a prefix length
// of 10, descending, gives `name`(10) DESC.
std::string mysql_index_key_expression(const std::optional<std::string>& column,
                                       const std::optional<std::string>& expression,
                                       const std::optional<std::int64_t>& sub_part, bool descending) {
  // A functional key part has no column name, so its expression is the whole text. No DESC is
  // added to it; the direction is still kept in the IndexKey's own field.
  if (expression) return *expression;
  std::string text = quote_ident(SqlDialect::MySql, column.value_or(""));
  if (sub_part) text += "(" + std::to_string(*sub_part) + ")";
  if (descending) text += " DESC";
  return text;
}

// SHOW INDEX answers one row per key part, so rows with the same Key_name gather into one index,
// their keys in row order. Indexes are appended to those already in the vector, and on an error
// the ones added so far stay there.
Result<void> add_mysql_index_rows(const MySqlRows& rows, std::vector<TableIndex>& indexes) {
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    MySqlRowReader row(rows, i);
    std::string key_name = row.text("Key_name");
    const std::optional<std::string> column = row.optional_text("Column_name");
    // Only MySQL 8 reports functional key parts.
    const std::optional<std::string> expression =
        row.has_column("Expression") ? row.optional_text("Expression") : std::nullopt;
    // Collation is D for a descending part, A for an ascending one and NULL for an unsorted one;
    // the last two both count as not descending.
    const bool descending = row.optional_text("Collation") == "D";
    auto index = std::find_if(indexes.begin(), indexes.end(),
                              [&](const TableIndex& known) { return known.name == key_name; });
    if (index == indexes.end()) {
      TableIndex added;
      // The server states the opposite, so 0 means unique. A NULL compares unequal to 0 and gives
      // false.
      added.unique = row.optional_integer("Non_unique") == 0;
      added.primary = key_name == "PRIMARY";
      added.method = row.text("Index_type");
      // The name is moved last, after the comparison with PRIMARY has read it.
      added.name = std::move(key_name);
      indexes.push_back(std::move(added));
      // push_back may move the vector's storage, so the iterator is taken anew from the end before
      // a key is added through it.
      index = indexes.end() - 1;
    }
    const std::optional<std::int64_t> sub_part = row.optional_integer("Sub_part");
    if (auto error = row.error()) return fail(std::move(*error));
    index->keys.push_back(
        IndexKey{mysql_index_key_expression(column, expression, sub_part, descending), column, descending, false});
  }
  return {};
}

std::optional<std::string> mariadb_structure_block(MySqlConnection& connection, const TableRef& table,
                                                   const std::string& first) {
  return structure_block(connection, table, first);
}

// Decodes the sets of a structure block sent by any caller, and turns an absent table into the
// not-found error.
Result<TableStructure> mariadb_structure_of_block(const TableRef& table, std::vector<MySqlRows> sets) {
  auto read = block_rows(std::move(sets));
  if (!read) return fail(std::move(read.error()));
  if (!*read) return fail(table_not_found_error(table));
  return assemble_structure(table, **read);
}

// Wraps the structure block in a test for the table's name. If the name exists, the answer is a
// single set with the marker column and `first` does not run; otherwise the inner block runs
// `first` and reads the structure.
std::optional<std::string> mariadb_structure_block_unless_taken(MySqlConnection& connection, const TableRef& table,
                                                                const std::string& first) {
  Params table_params;
  bind_table(table_params, table);
  const auto exists = mysql_inline_catalog_params(connection, table_exists_sql, table_params);
  auto block = structure_block(connection, table, first);
  if (!exists || !block) return std::nullopt;
  return "BEGIN NOT ATOMIC\nIF EXISTS (" + *exists + ") THEN SELECT 1 AS " + std::string(name_taken_column) +
         ";\nELSE\n" + *block + ";\nEND IF;\nEND";
}

// Recognises the marker by its column name alone. Ask this before mariadb_structure_of_block,
// which would take the lone set for a missing table, as it is fewer than 9 sets.
bool mariadb_name_taken_set(const std::vector<MySqlRows>& sets) {
  return !sets.empty() && sets.front().columns.size() == 1 && sets.front().columns.front().name == name_taken_column;
}

base::Async<Result<TableStructure>> load_mysql_table_structure(MySqlEngine& engine, TableRef table) {
  auto version = co_await engine.server_version();
  if (!version) co_return fail(std::move(version.error()));
  const bool mariadb = is_mariadb_version(*version);
  auto pooled = co_await timed_query_mysql(engine.pool());
  if (!pooled) co_return fail(std::move(pooled.error()));
  MySqlConnection& connection = **pooled;
  // The table is copied into the read and not moved, because the lambda refers to it as well. Both
  // it and the pooled connection stay in this frame until the read has finished.
  co_return co_await read_structure(connection, table, mariadb,
                                    [&]() { return load_mysql_columns_on(connection, table, mariadb); });
}

// For a caller that already holds a connection and knows the server's kind. `first` runs on that
// same connection, inside the block or alone ahead of the single statements.
base::Async<Result<TableStructure>> load_mysql_table_structure_on(MySqlConnection& connection, TableRef table,
                                                                  bool mariadb, std::string first) {
  co_return co_await read_structure(
      connection, table, mariadb, [&]() { return load_mysql_columns_on(connection, table, mariadb); },
      std::move(first));
}

base::Async<Result<TableStructure>> MySqlEngine::table_structure(TableRef table) {
  co_return co_await load_mysql_table_structure(*this, std::move(table));
}

}  // namespace vesk::core
