#pragma once
// The frame every staging command runs in, so that the owner's commands,
// loads, saves and agents' staged edits behave alike: find the table, lock
// its state, refresh the connection's access, check, change, record the
// undo step, keep the draft, publish the view when it changed, answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/engine/engine_kind.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

struct EngineState;

struct TableCommand {
  std::uint64_t handle = 0;
  std::string_view schema;
  std::string_view name;
  // The table must be open in a grid (`open_table_for_edit`); otherwise the
  // columns of the open table are taken, none when it is not open.
  bool needs_open_table = false;
  // The command changes rows, so the table must be editable.
  bool needs_write_access = false;
};

// What the change sees, under the state's lock.
struct TableEdit {
  TableState& state;
  std::span<const TableColumn> columns;
  core::EngineKind engine_kind;
};

// The change: nothing when it was made (or had nothing to do), else the
// refusal, after which the draft must be as it was.
using TableChangeStep = std::function<std::optional<std::string>(TableEdit&)>;

// The command's answer: the table's changes, or the refusal text.
using TableCommandResult = std::variant<TableChanges, std::string>;

TableCommandResult run_table_command(const EngineState& engine, const TableCommand& command,
                                     const TableChangeStep& change);

// Steps 3 and 4 of the frame on a locked state: the connection's access
// refreshed, and a view cached when there is none.
void refresh_locked_state(const EngineState& engine, std::uint64_t handle, TableState& state,
                          std::span<const TableColumn> columns);

// The tail of the frame on a locked state: undo step, kept draft, and the
// view, published when it changed. Gives the view.
std::shared_ptr<const StagedView> finish_table_frame(const EngineState& engine, std::uint64_t handle,
                                                     std::string_view schema, std::string_view name,
                                                     TableState& state, std::span<const TableColumn> columns);

}  // namespace vesk::engine
