#pragma once
// The open tabs as "ui.tabs" keeps them across restarts: one compact JSON
// document of the saveable tabs with the active and preview positions. Tab
// ids are not kept; the restore hands out new ones.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/workspace/workspace.h"

namespace vesk::engine {

// The kind of a saved tab; result tabs have no saved form.
struct SavedKind {
  struct Table {
    friend bool operator==(const Table&, const Table&) = default;
  };
  struct Objects {
    friend bool operator==(const Objects&, const Objects&) = default;
  };
  struct ServerTools {
    friend bool operator==(const ServerTools&, const ServerTools&) = default;
  };
  struct Search {
    std::string text;
    friend bool operator==(const Search&, const Search&) = default;
  };
  struct Query {
    std::string title;
    std::string sql;
    std::optional<std::string> saved_id;
    // Only when it differs from `sql`.
    std::optional<std::string> opened_sql;
    friend bool operator==(const Query&, const Query&) = default;
  };

  std::variant<Table, Objects, ServerTools, Search, Query> value;

  friend bool operator==(const SavedKind&, const SavedKind&) = default;
};

struct SavedTab {
  SavedKind kind;
  std::string connection_id;
  std::string schema;  // empty but for table tabs
  std::string name;    // empty but for table tabs
  bool pinned = false;
  // Only a table tab with an entry in the workspace's related filters.
  std::optional<std::vector<Filter>> related_filters;
  std::optional<std::string> database;

  // The saved form of `tab`; none for a result tab.
  static std::optional<SavedTab> from_tab(const Tab& tab,
                                          const std::map<std::uint64_t, std::vector<Filter>>& related_filters);

  friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

struct SavedTabs {
  std::vector<SavedTab> tabs;
  // Positions in `tabs`, not tab ids.
  std::optional<std::uint64_t> active;
  std::optional<std::uint64_t> preview;

  friend bool operator==(const SavedTabs&, const SavedTabs&) = default;
};

// The saveable tabs of `workspace` in strip order, with the active position
// (the number of saved tabs before the active one) and the preview position.
SavedTabs saved_tabs_of(const Workspace& workspace);

// The compact document text.
std::string write_saved_tabs(const SavedTabs& saved);

// None when any part of the text does not read: a wrong type, a missing
// required key, an unknown kind or operator, a key given twice.
std::optional<SavedTabs> read_saved_tabs(std::string_view text);

}  // namespace vesk::engine
