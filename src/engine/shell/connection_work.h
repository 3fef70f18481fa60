#pragma once
// The open work of a connection's keys that a connection task would end:
// the tabs' transactions, running queries and (where asked) edits, plus the
// staged and kept table work of the keys' open databases. A table that an
// open Table tab already counts as edited is counted once, through its tab;
// every other table with work counts as one more affected item, so kept
// edits are never dropped unasked.

#include <string>
#include <string_view>
#include <vector>

#include "engine/sessions/close_connection.h"
#include "engine/shell/unsaved_work.h"
#include "engine/state/engine_state.h"

namespace vesk::engine {

// The key's tabs (exactly that key) and the tables of its handles. Takes the
// workspace lock alone, after the registry reads.
UnsavedWork key_unsaved_work(const EngineState& engine, std::string_view key, bool include_edits);

// The kept drafts with changes of a key that has no open database: no table
// state counts them, so a task that would drop them counts them here. Zero
// while the key is open. Takes the kept-drafts lock alone.
UnsavedWork closed_key_kept_work(const EngineState& engine, std::string_view key);

// Removes the kept drafts of exactly `key` (never those of another
// database of the connection) and writes the rest when one went.
void drop_key_drafts(const EngineState& engine, std::string_view key);

// The connection id, then the keys of its open databases in list order.
// Blocking.
std::vector<std::string> connection_keys_of(const EngineState& engine, std::string_view connection_id);

// Adds `more` into `sum`, field by field.
void add_unsaved_work(UnsavedWork& sum, const UnsavedWork& more);

// A refused close's report in the words of the tab counts.
UnsavedWork unsaved_work_of_report(const CloseReport& report);

}  // namespace vesk::engine
