/*
 * Writes SQL text from a table's structure without running it. generate_table_sql quotes the
 * target name, has column_sets sort the columns by what may be written to them, then picks the
 * statement by its kind. The sets hold pointers into the table's own columns, so the table must
 * stay alive and unchanged while they are used. Names pass through the engine's quoting, while
 * declared types, defaults and stored definitions go into the text as they are. What cannot be
 * written comes back as an error.
 */
#include "engine/sql_generation/generate_table_sql.h"

#include <algorithm>
#include <functional>

#include "base/text/white_space.h"
#include "core/dialect/quoting.h"

namespace vesk::engine {

namespace {

using Columns = std::vector<const core::StructureColumn*>;

core::VeskError refusal(std::string message) { return core::VeskError::other(std::move(message)); }

// Identity is not tested here: the "insert" kind drops identity columns itself, while the merge
// forms keep those that pass this test.
bool insertable(const core::StructureColumn& column) { return !column.generated && !column.generation_expression; }

// Compares addresses, not names, so both sides must point into the same table's columns.
bool contains(const Columns& columns, const core::StructureColumn* column) {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

// Each column through `item`, joined with `separator`; the callback gets the
// quoted name and the 0-based position.
std::string join(const Columns& columns, std::string_view separator,
                 const std::function<std::string(const std::string&, std::size_t)>& item, core::EngineKind engine) {
  std::string out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += separator;
    out += item(core::quote_ident(engine, columns[i]->name), i);
  }
  return out;
}

std::string names(const Columns& columns, core::EngineKind engine) {
  return join(columns, ", ", [](const std::string& name, std::size_t) { return name; }, engine);
}

// With the default start, a count of 3 gives ":p1, :p2, :p3"; a count of zero gives an empty
// string.
std::string parameters(std::size_t count, std::size_t first = 1) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += ":p" + std::to_string(first + i);
  }
  return out;
}

// `updatable` is `insertable` without the key columns. `key` may also hold generated columns,
// which `insertable` leaves out.
struct ColumnSets {
  Columns all;
  Columns insertable;
  Columns key;
  Columns updatable;
};

ColumnSets column_sets(const core::TableStructure& table) {
  ColumnSets sets;
  for (const core::StructureColumn& column : table.columns) {
    sets.all.push_back(&column);
    if (insertable(column)) sets.insertable.push_back(&column);
  }
  sets.key = table_key_columns(table);
  for (const core::StructureColumn* column : sets.insertable) {
    if (!contains(sets.key, column)) sets.updatable.push_back(column);
  }
  return sets;
}

// Without a key the condition is false for every row, so the UPDATE or DELETE built on it changes
// nothing instead of the whole table. The key parameters start at :p1, and the UPDATE numbers its
// assignments after them.
std::string key_condition(const Columns& key, core::EngineKind engine) {
  if (key.empty()) return "1 = 0";
  return join(key, " AND ", [](const std::string& name, std::size_t i) { return name + " = :p" + std::to_string(i + 1); },
              engine);
}

