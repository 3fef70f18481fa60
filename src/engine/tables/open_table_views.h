#pragma once
// The open table views: per (core handle, schema, table name) the columns a
// grid shows, the row count when known, the enum values and the fills new
// rows start with. Every grid, query and edit of that table on that handle
// reads the same view; a fresh structure read replaces it whole.
//
// The map lives beside the table states (`TableStates::open_views`) under a
// lock of its own, taken alone and never while a table state's lock is held
// by code that then waits.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/engine/engine_records_fwd.h"
#include "engine/tables/insert_fill.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct EngineState;

struct OpenTableView {
  std::vector<TableColumn> columns;  // in table order
  std::optional<std::uint64_t> row_count;
  core::EnumLabels enum_values;
  std::map<std::string, InsertFill, std::less<>> fills;  // by column name
  // The number of this column list, set by `OpenTableViews::put`: it
  // changes whenever the table's columns do, and only then, so a window
  // that was shown a column list can tell whether it is still the table's.
  std::uint64_t structure = 0;

  friend bool operator==(const OpenTableView&, const OpenTableView&) = default;
};

// Kept for the callers that only need the column list.
using OpenTableCopy = OpenTableView;

class OpenTableViews {
 public:
  std::optional<OpenTableView> copy(std::uint64_t handle, std::string_view schema, std::string_view name) const;
  bool contains(std::uint64_t handle, std::string_view schema, std::string_view name) const;
  // Inserts or replaces the view; gives the number its columns now have
  // (`OpenTableView::structure`), the one they had when they are the same
  // columns as the last ones put for the table.
  std::uint64_t put(std::uint64_t handle, std::string schema, std::string name, OpenTableView view);
  // The number of the table's current columns; none when it is not open.
  std::optional<std::uint64_t> structure(std::uint64_t handle, std::string_view schema, std::string_view name) const;
  // Sets the row count of a view that is open; false when none is.
  bool set_row_count(std::uint64_t handle, std::string_view schema, std::string_view name, std::uint64_t count);
  void forget(std::uint64_t handle, std::string_view schema, std::string_view name);
  void forget_handle(std::uint64_t handle);

 private:
  using Key = std::tuple<std::uint64_t, std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, OpenTableView> views_;
  // The last columns put for each table and their number, kept when the
  // view is forgotten: a table opened again with the same columns keeps
  // its number, so a window shown them before need not reopen it.
  std::map<Key, std::pair<std::vector<TableColumn>, std::uint64_t>> numbered_;
  std::uint64_t last_number_ = 0;
};

// A copy taken under the map's lock; none when the table is not open.
std::optional<OpenTableView> copy_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                             std::string_view name);
// Opens the table with these columns and nothing else known.
void record_open_table(const EngineState& engine, std::uint64_t handle, std::string schema, std::string name,
                       std::vector<TableColumn> columns);
void forget_open_table(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                       std::string_view name);
void forget_open_tables_of(const EngineState& engine, std::uint64_t handle);

// The open table's columns; empty when it is not open.
std::vector<TableColumn> open_table_columns(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                            std::string_view name);

}  // namespace vesk::engine
