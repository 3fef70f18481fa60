#pragma once
// The registry of table edit states: one shared, individually locked state
// per table (and per edited query result), the channel on which every change
// of a state goes to the UI sessions, the revisions closed tables reached,
// the query results bound for editing, and the staged-change count of each
// table whose view was published.
//
// Lock order: the registry lock, then the revision-map lock (only while a
// state is opened or closed), then the outstanding-saves lock. The registry
// lock is released before any state's lock is taken. The binding,
// staged-counts and outstanding-saves locks are taken alone, and under a
// state's lock only as its last lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <atomic>
#include <string>
#include <utility>

#include "base/async/broadcast.h"
#include "base/async/cancel_handle.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_change.h"
#include "engine/tables/table_key.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {

struct EngineState;

// Staged row changes of one table.
struct StagedCounts {
  std::uint64_t changed = 0;
  std::uint64_t added = 0;
  std::uint64_t deleted = 0;

  std::uint64_t total() const { return changed + added + deleted; }

  friend bool operator==(const StagedCounts&, const StagedCounts&) = default;
};

// A table state's staged work as the grid last saw it.
struct TableStateView {
  StagedCounts staged;
  bool saving = false;
};

// A save that was sent and whose answer is not merged yet. It names the
// table by its kept-draft key (the connection, the database, the table),
// which outlives the state and the handle that sent it.
struct OutstandingSave {
  std::uint64_t id = 0;
  std::string table;  // `save_table_identity`
  std::uint64_t handle = 0;  // the table's handle when it was sent
  std::uint64_t save_handle = 0;
  std::shared_ptr<const TableDraft> draft;  // as it was sent
  std::uint64_t top_new_row_id = 0;  // the highest new-row id it carries
  // The state that sent it, then every state opened for the table while it
  // was out, each with its key.
  std::vector<std::pair<TableKey, std::weak_ptr<TableState>>> states;
  // Finished once the answer is merged and the kept draft settled.
  base::CancelHandle merged;
};

class TableStates {
 public:
  static constexpr std::size_t change_capacity = 256;

  explicit TableStates(const EngineState* engine = nullptr) : engine_(engine) {}

  // Never two states for one key: the lookup and the insertion happen under
  // one hold of the registry lock. A state opened while a save of its table
  // is out shows Saving until that save's answer is merged, and numbers its
  // new rows above every id the save carries.
  std::shared_ptr<TableState> get_or_open(const TableKey& key);
  std::shared_ptr<TableState> get(const TableKey& key) const;
  // Takes the state out of the map and remembers the revision it reached,
  // so a state opened again for the key goes on from there.
  std::shared_ptr<TableState> close(const TableKey& key);
  // The keys of the handle's states, in map order.
  std::vector<TableKey> keys_of(std::uint64_t handle) const;
  // The keys of the states of edited query results, of every handle.
  std::vector<TableKey> result_keys() const;

  base::BroadcastReceiver<TableStateChange> subscribe() const { return changes_.subscribe(); }
  // Sends on the channel only; `publish_table_state` applies a change's
  // bookkeeping first.
  void publish(TableStateChange change) const { changes_.send(std::move(change)); }

  // The staged-change counts of the tables whose views were published.
  void set_staged_count(const TableKey& key, std::uint64_t count);
  bool forget_staged_counts_of(std::uint64_t handle);
  std::map<TableKey, std::uint64_t> staged_counts() const;

  // The held query result bound to a pseudo-table for editing; its owner
  // knows the type.
  void bind_result(const TableKey& key, std::shared_ptr<void> result);
  void unbind_result(const TableKey& key);
  std::shared_ptr<void> bound_result(const TableKey& key) const;

  // ---- Saves sent and not yet merged ----
  // Lists a save as out; gives its number. Called under the sending state's
  // lock, as the save starts.
  std::uint64_t add_outstanding_save(OutstandingSave save);
  // Takes the save out of the list, once, as its answer is merged.
  std::optional<OutstandingSave> take_outstanding_save(std::uint64_t id);
  // The merge signals of the saves sent on the handle (as the table's handle
  // or as the one the save ran on).
  std::vector<base::CancelHandle> outstanding_saves_of(std::uint64_t handle) const;
  // Whether a save of the table (by `save_table_identity`) is out.
  bool has_outstanding_save(std::string_view table) const;

