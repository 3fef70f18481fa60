#pragma once
// The workspace as the front end sees it: the record every shell command
// answers with and the "workspace" event carries. Built here as the engine's
// view; the reply layer writes it with its keys in order.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/text/shared_text.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

struct TabKindDto {
  struct Table {
    std::string schema;
    std::string name;
    friend bool operator==(const Table&, const Table&) = default;
  };
  struct Objects {
    friend bool operator==(const Objects&, const Objects&) = default;
  };
  struct Query {
    base::SharedText sql;
    base::SharedText opened_sql;
    std::optional<std::string> saved_id;  // written as null when unset
    bool edited = false;                  // `sql` differs from `opened_sql`
    friend bool operator==(const Query&, const Query&) = default;
  };
  struct ServerTools {
    friend bool operator==(const ServerTools&, const ServerTools&) = default;
  };
  struct Result {
    friend bool operator==(const Result&, const Result&) = default;
  };
  struct Search {
    std::string text;
    friend bool operator==(const Search&, const Search&) = default;
  };

  // In the order of the wire's "type" words: "table", "objects", "query",
  // "serverTools", "result", "search".
  std::variant<Table, Objects, Query, ServerTools, Result, Search> value;

  std::string_view type() const;

  friend bool operator==(const TabKindDto&, const TabKindDto&) = default;
};

struct TabDto {
  std::uint64_t id = 0;
  std::string connection_id;
  TabKindDto kind;
  std::string title;
  std::string_view glyph;  // a fixed icon name
  bool pinned = false;
  bool preview = false;
  std::uint64_t dirty = 0;  // staged edits; 0 when none
  bool running = false;
  bool transaction = false;
  std::string_view mode;  // a table mode's name, "data" when none is stored
  std::optional<std::vector<Filter>> related_filters;  // null when none
  // Only table, query and result tabs with last-run figures carry these;
  // left out otherwise.
  std::optional<std::uint64_t> row_count;
  std::optional<std::int64_t> ran_at;
  std::optional<std::string> database;  // left out when unset

  friend bool operator==(const TabDto&, const TabDto&) = default;
};

struct WorkspaceDto {
  std::uint64_t rev = 0;
  std::vector<TabDto> tabs;
  std::optional<std::uint64_t> active;   // null when none
  std::optional<std::uint64_t> preview;  // null when none
  bool can_back = false;
  bool can_forward = false;
  bool can_reopen = false;
  std::optional<std::string> back_label;     // left out when absent
  std::optional<std::string> forward_label;  // left out when absent

  friend bool operator==(const WorkspaceDto&, const WorkspaceDto&) = default;
};

// "table", "code", "rows", "stack", "hard-drives", "magnifying-glass".
std::string_view tab_glyph(const TabKind& kind);

// The record of `workspace` (read under the workspace lock) at reply
// revision `rev`; `known_keys` is the copy taken before that lock and only
// decides "canReopen".
WorkspaceDto tab_list_dtos(const Workspace& workspace, std::uint64_t rev, const std::set<std::string>& known_keys);

// A copy that shares nothing with `reply`, for the workspace change channel.
WorkspaceDto clone_shell_reply(const WorkspaceDto& reply);

}  // namespace vesk::engine
