#pragma once
// Staged and kept table work for tests of the code around the table states:
// drafts holding given numbers of changed, added and deleted rows.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "engine/state/engine_state.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::test {

inline engine::TableDraft draft_with(engine::StagedCounts counts) {
  engine::TableDraft draft;
  for (std::uint64_t i = 0; i < counts.changed; ++i) draft.updates[{"u" + std::to_string(i)}] = {{"a"}, {"b"}};
  for (std::uint64_t i = 0; i < counts.added; ++i) draft.inserts.push_back({i + 1, {}});
  for (std::uint64_t i = 0; i < counts.deleted; ++i) draft.deletes[{"d" + std::to_string(i)}] = {};
  return draft;
}

// Opens the table's state on the handle with a draft of `counts`, and
// publishes it so the staged counts follow.
inline void stage_table(engine::EngineState& engine, std::uint64_t handle, const engine::TableKey& table,
                        engine::StagedCounts counts, bool saving = false) {
  auto state = engine::table_state_get_or_open(*engine.tables, handle, table.schema, table.name);
  {
    std::lock_guard guard(state->mutex);
    state->draft = draft_with(counts);
    if (saving) engine::begin_table_save(*state);
  }
  engine.tables->set_staged_count(engine::TableKey{table.schema, table.name, handle}, counts.total());
  // An emptied draft is no longer kept, as the command frame would leave it.
  if (counts.total() == 0) {
    if (const auto key = engine::kept_draft_key(engine, handle, table.schema, table.name)) {
      engine::KeptDrafts& kept = engine.tables->kept_drafts();
      std::lock_guard guard(kept.mutex);
      kept.map.erase(*key);
    }
  }
}

// Keeps a draft of `counts` for the table of the handle's open database.
inline void keep_table_draft(engine::EngineState& engine, std::uint64_t handle, const engine::TableKey& table,
                             engine::StagedCounts counts = {}) {
  const auto key = engine::kept_draft_key(engine, handle, table.schema, table.name);
  ASSERT_TRUE(key) << "the handle has no open database";
  engine::KeptDrafts& kept = engine.tables->kept_drafts();
  std::lock_guard guard(kept.mutex);
  kept.map[*key] = engine::KeptDraft{{}, draft_with(counts)};
}

}  // namespace vesk::test
