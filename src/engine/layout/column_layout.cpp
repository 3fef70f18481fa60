/*
 * Turns a grid's column choices into two stored JSON values per table, one for order, hidden names
 * and frozen count and one for widths, and back into a view that fits the columns the table has
 * now. Every request is first resolved against the open handles and open tables. Reads and writes
 * then share the same choosing, building and clamping steps, so a stored value that no longer
 * matches the table is adjusted when it is loaded. The setters write first and publish afterwards,
 * and the published view is loaded back from the store rather than taken from the request.
 */
#include "engine/layout/column_layout.h"

#include <algorithm>
#include <cmath>

#include "base/json/read.h"
#include "base/json/writer.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/table_states.h"
#include "engine/layout/stored_view_value.h"
#include "engine/layout/view_layout_lock.h"
#include "engine/sessions/open_handles.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

namespace {

using base::json::Value;

// These bounds apply to stored and requested widths alike. The defaults of default_column_width
// already lie between them and are not clamped.
constexpr float kMinWidth = 64;
constexpr float kMaxWidth = 640;

// `key` is the suffix shared by both stored values of the table. `columns` is in table order,
// which is what every position in this code indexes.
struct LayoutTable {
  std::string key;
  std::vector<LayoutColumn> columns;
};

bool is_row_id(const LayoutColumn& column) { return column.type_name == "ROWID"; }

// Stored layouts are filed under the connection's id, not its handle, so the handle in the request
// is first translated through the list of open handles. Both the connection and the table must be
// open, because the column list comes from the open table.
core::Result<LayoutTable> resolve_layout_table(const EngineState& engine, const LayoutTableRef& table) {
  std::optional<std::string> connection_id;
  for (auto& [handle, id] : list_open_handles(engine)) {
    if (handle == table.conn) connection_id = std::move(id);
  }
  if (!connection_id) return std::unexpected(core::VeskError(core::ErrorKind::NotFound, "That connection is closed"));
  auto open = copy_open_table(engine, table.conn, table.schema, table.name);
  if (!open) return std::unexpected(core::VeskError(core::ErrorKind::NotFound, "That table is not open"));
  std::vector<LayoutColumn> columns;
  columns.reserve(open->columns.size());
  for (auto& column : open->columns) {
    columns.push_back(LayoutColumn{std::move(column.name), std::move(column.data_type), column.value_class});
  }
  return LayoutTable{layout_key(*connection_id, table.schema, table.name), std::move(columns)};
}

// Accepts the three parts either as an array in the fixed order order, hidden, frozen, or as an
// object with those members. Any other shape leaves the pointers null, which the checks below turn
// into none.
std::optional<ColumnLayout> read_layout(const Value& v) {
  const Value* order = nullptr;
  const Value* hidden = nullptr;
  const Value* frozen = nullptr;
  if (const auto* list = v.if_array()) {
    if (list->size() != 3) return std::nullopt;
    order = &(*list)[0];
    hidden = &(*list)[1];
    frozen = &(*list)[2];
  } else if (const auto* object = v.if_object()) {
    for (const auto& member : *object) {
      const std::string_view key = member.key();
      // A repeated known member makes the whole layout unreadable instead of letting one of its
      // values win. Repeated members with other names are ignored.
      if (member.repeated() && (key == "order" || key == "hidden" || key == "frozen")) return std::nullopt;
    }
    order = object->find("order");
    hidden = object->find("hidden");
    frozen = object->find("frozen");
  }
  auto order_names = read_string_list(order);
  auto hidden_names = read_string_list(hidden);
  if (!order_names || !hidden_names || !frozen) return std::nullopt;
  auto count = base::json::read_u64(*frozen, base::json::Route::Held);
  if (!count) return std::nullopt;
  return ColumnLayout{std::move(*order_names), std::move(*hidden_names), *count};
}

// One item that does not read as a float discards the whole list, since the widths are matched to
// columns by index alone. The length is not checked here but in effective_column_widths.
std::optional<std::vector<float>> load_stored_widths(const EngineState& engine, const std::string& key) {
  auto stored = read_view_value(engine, "ui.cols." + key);
  const auto* list = stored ? stored->if_array() : nullptr;
  if (!list) return std::nullopt;
  std::vector<float> out;
  for (const Value& item : *list) {
    auto width = base::json::read_f32(item, base::json::Route::Held);
    if (!width) return std::nullopt;
    out.push_back(*width);
  }
  return out;
}

// Stored names are mapped to current positions, so a layout survives columns being added, dropped
// or moved. With columns id, name, age and a stored order of age, gone, id with nothing hidden,
// the positions become 2, 0 and then 1 for the unmentioned name. Without a readable layout, all
// columns are offered in table order with none frozen.
ColumnView load_column_view(const EngineState& engine, const LayoutTable& table) {
  const auto& columns = table.columns;
  std::vector<std::uint64_t> positions;
  std::uint64_t frozen = 0;
  auto stored = read_view_value(engine, "ui.layout." + table.key);
  auto layout = stored ? read_layout(*stored) : std::nullopt;
  if (layout) {
    auto present = [&](std::size_t i) { return std::ranges::find(positions, i) != positions.end(); };
    for (const auto& name : layout->order) {
      auto column = std::ranges::find(columns, name, &LayoutColumn::name);
      if (column != columns.end()) positions.push_back(static_cast<std::uint64_t>(column - columns.begin()));
    }
    // Columns added since the layout was stored appear shown, at the end.
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (!present(i) && std::ranges::find(layout->hidden, columns[i].name) == layout->hidden.end()) {
        positions.push_back(i);
      }
    }
    // This is reached when no stored name in the order matches and all present columns are listed
    // as hidden. If column 0 is the row id, choose_visible_columns drops it again and picks the
    // first other column.
    if (!columns.empty() && positions.empty()) positions.push_back(0);
    frozen = std::min<std::uint64_t>(layout->frozen, positions.size());
  } else {
    for (std::size_t i = 0; i < columns.size(); ++i) positions.push_back(i);
  }
  ColumnView view;
  // The choosing step also removes row-id columns and repeated positions, so `positions` may still
  // contain both up to here.
  view.layout = build_column_layout(columns, choose_visible_columns(columns, positions, frozen));
  view.widths = effective_column_widths(columns, load_stored_widths(engine, table.key));
  return view;
}