// Postgres gets a MERGE that reads rows from a source named SOURCE_TABLE and has no parameters.
// The other engines get an INSERT with :pN parameters and a clause for the row that already
// exists.
core::Result<std::string> merge_sql(const ColumnSets& sets, const std::string& target, core::EngineKind engine) {
  if (sets.key.empty()) return std::unexpected(refusal("MERGE requires a primary key or a non-null unique key"));
  if (sets.insertable.empty()) return std::unexpected(refusal("MERGE cannot supply this table's generated key"));
  if (engine == core::EngineKind::Postgres) {
    const std::string match =
        join(sets.key, " AND ", [](const std::string& name, std::size_t) { return "tgt." + name + " = src." + name; }, engine);
    std::string matched;
    // When every insertable column is part of the key there is nothing to set, and an UPDATE SET
    // with no assignments would not parse, so the whole clause is left out.
    if (!sets.updatable.empty()) {
      matched = "WHEN MATCHED THEN UPDATE SET " +
                join(sets.updatable, ", ", [](const std::string& name, std::size_t) { return name + " = src." + name; },
                     engine) +
                "\n";
    }
    const std::string values =
        join(sets.insertable, ", ", [](const std::string& name, std::size_t) { return "src." + name; }, engine);
    return "MERGE INTO " + target + " AS tgt\nUSING SOURCE_TABLE AS src\nON (" + match + ")\n" + matched +
           "WHEN NOT MATCHED THEN INSERT (" + names(sets.insertable, engine) + ")\nVALUES (" + values + ");";
  }
  // The forms below find an existing row through the values being inserted, so each key column has
  // to be in the INSERT list. One generated key column is enough to refuse.
  for (const core::StructureColumn* column : sets.key) {
    if (!contains(sets.insertable, column)) return std::unexpected(refusal("MERGE cannot supply this table's generated key"));
  }
  const std::string insert = "INSERT INTO " + target + " (" + names(sets.insertable, engine) + ")\nVALUES (" +
                             parameters(sets.insertable.size()) + ")";
  if (engine == core::EngineKind::MySql) {
    // ON DUPLICATE KEY UPDATE needs at least one assignment, so a table with only key columns
    // assigns the key its own incoming values.
    const Columns& assigned = sets.updatable.empty() ? sets.key : sets.updatable;
    return insert + "\nON DUPLICATE KEY UPDATE " +
           join(assigned, ", ", [](const std::string& name, std::size_t) { return name + " = VALUES(" + name + ")"; },
                engine) +
           ";";
  }
  // ON CONFLICT does accept an empty action, so here a table with only key columns gets DO
  // NOTHING.
  const std::string action =
      sets.updatable.empty()
          ? std::string("NOTHING")
          : "UPDATE SET " + join(sets.updatable, ", ",
                                 [](const std::string& name, std::size_t) { return name + " = excluded." + name; }, engine);
  return insert + "\nON CONFLICT (" + names(sets.key, engine) + ") DO " + action + ";";
}

// At most one of identity, generation expression and default is written, in that order of
// preference. A NOT NULL integer column generated from a + b becomes its quoted name followed by
// "integer GENERATED ALWAYS AS (a + b) STORED NOT NULL".
std::string column_line(const core::StructureColumn& column, core::EngineKind engine) {
  std::string line = core::quote_ident(engine, column.name) + " " + column.declared;
  if (column.collation) line += " COLLATE " + core::quote_ident(engine, *column.collation);
  if (column.identity) {
    line += " GENERATED " + *column.identity + " AS IDENTITY";
  } else if (column.generation_expression) {
    line += " GENERATED ALWAYS AS (" + *column.generation_expression + ") STORED";
  } else if (column.default_value) {
    line += " DEFAULT " + *column.default_value;
  }
  if (!column.nullable) line += " NOT NULL";
  return line;
}

// A stored definition is preferred over one rebuilt from the columns and constraints. A view
// without one is refused, since its columns do not tell the query behind it.
core::Result<std::string> ddl_sql(const core::TableStructure& table, const std::string& target, core::EngineKind engine) {
  std::vector<std::string> statements;
  if (table.definition) {
    statements.push_back(*table.definition);
  } else if (table.is_view) {
    return std::unexpected(refusal("The server did not return this object's definition"));
  } else {
    std::string body;
    for (const core::StructureColumn& column : table.columns) {
      if (!body.empty()) body += ",\n    ";
      body += column_line(column, engine);
    }
    for (const core::TableConstraint& constraint : table.constraints) {
      if (!body.empty()) body += ",\n    ";
      body += "CONSTRAINT " + core::quote_ident(engine, constraint.name) + " " + constraint.definition;
    }
    statements.push_back("CREATE TABLE " + target + " (\n    " + body + "\n)");
  }
  if (engine != core::EngineKind::MySql) {
    for (const core::TableIndex& index : table.indexes) {
      // Primary and constraint-owned indexes come into being with their constraints, so creating
      // them again would clash.
      if (!index.primary && !index.constraint_owned && index.definition) statements.push_back(*index.definition);
    }
  }
  for (const core::TableTrigger& trigger : table.triggers) statements.push_back(trigger.definition);

  std::string out;
  for (const std::string& statement : statements) {
    // A definition may already end in a semicolon; it is stripped before one is added, so "CREATE
    // INDEX i ON t (a);" does not end in two.
    std::string_view text = base::trim_white_space(statement);
    while (!text.empty() && text.back() == ';') text.remove_suffix(1);
    if (!out.empty()) out += "\n\n";
    out += std::string(text) + ";";
  }
  return out;
}

}  // namespace

