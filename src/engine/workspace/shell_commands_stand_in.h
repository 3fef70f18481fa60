#pragma once
// STAND-IN for the shell commands that change the open tabs, until the
// shell command frame lands: each takes the workspace lock, makes its
// change through `Workspace` and answers the workspace record. It publishes
// nothing, schedules no save and records no last connection; the closes
// release no table state and end no SQL session. The frame's issue replaces
// this file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/catalog/table_ref.h"
#include "core/error/vesk_error.h"
#include "engine/state/engine_state.h"
#include "engine/workspace/workspace.h"
#include "engine/workspace/workspace_reply.h"

namespace vesk::engine {

// openTableTab, openRelatedTab, openTab.
struct OpenTabResult {
  std::uint64_t id = 0;
  bool created = false;
  WorkspaceDto workspace;
};

// reopenClosed: none when nothing was reopened.
struct ReopenResult {
  std::optional<std::uint64_t> id;
  WorkspaceDto workspace;
};

// What closing would lose; given instead of closing.
struct ClosePromptDto {
  std::vector<std::uint64_t> ids;
  std::uint64_t tabs = 0;
  std::uint64_t transactions = 0;
  std::uint64_t edits = 0;
  std::uint64_t running = 0;
  std::string summary;
  std::string consequences;
};

struct CloseTabsResult {
  WorkspaceDto workspace;
  std::vector<std::uint64_t> closed;
  std::optional<ClosePromptDto> prompt;
};

// In the order of their codes 0 to 4.
enum class CloseScopeKind : std::uint8_t { Tab, Others, Right, Saved, All };

// The tab "openTab" asks for.
namespace new_tab {
struct Query {
  std::optional<std::string> sql;
};
struct SavedQuery {
  std::string title;
  std::string sql;
  std::optional<std::string> saved_id;
};
struct Objects {};
struct ServerTools {};
struct Search {};
struct Result {
  std::string title;
};
}  // namespace new_tab
using NewTabDto = std::variant<new_tab::Query, new_tab::SavedQuery, new_tab::Objects, new_tab::ServerTools,
                               new_tab::Search, new_tab::Result>;

WorkspaceDto get_workspace(const EngineContext& engine);
core::Result<OpenTabResult> open_table_tab(const EngineContext& engine, std::string_view connection_key,
                                           const core::TableRef& table, bool preview);
core::Result<OpenTabResult> open_related_tab(const EngineContext& engine, std::string_view connection_key,
                                             const core::TableRef& table, std::vector<Filter> filters);
core::Result<OpenTabResult> open_tab(const EngineContext& engine, std::string_view connection_key, NewTabDto tab);
core::Result<WorkspaceDto> select_tab(const EngineContext& engine, std::uint64_t id);
CloseTabsResult close_tabs_by_scope(const EngineContext& engine, CloseScopeKind scope, std::optional<std::uint64_t> id,
                                    bool force);
CloseTabsResult close_tabs_by_ids(const EngineContext& engine, const std::vector<std::uint64_t>& ids, bool force);
WorkspaceDto move_tabs(const EngineContext& engine, const std::vector<std::uint64_t>& ids, std::uint32_t slot);
WorkspaceDto toggle_tab_pin(const EngineContext& engine, std::uint64_t id);
WorkspaceDto keep_tab_open(const EngineContext& engine, std::uint64_t id);
ReopenResult reopen_closed_tab(const EngineContext& engine);
WorkspaceDto navigate_back(const EngineContext& engine);
WorkspaceDto navigate_forward(const EngineContext& engine);
WorkspaceDto set_table_mode(const EngineContext& engine, std::uint64_t id, TableMode mode);

}  // namespace vesk::engine
