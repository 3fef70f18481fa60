#pragma once
// Imports in preparation, held in memory only: each draft keeps the parsed
// source, the opening of the connection it was prepared on, its target
// table, mapping and mode, and what its checks and run hold. A draft whose
// connection closed or reopened is dropped; a running draft is touched only
// by its run.
//
// Lock order: the drafts' mutex, then the sessions registry, then the
// schema-plan table. None is held across an await.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/async.h"
#include "base/async/broadcast.h"
#include "core/engine/engine_kind.h"
#include "core/catalog/table_ref.h"
#include "core/error/vesk_error.h"
#include "core/transfer/import/import_statements.h"
#include "engine/sessions/connection_state.h"
#include "engine/state/engine_state.h"
#include "engine/transfer/import_records.h"
#include "engine/transfer/import_table_rules.h"

namespace vesk::engine {

struct ImportTarget {
  struct Existing {
    std::string schema;
    std::string name;
    friend bool operator==(const Existing&, const Existing&) = default;
  };
  struct New {
    std::string schema;  // trimmed
    std::string name;    // trimmed
    std::optional<std::vector<std::string>> types;
    friend bool operator==(const New&, const New&) = default;
  };
  std::variant<Existing, New> value;
  friend bool operator==(const ImportTarget&, const ImportTarget&) = default;
};

// Append, or Upsert on the key columns named.
struct ImportMode {
  std::optional<std::vector<std::string>> upsert_columns;
  friend bool operator==(const ImportMode&, const ImportMode&) = default;
};

// What a successful check keeps for the run: for an existing table the
// core's prepared import; for a new one its CREATE TABLE plan, the checked
// rows and the table.
struct ImportValidation {
  std::optional<std::uint64_t> create_table_plan;  // a new table's CREATE TABLE plan
  std::uint64_t checked_bytes = 0;                 // held by the checked rows
  std::optional<core::PreparedImport> prepared;    // existing table
  core::ImportRowSet new_table_rows;               // new table
  core::TableRef new_table;                        // new table
  std::uint64_t catalog_version = 0;               // when the check began
  std::uint64_t rows = 0;
};

struct ImportDraft {
  std::uint64_t draft_id = 0;
  std::string connection_id;
  std::uint64_t core_handle = 0;
  std::optional<std::uint64_t> generation;  // of the registry entry when the draft was made
  SharedImportSource source;
  std::optional<ImportTarget> target;
  std::vector<MappingEntry> mapping;
  ImportMode mode;
  std::optional<ImportValidation> validation;
  std::uint64_t revision = 0;
  bool running = false;
  std::uint64_t running_bytes = 0;  // the checked rows of the running import
  // Set (to the request number of that moment) when an import of the draft
  // ended without knowing whether its rows were written: the next start is
  // refused until the target's rows are read by a later request.
  std::optional<std::uint64_t> outcome_unknown_since;

  // What the draft holds against the import memory budget.
  std::uint64_t held_bytes() const;
};

class ImportDrafts {
 public:
  using Map = std::map<std::uint64_t, ImportDraft>;  // by id, so the oldest come first

  // Ids start at 1 and are never reused; taken outside the lock.
  std::uint64_t take_draft_id() { return next_id_.fetch_add(1) + 1; }
  // True only for the first caller.
  bool mark_watcher_started() { return !watcher_started_.exchange(true); }

  std::mutex mutex;
  Map drafts;  // under `mutex`

 private:
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<bool> watcher_started_{false};
};

// NotFound, "This import is no longer available", hint "Choose the file again."
core::VeskError import_draft_gone_error();
// Lost, "The connection this import was prepared on is closed", hint
// "Connect again and choose the file again."
core::VeskError import_connection_closed_error();
// Conflict, "This import is running".
core::VeskError import_running_error();
// "The last import may or may not have been written.", with how to settle it.
core::VeskError import_outcome_in_doubt_error();

// The rows of a table were read by request `request_id`: drafts that target
// it and whose last import's outcome was unknown before that request may
// start again.
void note_import_target_read(const EngineState& engine, std::uint64_t core_handle, std::string_view schema,
                             std::string_view name, std::uint64_t request_id);

// The caller holds the drafts' lock.
ImportDraft* find_import_draft(ImportDrafts::Map& drafts, std::uint64_t draft_id);
// Takes the draft out (an absent id does nothing) and discards its CREATE
// TABLE plan; the source goes with the last holder. The caller holds the
// drafts' lock.
void remove_import_draft(const EngineState& engine, ImportDrafts::Map& drafts, std::uint64_t draft_id);

// The generation of the connection's registry entry; none without one.
std::optional<std::uint64_t> connection_generation(const EngineState& engine, std::string_view connection_id);

// The connection behind an open core handle, as an import needs it.
struct ImportConnection {
  std::string connection_id;
  core::EngineKind engine = core::EngineKind::Postgres;
  std::optional<std::uint64_t> generation;
};
core::Result<ImportConnection> resolve_import_connection(const EngineState& engine, std::uint64_t core_handle);

// Whether the draft is still on the opening it was prepared on: its handle
// open for its connection id, and the same generation. The caller holds
// the drafts' lock.
bool import_draft_connection_current(const EngineState& engine, const ImportDraft& draft);

// The connection check: the draft, still on its opening. A draft that is
// gone answers `import_draft_gone_error`; one whose connection closed or
// reopened is removed (unless running) and answers
// `import_connection_closed_error`. The caller holds the drafts' lock.
core::Result<ImportDraft*> checked_import_draft(const EngineState& engine, ImportDrafts::Map& drafts,
                                                std::uint64_t draft_id);

// Drops the drafts of connections that close or reopen on another handle,
// until the registry's broadcast closes. Keeps neither the drafts nor the
// engine alive.
base::Async<void> import_draft_watcher(std::weak_ptr<ImportDrafts> drafts, std::weak_ptr<EngineState> engine,
                                       base::BroadcastReceiver<ConnectionStateChange> changes);

// Starts the watcher the first time it is called for the engine's drafts.
void start_import_draft_watcher(const EngineContext& engine);

}  // namespace vesk::engine
