#pragma once
// The owner's open tabs as the engine keeps them: the strip, the active and
// preview tabs, the back and forward history, the recent-use order, the
// reopen list and the per-tab marks. One `Workspace` per engine, always used
// under the shell state's workspace lock; no operation here fails, waits or
// calls out of the model.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/text/shared_text.h"
#include "core/dialect/filter_condition.h"

namespace vesk::engine {

// One related-row filter of a table tab opened from a related row.
struct Filter {
  std::string column;
  core::FilterOp op = core::FilterOp::Contains;
  std::string value;

  friend bool operator==(const Filter&, const Filter&) = default;
};

bool filters_eq(const std::vector<Filter>& a, const std::vector<Filter>& b);

// The view a table tab shows; a tab without a stored mode shows Data.
enum class TableMode : std::uint8_t { Data = 0, Structure = 1, Design = 2, Relationships = 3, Transfer = 4 };

// "data", "structure", "design", "relationships", "transfer".
std::string_view table_mode_name(TableMode mode);

// What a tab shows. The alternatives keep this order wherever kinds are
// numbered.
struct TabKind {
  struct Table {
    std::string schema;
    std::string name;
    friend bool operator==(const Table&, const Table&) = default;
  };
  struct Query {
    std::string title;
    // Shared, not copied: a tab's text can be megabytes, and every workspace
    // reply and push carries it.
    base::SharedText sql;         // the editor's text now
    base::SharedText opened_sql;  // the text the tab was opened or last saved with
    std::optional<std::string> saved_id;
    friend bool operator==(const Query&, const Query&) = default;
  };
  struct Result {
    std::string title;
    friend bool operator==(const Result&, const Result&) = default;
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

  std::variant<Table, Query, Result, Objects, ServerTools, Search> value;

  // Same alternative and same fields; the connection is the caller's to
  // compare.
  bool eq(const TabKind& other) const { return value == other.value; }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  T* as() {
    return std::get_if<T>(&value);
  }
};

struct Tab {
  std::uint64_t id = 0;  // never handed out twice in one run
  std::string connection_id;  // a connection key
  // Unset: the database the connection uses now.
  std::optional<std::string> database;
  TabKind kind;
  bool pinned = false;

  // The table's name, a query's or result's own title, or the kind's fixed
  // title.
  std::string_view title() const;
  // A query tab whose text differs from the text it was opened with.
  bool is_edited_query() const;
};

// An entry of the reopen list.
struct ClosedTab {
  Tab tab;
  std::size_t position = 0;  // its index in the strip when it was closed
  std::optional<std::vector<Filter>> related_filters;
};

// A replaced preview tab that the history still names.
struct ParkedTab {
  Tab tab;
  std::size_t position = 0;  // its index in the strip when it was replaced
};

// Figures of a tab's last query run; the time's unit is the run code's.
struct LastRun {
  std::uint64_t rows = 0;
  std::int64_t ran_at = 0;

  friend bool operator==(const LastRun&, const LastRun&) = default;
};

// Invariants after every operation: tab ids in `tabs` are distinct;
// `active` is below the number of tabs; `history` holds at most
// `history_limit` ids and `closed` at most `closed_limit` entries; `parked`
// holds only ids that `history` names and that are not open.
struct Workspace {
  static constexpr std::size_t history_limit = 200;
  static constexpr std::size_t closed_limit = 20;

  std::vector<Tab> tabs;
  std::optional<std::size_t> active;
  std::optional<std::uint64_t> preview;
  std::vector<std::uint64_t> history;  // oldest first
  std::size_t history_cursor = 0;
  std::vector<std::uint64_t> recent;   // most recently used first
  std::vector<ClosedTab> closed;       // oldest first
  std::map<std::uint64_t, ParkedTab> parked;
  // The per-tab marks; closing a tab removes its entries from all six.
  std::map<std::uint64_t, std::vector<Filter>> related_filters;
  std::map<std::uint64_t, TableMode> table_modes;
  std::map<std::uint64_t, std::uint64_t> staged_edits;
  std::set<std::uint64_t> running;
  std::set<std::uint64_t> in_transaction;
  std::map<std::uint64_t, LastRun> last_runs;
  std::uint64_t next_tab_id = 0;
  // Raised by every change the front end must see.
  std::uint64_t revision = 0;
  // Raised by every change that must be saved.
  std::uint64_t save_generation = 0;

  // Index of the open tab with `id`.
  std::optional<std::size_t> index_of(std::uint64_t id) const;
  const Tab* find_tab(std::uint64_t id) const;
  // An id this workspace handed out that names neither an open nor a parked
  // tab any more. Ids are never handed out twice, so work for such a tab can
  // only come from a window that has not seen the close; numbers no
  // workspace gives out (agents' sessions) are never closed tabs.
  bool closed_tab(std::uint64_t id) const;
  // The active tab, when `active` names one.
  const Tab* active_tab() const;

  // Raises `revision` and `save_generation` by one.
  void raise_counters();

  // Records the active tab in the history and the recent-use order.
  void record_activation();
  // False when no tab has `id`.
  bool activate_tab(std::uint64_t id);
  // Appends a tab and makes it active; records nothing and raises nothing.
  std::uint64_t push_tab(std::string connection_id, TabKind kind);
  // As `push_tab`, a table tab inserted at `index` (at most the number of
  // tabs).
  std::uint64_t insert_tab_at(std::string connection_id, std::string schema, std::string name, std::size_t index);
  // A new query tab titled "Query N" with the lowest N no query tab uses.
  std::uint64_t open_untitled_query_tab(std::string connection_id, std::optional<std::string> sql);
  // Clears `preview` and parks the former preview tab when it may be
  // replaced; gives its position when it was taken out of the strip.
  std::optional<std::size_t> close_preview_tab();
  // Back and forward: activates the tab the history names at `position`.
  void jump_in_history(std::size_t position);
  // Closes the listed tabs into the reopen list.
  void close_tabs(const std::vector<std::uint64_t>& ids);
  // Removes the tab's entries from the six per-tab marks.
  void forget_tab(std::uint64_t id);
  // Drops history entries naming neither an open nor a parked tab (and the
  // repeats that leaves), moves the cursor with its entry, then drops parked
  // tabs the history no longer names.
  void prune_history();
  void set_table_mode(std::uint64_t id, TableMode mode);
  // A stable reorder that puts the pinned tabs first; `active` is left to
  // the caller.
  void order_pinned_first();
  // Removes every tab of `connection_key` and all the workspace remembers of
  // them, its parked and closed tabs included.
  void close_connection_tabs(std::string_view connection_key);

 private:
  void drop_unnamed_parked();
  void move_to_front_of_recent(std::uint64_t id);
};

}  // namespace vesk::engine
