#pragma once  // Notes on this area: docs/engine/tables.md
// One table's shared edit state. Everything in it is guarded by its own
// lock; see table_states.h for the order in which locks are taken.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/memory/later_frees.h"
#include "core/error/vesk_error.h"
#include "engine/store/store_error.h"
#include "engine/tables/edit_access.h"
#include "engine/tables/grid_query.h"
#include "engine/tables/staged_view.h"
#include "engine/tables/table_draft.h"
#include "engine/tables/undo_history.h"

namespace vesk::engine {

// One job's core requests on one open table: the one in flight and those
// queued after it.
struct TableJobEntry {
  std::optional<std::uint64_t> in_flight;
  std::vector<std::uint64_t> further;
};
using TableJobMap = std::map<std::uint64_t, TableJobEntry>;

// A row of the grid's loaded pages.
struct LoadedRow {
  RowValues values;
  std::uint64_t query_seq = 0;  // the query that loaded it
  std::uint64_t size = 0;       // `row_size` of the values
};

// A cell the database changed under a staged update.
struct ClashEntry {
  std::size_t column = 0;
  Cell theirs;

  friend bool operator==(const ClashEntry&, const ClashEntry&) = default;
};

// Bytes of row values the loaded-row store keeps apart from rows with staged
// work.
inline constexpr std::uint64_t loaded_rows_budget = 64ULL * 1024 * 1024;

struct TableState {
  // The state's lock. Under it a command may take, one at a time, the
  // sessions-registry lock, the kept-drafts locks (and through them the
  // store's), the staged-counts lock and the channel's; code that holds one
  // of those never takes a state's lock.
  std::mutex mutex;

  TableDraft draft;

  // History: the undo base equals the draft after every command; each step
  // holds what one command changed. `undo_caught_up` is the draft stamp at
  // which the base last equalled the draft (see draft_map.h); an older
  // stamp only costs a wider comparison.
  TableDraft undo_base;
  std::uint64_t undo_caught_up = 0;
  std::deque<DraftStep> undo;  // oldest first, at most `max_undo_steps`
  std::vector<DraftStep> redo;  // newest last

  // The draft as last written to the kept drafts, its save mark, and the
  // draft stamp at which it last equalled the draft. A save begun while it
  // equals the draft sends it as it is (`begin_table_save`), so it is never
  // changed while another holds it: a write then gives the state a fresh
  // copy of the draft instead.
  std::shared_ptr<TableDraft> kept = std::make_shared<TableDraft>();
  bool kept_save_sent = false;
  std::uint64_t kept_caught_up = 0;
  // Why the latest write of the kept drafts failed; none once one succeeds
  // or when the write was skipped.
  std::optional<StoreError> kept_write_error;

  std::map<RowKey, LoadedRow> loaded_rows;
  std::uint64_t loaded_bytes = 0;

  // The table's own access (Editable defers to the connection's) and the
  // connection's, refreshed at every command.
  EditAccess own_access;
  EditAccess connection_access;
  std::optional<std::string> unlock_failure;
  std::optional<std::string> fixed_read_only;
  std::vector<std::optional<std::string>> column_refusals;  // by column position; may be shorter
  std::optional<std::string> add_row_refusal;

  SaveState save_state;
  DraftMap<std::vector<ClashEntry>> clashes;  // sorted by column, never empty
  std::set<RowKey> edited_while_saving;
  // The new rows a running save holds; they may not change until it ends.
  std::set<std::uint64_t> saving_new_rows;
  // The save this state sent whose answer is not merged yet (0 when none).
  // An answer is merged only into the state whose number it carries, so a
  // state opened later for the same table never takes in what it did not
  // send.
  std::uint64_t own_save = 0;
  // Set, under this lock, once a close has counted the table's work and is
  // releasing it, and when the state is closed: a change that reaches the
  // state after that is refused ("This table is not open on the
  // connection") instead of vanishing with it.
  bool closing = false;
  // Saves of this table sent by earlier states, still out when this state
  // was opened: while any is out the state shows Saving and refuses a save
  // of its own, and its answer settles this state's draft too.
  std::set<std::uint64_t> followed_saves;
  bool outcome_unknown = false;
  std::uint64_t outcome_unknown_seq = 0;
  bool schema_changed = false;
  // Set with `schema_changed` when the table's columns changed under a
  // draft: the error a save of that draft reports.
  std::optional<core::VeskError> structure_lock;

  // Written under the lock; read without it when the state is closed, so the
  // revision map never falls behind a view already shown.
  std::atomic<std::uint64_t> revision{0};
  // Running requests of each view of the table.
  std::map<std::string, std::vector<std::uint64_t>> running_requests;
  // Running requests of the jobs that read the table, by job id.
  TableJobMap job_requests;
  std::uint64_t query_seq = 0;
  std::shared_ptr<const StagedView> cached_view;
  // What `current_view` last made, the columns it made it with and the draft
  // stamp then: while `cached_view` is still that view, the next one is that
  // view with the rows noted since patched in; where the state alone holds
  // it, patched in place.
  std::shared_ptr<StagedView> view_base;
  std::vector<TableColumn> view_columns;
  std::uint64_t view_caught_up = 0;
  std::uint64_t next_new_row_id = 0;

  // The grids querying this table, by grid key.
  std::map<std::uint64_t, GridQueryEntry> grid_queries;
  std::uint64_t grid_use_counter = 0;
};

// A fresh state whose revision continues from `revision`.
std::shared_ptr<TableState> new_table_state(std::uint64_t revision);

// The refusal of any change to a new row that a running save holds, or
// nothing. Every command that changes a new row asks it first.
std::optional<std::string> new_row_change_refusal(const TableState& state, std::uint64_t id);

// Rows (loaded, staged or kept) from which closing a table also hands the
// freed heap back to the system.
inline constexpr std::size_t released_table_rows = 2'000;

// Called once a closed table's `rows` rows are freed. The commands, loads
// and saves of one table run on whichever threads are free, and glibc keeps
// what each thread freed in that thread's arena: rounds of pasting, saving
// and closing 10,000 rows left hundreds of megabytes held above the live
// objects. Below `released_table_rows` nothing is done.
// Objects freed before the call and handed to `free_table_rows_later` are
// destroyed first, so their memory goes back too.
void release_table_heap(std::size_t rows);

// Takes `value`, which holds `rows` rows of a table, and hands it to
// `base::free_later` from `released_table_rows` rows on, so that a save's
// answer does not wait for tens of thousands of blocks to be freed; a
// smaller one is destroyed here.
template <class T>
void free_table_rows_later(std::size_t rows, T value) {
  if (rows >= released_table_rows) base::free_later(std::move(value));
}

// The rows a state holds: loaded, staged and in its kept copy.
std::size_t table_state_rows(const TableState& state);

// A save begins: the state is Saving, the rows edited meanwhile are
// recorded afresh, and the new rows it carries are held. Gives the draft as
// the save writes it: the kept copy itself when it equals the draft, else a
// copy.
std::shared_ptr<const TableDraft> begin_table_save(TableState& state);

}  // namespace vesk::engine
