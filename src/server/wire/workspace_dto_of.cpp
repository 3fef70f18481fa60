/*
 * Copies the engine's workspace record into the wire's record, field by field. `workspace_dto_of`
 * converts each tab in order through `tab_of`, which hands the kind to `kind_of` and the mode word
 * to `mode_of`. The source is only read, and no state is kept between calls. A field added to both
 * records must also be added here, or the wire sends its default.
 */
#include "server/wire/workspace_dto_of.h"

#include <type_traits>
#include <utility>

namespace vesk::server {

namespace {

TabKindDto kind_of(const engine::TabKindDto& kind) {
  // The visitor names `TabKindDto` as its return type because the branches return different
  // structs and `std::visit` needs one common type.
  return std::visit(
      [](const auto& value) -> TabKindDto {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, engine::TabKindDto::Table>) {
          return tab_kind::Table{value.schema, value.name};
        } else if constexpr (std::is_same_v<T, engine::TabKindDto::Query>) {
          return tab_kind::Query{value.sql, value.opened_sql, value.saved_id, value.edited};
        } else if constexpr (std::is_same_v<T, engine::TabKindDto::Result>) {
          return tab_kind::Result{};
        } else if constexpr (std::is_same_v<T, engine::TabKindDto::Objects>) {
          return tab_kind::Objects{};
        } else if constexpr (std::is_same_v<T, engine::TabKindDto::ServerTools>) {
          return tab_kind::ServerTools{};
        } else {
          // The remaining case is `Search`. A new engine alternative would land here too, and
          // would compile if it had a fitting `text`, so give it its own branch.
          return tab_kind::Search{value.text};
        }
      },
      kind.value);
}

// The engine names the mode by its word; an unknown word is the default.
TabMode mode_of(std::string_view name) {
  constexpr engine::TableMode modes[] = {engine::TableMode::Data, engine::TableMode::Structure,
                                         engine::TableMode::Design, engine::TableMode::Relationships,
                                         engine::TableMode::Transfer};
  for (const engine::TableMode mode : modes) {
    // The cast carries the number over, not the name, so `engine::TableMode` and `TabMode` must
    // number their modes alike. For the word of `engine::TableMode::Design` the result is
    // `TabMode::Design` only while both have the value 2.
    if (engine::table_mode_name(mode) == name) return static_cast<TabMode>(mode);
  }
  return TabMode::Data;
}

TabDto tab_of(const engine::TabDto& tab) {
  TabDto out;
  out.id = tab.id;
  out.connection_id = tab.connection_id;
  out.kind = kind_of(tab.kind);
  out.title = tab.title;
  out.glyph = std::string(tab.glyph);
  out.pinned = tab.pinned;
  out.preview = tab.preview;
  out.dirty = tab.dirty;
  out.running = tab.running;
  out.transaction = tab.transaction;
  out.mode = mode_of(tab.mode);
  // A present but empty filter list stays present: `emplace` creates the vector before the loop,
  // so the wire gets an empty list and not null.
  if (tab.related_filters) {
    auto& filters = out.related_filters.emplace();
    filters.reserve(tab.related_filters->size());
    for (const engine::Filter& filter : *tab.related_filters) {
      filters.push_back(FilterDto{params::Text(filter.column), filter.op, params::Text(filter.value)});
    }
  }
  out.row_count = tab.row_count;
  out.ran_at = tab.ran_at;
  out.database = tab.database;
  return out;
}

}  // namespace

WorkspaceDto workspace_dto_of(const engine::WorkspaceDto& workspace) {
  WorkspaceDto out;
  out.rev = workspace.rev;
  // Tabs keep the engine's order, which is the display order on the wire.
  out.tabs.reserve(workspace.tabs.size());
  for (const engine::TabDto& tab : workspace.tabs) out.tabs.push_back(tab_of(tab));
  out.active = workspace.active;
  out.preview = workspace.preview;
  out.can_back = workspace.can_back;
  out.can_forward = workspace.can_forward;
  out.can_reopen = workspace.can_reopen;
  out.back_label = workspace.back_label;
  out.forward_label = workspace.forward_label;
  return out;
}

}  // namespace vesk::server
