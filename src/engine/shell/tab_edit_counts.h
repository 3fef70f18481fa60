#pragma once
// The table tabs' counts of staged row edits, kept current after every
// change of a table's staged work, and the report of what closing every tab
// would lose.

#include <optional>

#include "engine/shell/close_prompt.h"

namespace vesk::engine {

struct EngineState;

// Brings every table tab's staged-edit count up to date: from the staged
// counts of its open table, else from the kept draft of a table open
// nowhere; a preview tab that gains edits stops being the preview. Publishes
// the workspace when a count changed; records no last connection. Takes the
// workspace lock itself, so never call it with a shell lock held.
void refresh_tab_edit_counts(const EngineState& engine);

// What closing every tab would lose: transactions, running queries and
// staged edits that could not be kept. Query text and kept drafts survive a
// restart and are left out. Changes nothing.
std::optional<ClosePrompt> unsaved_report(const EngineState& engine);

}  // namespace vesk::engine
