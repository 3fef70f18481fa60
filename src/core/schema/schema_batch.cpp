/*
 * Turns an ordered list of changes to one table into a single plan. plan_schema_batch takes a
 * change through WorkingTable::check, plan_table_draft and WorkingTable::apply, in that order, so
 * a later change is judged against what the earlier ones left. The separate plans are then merged.
 * On SQLite, a batch that alters or drops columns or touches keys goes on to
 * plan_sqlite_batch_rebuild, which replays the same list on its own column records and edits the
 * items of the stored CREATE TABLE text. The rebuilt table keeps the old column names, and renames
 * follow it.
 */
#include "core/schema/schema_batch.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/catalog/definition_scanning.h"
#include "core/dialect/quoting.h"
#include "core/schema/draft_errors.h"
#include "core/schema/draft_validators.h"
#include "core/schema/sqlite_rebuild.h"
#include "core/schema/table_draft_plan.h"
#include "core/sql/sql_words.h"

namespace vesk::core {

namespace {

using Change = SchemaChange;

constexpr const char* kOnTheirOwn =
    "Indexes, foreign keys, checks and the table itself are changed on their own, not together with columns";

// Exact on PostgreSQL; MySQL and SQLite fold ASCII letter case for column names.
bool same_by_batch_rule(SqlDialect dialect, std::string_view a, std::string_view b) {
  // With an existing column email, adding Email is a clash on MySQL and SQLite but a second,
  // separate column on PostgreSQL.
  return dialect == SqlDialect::Postgres ? a == b : ascii_iequals(a, b);
}

template <class Items>
auto find_named(Items& items, std::string_view name) {
  // Matches the exact spelling on every dialect, unlike same_by_batch_rule, and returns end() when
  // nothing matches. Callers must test for that or rely on an earlier check.
  return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.name == name; });
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void rename_everywhere(std::vector<std::string>& names, const std::string& from, const std::string& to) {
  std::replace(names.begin(), names.end(), from, to);
}

// The table as the changes so far leave it.
class WorkingTable {
 public:
  // The structure is taken by value because apply edits it; the caller's loaded structure stays as
  // it was for the combined plan.
  WorkingTable(SqlDialect dialect, TableStructure structure) : dialect_(dialect), table_(std::move(structure)) {}

  const TableStructure& structure() const { return table_; }
  const std::vector<std::string>& dropped() const { return dropped_; }

  // Before the change is planned.
  Result<void> check(const SchemaChange& change) const {
    if (const auto* add = change.as<Change::AddColumn>()) {
      // Only columns still in the working table count, so a name freed by an earlier drop or
      // rename can be added again.
      const bool clash = std::any_of(table_.columns.begin(), table_.columns.end(), [&](const auto& c) {
        return same_by_batch_rule(dialect_, c.name, add->spec.name);
      });
      if (clash) return fail(draft_error("Two columns would be called " + add->spec.name));
      return {};
    }
    const std::string* name = nullptr;
    if (const auto* c = change.as<Change::ChangeColumn>()) name = &c->original;
    if (const auto* c = change.as<Change::RenameColumn>()) name = &c->original;
    if (const auto* c = change.as<Change::DropColumn>()) name = &c->name;
    // Changes that name no single existing column leave the pointer null and pass here; key
    // columns are looked up later, in step.
    if (name && find_named(table_.columns, *name) == table_.columns.end()) {
      if (contains(dropped_, *name)) {
        return fail(draft_error("Column " + *name + " is dropped in this change, so it cannot also be changed"));
      }
      return fail(draft_error("There is no column called " + *name));
    }
    return {};
  }

  // After the change planned cleanly.
  Result<void> apply(const SchemaChange& change) {
    // Picks the step overload for the alternative held. An exact overload wins over the template,
    // which takes the remaining alternatives.
    return std::visit([this](const auto& c) { return step(c); }, change.value);
  }

 private:
  Result<void> step(const Change::AddColumn& c) {
    StructureColumn column;
    column.name = c.spec.name;
    column.declared = c.spec.type_name;
    column.nullable = c.spec.nullable;
    column.default_value = c.spec.default_value;
    // Nothing here classifies the typed SQL type, so the new column gets the neutral class.
    column.value_class = ValueClass::Other;
    table_.columns.push_back(std::move(column));
    return {};
  }

  Result<void> step(const Change::ChangeColumn& c) {
    // The iterator is used without a test against end(): check must have accepted this same change
    // first. RenameColumn relies on the same order.
    auto column = find_named(table_.columns, c.original);
    column->declared = c.spec.type_name;
    column->nullable = c.spec.nullable;
    column->default_value = c.spec.default_value;
    return {};
  }

