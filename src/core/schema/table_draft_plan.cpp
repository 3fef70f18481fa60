/*
 * Turns one requested schema change into a plan of SQL statements for one dialect, running nothing
 * itself. A table creation takes its own path, since it has no existing structure to be checked
 * against. Every other change needs the reviewed structure and goes through DraftWriter, which
 * validates it, appends statements to the plan and, for an added key or check, leaves a clause
 * behind. The entry function then turns that clause into an ALTER TABLE statement, hands SQLite
 * changes that need it to the rebuild, and adds the warnings last. The first refusal ends the work
 * and no plan is returned.
 */
#include "core/schema/table_draft_plan.h"

#include <algorithm>
#include <array>

#include "base/text/white_space.h"
#include "core/dialect/quoting.h"
#include "core/schema/draft_errors.h"
#include "core/schema/draft_validators.h"
#include "core/schema/sqlite_rebuild.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

using Change = SchemaChange;

// Names are matched exactly, letter case included. Returns the end iterator when nothing matches,
// so callers compare with end() before they dereference.
template <class Items, class Name>
auto find_named(Items& items, const Name& name) {
  return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.name == name; });
}

// Makes defaults comparable: a missing default and a blank one both become nullopt, and " 0 "
// equals "0". Letter case is kept, so now() and NOW() still count as different.
std::optional<std::string> normalized_default(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto trimmed = base::trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The kinds of change that SQLite gets through a table rebuild. A kind left out here, such as
// adding or renaming a column, keeps the plain statements that DraftWriter wrote.
bool needs_rebuild(const SchemaChange& change) {
  return change.is<Change::ChangeColumn>() || change.is<Change::DropColumn>() || change.is<Change::PrimaryKey>() ||
         change.is<Change::UniqueKey>() || change.is<Change::ForeignKey>() || change.is<Change::Check>() ||
         change.is<Change::DropConstraint>();
}

// The bytes allowed in the function word after ON UPDATE, enough for CURRENT_TIMESTAMP(6). Quotes,
// commas and semicolons fall outside, so a word holding one is refused instead of being copied
// into a statement.
bool is_ident_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '(' || c == ')' ||
         c == '_';
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The statements and constraint clause of one change, written into the plan.
class DraftWriter {
 public:
  // Plan and structure are held by reference. The structure passed in lives inside the plan
  // itself, so the plan must not be moved, nor its reviewed structure replaced, while the writer
  // is in use.
  DraftWriter(SqlDialect dialect, SchemaChangePlan& plan, const TableStructure& structure, bool backslash_escapes)
      : dialect_(dialect),
        plan_(plan),
        structure_(structure),
        backslash_escapes_(backslash_escapes),
        table_(quote_qualified(dialect, plan.table)) {}

  // Set by the primary key, unique key, foreign key and check steps, which add no statement of
  // their own. It stays bare, without ALTER TABLE, because the SQLite rebuild needs the clause
  // alone.
  std::optional<std::string> clause;  // the K the tail adds

  // Overload resolution picks the step for the alternative held by the change, so a new kind of
  // change does not compile until it has a step here.
  Result<void> write(const SchemaChange& change) {
    return std::visit([this](const auto& c) { return step(c); }, change.value);
  }

 private:
  std::string q(std::string_view name) const { return quote_ident(dialect_, name); }
  void add(std::string statement) { plan_.statements.push_back(std::move(statement)); }
  bool has_column(const std::string& name) const {
    return find_named(structure_.columns, name) != structure_.columns.end();
  }

  Result<void> step(const Change::AddColumn& c) {
    if (has_column(c.spec.name)) return fail(draft_error("A column with this name already exists"));
    auto definition = column_definition_sql(c.spec, dialect_);
    if (!definition) return fail(std::move(definition.error()));
    add("ALTER TABLE " + table_ + " ADD COLUMN " + *definition);
    return {};
  }

  Result<void> step(const Change::ChangeColumn& c) {
    const auto column = find_named(structure_.columns, c.original);
    if (column == structure_.columns.end()) return fail(draft_error("Choose an existing column"));
    // The rest of this step compares and writes only type, NULL rule and default, which is not
    // enough to restate a generated or identity column.
    if (column->generation_expression || column->identity) {
      return fail(draft_error(
          "Generated and identity column changes require their complete native definition in the Object workspace"));
    }
    if (c.spec.name != c.original) return fail(draft_error("Use Rename column to change a column name"));
    auto definition = column_definition_sql(c.spec, dialect_);
    if (!definition) return fail(std::move(definition.error()));

    // Outer white space and ASCII case do not count: " Integer" equals "INTEGER". Synonyms do, so
    // int against integer is treated as a type change.
    const bool same_type =
        ascii_iequals(base::trim_white_space(column->declared), base::trim_white_space(c.spec.type_name));
    const bool same_null = column->nullable == c.spec.nullable;
    const bool same_default = normalized_default(column->default_value) == normalized_default(c.spec.default_value);
    if (same_type && same_null && same_default) {
      return fail(draft_error("Nothing changed. Edit the type, NULL or default first"));
    }
    // Converting a type touches the stored values, and tightening to NOT NULL conflicts with rows
    // that hold NULL. Loosening to NULL or changing only the default leaves existing rows alone,
    // so neither sets the flag.
    if (!same_type || (column->nullable && !c.spec.nullable)) plan_.destructive = true;

    const std::string col = q(c.original);
    // Postgres gets one statement for each property that differs, up to three. MySQL restates the
    // whole column in one. SQLite matches neither branch and adds nothing here; its change is
    // written by the rebuild.
    if (dialect_ == SqlDialect::Postgres) {
      const std::string alter = "ALTER TABLE " + table_ + " ALTER COLUMN " + col + " ";
      // The explicit cast lets Postgres convert between types it will not convert by itself, such
      // as text to integer. A value that cannot be cast makes the statement fail.
      if (!same_type) add(alter + "TYPE " + c.spec.type_name + " USING " + col + "::" + c.spec.type_name);
      if (!same_null) add(alter + (c.spec.nullable ? "DROP" : "SET") + " NOT NULL");
      if (!same_default) add(alter + (c.spec.default_value ? "SET DEFAULT " + *c.spec.default_value : "DROP DEFAULT"));
    } else if (dialect_ == SqlDialect::MySql) {
      // MODIFY COLUMN replaces the entire definition, and whatever is not repeated is lost. The
      // extra settings, collation and comment are therefore carried over from the reviewed column,
      // and an extra that cannot be carried over refuses the change.
      auto kept = mysql_extra_clauses(column->extra);
      if (!kept) return fail(std::move(kept.error()));
      std::string statement = "ALTER TABLE " + table_ + " MODIFY COLUMN " + *definition + *kept;
      if (column->collation) statement += " COLLATE " + q(*column->collation);
      if (column->comment) statement += " COMMENT '" + mysql_string_body(*column->comment, backslash_escapes_) + "'";
      add(std::move(statement));
    }
    return {};
  }

  Result<void> step(const Change::RenameColumn& c) {
    if (auto ok = require_name(c.name); !ok) return fail(std::move(ok.error()));
    if (!has_column(c.original)) return fail(draft_error("Choose an existing column"));
    add("ALTER TABLE " + table_ + " RENAME COLUMN " + q(c.original) + " TO " + q(c.name));
    return {};
  }

  Result<void> step(const Change::DropColumn& c) {
    if (!has_column(c.name)) return fail(draft_error("Choose an existing column"));
    plan_.destructive = true;
    // For SQLite with rebuilding allowed, this statement is later replaced by those of the
    // rebuild; the column check and the destructive flag above still apply.
    add("ALTER TABLE " + table_ + " DROP COLUMN " + q(c.name));
    return {};
  }

  Result<void> step(const Change::RenameTable& c) {
    if (auto ok = require_name(c.name); !ok) return fail(std::move(ok.error()));
    // MySQL resolves an unqualified new name in the session's default
    // database and would move the table there; the others keep the schema.
    const std::string to = dialect_ == SqlDialect::MySql ? quote_qualified(dialect_, TableRef{plan_.table.schema, c.name})
                                                         : q(c.name);
    add("ALTER TABLE " + table_ + " RENAME TO " + to);
    return {};
  }

  Result<void> step(const Change::DropTable&) {
    // SQLite's DROP TABLE deletes the table's rows first, so the actions of
    // the keys that point at it would delete or change rows of other
    // tables; the other engines refuse such a drop themselves.
    if (dialect_ == SqlDialect::Sqlite) {
      std::vector<std::string> referencing;
      for (const auto& key : structure_.incoming_foreign_keys) {
        // A key from the table to itself disappears together with the table, so it does not block
        // the drop.
        if (key.schema == structure_.schema && ascii_iequals(key.table, structure_.name)) continue;
        std::string columns;
        for (const auto& column : key.columns) columns += (columns.empty() ? "" : ", ") + column;
        // One entry per foreign key, with a composite key's columns together, as in "order_lines
        // (order_id, line_no)".
        referencing.push_back(key.table + " (" + columns + ")");
      }
      if (!referencing.empty()) {
        std::string list;
        for (const auto& item : referencing) list += (list.empty() ? "" : ", ") + item;
        return fail(draft_error("Other tables refer to this table, so it cannot be dropped: " + list +
                                ". Drop or change their foreign keys first"));
      }
    }
    plan_.destructive = true;
    add("DROP TABLE " + table_);
    return {};
  }

  Result<void> step(const Change::CreateTable&) { return {}; }  // planned before the structure is looked at

  Result<void> step(const Change::CreateIndex& c) {
    if (auto ok = require_name(c.name); !ok) return fail(std::move(ok.error()));
    auto columns = key_column_list_sql(c.columns, structure_.columns, dialect_);
    if (!columns) return fail(std::move(columns.error()));
    const std::string unique = c.unique ? "UNIQUE " : "";
    // SQLite names the schema on the index, never on its table.
    const bool sqlite = dialect_ == SqlDialect::Sqlite;
    const std::string index = sqlite ? q(plan_.table.schema) + "." + q(c.name) : q(c.name);
    const std::string on = sqlite ? q(plan_.table.name) : table_;
    add("CREATE " + unique + "INDEX " + index + " ON " + on + " (" + *columns + ")");
    return {};
  }

  Result<void> step(const Change::DropIndex& c) {
    const auto index = find_named(structure_.indexes, c.name);
    if (index == structure_.indexes.end()) return fail(draft_error("Choose an existing index"));
    // The constraint relies on this index to do its work, so it can only go by dropping the
    // constraint.
    if (index->constraint_owned) {
      return fail(draft_error("This index belongs to a constraint. Change that constraint instead."));
    }
    // In MySQL an index name is unique only within its table, so the table must be given. In
    // Postgres and SQLite the name belongs to the schema, so the schema qualifies it and no table
    // is named.
    if (dialect_ == SqlDialect::MySql) {
      add("DROP INDEX " + q(c.name) + " ON " + table_);
    } else {
      add("DROP INDEX " + q(plan_.table.schema) + "." + q(c.name));
    }
    return {};
  }

  Result<void> step(const Change::PrimaryKey& c) {
    // A table can have only one primary key, so a second is refused here before any SQL is
    // written.
    const bool has_key = std::any_of(structure_.constraints.begin(), structure_.constraints.end(),
                                     [](const auto& k) { return k.kind == ConstraintKind::PrimaryKey; });
    if (has_key) {
      return fail(
          draft_error("This table already has a primary key. Remove its current key before replacing it."));
    }
    return keep_clause(key_constraint_sql(dialect_, structure_.columns, c.name, "PRIMARY KEY", c.columns));
  }

  Result<void> step(const Change::UniqueKey& c) {
    return keep_clause(key_constraint_sql(dialect_, structure_.columns, c.name, "UNIQUE", c.columns));
  }

  Result<void> step(const Change::ForeignKey& c) {
    for (const auto* name : {&c.name, &c.target.schema, &c.target.name}) {
      if (auto ok = require_name(*name); !ok) return fail(std::move(ok.error()));
    }
    // Columns and target columns pair up by position, so both lists must have the same length and
    // at least one entry.
    if (c.columns.empty() || c.columns.size() != c.target_columns.size()) {
      return fail(draft_error("Choose a matching referenced key for every column"));
    }
    // Only the names themselves are checked. The structure at hand is this table's, so whether the
    // target has these columns is left for the database to decide.
    for (const auto& name : c.target_columns) {
      if (auto ok = require_name(name); !ok) return fail(std::move(ok.error()));
    }
    for (const auto* action : {&c.on_delete, &c.on_update}) {
      // The action goes into the clause as plain text, so it must equal one of these words
      // exactly; "cascade" in lower case is refused. SET DEFAULT is refused for MySQL, whose
      // InnoDB engine rejects it.
      static constexpr std::array<std::string_view, 5> actions{"CASCADE", "RESTRICT", "SET NULL", "NO ACTION",
                                                               "SET DEFAULT"};
      const bool known = std::find(actions.begin(), actions.end(), *action) != actions.end();
      if (!known || (dialect_ == SqlDialect::MySql && *action == "SET DEFAULT")) {
        return fail(draft_error("Choose a referential action supported by this database"));
      }
    }
    if (dialect_ == SqlDialect::Sqlite && c.target.schema != plan_.table.schema) {
      return fail(draft_error("SQLite foreign keys must reference the same database"));
    }
    auto columns = key_column_list_sql(c.columns, structure_.columns, dialect_);
    if (!columns) return fail(std::move(columns.error()));
    // SQLite's REFERENCES takes no schema name and looks in the table's own database, which is why
    // a target in another schema was refused above.
    const std::string target = dialect_ == SqlDialect::Sqlite ? q(c.target.name) : quote_qualified(dialect_, c.target);
    std::string target_columns;
    for (const auto& name : c.target_columns) {
      if (!target_columns.empty()) target_columns += ", ";
      target_columns += q(name);
    }
    clause = "CONSTRAINT " + q(c.name) + " FOREIGN KEY (" + *columns + ") REFERENCES " + target + " (" +
             target_columns + ") ON DELETE " + c.on_delete + " ON UPDATE " + c.on_update;
    return {};
  }

  Result<void> step(const Change::Check& c) {
    if (auto ok = require_name(c.name); !ok) return fail(std::move(ok.error()));
    // The expression is copied into the clause as written, not quoted, so it has to pass the
    // fragment check first.
    if (auto ok = check_sql_fragment(c.expression, dialect_); !ok) return fail(std::move(ok.error()));
    clause = "CONSTRAINT " + q(c.name) + " CHECK (" + c.expression + ")";
    return {};
  }

  Result<void> step(const Change::DropConstraint& c) {
    const auto constraint = find_named(structure_.constraints, c.name);
    if (constraint == structure_.constraints.end()) return fail(draft_error("Choose an existing constraint"));
    plan_.destructive = true;
    if (dialect_ == SqlDialect::MySql) {
      std::string action;
      // MySQL drops each kind in its own way: the primary key without a name, since a table has
      // just one, and a unique key as the index that implements it.
      switch (constraint->kind) {
        case ConstraintKind::PrimaryKey: action = "DROP PRIMARY KEY"; break;
        case ConstraintKind::Unique: action = "DROP INDEX " + q(c.name); break;
        case ConstraintKind::ForeignKey: action = "DROP FOREIGN KEY " + q(c.name); break;
        // MariaDB has no DROP CHECK; DROP CONSTRAINT serves both servers.
        default: action = "DROP CONSTRAINT " + q(c.name); break;
      }
      add("ALTER TABLE " + table_ + " " + action);
    } else {
      add("ALTER TABLE " + table_ + " DROP CONSTRAINT " + q(c.name));
    }
    return {};
  }

  // Stores a finished key clause for the caller, or passes on its error and leaves the clause
  // unset.
  Result<void> keep_clause(Result<std::string> made) {
    if (!made) return fail(std::move(made.error()));
    clause = std::move(*made);
    return {};
  }

  SqlDialect dialect_;
  SchemaChangePlan& plan_;
  const TableStructure& structure_;
  bool backslash_escapes_;
  std::string table_;
};

Result<SchemaChangePlan> plan_create_table(SqlDialect dialect, SchemaChangePlan plan,
                                           const SchemaChange::CreateTable& create) {
  if (create.columns.empty()) return fail(draft_error("Add at least one column"));
  // Compares each column with those after it, so a pair is looked at once and a repeated name is
  // found wherever it stands.
  for (std::size_t i = 0; i < create.columns.size(); ++i) {
    for (std::size_t j = i + 1; j < create.columns.size(); ++j) {
      if (create.columns[i].name == create.columns[j].name) {
        return fail(draft_error("Each column needs a different name"));
      }
    }
  }
  std::vector<std::string> items;
  for (const auto& column : create.columns) {
    auto definition = column_definition_sql(column, dialect);
    if (!definition) return fail(std::move(definition.error()));
    items.push_back(std::move(*definition));
  }
  if (!create.primary_key.empty()) {
    for (std::size_t i = 0; i < create.primary_key.size(); ++i) {
      const auto& name = create.primary_key[i];
      const auto before = create.primary_key.begin() + static_cast<std::ptrdiff_t>(i);
      // Looks for the name among the key columns before it. With the key (a, b, a), the third
      // entry is searched for in (a, b), found, and refused.
      const bool repeated = std::find(create.primary_key.begin(), before, name) != before;
      if (repeated || find_named(create.columns, name) == create.columns.end()) {
        return fail(draft_error("Choose existing, distinct key columns: " + name));
      }
    }
    // The key is written as a table item after the columns, which serves one key column or
    // several, in the order given.
    items.push_back("PRIMARY KEY (" + join_quoted_idents(dialect, create.primary_key) + ")");
  }
  std::string joined;
  // Items are separated, not ended, by a comma and line break. Columns id and name with the key id
  // give three indented lines, the last without a comma.
  for (const auto& item : items) {
    if (!joined.empty()) joined += ",\n  ";
    joined += item;
  }
  std::string statement = "CREATE TABLE " + quote_qualified(dialect, plan.table) + " (\n  " + joined + "\n)";
  if (dialect == SqlDialect::MySql && create.utf8mb4) statement += " DEFAULT CHARACTER SET utf8mb4";
  plan.statements.push_back(std::move(statement));
  return plan;
}

}  // namespace