std::vector<const core::StructureColumn*> table_key_columns(const core::TableStructure& table) {
  Columns key;
  for (const core::StructureColumn& column : table.columns) {
    if (column.pk_ordinal) key.push_back(&column);
  }
  if (!key.empty()) {
    // Only columns with an ordinal were collected, so the dereference is valid. Columns a and b
    // with ordinals 2 and 1 come out as b, a.
    std::stable_sort(key.begin(), key.end(), [](const auto* a, const auto* b) { return *a->pk_ordinal < *b->pk_ordinal; });
    return key;
  }
  for (const core::TableIndex& index : table.indexes) {
    // An index with a predicate is unique only among the rows it covers, so it cannot identify
    // every row.
    if (!index.unique || index.predicate) continue;
    Columns candidate;
    bool usable = true;
    for (const core::IndexKey& part : index.keys) {
      // Columns an index only carries along take no part in its uniqueness.
      if (part.included) continue;
      const auto column = part.column ? std::find_if(table.columns.begin(), table.columns.end(),
                                                     [&part](const core::StructureColumn& c) { return c.name == *part.column; })
                                      : table.columns.end();
      // A part without a column name, such as an expression, ends up here as not found. A nullable
      // column is turned down because a unique index may allow several NULLs and "=" never matches
      // one. Either way the next index is tried.
      if (column == table.columns.end() || column->nullable) {
        usable = false;
        break;
      }
      candidate.push_back(&*column);
    }
    if (usable) return candidate;
  }
  return {};
}

core::Result<std::string> generate_table_sql(const core::TableStructure& table, core::EngineKind engine,
                                             std::string_view kind) {
  const std::string target = core::quote_qualified(engine, core::TableRef{table.schema, table.name});
  const ColumnSets sets = column_sets(table);
  if (kind == "select") {
    const std::string list = sets.all.empty() ? std::string("*") : names(sets.all, engine);
    return "SELECT " + list + "\nFROM " + target + ";";
  }
  if (kind == "insert") {
    Columns columns;
    // Identity columns are left out so that the database assigns their values.
    std::copy_if(sets.insertable.begin(), sets.insertable.end(), std::back_inserter(columns),
                 [](const core::StructureColumn* column) { return !column->identity; });
    // With no column left to supply, the row is made of defaults alone. MySQL has no DEFAULT
    // VALUES and takes empty lists instead.
    if (columns.empty()) {
      return engine == core::EngineKind::MySql ? "INSERT INTO " + target + " () VALUES ();"
                                               : "INSERT INTO " + target + " DEFAULT VALUES;";
    }
    return "INSERT INTO " + target + " (" + names(columns, engine) + ")\nVALUES (" + parameters(columns.size()) + ");";
  }
  if (kind == "update") {
    if (sets.updatable.empty()) return std::unexpected(refusal("This table has no writable non-key columns"));
    // The key takes the lowest numbers although WHERE comes last in the text. With two key columns
    // and three others, SET uses :p3 to :p5 and WHERE uses :p1 and :p2.
    const std::size_t first = sets.key.size() + 1;
    const std::string assignments = join(
        sets.updatable, ", ",
        [first](const std::string& name, std::size_t i) { return name + " = :p" + std::to_string(first + i); }, engine);
    return "UPDATE " + target + "\nSET " + assignments + "\nWHERE " + key_condition(sets.key, engine) + ";";
  }
  if (kind == "delete") return "DELETE FROM " + target + "\nWHERE " + key_condition(sets.key, engine) + ";";
  if (kind == "merge") return merge_sql(sets, target, engine);
  if (kind == "ddl") return ddl_sql(table, target, engine);
  return std::unexpected(refusal("Unknown SQL generation option"));
}

}  // namespace vesk::engine