  Result<void> step(const Change::RenameColumn& c) {
    if (c.name == c.original) return fail(draft_error(c.original + " already has this name"));
    const bool taken = std::any_of(table_.columns.begin(), table_.columns.end(), [&](const auto& column) {
      // The column being renamed is left out of the comparison, so changing only its letter case,
      // email to Email, is allowed on MySQL and SQLite too.
      return column.name != c.original && same_by_batch_rule(dialect_, column.name, c.name);
    });
    if (taken) return fail(draft_error("A column called " + c.name + " already exists"));
    find_named(table_.columns, c.original)->name = c.name;
    // Constraints, foreign keys and indexes refer to columns by name, so they must follow the
    // rename or later changes in the batch would be planned against a column that no longer
    // exists.
    for (auto& constraint : table_.constraints) rename_everywhere(constraint.columns, c.original, c.name);
    for (auto& key : table_.foreign_keys) rename_everywhere(key.columns, c.original, c.name);
    for (auto& index : table_.indexes) {
      for (auto& key : index.keys) {
        if (key.column == c.original) key.column = c.name;
      }
    }
    return {};
  }

  Result<void> step(const Change::DropColumn& c) {
    std::erase_if(table_.columns, [&](const auto& column) { return column.name == c.name; });
    // A constraint, foreign key or index goes as a whole when the dropped column is one of its
    // columns: dropping b also removes an index on (a, b) from the working table.
    std::erase_if(table_.constraints, [&](const auto& k) { return contains(k.columns, c.name); });
    std::erase_if(table_.foreign_keys, [&](const auto& k) { return contains(k.columns, c.name); });
    std::erase_if(table_.indexes, [&](const auto& index) {
      return std::any_of(index.keys.begin(), index.keys.end(), [&](const auto& key) { return key.column == c.name; });
    });
    dropped_.push_back(c.name);
    return {};
  }

  Result<void> step(const Change::PrimaryKey& c) {
    // Runs before anything is edited, so an unknown column leaves the working table untouched.
    if (auto ok = require_columns(c.columns); !ok) return ok;
    for (std::size_t i = 0; i < c.columns.size(); ++i) {
      // Ordinals start at 1 and follow the key's order, not the table's: a key on (b, a) gives b 1
      // and a 2.
      find_named(table_.columns, c.columns[i])->pk_ordinal = static_cast<std::uint16_t>(i + 1);
    }
    add_constraint(c.name, c.columns, ConstraintKind::PrimaryKey, "PRIMARY KEY");
    return {};
  }

  Result<void> step(const Change::UniqueKey& c) {
    if (auto ok = require_columns(c.columns); !ok) return ok;
    add_constraint(c.name, c.columns, ConstraintKind::Unique, "UNIQUE");
    return {};
  }

  Result<void> step(const Change::DropConstraint& c) {
    const auto constraint = find_named(table_.constraints, c.name);
    if (constraint == table_.constraints.end()) return fail(draft_error("Choose an existing constraint"));
    // Read before the erase, which invalidates the iterator.
    const bool primary = constraint->kind == ConstraintKind::PrimaryKey;
    table_.constraints.erase(constraint);
    if (primary) {
      // The key is also recorded on the columns; without this reset they would still look like
      // primary key members to the changes that follow.
      for (auto& column : table_.columns) column.pk_ordinal.reset();
    }
    // Removes a foreign key entry of the same name as well, so that the two lists stay in
    // agreement.
    std::erase_if(table_.foreign_keys, [&](const auto& k) { return k.name == c.name; });
    return {};
  }

  // Reached by the alternatives without a step of their own, such as RenameTable or CreateIndex.
  // The refusal comes after the change was planned, so a planning error is reported first.
  template <class Other>
  Result<void> step(const Other&) {
    return fail(draft_error(kOnTheirOwn));
  }

  Result<void> require_columns(const std::vector<std::string>& names) const {
    for (const auto& name : names) {
      if (find_named(table_.columns, name) == table_.columns.end()) {
        return fail(draft_error("There is no column called " + name));
      }
    }
    return {};
  }

  void add_constraint(const std::string& name, const std::vector<std::string>& columns, ConstraintKind kind,
                      std::string_view keyword) {
    // Builds the constraint's definition text with unquoted names, for example PRIMARY KEY (a, b).
    std::string list;
    for (const auto& column : columns) {
      if (!list.empty()) list += ", ";
      list += column;
    }
    table_.constraints.push_back(TableConstraint{name, columns, std::string(keyword) + " (" + list + ")", kind});
  }