Result<SchemaChangePlan> plan_table_draft(SqlDialect dialect, const TableRef& table,
                                          std::optional<TableStructure> structure, SchemaChange change,
                                          bool allow_rebuild, bool backslash_escapes) {
  if (auto ok = require_name(table.name); !ok) return fail(std::move(ok.error()));
  if (auto ok = require_name(table.schema); !ok) return fail(std::move(ok.error()));
  SchemaChangePlan plan;
  plan.table = table;
  plan.reviewed_structure = std::move(structure);
  plan.engine = dialect;

  // Must come before the structure check, because a table still to be created has no structure to
  // load.
  if (const auto* create = change.as<SchemaChange::CreateTable>()) {
    return plan_create_table(dialect, std::move(plan), *create);
  }
  if (!plan.reviewed_structure) return fail(draft_error("Load this table's structure first"));
  if (plan.reviewed_structure->is_view) return fail(draft_error("Edit this view in the Object workspace"));

  // The writer reads the reviewed structure in place; a rebuild below reads it too.
  const TableStructure& reviewed = *plan.reviewed_structure;
  DraftWriter writer(dialect, plan, reviewed, backslash_escapes);
  // The writer runs before any rebuild, so its refusals hold for rebuilt tables too.
  if (auto ok = writer.write(change); !ok) return fail(std::move(ok.error()));

  // Completes the steps that only produced a clause. If a rebuild follows, it replaces this
  // statement and works from the bare clause.
  if (writer.clause) plan.statements.push_back("ALTER TABLE " + quote_qualified(dialect, table) + " ADD " + *writer.clause);
  if (dialect == SqlDialect::Sqlite && allow_rebuild && needs_rebuild(change)) {
    if (auto ok = plan_sqlite_rebuild(plan, change, writer.clause); !ok) return fail(std::move(ok.error()));
  }
  // MySQL commits implicitly around such statements, so a finished one cannot be rolled back.
  if (dialect == SqlDialect::MySql) plan.warnings.push_back(mysql_implicit_commit_warning);
  if (plan.destructive) plan.warnings.push_back(destructive_change_warning);
  return plan;
}