  // The engine's kept drafts.
  KeptDrafts& kept_drafts() const { return kept_drafts_; }
  // The open table views of the grids.
  OpenTableViews& open_views() const { return open_views_; }

  // ---- Calls of the session bookkeeping, by handle and table ----
  // A save of a table of the handle is running (the relock busy check).
  bool handle_has_saving_table(std::uint64_t handle) const;
  std::optional<TableStateView> table_state_view(std::uint64_t handle, const TableKey& table) const;
  std::vector<TableKey> view_keys_of(std::uint64_t handle) const;
  // Opens the table's state.
  void open_view(std::uint64_t handle, TableKey table);
  bool has_view(std::uint64_t handle, const TableKey& table) const;
  // Closes the table's state.
  bool remove_view(std::uint64_t handle, const TableKey& table);
  // Marks a save of the table as started or over.
  void set_saving(std::uint64_t handle, const TableKey& table, bool saving);
  // Closes every state of the handle and forgets its staged counts.
  void remove_handle_views(std::uint64_t handle);
  // The kept drafts of the handle's open database.
  std::vector<TableKey> kept_draft_keys_of(std::uint64_t handle) const;
  bool has_kept_draft(std::uint64_t handle, const TableKey& table) const;
  std::optional<StagedCounts> kept_draft_counts(std::uint64_t handle, const TableKey& table) const;
  // Removes the table's kept draft (`forget_table_draft`).
  bool remove_kept_draft(std::uint64_t handle, const TableKey& table);

 private:
  const EngineState& engine() const;

  const EngineState* engine_;
  base::BroadcastSender<TableStateChange> changes_ =
      base::broadcast_channel<TableStateChange>(change_capacity).first;

  mutable std::mutex registry_mutex_;
  std::map<TableKey, std::shared_ptr<TableState>> states_;
  mutable std::mutex revisions_mutex_;
  std::map<TableKey, std::uint64_t> revisions_;
  mutable std::mutex bindings_mutex_;
  std::map<TableKey, std::shared_ptr<void>> bindings_;
  mutable std::mutex staged_counts_mutex_;
  std::map<TableKey, std::uint64_t> staged_counts_;
  mutable std::mutex saves_mutex_;
  std::map<std::uint64_t, OutstandingSave> saves_;
  std::uint64_t last_save_id_ = 0;
  std::atomic<std::size_t> saves_out_{0};
  mutable KeptDrafts kept_drafts_;
  mutable OpenTableViews open_views_;
};

TableKey table_key(std::uint64_t handle, std::string_view schema, std::string_view name);

// What names a table across its states and handles for its saves: its
// kept-draft key, or, for a table without one (an edited query result, a
// handle with no open database), the handle and the table.
std::string save_table_identity(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                std::string_view name);

// The staged counts a state that took the kept draft in would show.
StagedCounts kept_draft_staged_counts(const KeptDraft& kept);

std::shared_ptr<TableState> table_state_get_or_open(TableStates& registry, std::uint64_t handle,
                                                    std::string_view schema, std::string_view name);
std::shared_ptr<TableState> table_state_get(const TableStates& registry, std::uint64_t handle,
                                            std::string_view schema, std::string_view name);
// (schema, name) of every state of the handle.
std::vector<TableKey> open_table_keys_of(const EngineState& engine, std::uint64_t handle);

// Raises the table's query number (wrapping) and gives it; queries that
// carry an older number are superseded.
std::uint64_t next_table_query_seq(TableStates& registry, std::uint64_t handle, std::string_view schema,
                                   std::string_view name);

// The connection's access and the text of its last failed unlock.
std::pair<EditAccess, std::optional<std::string>> read_edit_access(const EngineState& engine, std::uint64_t handle);

// Applies the change's bookkeeping (staged counts, the tabs' edit counts)
// and sends it; nobody listening is no failure.
void publish_table_state(const EngineState& engine, TableStateChange change);

// Publishes the handle's session access and re-evaluates every state of the
// handle. It installs no kept draft.
void refresh_connection_tables(const EngineState& engine, std::uint64_t handle);

}  // namespace vesk::engine