// Loads the view anew, so the change carries layout and widths together even when just one of them
// was written. Call it after the write has succeeded, or it announces the former state.
void publish_column_view(const EngineState& engine, const LayoutTableRef& ref, const LayoutTable& table) {
  publish_table_state(engine,
                      TableLayoutChange{ref.conn, table_key(ref.conn, ref.schema, ref.name), load_column_view(engine, table)});
}

// Writes the object form that read_layout accepts; the member names here and there must stay the
// same.
std::string layout_json(const ColumnLayout& layout) {
  std::string out;
  base::json::Writer w(out);
  w.begin_object().key("order").begin_array();
  for (const auto& name : layout.order) w.string(name);
  w.end_array().key("hidden").begin_array();
  for (const auto& name : layout.hidden) w.string(name);
  w.end_array().key("frozen").integer(layout.frozen).end_object();
  return out;
}

std::string widths_json(std::span<const float> widths) {
  std::string out;
  base::json::Writer w(out);
  w.begin_array();
  for (float width : widths) w.f32(width);
  w.end_array();
  return out;
}

}  // namespace

std::string layout_key(std::string_view connection_id, std::string_view schema, std::string_view name) {
  std::string key;
  key.reserve(connection_id.size() + schema.size() + name.size() + 2);
  key.append(connection_id).append(":").append(schema).append(".").append(name);
  return key;
}

// Takes any list of positions and keeps the first occurrence of each valid one. For columns ROWID,
// a, b, an order of 2, 0, 2, 9 with 5 frozen gives position 2 alone and a frozen count of 1.
VisibleColumns choose_visible_columns(std::span<const LayoutColumn> columns, std::span<const std::uint64_t> order,
                                      std::uint64_t frozen) {
  VisibleColumns out;
  for (std::uint64_t position : order) {
    if (position >= columns.size() || is_row_id(columns[position])) continue;
    if (std::ranges::find(out.positions, position) != out.positions.end()) continue;
    out.positions.push_back(position);
  }
  // A grid shows at least one column whenever the table has one that is not a row id. A table
  // without such a column ends with no positions and a frozen count of 0.
  if (out.positions.empty()) {
    auto first = std::ranges::find_if(columns, [](const LayoutColumn& c) { return !is_row_id(c); });
    if (first != columns.end()) out.positions.push_back(static_cast<std::size_t>(first - columns.begin()));
  }
  // The count is limited only after filtering, because dropped and repeated positions must not
  // count as frozen.
  out.frozen = std::min<std::uint64_t>(frozen, out.positions.size());
  return out;
}

