#pragma once
// The changes of table states that the UI sessions push. The record on the
// channel is `TableStateChange` (called `TableChange` where it is
// described, with the variants View, Rows, Connection and Layout; other
// texts call View "Changes" and Layout "View").

#include <cstdint>
#include <memory>
#include <variant>

#include "engine/layout/column_layout.h"
#include "engine/sessions/open_handle.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_key.h"

namespace vesk::engine {

// View: the table's staged view changed (the "changes" event).
struct TableViewChange {
  std::uint64_t handle = 0;
  TableKey table;
  std::shared_ptr<const StagedView> view;
};

// Rows: the table's rows changed in the database and grids reload ("rows").
// `refreshed` is true when the owner asked for it or the handle went away,
// false after a save or an import.
struct TableChange {
  std::uint64_t handle = 0;
  TableKey table;
  bool refreshed = true;
};
using TableRowsChange = TableChange;

// Connection: a handle's session access changed ("connection").
struct HandleAccessChange {
  std::uint64_t handle = 0;
  SessionInfo access;
};

// Layout: a table's grid layout changed (the "view" event).
struct TableLayoutChange {
  std::uint64_t handle = 0;
  TableKey table;
  ColumnView layout;
};

using TableStateChange = std::variant<TableViewChange, TableChange, HandleAccessChange, TableLayoutChange>;

}  // namespace vesk::engine