  SqlDialect dialect_;
  TableStructure table_;
  std::vector<std::string> dropped_;
};

// Adding and renaming columns do not count, so an SQLite batch made of those alone keeps its plain
// statements.
bool batch_needs_rebuild(std::span<const SchemaChange> changes) {
  return std::any_of(changes.begin(), changes.end(), [](const SchemaChange& c) {
    return c.is<Change::ChangeColumn>() || c.is<Change::DropColumn>() || c.is<Change::PrimaryKey>() ||
           c.is<Change::UniqueKey>() || c.is<Change::ForeignKey>() || c.is<Change::Check>() ||
           c.is<Change::DropConstraint>();
  });
}

// One column during the SQLite replay. A loaded column keeps its original name, by which its item
// in the stored SQL is found, however often the batch renames it.
struct BatchColumn {
  std::string name;                    // current name
  std::optional<std::string> original;  // absent for a column the batch adds
  // The last typed definition; absent for a loaded column that the batch does not change. A column
  // the batch adds has one from the start.
  std::optional<ColumnSpec> spec;
  // A lasting identity, unlike the index in the vector, which shifts when an added column is
  // erased.
  std::size_t position = 0;
  // Set for loaded columns only. They stay in the list because their items must still be taken out
  // of the stored SQL.
  bool removed = false;
};

// A key the batch adds. It holds positions rather than names, so a later rename does not break it.
struct KeyEntry {
  std::string name;
  std::vector<std::size_t> positions;
  bool primary = false;
};

// One rename step of a loaded column. Renaming a to b and then b to c gives two entries, run in
// that order.
struct ColumnRename {
  std::string from;
  std::string to;
  std::size_t position = 0;
};

// Looks up the current name, after the renames so far, and returns an index into the vector, not a
// position.
Result<std::size_t> find_batch_column(const std::vector<BatchColumn>& columns, std::string_view name) {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i].removed && columns[i].name == name) return i;
  }
  return fail(draft_error("There is no column called " + std::string(name)));
}

// A table constraint item starts with one of these words; column items never do.
bool is_table_constraint_item(std::string_view item) {
  std::size_t end = 0;
  while (end < item.size() && ((item[end] >= 'a' && item[end] <= 'z') || (item[end] >= 'A' && item[end] <= 'Z'))) {
    ++end;
  }
  const auto word = ascii_upper(item.substr(0, end));
  return word == "CONSTRAINT" || word == "PRIMARY" || word == "UNIQUE" || word == "CHECK" || word == "FOREIGN";
}

}  // namespace

Result<SchemaChangePlan> plan_schema_batch(SqlDialect dialect, const TableRef& table, const TableStructure& structure,
                                           std::span<const SchemaChange> changes, bool backslash_escapes) {
  if (changes.empty()) return fail(draft_error("There are no changes to plan"));
  WorkingTable working(dialect, structure);
  std::vector<SchemaChangePlan> plans;
  for (const auto& change : changes) {
    // The order matters: check and the planner must see the table before this change, and apply
    // edits it for the next one. The first failure ends the whole batch and no plan is returned.
    if (auto ok = working.check(change); !ok) return fail(std::move(ok.error()));
    auto plan = plan_table_draft(dialect, table, working.structure(), change, false, backslash_escapes);
    if (!plan) return fail(std::move(plan.error()));
    if (auto ok = working.apply(change); !ok) return fail(std::move(ok.error()));
    plans.push_back(std::move(*plan));
  }
  // Tested after the last change, so a batch may drop every old column as long as it also adds
  // one.
  if (working.structure().columns.empty()) {
    return fail(draft_error("A table needs at least one column. Keep one, or drop the table instead"));
  }

  SchemaChangePlan combined;
  combined.table = table;
  // The loaded structure, not the working one: applying the plan compares this with the table as
  // it then stands.
  combined.reviewed_structure = structure;
  combined.engine = dialect;
  for (const auto& plan : plans) {
    for (const auto& warning : plan.warnings) {
      // Several changes can give the same warning; it is kept once, where it first appeared.
      if (!contains(combined.warnings, warning)) combined.warnings.push_back(warning);
    }
    combined.statements.insert(combined.statements.end(), plan.statements.begin(), plan.statements.end());
    combined.destructive = combined.destructive || plan.destructive;
  }
  // The single plans were still needed for their checks, warnings and destructive flag, even
  // though their statements are replaced here.
  if (dialect == SqlDialect::Sqlite && batch_needs_rebuild(changes)) {
    if (auto ok = plan_sqlite_batch_rebuild(combined, changes); !ok) return fail(std::move(ok.error()));
  }
  return combined;
}