// Turns a column's recorded extra text back into clauses for MODIFY COLUMN. "DEFAULT_GENERATED on
// update CURRENT_TIMESTAMP(3)" gives " ON UPDATE CURRENT_TIMESTAMP(3)", and "auto_increment" gives
// " AUTO_INCREMENT". Each clause starts with a space so that it can be appended directly. Missing
// or blank text gives an empty string.
Result<std::string> mysql_extra_clauses(const std::optional<std::string>& extra) {
  if (!extra) return std::string();
  const std::string whole(base::trim_white_space(*extra));
  if (whole.empty()) return std::string();
  std::string rest = whole;
  std::string on_update;
  const std::string lower = ascii_lower(whole);
  // The lowered copy serves only the search. ASCII lowering keeps the length, so the position is
  // valid in the original text, from which the word is taken in its own case.
  if (const auto at = lower.find("on update "); at != std::string::npos) {
    std::size_t start = at + 10;
    while (start < whole.size() && is_ascii_space(whole[start])) ++start;
    std::size_t end = start;
    while (end < whole.size() && !is_ascii_space(whole[end])) ++end;
    const std::string word = whole.substr(start, end - start);
    if (word.empty() || !std::all_of(word.begin(), word.end(), is_ident_word_byte)) {
      return fail(draft_error("This column's ON UPDATE rule (" + whole + ") cannot be kept by this change"));
    }
    on_update = " ON UPDATE " + word;
    // Cuts the rule out and leaves the words around it for the loop below. The second part is
    // empty or starts with white space, so the words on either side do not run together.
    rest = whole.substr(0, at) + whole.substr(end);
  }
  std::string clauses = on_update;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    while (pos < rest.size() && is_ascii_space(rest[pos])) ++pos;
    std::size_t end = pos;
    while (end < rest.size() && !is_ascii_space(rest[end])) ++end;
    // Only trailing white space was left, so there is no further word.
    if (end == pos) break;
    const std::string word = ascii_upper(std::string_view(rest).substr(pos, end - pos));
    pos = end;
    // DEFAULT_GENERATED is a marker MySQL reports for an expression default, not a clause it
    // accepts, so it is passed over. An unknown word refuses the change, because MODIFY COLUMN
    // would silently remove that setting.
    if (word == "AUTO_INCREMENT" || word == "INVISIBLE") {
      clauses += " " + word;
    } else if (word != "DEFAULT_GENERATED") {
      return fail(draft_error("This column has a setting (" + whole + ") that this change would drop")
                      .replace_hint("Change it with SQL in a query tab instead."));
    }
  }
  return clauses;
}

// Escapes text for a single-quoted MySQL literal; the caller adds the quotes. With backslash
// escapes on, it's a\b becomes it''s a\\b. With them off it becomes it''s a\b, since a doubled
// backslash would then be stored as two. The flag must match the session's SQL mode: where
// backslash escapes, a single one at the end of the text would swallow the closing quote.
std::string mysql_string_body(std::string_view text, bool backslash_escapes) {
  std::string out;
  for (char c : text) {
    if (c == '\\' && backslash_escapes) out += '\\';
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

}  // namespace vesk::core
