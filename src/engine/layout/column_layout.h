#pragma once
// Per table and saved connection: which columns a data grid shows, in which
// order, how many are frozen, and their widths. Kept in "ui_state" under
// "ui.layout." and "ui.cols." followed by the layout key.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalog/value_class.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

struct EngineState;

// What the layout needs of one column of an open table.
struct LayoutColumn {
  std::string name;
  std::string type_name;  // "ROWID": the row-id column, never shown
  core::ValueClass value_class = core::ValueClass::Text;
};

struct ColumnLayout {
  std::vector<std::string> order;   // shown, in display order
  std::vector<std::string> hidden;  // in table order
  std::uint64_t frozen = 0;         // leading shown columns

  friend bool operator==(const ColumnLayout&, const ColumnLayout&) = default;
};

struct ColumnView {
  ColumnLayout layout;
  std::vector<float> widths;  // one per column, in table order

  friend bool operator==(const ColumnView&, const ColumnView&) = default;
};

// The flattened table reference of the requests.
struct LayoutTableRef {
  std::uint64_t conn = 0;
  std::string schema;
  std::string name;
};

core::Result<ColumnView> get_column_layout(const EngineState& engine, const LayoutTableRef& table);
core::Result<ColumnLayout> set_column_layout(const EngineState& engine, const LayoutTableRef& table,
                                             std::span<const std::uint64_t> order, std::uint64_t frozen);
// A not-a-number width keeps the column's current one.
core::Result<std::vector<float>> set_column_widths(const EngineState& engine, const LayoutTableRef& table,
                                                   std::span<const float> widths);

// The pieces, for the requests' own tests.
// The connection id, ":", schema, ".", name, unescaped as stored so far.
std::string layout_key(std::string_view connection_id, std::string_view schema, std::string_view name);
struct VisibleColumns {
  std::vector<std::size_t> positions;
  std::uint64_t frozen = 0;
};
VisibleColumns choose_visible_columns(std::span<const LayoutColumn> columns, std::span<const std::uint64_t> order,
                                      std::uint64_t frozen);
ColumnLayout build_column_layout(std::span<const LayoutColumn> columns, const VisibleColumns& visible);
std::vector<float> effective_column_widths(std::span<const LayoutColumn> columns,
                                           const std::optional<std::vector<float>>& stored);
float default_column_width(const LayoutColumn& column);

}  // namespace vesk::engine
