#pragma once
// Kept drafts: every table's staged work written to the state database under
// "ui.drafts", so it survives a restart. The value is one JSON object from
// kept-draft key (connection id, database, schema and table joined by
// U+001F) to the draft with the columns it was made with. The keys of the
// drafts whose save is out are a list of their own under "ui.drafts.sent",
// so that marking a save of a large draft as sent, and clearing the mark of
// one that failed, does not rewrite every draft.
//
// Lock order: a table state's lock, then the sessions-registry lock (only
// while a key is made, released before the next step), then the kept-drafts
// lock, then either the store's lock or the unkept-set lock. The kept-drafts
// lock is held across the write, so writes never interleave and the store
// always holds one whole map.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "engine/store/store_error.h"
#include "engine/tables/table_draft.h"
#include "engine/tables/table_key.h"

namespace vesk::engine {

struct EngineState;

// A table's kept draft. In "ui.drafts" its staged updates are `KeptRow`s,
// its new rows `KeptInsert`s, its deletes `KeptDelete`s and its columns
// `KeptColumn`s.
struct KeptDraft {
  std::vector<TableColumn> columns;
  TableDraft draft;
  // A save of this draft was sent and its outcome is not known: set before
  // the request leaves, cleared once the answer is merged. A draft that
  // comes back with it set may already be written in part or whole, so it
  // reopens refusing saves until its rows are read again. Stored in the
  // marks list; drafts kept before that list existed carry "save_sent":
  // true in the draft itself, which is still read.
  bool save_sent = false;

  friend bool operator==(const KeptDraft&, const KeptDraft&) = default;
};

using KeptMap = std::map<std::string, KeptDraft, std::less<>>;

class KeptDrafts {
 public:
  std::mutex mutex;  // the kept-drafts lock, over `map`
  KeptMap map;
  std::mutex unkept_mutex;  // over `unkept`
  // Tables whose latest draft could not be written.
  std::set<TableKey> unkept;
  // Under `mutex`: the map may hold drafts the disk does not (a whole write
  // failed since the last that succeeded, or the drafts read at start carry
  // their marks inside), so the next write is a whole one.
  bool body_behind = false;

  // Asked before every write: false skips it (the gate says why). A process
  // that is not the app sets one so it never overwrites the app's drafts.
  void set_write_gate(std::function<bool()> gate);
  bool write_allowed() const;

 private:
  mutable std::mutex gate_mutex_;
  std::function<bool()> gate_;
};

inline constexpr std::string_view kept_drafts_key = "ui.drafts";
inline constexpr std::string_view kept_marks_key = "ui.drafts.sent";

// What became of a write of the kept drafts: written, skipped because the
// write gate is closed, or refused by the store (with its error).
struct KeptWrite {
  enum class Outcome : std::uint8_t { Written, Skipped, Failed };
  Outcome outcome = Outcome::Written;
  std::optional<StoreError> error;

  explicit operator bool() const { return outcome == Outcome::Written; }
};

// None for a pseudo-table and for a handle with no open database.
std::optional<std::string> kept_draft_key(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                                          std::string_view name);

// The key of a table of a connection that may not be open: the connection
// key, the database it uses and the table. None for a pseudo-table.
std::optional<std::string> kept_draft_key_of(std::string_view connection_key, std::string_view database,
                                             std::string_view schema, std::string_view name);

// Writes the table's draft into the kept map and the store; whether the
// draft is now kept. A failed write puts the map back for this table and
// lists the table as unkept until a later write succeeds, with one
// exception: a draft whose save mark is on disk and is being cleared stays
// in the map as it now is, so the next write of any table replaces the
// marked entry rather than write it again.
// `save_sent` marks a draft whose save is running or ended without a known
// outcome.
KeptWrite keep_table_draft(const EngineState& engine, std::uint64_t handle, std::string_view schema, std::string_view name,
                      std::span<const TableColumn> columns, const TableDraft& draft, bool save_sent = false);

// Writes the whole map, drafts and save marks in one transaction. Called
// with the kept-drafts lock held. A failure is reported on standard error
// and answered; nothing is retried.
KeptWrite save_kept_drafts(const EngineState& engine, const KeptMap& kept);
// Writes the save marks alone, for a change of marks only; the whole map
// while the disk may be behind it (`KeptDrafts::body_behind`).
KeptWrite save_kept_marks(const EngineState& engine, const KeptMap& kept);

// Takes the table out of the unkept set and removes its kept draft,
// writing the map when one was removed.
void forget_table_draft(const EngineState& engine, std::uint64_t handle, std::string_view schema,
                        std::string_view name);

// The tables of the handle's open database that have kept drafts.
std::vector<TableKey> kept_draft_keys_of(const EngineState& engine, std::uint64_t handle);

inline KeptDraft clone_kept_draft(const KeptDraft& kept) { return kept; }
// The live draft a kept draft describes, and the columns it was made with.
inline KeptDraft draft_from_kept(const KeptDraft& kept) { return kept; }

// The "ui.drafts" text of the map.
std::string kept_drafts_text(const KeptMap& kept);
// The "ui.drafts.sent" text of the map: the keys of its marked drafts.
std::string kept_marks_text(const KeptMap& kept);
// Reads a "ui.drafts" value; a missing list reads as empty.
std::optional<KeptMap> read_kept_drafts(const base::json::Value& value, std::string& error);
// Marks the drafts a "ui.drafts.sent" value lists (keys of no draft are left
// alone); false, marking nothing, when it is not a list of texts.
bool read_kept_marks(const base::json::Value& value, KeptMap& kept);
// At start: the stored map, or (with a line on standard error) none.
void load_kept_drafts(const EngineState& engine);

// The kind's name in a kept column: "text", "int", ... "other".
std::string_view value_kind_name(ValueKind kind);
ValueKind value_kind_from_name(std::string_view name);

}  // namespace vesk::engine
