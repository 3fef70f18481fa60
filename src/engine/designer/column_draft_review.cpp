/*
 * Turns an edited list of column rows into the ordered schema changes that take the table to it,
 * or into a refusal worded for the user. Rows are first checked and split into kept rows and
 * dropped column indexes, then compared with the table to fill a separate list for each kind of
 * change. The lists are joined at the end so that each change finds the names it needs present or
 * free. The first broken rule ends the review, and nothing is run here.
 */
#include "engine/designer/column_draft_review.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/text/white_space.h"

namespace vesk::engine {

namespace {

using Change = core::SchemaChange;

// A row that stays or is added, its type and default trimmed.
struct KeptRow {
  core::ColumnSpec spec;
  std::optional<std::size_t> column;  // index into the table's columns; none for a new row
  bool primary_key = false;
  bool unique = false;
};

core::VeskError refusal(std::string message, std::optional<std::string> hint = std::nullopt) {
  core::VeskError error(core::ErrorKind::Other, std::move(message));
  if (hint) return std::move(error).with_hint(std::move(*hint));
  return error;
}

std::string trimmed(std::string_view text) { return std::string(base::trim_white_space(text)); }

// A blank default becomes none, so a cleared field equals a column without a default; " 0 "
// becomes "0".
std::optional<std::string> trimmed_default(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string value = trimmed(*text);
  if (value.empty()) return std::nullopt;
  return value;
}

// Folds only A to Z and compares lengths too: "VARCHAR(20)" equals "varchar(20)", while "int" and
// "integer" differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The names of the one-column unique constraints on `column`.
std::vector<std::string> single_unique_constraints(const core::TableStructure& table, const std::string& column) {
  std::vector<std::string> names;
  for (const core::TableConstraint& constraint : table.constraints) {
    // A constraint over several columns is passed over, because it does not make this column
    // unique by itself. One column can carry several matching constraints, so all their names are
    // returned.
    if (constraint.kind == core::ConstraintKind::Unique && constraint.columns.size() == 1 &&
        constraint.columns.front() == column) {
      names.push_back(constraint.name);
    }
  }
  return names;
}

// `base`, or `base` with "_2", "_3" … until the name is free; the chosen
// name is taken.
std::string free_name(std::unordered_set<std::string>& in_use, const std::string& base) {
  std::string name = base;
  // With "t_a_key" and "t_a_key_2" in use, base "t_a_key" gives "t_a_key_3". Since the result is
  // inserted, a second call with the same base in the same review cannot return it again.
  for (std::size_t n = 2; in_use.contains(name); ++n) name = fmt::format("{}_{}", base, n);
  in_use.insert(name);
  return name;
}

}  // namespace

core::Result<std::vector<core::SchemaChange>> review_column_draft(const core::TableStructure& table,
                                                                  std::span<const ColumnDraft> draft) {
  const auto& columns = table.columns;
  std::unordered_map<std::string, std::size_t> column_index;
  // The index, not the name, identifies a column from here on, so a row can still be traced to its
  // column after a rename.
  for (std::size_t i = 0; i < columns.size(); ++i) column_index.emplace(columns[i].name, i);

  // 1. Rows.
  std::unordered_set<std::string> originals_seen;
  std::vector<std::size_t> original_order;  // the rows' columns, in draft order
  std::vector<std::size_t> dropped;         // dropped columns, in draft order
  std::vector<KeptRow> kept;
  for (const ColumnDraft& row : draft) {
    std::optional<std::size_t> column;
    if (row.original) {
      auto found = column_index.find(*row.original);
      if (found == column_index.end()) {
        return std::unexpected(refusal(fmt::format("Column {} is no longer in the table", *row.original),
                                       "Refresh the structure and edit again."));
      }
      // This runs before the dropped test, so dropped rows also count as seen; the missing-column
      // and order checks below depend on that.
      if (!originals_seen.insert(*row.original).second) {
        return std::unexpected(refusal(fmt::format("Column {} appears twice in the draft", *row.original)));
      }
      column = found->second;
      original_order.push_back(found->second);
    }
    if (row.dropped) {
      // A new row that is also marked dropped leaves no trace. Dropped rows skip the name and type
      // checks, so their fields may be blank.
      if (column) dropped.push_back(*column);
      continue;
    }
    KeptRow out;
    // A name stands as given, blanks around it included; only whether it is
    // blank is judged trimmed.
    out.spec.name = row.name;
    if (base::trim_white_space(out.spec.name).empty()) return std::unexpected(refusal("Every column needs a name"));
    out.spec.type_name = trimmed(row.type_name);
    if (out.spec.type_name.empty()) return std::unexpected(refusal(fmt::format("{} needs a type", out.spec.name)));
    out.spec.default_value = trimmed_default(row.default_value);
    out.spec.nullable = row.nullable;
    out.column = column;
    out.primary_key = row.primary_key;
    out.unique = row.unique;
    kept.push_back(std::move(out));
  }

  // 2. Every existing column has its row.
  for (const core::StructureColumn& column : columns) {
    if (!originals_seen.contains(column.name)) {
      return std::unexpected(refusal(fmt::format("Column {} is missing from the draft", column.name),
                                     "Mark it as dropped instead of removing its row."));
    }
  }
  // 3. In table order (every column appears once, so the order must be 0, 1, …).
  for (std::size_t i = 0; i < original_order.size(); ++i) {
    // Rows c, a, b over a table a, b, c give 2, 0, 1 and fail at the first position. Dropped rows
    // hold their place in this sequence.
    if (original_order[i] != i) {
      return std::unexpected(
          refusal("Columns cannot be reordered yet", "Put the existing columns back in their original order."));
    }
  }
  // 4. New columns last.
  bool new_seen = false;
  for (const ColumnDraft& row : draft) {
    if (!row.original && !row.dropped) {
      new_seen = true;
    } else if (row.original && new_seen) {
      return std::unexpected(
          refusal("New columns are added at the end of the table", "Move the new columns below the existing ones."));
    }
  }
  // 5. Distinct names.
  std::unordered_set<std::string> names;
  for (const KeptRow& row : kept) {
    // Compares the final names of kept rows exactly, so "Id" and "id" pass as two names, and a
    // dropped column's name can be reused.
    if (!names.insert(row.spec.name).second) {
      return std::unexpected(refusal(fmt::format("There are two columns called {}", row.spec.name)));
    }
  }

  // Names of constraints this review drops. They become available again for the new keys, because
  // the drops run before those keys are added.
  std::unordered_set<std::string> freed;
  std::vector<Change> constraint_drops;

  // 6. The primary key.
  std::vector<const core::StructureColumn*> old_key;
  for (const core::StructureColumn& column : columns) {
    if (column.pk_ordinal) old_key.push_back(&column);
  }
  std::stable_sort(old_key.begin(), old_key.end(),
                   [](const auto* a, const auto* b) { return *a->pk_ordinal < *b->pk_ordinal; });
  std::vector<std::string> new_key;
  for (const KeptRow& row : kept) {
    if (row.primary_key) new_key.push_back(row.spec.name);
  }
  bool add_key = false;
  if (old_key.empty()) {
    add_key = !new_key.empty();
  } else {
    // Maps a column index to its name after the edit. The pointers refer into `kept`, which must
    // not grow or move while they are in use.
    std::unordered_map<std::size_t, const std::string*> kept_name;
    for (const KeptRow& row : kept) {
      if (row.column) kept_name.emplace(*row.column, &row.spec.name);
    }
    std::unordered_set<std::string> mapped;
    bool all_kept = true;
    for (const core::StructureColumn* column : old_key) {
      // The entries of `old_key` point into `table.columns`, so the subtraction gives back the
      // column's index.
      auto found = kept_name.find(static_cast<std::size_t>(column - columns.data()));
      if (found == kept_name.end()) {
        all_kept = false;
        break;
      }
      mapped.insert(*found->second);
    }
    const std::unordered_set<std::string> wanted(new_key.begin(), new_key.end());
    // The old key is expressed in new names and compared as a set. Renaming key column id to uid
    // with its mark kept gives {uid} on both sides and leaves the key alone; marking org as well
    // gives {uid, org} and replaces it. Dropping a key column also forces the replacement.
    if (!all_kept || mapped != wanted) {
      auto constraint = std::find_if(table.constraints.begin(), table.constraints.end(), [](const auto& c) {
        return c.kind == core::ConstraintKind::PrimaryKey;
      });
      if (constraint == table.constraints.end()) {
        return std::unexpected(
            refusal("This table's primary key could not be found", "Change it with SQL in a query tab instead."));
      }
      constraint_drops.push_back(Change{Change::DropConstraint{constraint->name}});
      freed.insert(constraint->name);
      // When no kept row is marked, the old key is dropped and none is added.
      add_key = !new_key.empty();
    }
  }

  // 7. One-column unique constraints.
  std::vector<std::string> unique_columns;  // new unique keys' columns, in draft order
  for (const KeptRow& row : kept) {
    if (!row.column) {
      if (row.unique) unique_columns.push_back(row.spec.name);
      continue;
    }
    const auto existing = single_unique_constraints(table, columns[*row.column].name);
    if (row.unique) {
      // A column that already has its own unique constraint needs nothing; clearing the mark drops
      // every such constraint, not just the first.
      if (existing.empty()) unique_columns.push_back(row.spec.name);
      continue;
    }
    for (const std::string& name : existing) {
      constraint_drops.push_back(Change{Change::DropConstraint{name}});
      freed.insert(name);
    }
  }
  // Dropped columns have no kept row, so the loop above did not reach their constraints. Dropping
  // these explicitly also puts their names in `freed`.
  for (const std::size_t column : dropped) {
    for (const std::string& name : single_unique_constraints(table, columns[column].name)) {
      constraint_drops.push_back(Change{Change::DropConstraint{name}});
      freed.insert(name);
    }
  }

  // 8. Drops that free a name the draft reuses (in any letter case) go first.
  std::unordered_set<std::string> kept_names_lower;
  for (const KeptRow& row : kept) kept_names_lower.insert(ascii_lower(row.spec.name));
  std::vector<Change> early_drops;
  std::vector<Change> late_drops;
  // The column names in the table at the point the renames run: early drops are already gone, late
  // drops are still there.
  std::unordered_set<std::string> occupied;
  for (const core::StructureColumn& column : columns) occupied.insert(column.name);
  for (const std::size_t column : dropped) {
    const std::string& name = columns[column].name;
    // Dropping "Name" while adding "name" makes the drop early, since a database that ignores case
    // in column names would see a clash.
    if (kept_names_lower.contains(ascii_lower(name))) {
      early_drops.push_back(Change{Change::DropColumn{name}});
      occupied.erase(name);
    } else {
      late_drops.push_back(Change{Change::DropColumn{name}});
    }
  }

  // 9. Renames, changes and additions.
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<Change> changes;
  std::vector<Change> additions;
  for (const KeptRow& row : kept) {
    if (!row.column) {
      additions.push_back(Change{Change::AddColumn{row.spec}});
      continue;
    }
    const core::StructureColumn& column = columns[*row.column];
    if (row.spec.name != column.name) renames.emplace_back(column.name, row.spec.name);
    const bool type_differs = !ascii_iequal(row.spec.type_name, base::trim_white_space(column.declared));
    // Types compare without regard to case, but defaults compare exactly once trimmed, so "now()"
    // to "NOW()" counts as a change.
    if (type_differs || row.spec.nullable != column.nullable ||
        row.spec.default_value != trimmed_default(column.default_value)) {
      // Carries the new name, so it has to run after the renames.
      changes.push_back(Change{Change::ChangeColumn{row.spec.name, row.spec}});
    }
  }

  // 10. Renames in an order where each new name is free when it is taken.
  std::vector<Change> rename_changes;
  while (!renames.empty()) {
    // For a to b and b to c, the first is blocked while b is occupied, so b to c goes first and
    // then a to b. Each round removes one rename, so the loop ends.
    auto next = std::find_if(renames.begin(), renames.end(),
                             [&occupied](const auto& rename) { return !occupied.contains(rename.second); });
    // Final names are distinct and reused dropped names are already free, so only a cycle gets
    // stuck here, such as a to b with b to a.
    if (next == renames.end()) {
      return std::unexpected(refusal("These columns would trade names",
                                     "Rename one of them to a temporary name first, apply, then rename the rest."));
    }
    occupied.erase(next->first);
    occupied.insert(next->second);
    rename_changes.push_back(Change{Change::RenameColumn{next->first, next->second}});
    renames.erase(next);
  }

  // 11. Names of the new keys.
  std::unordered_set<std::string> in_use;
  for (const core::TableConstraint& constraint : table.constraints) in_use.insert(constraint.name);
  for (const core::TableIndex& index : table.indexes) in_use.insert(index.name);
  // Without this, replacing a dropped "t_pkey" would produce "t_pkey_2".
  for (const std::string& name : freed) in_use.erase(name);
  std::vector<Change> unique_keys;
  for (const std::string& column : unique_columns) {
    // Built from the column's name after any rename. Unique keys pick their names before the
    // primary key, so on a clash the primary key gets the suffix.
    unique_keys.push_back(
        Change{Change::UniqueKey{free_name(in_use, fmt::format("{}_{}_key", table.name, column)), {column}}});
  }
  std::optional<Change> primary_key;
  if (add_key) primary_key = Change{Change::PrimaryKey{free_name(in_use, table.name + "_pkey"), new_key}};

  // 12. The order they run in.
  std::vector<Change> result;
  const auto append = [&result](std::vector<Change>& part) {
    std::move(part.begin(), part.end(), std::back_inserter(result));
  };
  // Constraints go first to release their columns and names, then the early drops clear names for
  // renames and additions. Keys wait until their columns exist under their final names. Late drops
  // come last, so a draft that replaces every column under fresh names adds the new ones before
  // removing the old.
  append(constraint_drops);
  append(early_drops);
  append(rename_changes);
  append(changes);
  append(additions);
  if (primary_key) result.push_back(std::move(*primary_key));
  append(unique_keys);
  append(late_drops);
  if (result.empty()) return std::unexpected(refusal("There are no changes to review", "Edit a column first."));
  return result;
}

}  // namespace vesk::engine