Result<void> plan_sqlite_batch_rebuild(SchemaChangePlan& plan, std::span<const SchemaChange> changes) {
  // A missing structure is a caller's mistake, not a user error, so it throws instead of returning
  // a failure.
  if (!plan.reviewed_structure) throw std::logic_error("an SQLite batch rebuild needs the reviewed structure");
  // Refers into the plan itself, so the reviewed structure must stay in place until the last call
  // below has used it.
  const TableStructure& structure = *plan.reviewed_structure;
  auto table_sql = sqlite_table_sql(structure);
  if (!table_sql) return fail(std::move(table_sql.error()));

  std::vector<BatchColumn> columns;
  for (std::size_t i = 0; i < structure.columns.size(); ++i) {
    columns.push_back(BatchColumn{structure.columns[i].name, structure.columns[i].name, std::nullopt, i, false});
  }
  // Counts on and is never reused. With two loaded columns, an added column gets 2; if it is
  // dropped again, the next one gets 3.
  std::size_t next_position = columns.size();
  std::vector<KeyEntry> keys;
  std::vector<ColumnRename> renames;
  std::vector<std::string> constraints_to_drop;

  for (const auto& change : changes) {
    if (const auto* c = change.as<Change::AddColumn>()) {
      columns.push_back(BatchColumn{c->spec.name, std::nullopt, c->spec, next_position++, false});
    } else if (const auto* c = change.as<Change::ChangeColumn>()) {
      auto at = find_batch_column(columns, c->original);
      if (!at) return fail(std::move(at.error()));
      // A later change replaces the whole earlier definition, also for a column the batch itself
      // added.
      columns[*at].spec = c->spec;
    } else if (const auto* c = change.as<Change::RenameColumn>()) {
      auto at = find_batch_column(columns, c->original);
      if (!at) return fail(std::move(at.error()));
      // An added column needs no rename statement, since it can be created under its latest name.
      if (columns[*at].original) renames.push_back(ColumnRename{c->original, c->name, columns[*at].position});
      columns[*at].name = c->name;
    } else if (const auto* c = change.as<Change::DropColumn>()) {
      auto at = find_batch_column(columns, c->name);
      if (!at) return fail(std::move(at.error()));
      const auto position = columns[*at].position;
      // Keys this batch added on the dropped column go with it; otherwise they would point to a
      // position without a name further down.
      std::erase_if(keys, [&](const KeyEntry& k) {
        return std::find(k.positions.begin(), k.positions.end(), position) != k.positions.end();
      });
      if (columns[*at].original) {
        // An added column is simply forgotten, as it was never in the stored SQL.
        columns[*at].removed = true;
      } else {
        columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(*at));
      }
    } else if (change.is<Change::PrimaryKey>() || change.is<Change::UniqueKey>()) {
      const auto* pk = change.as<Change::PrimaryKey>();
      const auto* uk = change.as<Change::UniqueKey>();
      KeyEntry entry{pk ? pk->name : uk->name, {}, pk != nullptr};
      for (const auto& name : pk ? pk->columns : uk->columns) {
        auto at = find_batch_column(columns, name);
        if (!at) return fail(std::move(at.error()));
        entry.positions.push_back(columns[*at].position);
      }
      keys.push_back(std::move(entry));
    } else if (const auto* c = change.as<Change::DropConstraint>()) {
      // A key added earlier in the batch is cancelled here and never reaches the SQL. Other names
      // are taken as constraints of the loaded table and looked up once the replay is done.
      const auto key = std::find_if(keys.begin(), keys.end(), [&](const KeyEntry& k) { return k.name == c->name; });
      if (key != keys.end()) {
        keys.erase(key);
      } else {
        constraints_to_drop.push_back(c->name);
      }
    } else {
      return fail(draft_error(kOnTheirOwn));
    }
  }

  auto items = split_first_paren_list(*table_sql);
  std::vector<std::string> excluded;
  for (const auto& name : constraints_to_drop) {
    const auto constraint = find_named(structure.constraints, name);
    if (constraint == structure.constraints.end()) return fail(draft_error("Choose an existing constraint"));
    auto edited = remove_constraint_items(items, *constraint);
    if (!edited) return fail(std::move(edited.error()));
    items = std::move(*edited);
  }
  for (const auto& column : columns) {
    if (!column.original) continue;
    const auto& original = *column.original;
    if (column.removed) {
      // Matched by the loaded name, because the stored SQL knows nothing of the batch's renames.
      std::erase_if(items, [&](const auto& item) { return item_names_column(item, original); });
      excluded.push_back(original);
    } else if (column.spec) {
      auto at = std::find_if(items.begin(), items.end(), [&](const auto& i) { return item_names_column(i, original); });
      if (at == items.end()) return fail(draft_error("The original column definition could not be located"));
      // The rebuilt table keeps the old names until the renames after it run.
      ColumnSpec spec = *column.spec;
      spec.name = original;
      auto rewritten = rewrite_sqlite_column_item(*at, spec);
      if (!rewritten) return fail(std::move(rewritten.error()));
      *at = std::move(*rewritten);
    }
  }
  // Runs after all removals and before new columns go in, so the items examined are those that
  // remain from the old table.
  for (const auto& name : excluded) {
    if (auto kept = refuse_check_of_dropped_column(items, name); !kept) return kept;
  }
  const auto live_loaded = [&](std::size_t position) {
    return std::any_of(columns.begin(), columns.end(), [&](const BatchColumn& c) {
      return c.position == position && c.original && !c.removed;
    });
  };
  // A column that was renamed and then dropped is not in the rebuilt table, so its rename
  // statements would fail.
  std::erase_if(renames, [&](const ColumnRename& r) { return !live_loaded(r.position); });

  // Names a new column cannot have at first: those of the kept loaded columns, and those the
  // renames pass through.
  std::vector<std::string> taken;
  for (const auto& column : columns) {
    if (column.original && !column.removed) taken.push_back(*column.original);
  }
  for (const auto& rename : renames) {
    taken.push_back(rename.from);
    taken.push_back(rename.to);
  }

  std::vector<std::string> definitions;
  std::vector<std::pair<std::string, std::string>> temporary_names;
  std::vector<std::pair<std::size_t, std::string>> new_names;  // position, name in the rebuilt table
  for (const auto& column : columns) {
    if (column.original) {
      if (!column.removed) new_names.emplace_back(column.position, *column.original);
      continue;
    }
    std::string name = column.name;
    // Example: a table (a, x) where a is renamed to b and a new a is added. The rebuilt table
    // still has the old a, so the new column is created as __vesk_new_2. Afterwards a becomes b,
    // and then __vesk_new_2 becomes a.
    if (contains(taken, name)) {
      name = "__vesk_new_" + std::to_string(column.position);
      temporary_names.emplace_back(name, column.name);
    }
    ColumnSpec spec = *column.spec;
    spec.name = name;
    auto definition = column_definition_sql(spec, SqlDialect::Sqlite);
    if (!definition) return fail(std::move(definition.error()));
    definitions.push_back(std::move(*definition));
    new_names.emplace_back(column.position, name);
  }

  std::size_t insert_at = items.size();
  while (insert_at > 0 && is_table_constraint_item(items[insert_at - 1])) --insert_at;
  // SQLite wants column definitions before table constraints: with the items id, name and a CHECK,
  // new columns go in at index 2.
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(insert_at), definitions.begin(), definitions.end());

  for (const auto& key : keys) {
    std::vector<std::string> names;
    for (auto position : key.positions) {
      // Keys must use the names in the rebuilt table. If a was renamed to b, a unique key on b is
      // written on "a", and SQLite carries it over when the rename runs.
      const auto found = std::find_if(new_names.begin(), new_names.end(),
                                      [&](const auto& entry) { return entry.first == position; });
      if (found == new_names.end()) throw std::logic_error("a batch key names a column the batch removed");
      names.push_back(found->second);
    }
    items.push_back("CONSTRAINT " + quote_ident(SqlDialect::Sqlite, key.name) +
                    (key.primary ? " PRIMARY KEY (" : " UNIQUE (") + join_quoted_idents(SqlDialect::Sqlite, names) +
                    ")");
  }

  const std::string table = quote_qualified(SqlDialect::Sqlite, plan.table);
  std::vector<std::string> extra;
  const auto rename_statement = [&](const std::string& from, const std::string& to) {
    return "ALTER TABLE " + table + " RENAME COLUMN " + quote_ident(SqlDialect::Sqlite, from) + " TO " +
           quote_ident(SqlDialect::Sqlite, to);
  };
  for (const auto& rename : renames) extra.push_back(rename_statement(rename.from, rename.to));
  // These come last, because the final names are free only once the loaded columns have been
  // renamed.
  for (const auto& [temporary, name] : temporary_names) extra.push_back(rename_statement(temporary, name));

  // The first place where the plan is modified, so an earlier failure leaves it as it was passed
  // in.
  sqlite_rebuild_statements(plan, structure, *table_sql, items, excluded, extra);
  return {};
}

}  // namespace vesk::core
