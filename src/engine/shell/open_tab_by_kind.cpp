/*
 * Turns a request for a tab without a table into a tab of the workspace and reports its id. The
 * connection key is checked first; the change itself then runs inside run_shell_command, where the
 * requested variant picks the path. Objects, server tools and search reuse an open tab of their
 * kind on the same connection, a saved query reuses one with the same SQL, and plain queries and
 * results get a new tab each time.
 */
#include "engine/shell/open_tab_by_kind.h"

#include <type_traits>
#include <utility>

#include "engine/connections/connection_keys.h"
#include "engine/shell/shell_frame.h"

namespace vesk::engine {

namespace {

// The open tab of that kind on the key, else a new one.
template <class Kind>
std::uint64_t single_tab_of_kind(Workspace& workspace, std::string_view key, Kind kind) {
  for (const Tab& tab : workspace.tabs) {
    if (tab.connection_id == key && tab.kind.as<Kind>()) {
      workspace.activate_tab(tab.id);
      return tab.id;
    }
  }
  const std::uint64_t id = workspace.push_tab(std::string(key), TabKind{std::move(kind)});
  workspace.record_activation();
  workspace.raise_counters();
  return id;
}

// Matches on connection and SQL text, not on saved_id or title. Two saved queries with identical
// SQL therefore share one tab, and a reused tab keeps the title and saved_id it already had.
std::uint64_t saved_query_tab(Workspace& workspace, std::string_view key, const new_tab::SavedQuery& saved) {
  for (const Tab& tab : workspace.tabs) {
    const auto* query = tab.kind.as<TabKind::Query>();
    if (query && tab.connection_id == key && query->sql == saved.sql) {
      workspace.activate_tab(tab.id);
      return tab.id;
    }
  }
  const std::uint64_t id = workspace.open_untitled_query_tab(std::string(key), saved.sql);
  // The pointer leads into workspace.tabs, so it is fetched by id after the tab has been added.
  // Both dereferences rely on that id being present and naming a query tab.
  auto* query = workspace.tabs[*workspace.index_of(id)].kind.as<TabKind::Query>();
  query->title = saved.title;
  query->saved_id = saved.saved_id;
  workspace.raise_counters();
  return id;
}

}  // namespace

core::Result<OpenTabResult> open_tab(const EngineContext& engine, std::string_view connection_key,
                                     const NewTabDto& tab) {
  if (auto known = ensure_saved_connection(*engine, connection_key); !known) return std::unexpected(known.error());

  OpenTabResult result;
  // The lambda writes result.id through a reference to this frame's local, so it has to run before
  // open_tab returns.
  result.workspace = run_shell_command(engine, [&](Workspace& workspace) {
    result.id = std::visit(
        [&](const auto& kind) -> std::uint64_t {
          using Kind = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<Kind, new_tab::Query>) {
            const std::uint64_t id = workspace.open_untitled_query_tab(std::string(connection_key), kind.sql);
            workspace.raise_counters();
            return id;
          } else if constexpr (std::is_same_v<Kind, new_tab::SavedQuery>) {
            return saved_query_tab(workspace, connection_key, kind);
          } else if constexpr (std::is_same_v<Kind, new_tab::Objects>) {
            return single_tab_of_kind(workspace, connection_key, TabKind::Objects{});
          } else if constexpr (std::is_same_v<Kind, new_tab::ServerTools>) {
            return single_tab_of_kind(workspace, connection_key, TabKind::ServerTools{});
          } else if constexpr (std::is_same_v<Kind, new_tab::Search>) {
            return single_tab_of_kind(workspace, connection_key, TabKind::Search{});
          } else {
            // Takes whatever the branches above leave, now only new_tab::Result. A new alternative
            // in NewTabDto needs its own branch, or it ends up here and compiles only if it has a
            // fitting title.
            const std::uint64_t id =
                workspace.push_tab(std::string(connection_key), TabKind{TabKind::Result{kind.title}});
            workspace.record_activation();
            workspace.raise_counters();
            return id;
          }
        },
        tab);
  });
  result.created = true;
  return result;
}

}  // namespace vesk::engine
