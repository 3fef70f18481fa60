#pragma once
// Whether, and how, a query result can be edited in place: per source table
// whether its rows can be found again by primary key, per column whether
// its cells can change and why not, where each table's key values sit in a
// result row's key, and which table takes deleted and new rows. Pure: the
// caller loads the source tables' structures first.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/grid_column.h"
#include "core/engine/engine_kind.h"
#include "core/engine/statement_outcome.h"

namespace vesk::engine {

// A table a result column names, as loaded for the plan.
struct ResultSourceTable {
  std::string schema;
  std::string name;
  bool view = false;
  // None when its structure could not be read.
  std::optional<std::vector<core::GridColumn>> columns;
  std::map<std::string, std::vector<std::string>> enum_labels;
  // The statement reads the table more than once (a self-join, a subquery
  // or common table expression of it), or how often cannot be told: a
  // column's origin then does not say which reading its value came from.
  bool read_more_than_once = false;
};

// A result column's place in a source table: the table's index in the
// plan and the table's own column name.
struct ResultColumnSource {
  std::size_t table = 0;
  std::string column;

  friend bool operator==(const ResultColumnSource&, const ResultColumnSource&) = default;
};

// One result column as the editor sees it. `column.name` is the column's
// unique key; `column.pk_ordinal` is its 1-based place in a result row's
// key when it supplies a key value of an editable table.
struct ResultEditColumn {
  core::GridColumn column;
  std::optional<std::string> blocked_why;
  std::vector<std::string> enum_labels;
  std::optional<ResultColumnSource> source;

  friend bool operator==(const ResultEditColumn&, const ResultEditColumn&) = default;
};

struct ResultEditTable {
  std::string schema;
  std::string name;
  bool editable = false;
  // Positions, within a result row's key, of the table's primary-key
  // values, in primary-key order.
  std::vector<std::size_t> key_positions;
  // The table's key column names, in the same order.
  std::vector<std::string> key_columns;
  // The key is SQLite's implicit rowid, which a VACUUM may give another row.
  bool keyed_by_rowid = false;

  friend bool operator==(const ResultEditTable&, const ResultEditTable&) = default;
};

struct ResultEditPlan {
  core::EngineKind engine = core::EngineKind::Postgres;
  std::vector<ResultEditTable> tables;
  std::vector<ResultEditColumn> columns;
  // Why nothing can be edited; none when something can.
  std::optional<std::string> reason;
  // The table deleted rows come from.
  std::optional<std::size_t> row_table;
  bool single_source = false;
  std::optional<std::size_t> insert_table;
  std::optional<std::string> add_blocked;
  bool read_only = false;
};

inline constexpr std::string_view own_tab_read_only_message = "A result opened in its own tab is read only";
inline constexpr std::string_view computed_column_message =
    "This column is computed by the query, so it cannot be edited";
inline constexpr std::string_view nothing_from_a_table_message =
    "Nothing in this result comes from a table, so it cannot be edited";

// The keys that name the result's columns in staged edits: a name used
// before gets " (n)" with n counting its uses, rising past any key already
// taken or any column's own name (total, total, total (2) give total,
// total (3), total (2)).
std::vector<std::string> unique_column_keys(std::span<const core::ResultColumn> columns);

// Nothing of the plan can change, for `reason`.
void make_plan_read_only(ResultEditPlan& plan, const std::string& reason);

// `read_only`: the result is shown in a tab of its own.
ResultEditPlan build_result_edit_plan(core::EngineKind engine, std::span<const core::ResultColumn> columns,
                                      std::span<const ResultSourceTable> tables, bool read_only);

}  // namespace vesk::engine
