#pragma once
// One row at a time: the detail panel's record of a loaded row, and a whole
// row given as a JSON object.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/engine/engine_kind.h"
#include "engine/tables/edit_access.h"
#include "engine/tables/table_draft.h"

namespace vesk::engine {

struct EngineState;

// A short description of a stored cell text, tagged by "kind".
struct CellSummary {
  enum class Kind : std::uint8_t { Plain, Cut, Binary };
  Kind kind = Kind::Plain;
  std::uint64_t size = 0;  // Cut: the full size; Binary: the number of bytes
  std::string label;

  friend bool operator==(const CellSummary&, const CellSummary&) = default;
};
CellSummary value_marker_summary(const Cell& value);

struct RowDetail {
  RowKey key;  // empty when the key cannot be formed
  RowValues values;
  RowValues original;
  std::vector<std::size_t> dirty;
  std::vector<bool> editable;
  std::vector<std::optional<std::string>> reasons;
  std::vector<CellSummary> cells;
  std::vector<CellSummary> original_cells;
  std::optional<std::string> read_only;
};

RowDetail build_row_detail(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                           const EditAccess& access, std::string_view locked_sentence, const RowValues& original,
                           const RowValues& values);

// True, false, or none for anything else ("yes" included).
std::optional<bool> parse_bool_text(std::string_view text);

// The row's new values, one per column, or the problem.
using RowJsonResult = std::variant<RowValues, std::string>;
RowJsonResult read_row_json(core::EngineKind engine_kind, std::span<const TableColumn> columns,
                            const RowValues& original, const RowValues& values, std::string_view text);

// The reason of the first column the JSON changes that has one.
std::optional<std::string> blocked_column_in_json(std::span<const std::optional<std::string>> reasons,
                                                  std::span<const TableColumn> columns, const RowValues& values,
                                                  std::string_view text);

// Nothing when the JSON would stage cleanly, else the first problem. Changes
// nothing.
std::optional<std::string> check_row_json(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                          std::string_view name, const RowKey& key, std::string_view text);

}  // namespace vesk::engine
