/*
 * Works out what else goes when columns are dropped, and words it as warnings.
 * mysql_column_dependents and sqlite_column_dependents match the dropped columns against a
 * TableStructure, with columns_read_by finding the columns inside expression text;
 * note_column_dependents then writes such lists into a plan. dropped_loaded_columns and
 * loaded_column_at replay the changes in order, because a change may use a name that an earlier
 * one gave, while the structure holds the loaded names.
 */
#include "core/schema/column_dependents.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/catalog/definition_scanning.h"
#include "core/sql/sql_words.h"
#include "core/sql/tokenizer.h"

namespace vesk::core {

namespace {

// MySQL compares column names without ASCII letter case.
bool among(std::span<const std::string> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return ascii_iequals(n, name); });
}

// The table's columns a CHECK definition reads: quoted names, and bare
// words that name a column and do not call a function.
std::vector<std::string> columns_read_by(const TableStructure& structure, std::string_view definition) {
  const auto tokens =
      significant_tokens(definition, tokenize_sql(definition, SqlDialect::MySql, true, false));
  std::vector<std::string> read;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenText& token = tokens[i];
    // A bare word before an opening parenthesis is taken for a function: in `length(title)` only
    // `title` can match, even if a column is called `length`. A quoted name is looked up either
    // way.
    const bool call = i + 1 < tokens.size() && tokens[i + 1].text == "(";
    if (token.kind != SqlTokenKind::QuotedIdent && (token.kind != SqlTokenKind::Word || call)) continue;
    const std::string name = unquote_identifier(token.text);
    const auto column = std::find_if(structure.columns.begin(), structure.columns.end(),
                                     [&](const StructureColumn& c) { return ascii_iequals(c.name, name); });
    // The structure's spelling is stored, so `Price` and `price` in one definition give a single
    // entry.
    if (column != structure.columns.end() && !among(read, column->name)) read.push_back(column->name);
  }
  return read;
}