// Turns positions into names for storing. Everything not visible goes into `hidden`, row-id
// columns included, which also keeps load_column_view from treating those as newly added. The
// positions must be below columns.size(), as choose_visible_columns ensures; they are not checked
// here.
ColumnLayout build_column_layout(std::span<const LayoutColumn> columns, const VisibleColumns& visible) {
  ColumnLayout layout;
  for (std::size_t position : visible.positions) layout.order.push_back(columns[position].name);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (std::ranges::find(visible.positions, i) == visible.positions.end()) layout.hidden.push_back(columns[i].name);
  }
  layout.frozen = visible.frozen;
  return layout;
}

float default_column_width(const LayoutColumn& column) {
  switch (column.value_class) {
    case core::ValueClass::Integer:
    case core::ValueClass::Numeric:
      return 110;
    case core::ValueClass::Bool:
      return 90;
    case core::ValueClass::DateTime:
      return 210;
    case core::ValueClass::Uuid:
      return 300;
    case core::ValueClass::Json:
      return 260;
    default:
      // The name is looked at only for value classes without a width of their own, and the search
      // is case-sensitive: "work_email" gets 240, "Email" gets 170.
      return column.name.find("email") != std::string::npos ? 240 : 170;
  }
}

// Stored widths count only as a complete set: one finite number per column, otherwise all columns
// fall back to their defaults. For three columns, stored 50, 700, 200 becomes 64, 640, 200, while
// a stored list of two is ignored entirely.
std::vector<float> effective_column_widths(std::span<const LayoutColumn> columns,
                                           const std::optional<std::vector<float>>& stored) {
  std::vector<float> out;
  out.reserve(columns.size());
  if (stored && stored->size() == columns.size() && std::ranges::all_of(*stored, [](float w) { return std::isfinite(w); })) {
    for (float width : *stored) out.push_back(std::clamp(width, kMinWidth, kMaxWidth));
    return out;
  }
  for (const auto& column : columns) out.push_back(default_column_width(column));
  return out;
}

core::Result<ColumnView> get_column_layout(const EngineState& engine, const LayoutTableRef& ref) {
  auto table = resolve_layout_table(engine, ref);
  if (!table) return std::unexpected(std::move(table.error()));
  return load_column_view(engine, *table);
}

// The new layout replaces the stored one whole, without reading it first. Out-of-range or repeated
// positions are not errors; the returned layout shows what was kept.
core::Result<ColumnLayout> set_column_layout(const EngineState& engine, const LayoutTableRef& ref,
                                             std::span<const std::uint64_t> order, std::uint64_t frozen) {
  auto table = resolve_layout_table(engine, ref);
  if (!table) return std::unexpected(std::move(table.error()));
  ColumnLayout layout = build_column_layout(table->columns, choose_visible_columns(table->columns, order, frozen));
  if (auto written = write_view_value(engine, "ui.layout." + table->key, layout_json(layout)); !written) {
    return std::unexpected(std::move(written.error()));
  }
  publish_column_view(engine, ref, *table);
  return layout;
}

// Merges the requested widths by index into the current ones. With current widths 110, 170 and a
// request of NaN, 20, the result is 110, 64. Columns past the end of a shorter request keep their
// width, and surplus entries are ignored.
core::Result<std::vector<float>> set_column_widths(const EngineState& engine, const LayoutTableRef& ref,
                                                   std::span<const float> requested) {
  auto table = resolve_layout_table(engine, ref);
  if (!table) return std::unexpected(std::move(table.error()));
  std::vector<float> widths;
  {
    // Held from the load to the write, so two concurrent requests cannot both start from the same
    // old widths and drop one another's change. It is released before publishing.
    std::lock_guard guard(view_layout_lock());
    widths = effective_column_widths(table->columns, load_stored_widths(engine, table->key));
    for (std::size_t i = 0; i < widths.size() && i < requested.size(); ++i) {
      if (std::isfinite(requested[i])) widths[i] = std::clamp(requested[i], kMinWidth, kMaxWidth);
    }
    if (auto written = write_view_value(engine, "ui.cols." + table->key, widths_json(widths)); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  publish_column_view(engine, ref, *table);
  return widths;
}

}  // namespace vesk::engine
