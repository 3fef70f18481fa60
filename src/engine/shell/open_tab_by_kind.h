#pragma once
// Opening, or bringing forward, a tab that shows no table: a query (new or
// saved), the database objects, the server tools, the find-in-database view
// or a held result. Runs in the shell command frame. Blocking.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error/vesk_error.h"
#include "engine/shell/open_tabs.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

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

// `created` is true whenever the reply names a tab, also one that was only
// activated: the front end treats both alike. The key must name a saved
// connection or an open database, else the workspace is left untouched.
core::Result<OpenTabResult> open_tab(const EngineContext& engine, std::string_view connection_key,
                                     const NewTabDto& tab);

}  // namespace vesk::engine
