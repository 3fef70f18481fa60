#pragma once
// STAND-INS for what the event fan-out needs of subsystems that have not
// landed:
// - `history_item_from_entry` (the run task's history record): copies the
//   row; the SQL rules that fill `table` and `repeats` come with the run
//   task's end.
// - `activity_verb_and_target` (agent access): none until agent access lands.
// Each owner replaces its part.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/engine/engine_kind.h"
#include "engine/state/engine_state.h"
#include "engine/store/agent_rows.h"
#include "engine/store/history_entry.h"
#include "engine/store/store.h"
#include "server/wire/history_replies.h"

namespace vesk::server {

HistoryEntryDto history_item_from_entry(const engine::HistoryEntry& entry, core::EngineKind dialect);

struct ActivityVerbAndTarget {
  std::optional<std::string> verb;
  std::optional<std::string> target;
};
ActivityVerbAndTarget activity_verb_and_target(const engine::Store& store, const engine::AgentActivityEntry& row);

}  // namespace vesk::server
