/*
 * Builds the wire's workspace record from the engine's, leaving the engine's untouched.
 * `workspace_of_engine` copies the plain fields and passes each tab to `tab_of`, which relies on
 * `kind_of` for the variant and on `mode_of` for the mode word. The helpers sit in an unnamed
 * namespace, so their names stay private to this source file. Nothing checks that every field was
 * copied: one left out silently keeps its default.
 */
#include "server/wire/workspace_of_engine.h"

#include <string>
#include <type_traits>

namespace vesk::server {

namespace {

TabKindDto kind_of(const engine::TabKindDto& kind) {
  // Dispatches on the alternative's type and not on its index, so the engine's variant may order
  // its alternatives differently from the wire's.
  return std::visit(
      [](const auto& body) -> TabKindDto {
        using Body = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<Body, engine::TabKindDto::Table>) {
          return tab_kind::Table{body.schema, body.name};
        } else if constexpr (std::is_same_v<Body, engine::TabKindDto::Query>) {
          return tab_kind::Query{body.sql, body.opened_sql, body.saved_id, body.edited};
        } else if constexpr (std::is_same_v<Body, engine::TabKindDto::Result>) {
          return tab_kind::Result{};
        } else if constexpr (std::is_same_v<Body, engine::TabKindDto::Objects>) {
          return tab_kind::Objects{};
        } else if constexpr (std::is_same_v<Body, engine::TabKindDto::ServerTools>) {
          return tab_kind::ServerTools{};
        } else {
          // `Search` is matched by elimination; an alternative added to the engine needs a branch
          // of its own above.
          return tab_kind::Search{body.text};
        }
      },
      kind.value);
}

TabMode mode_of(std::string_view name) {
  // Matching is exact and case-sensitive: "design" gives `Design`, "Design" falls through to
  // `Data`. The words must stay those the engine puts in `tab.mode`.
  if (name == "structure") return TabMode::Structure;
  if (name == "design") return TabMode::Design;
  if (name == "relationships") return TabMode::Relationships;
  if (name == "transfer") return TabMode::Transfer;
  // Serves both "data" and any word not listed above.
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
  if (tab.related_filters) {
    // Filled locally and moved in at the end. An engine list with no entries still sets the
    // optional, so "no filters in the list" and "no list" remain distinct.
    std::vector<FilterDto> filters;
    filters.reserve(tab.related_filters->size());
    for (const engine::Filter& filter : *tab.related_filters) {
      filters.push_back(FilterDto{filter.column, filter.op, filter.value});
    }
    out.related_filters = std::move(filters);
  }
  // Optionals are copied as they are; an absent one stays absent and its key is then left out of
  // the JSON.
  out.row_count = tab.row_count;
  out.ran_at = tab.ran_at;
  out.database = tab.database;
  return out;
}

}  // namespace

WorkspaceDto workspace_of_engine(const engine::WorkspaceDto& workspace) {
  WorkspaceDto out;
  out.rev = workspace.rev;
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