std::string joined(std::span<const std::string> items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

ColumnDependents mysql_column_dependents(const TableStructure& structure, std::span<const std::string> columns) {
  ColumnDependents out;
  for (const TableIndex& index : structure.indexes) {
    std::size_t hit = 0;
    for (const IndexKey& key : index.keys) {
      // An expression key never adds to `hit` but still counts in keys.size(), so an index that
      // has one is at most narrowed.
      if (key.column && among(columns, *key.column)) ++hit;
    }
    // An index without keys has to leave here, or 0 == 0 below would report it as dropped. With
    // keys (a, b), dropping b hits 1 of 2 and narrows the index; dropping both hits 2 of 2 and
    // drops it.
    if (hit == 0) continue;
    const std::string what = index.primary ? std::string("the primary key") : "index " + index.name;
    (hit == index.keys.size() ? out.dropped : out.narrowed).push_back(what);
  }
  for (const TableConstraint& constraint : structure.constraints) {
    if (constraint.kind != ConstraintKind::Check) continue;
    const auto read = columns_read_by(structure, constraint.definition);
    // all_of is true for an empty list, so a CHECK in which no column was found is ruled out
    // first. One that also reads a kept column enters neither list.
    const bool only_dropped =
        !read.empty() && std::all_of(read.begin(), read.end(), [&](const std::string& c) { return among(columns, c); });
    if (only_dropped) out.dropped.push_back("check constraint " + constraint.name);
  }
  return out;
}

bool sqlite_index_reads(const TableStructure& structure, const TableIndex& index, std::span<const std::string> columns) {
  for (const IndexKey& key : index.keys) {
    if (key.column) {
      if (among(columns, *key.column)) return true;
      continue;
    }
    const std::vector<std::string> read = columns_read_by(structure, key.expression);
    if (std::any_of(read.begin(), read.end(), [&](const std::string& c) { return among(columns, c); })) return true;
  }
  // A partial index can depend on a column that is none of its keys: one on `a` WHERE b > 0 is
  // reported when b is dropped.
  if (index.predicate) {
    const std::vector<std::string> read = columns_read_by(structure, *index.predicate);
    if (std::any_of(read.begin(), read.end(), [&](const std::string& c) { return among(columns, c); })) return true;
  }
  return false;
}

ColumnDependents sqlite_column_dependents(const TableStructure& structure, std::span<const std::string> columns) {
  ColumnDependents out;
  for (const TableIndex& index : structure.indexes) {
    // Indexes SQLite makes for a constraint go with the constraint's
    // clause; only those the owner created are recreated by a rebuild.
    if (!index.definition) continue;
    if (sqlite_index_reads(structure, index, columns)) out.dropped.push_back("index " + index.name);
  }
  return out;
}

namespace {

// Each column's name as the changes so far leave it, with the name it was
// loaded under (none for one the changes added).
class ColumnNames {
 public:
  explicit ColumnNames(const TableStructure& structure) {
    for (const StructureColumn& column : structure.columns) current_.emplace_back(column.name, column.name);
  }

  // Gives none both for a name not in the list and for an added column. Names are matched exactly,
  // letter case included.
  std::optional<std::string> loaded(const std::string& name) const {
    const auto at = find(name);
    return at == current_.end() ? std::nullopt : at->second;
  }

  // A rename changes only the current name, so once a has become b, `b` still leads to the loaded
  // `a`. A drop erases the entry, so a column added later as `a` has no loaded name. Other kinds
  // of change leave the list as it is.
  void apply(const SchemaChange& change) {
    if (const auto* add = change.as<SchemaChange::AddColumn>()) {
      current_.emplace_back(add->spec.name, std::nullopt);
    } else if (const auto* rename = change.as<SchemaChange::RenameColumn>()) {
      if (auto at = find(rename->original); at != current_.end()) at->first = rename->name;
    } else if (const auto* drop = change.as<SchemaChange::DropColumn>()) {
      if (auto at = find(drop->name); at != current_.end()) current_.erase(at);
    }
  }

 private:
  using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Entries::const_iterator find(const std::string& name) const {
    return std::find_if(current_.begin(), current_.end(), [&](const auto& entry) { return entry.first == name; });
  }
  Entries::iterator find(const std::string& name) {
    return std::find_if(current_.begin(), current_.end(), [&](const auto& entry) { return entry.first == name; });
  }

  Entries current_;
};

// The result points into `change` and must not outlive it; null stands for a change of another
// kind, an added column included.
const std::string* column_named_by(const SchemaChange& change) {
  if (const auto* c = change.as<SchemaChange::ChangeColumn>()) return &c->original;
  if (const auto* c = change.as<SchemaChange::RenameColumn>()) return &c->original;
  if (const auto* c = change.as<SchemaChange::DropColumn>()) return &c->name;
  return nullptr;
}

}  // namespace

std::optional<std::string> loaded_column_at(const TableStructure& structure, std::span<const SchemaChange> changes,
                                            std::size_t index) {
  if (index >= changes.size()) return std::nullopt;
  const std::string* name = column_named_by(changes[index]);
  if (!name) return std::nullopt;
  ColumnNames names(structure);
  // The change at `index` is not applied, since it names its column as the changes before it left
  // it.
  for (std::size_t i = 0; i < index; ++i) names.apply(changes[i]);
  return names.loaded(*name);
}

std::vector<std::string> dropped_loaded_columns(const TableStructure& structure,
                                                std::span<const SchemaChange> changes) {
  ColumnNames names(structure);
  std::vector<std::string> dropped;
  for (const SchemaChange& change : changes) {
    if (const auto* drop = change.as<SchemaChange::DropColumn>()) {
      // The lookup has to precede apply, which erases the entry of a dropped column.
      if (auto loaded = names.loaded(drop->name)) dropped.push_back(std::move(*loaded));
    }
    names.apply(change);
  }
  return dropped;
}

void note_column_dependents(SchemaChangePlan& plan, std::span<const std::string> columns,
                            const ColumnDependents& dependents) {
  if (dependents.empty() || columns.empty()) return;
  const bool one = columns.size() == 1;
  const std::string names = (one ? "column " : "columns ") + joined(columns);
  std::vector<std::string> notes;
  if (!dependents.dropped.empty()) notes.push_back("Dropping " + names + " also drops " + joined(dependents.dropped) + ".");
  if (!dependents.narrowed.empty()) {
    const bool single = dependents.narrowed.size() == 1;
    // With column a and the one index i this reads "Dropping column a also takes it out of index
    // i, which keeps its other columns."
    notes.push_back("Dropping " + names + " also takes " + (one ? "it" : "them") + " out of " +
                    joined(dependents.narrowed) + (single ? ", which keeps its" : ", which keep their") +
                    " other columns.");
  }
  // If the plan lacks that warning, `destructive` is end() and the notes are appended. Otherwise
  // its text is replaced before the insert, because inserting invalidates the iterator.
  auto destructive = std::find(plan.warnings.begin(), plan.warnings.end(), destructive_change_warning);
  if (destructive != plan.warnings.end()) *destructive = destructive_with_dependents_warning;
  plan.warnings.insert(destructive, notes.begin(), notes.end());
}

}  // namespace vesk::core
