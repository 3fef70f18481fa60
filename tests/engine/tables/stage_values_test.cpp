/*
 * Exercises the steps between loaded rows, the staged draft and the outcome of a save. Loads go
 * through merge_loaded_rows, which keeps the newest cells per key within a byte budget and
 * compares them with staged updates. A save starts with begin_table_save and ends in
 * merge_save_outcome or, with an engine around it, apply_save_outcome. Most tests build a
 * TableState by hand, run these calls in order and compare the resulting maps, clashes and
 * counters. Staging calls answer with an optional refusal text, so EXPECT_FALSE on one means that
 * the edit was accepted.
 */
#include "engine/tables/stage_values.h"

#include <gtest/gtest.h>

#include <set>

#include "core/dialect/cell_texts.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/staging.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::column;
using test::row;

// The first column is the key, so cell indexes in the clash lists below count from it: 1 is "a"
// and 2 is "b".
const std::vector<TableColumn> three = {column("id", ValueKind::Integer, 1, false), column("a"), column("b")};

// Each case starts from the original a0, b0 and merges a reload into a staged edit. A cell the
// user left alone takes the reloaded value, a cell where both sides agree stops being a change,
// and a cell where both differ from the original and from each other is a clash. The update
// disappears once no cell differs from the reloaded row.
TEST(RecordLoadedRows, TheThreeWayMergeOfOneRowAndTwoColumns) {
  struct Case {
    const char* what;
    RowValues staged;
    RowValues reloaded;
    std::optional<RowValues> values_after;  // none: the update is gone
    RowValues original_after;
    std::vector<ClashEntry> clashes;
  };
  // In the fifth case the staged row is a1, b1 and the reload brings a1, b2: "a" agrees, "b"
  // clashes with "b2", and the update survives because b1 still differs from b2.
  const std::vector<Case> cases = {
      {"nothing changed", row({"1", "a1", "b0"}), row({"1", "a0", "b0"}), row({"1", "a1", "b0"}),
       row({"1", "a0", "b0"}), {}},
      {"an untouched cell follows the database", row({"1", "a1", "b0"}), row({"1", "a0", "b9"}),
       row({"1", "a1", "b9"}), row({"1", "a0", "b9"}), {}},
      {"a changed cell clashes", row({"1", "a1", "b0"}), row({"1", "a2", "b0"}), row({"1", "a1", "b0"}),
       row({"1", "a2", "b0"}), {{1, "a2"}}},
      {"the database took the owner's value", row({"1", "a1", "b0"}), row({"1", "a1", "b0"}), std::nullopt,
       row({"1", "a1", "b0"}), {}},
      {"one column agrees, one clashes", row({"1", "a1", "b1"}), row({"1", "a1", "b2"}), row({"1", "a1", "b1"}),
       row({"1", "a1", "b2"}), {{2, "b2"}}},
      {"a clash with NULL", row({"1", "a1", "b0"}), row({"1", std::nullopt, "b0"}), row({"1", "a1", "b0"}),
       row({"1", std::nullopt, "b0"}), {{1, std::nullopt}}},
  };
  for (const Case& c : cases) {
    TableState state;
    // Staged directly, with no loaded row behind it, so the merge has only the update's own
    // original to compare with.
    state.draft.updates[{"1"}] = StagedRow{row({"1", "a0", "b0"}), c.staged};
    merge_loaded_rows(state, three, {c.reloaded}, 1);
    auto update = state.draft.updates.find({"1"});
    // ASSERT rather than EXPECT, because the next lines dereference the iterator and need the
    // entry to exist.
    ASSERT_EQ(update != state.draft.updates.end(), c.values_after.has_value()) << c.what;
    if (c.values_after) {
      EXPECT_EQ(update->second.values, *c.values_after) << c.what;
      // The original moves to the reloaded cells even where there is a clash, so a later merge
      // compares with what the database held last.
      EXPECT_EQ(update->second.original, c.original_after) << c.what;
    }
    auto clashes = state.clashes.find({"1"});
    // A missing entry counts as an empty list, so the cases without a clash need no branch of
    // their own.
    EXPECT_EQ(clashes == state.clashes.end() ? std::vector<ClashEntry>{} : clashes->second, c.clashes) << c.what;
    EXPECT_EQ(state.loaded_rows.at({"1"}).values, c.reloaded) << c.what;
  }
}

// The query number decides per row, not per load: query 4 arrives after query 5 and loses on row
// 1, yet still adds row 2, which nothing newer has brought.
TEST(RecordLoadedRows, OlderQueriesNeverOverwriteNewerRows) {
  TableState state;
  merge_loaded_rows(state, three, {row({"1", "new", "b"})}, 5);
  merge_loaded_rows(state, three, {row({"1", "old", "b"}), row({"2", "x", "y"})}, 4);
  EXPECT_EQ(state.loaded_rows.at({"1"}).values, row({"1", "new", "b"}));
  EXPECT_EQ(state.loaded_rows.at({"2"}).query_seq, 4u);
  // Rows without a key are skipped; a keyless table keeps none.
  merge_loaded_rows(state, three, {row({std::nullopt, "x", "y"})}, 6);
  EXPECT_EQ(state.loaded_rows.size(), 2u);
  // These columns have no key ordinal, so rows can't be told apart; the rows stored earlier go
  // too, and the byte count returns to zero with them.
  merge_loaded_rows(state, std::vector<TableColumn>{column("x")}, {row({"1"})}, 7);
  EXPECT_TRUE(state.loaded_rows.empty());
  EXPECT_EQ(state.loaded_bytes, 0u);
}

// Covers both shapes of input, sorted and unsorted, against a map that already holds rows. Rows 2,
// 4 and 6 come from query 5, so query 4 can fill only the gaps 1, 3, 5 and 7; query 6 then
// replaces 7, 3 and 1. Row 5 is the one left at "old".
TEST(RecordLoadedRows, LoadsInAndOutOfKeyOrderKeepEachRowOnceAtItsNewest) {
  TableState state;
  merge_loaded_rows(state, three, {row({"2", "new", ""}), row({"4", "new", ""}), row({"6", "new", ""})}, 5);
  // In key order, between and beside the stored rows, from an older query.
  std::vector<RowValues> in_order;
  for (const char* id : {"1", "2", "3", "4", "5", "6", "7"}) in_order.push_back(row({id, "old", ""}));
  // The input has to be sorted here: it places rows before, between, on and after the stored keys
  // in one pass.
  merge_loaded_rows(state, three, in_order, 4);
  // Out of key order, from a newer one, repeating a key.
  merge_loaded_rows(state, three, {row({"7", "newer", ""}), row({"3", "newer", ""}), row({"3", "newest", ""}),
                                   row({"1", "newer", ""})}, 6);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"1", "newer"}, {"2", "new"}, {"3", "newest"}, {"4", "new"}, {"5", "old"}, {"6", "new"}, {"7", "newer"}};
  ASSERT_EQ(state.loaded_rows.size(), expected.size());
  // The running byte count must equal the sum of the row sizes after replacements as well as
  // additions; a drift would make the budget evict too early or too late.
  std::uint64_t total = 0;
  auto entry = state.loaded_rows.begin();
  for (const auto& [id, a] : expected) {
    EXPECT_EQ(entry->first, RowKey{id});
    EXPECT_EQ(entry->second.values, row({id, a, ""})) << id;
    total += entry->second.size;
    ++entry;
  }
  EXPECT_EQ(state.loaded_bytes, total);

  // Rows the caller keeps are copied, over the stored cells where a row is
  // loaded already, NULLs and longer texts included.
  const std::vector<RowValues> kept = {row({"2", std::nullopt, "a text longer than any small string"}),
                                       row({"8", "fresh", ""})};
  // Row 2 shrinks one cell to NULL and grows another, so both the stored cells and the size
  // counted for the row have to change.
  merge_copied_rows(state, three, kept, 7);
  EXPECT_EQ(state.loaded_rows.at({"2"}).values, kept[0]);
  EXPECT_EQ(state.loaded_rows.at({"2"}).query_seq, 7u);
  EXPECT_EQ(state.loaded_rows.at({"8"}).values, kept[1]);
  // The caller still owns these rows, so their texts must not have been moved out.
  EXPECT_EQ(kept[1], row({"8", "fresh", ""}));
  total = 0;
  for (const auto& [key, loaded] : state.loaded_rows) total += loaded.size;
  EXPECT_EQ(state.loaded_bytes, total);
}

// Each row takes about a quarter of the budget, so three fit and a fourth crosses it once the
// other cells are counted. Row 1 has a staged update and row 2 a staged delete, which leaves row 3
// as the one to give way. Row 4 then takes its place, and row 5 would again be the fourth.
TEST(RecordLoadedRows, CrossingTheBudgetEvictsOnlyRowsWithoutStagedWork) {
  TableState state;
  const std::string big(loaded_rows_budget / 4, 'x');
  merge_loaded_rows(state, three, {row({"1", big, ""}), row({"2", big, ""}), row({"3", big, ""})}, 1);
  state.draft.updates[{"1"}] = StagedRow{row({"1", big, ""}), row({"1", "y", ""})};
  state.draft.deletes[{"2"}] = row({"2", big, ""});
  merge_loaded_rows(state, three, {row({"4", big, ""}), row({"5", big, ""})}, 2);
  EXPECT_TRUE(state.loaded_rows.contains({"1"}));
  EXPECT_TRUE(state.loaded_rows.contains({"2"}));
  EXPECT_FALSE(state.loaded_rows.contains({"3"}));
  EXPECT_TRUE(state.loaded_rows.contains({"4"}));
  // The fifth would cross the budget and has no staged work.
  EXPECT_FALSE(state.loaded_rows.contains({"5"}));
  // Eviction has to subtract what it removes, so the sum is checked again here.
  std::uint64_t total = 0;
  for (const auto& [key, loaded] : state.loaded_rows) total += loaded.size;
  EXPECT_EQ(state.loaded_bytes, total);
}

// After a save whose outcome is unknown, only rows read later can show what the database holds.
// The mark therefore depends on the query number at the time of the failure: 10 is not later than
// 10 and keeps it, 11 clears it, even with no rows in the reply.
TEST(SaveOutcome, TheOutcomeUnknownMarkIsSetKeptAndCleared) {
  TableState state;
  state.query_seq = 10;
  begin_table_save(state);
  merge_save_outcome(state, SaveRecord{}, std::unexpected(core::VeskError(core::ErrorKind::OutcomeUnknown, "gone")));
  EXPECT_TRUE(state.outcome_unknown);
  const auto* failed = std::get_if<save_states::Failed>(&state.save_state);
  // The pointer from get_if is null for another save state, so this must stop the test before the
  // kind is read.
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->kind, "outcomeUnknown");
  merge_loaded_rows(state, three, {}, 10);  // a query that began before the failure
  EXPECT_TRUE(state.outcome_unknown);
  merge_loaded_rows(state, three, {}, 11);
  EXPECT_FALSE(state.outcome_unknown);
}

// Follows one save from staging to success with edits in between. What was saved becomes the new
// starting point, and what was typed during the save stays staged on top of it.
TEST(SaveOutcome, ASuccessfulSaveKeepsWhatWasEditedMeanwhile) {
  TableState state;
  merge_loaded_rows(state, three, {row({"1", "a0", "b0"}), row({"2", "a0", "b0"})}, 1);
  ASSERT_FALSE(stage_cell_update(state, core::EngineKind::Postgres, three, {"1"}, "a", "a1"));
  ASSERT_FALSE(stage_cell_update(state, core::EngineKind::Postgres, three, {"2"}, "a", "a1"));
  state.draft.inserts.push_back({1, {InsertCell::default_cell(), InsertCell::value("n"), InsertCell::null_cell()}});
  push_undo_step(state);
  // begin_table_save hands over the draft being saved and puts the state into saving, so it has to
  // come after the staging above and before the edits below.
  SaveRecord record{4, "public", "items", three, begin_table_save(state), 4};

  // Meanwhile: row 1 edited further, row 2 staged back, the new row refused.
  ASSERT_FALSE(stage_cell_update(state, core::EngineKind::Postgres, three, {"1"}, "b", "b1"));
  // "a0" is the value still loaded, so this takes row 2 out of the draft although the save is
  // already carrying "a1" for it.
  ASSERT_FALSE(stage_cell_update(state, core::EngineKind::Postgres, three, {"2"}, "a", "a0"));
  // A new row has no key to match it by after the save, so its cells are refused while it is being
  // saved, unlike edits of loaded rows.
  EXPECT_EQ(set_insert_cell(state, core::EngineKind::Postgres, three, 1, "b", InsertCell::value("changed")),
            std::optional<std::string>("This new row is being saved."));

  merge_save_outcome(state, record, SaveCounts{2, 1, 0});
  // The saved a1 moves into the original, leaving b0 to b1 as the only change still staged.
  EXPECT_EQ(state.draft.updates.at({"1"}), (StagedRow{row({"1", "a1", "b0"}), row({"1", "a1", "b1"})}));
  // Staged back while saving: the row goes back to what it was.
  EXPECT_EQ(state.draft.updates.at({"2"}), (StagedRow{row({"2", "a1", "b0"}), row({"2", "a0", "b0"})}));
  EXPECT_TRUE(state.draft.inserts.empty());
  // The undo step pushed before the save describes a draft that no longer applies, so the steps
  // are dropped and the base restarts from the draft that remains.
  EXPECT_TRUE(state.undo.empty());
  EXPECT_EQ(state.undo_base, state.draft);
  EXPECT_EQ(state.save_state, SaveState(save_states::Saved{{2, 1, 0}}));
  EXPECT_TRUE(state.edited_while_saving.empty());
  // The loaded row takes the saved cells without waiting for a reload; "b1" isn't among them
  // because it was typed after the save began.
  EXPECT_EQ(state.loaded_rows.at({"1"}).values, row({"1", "a1", "b0"}));
}

// The draft's maps are walked beside the saved rows in key order: keys the
// save did not carry, a row staged back while it ran and rows marked for
// deletion stand between the saved ones, and only the entries that change
// are noted.
TEST(TakeSavedWork, SavedRowsAreFoundWhereverTheyStandAmongTheDraftsKeys) {
  auto staged = [](const char* id, const char* was, const char* now) {
    return StagedRow{row({id, was, "b"}), row({id, now, "b"})};
  };
  // The save carried old to new for 2, 4, 6 and 8. The draft below has since dropped 4, edited 6
  // further and marked 8 for deletion, while 1, 7 and 9 were not part of the save.
  TableDraft saved;
  for (const char* id : {"2", "4", "6", "8"}) saved.updates.emplace(RowKey{id}, staged(id, "old", "new"));
  TableDraft draft;
  draft.updates.emplace(RowKey{"1"}, staged("1", "old", "other"));
  draft.updates.emplace(RowKey{"2"}, staged("2", "old", "new"));
  draft.updates.emplace(RowKey{"6"}, staged("6", "old", "newer"));
  draft.updates.emplace(RowKey{"9"}, staged("9", "old", "other"));
  draft.deletes.emplace(RowKey{"7"}, row({"7", "old", "b"}));
  draft.deletes.emplace(RowKey{"8"}, row({"8", "old", "b"}));
  // Taken after the draft is filled, so that the notes read below are those of take_saved_work
  // alone and not of the setup.
  const std::uint64_t before = draft_stamp_now();

  // The last argument names rows staged back during the save. Without it, row 4 would look just
  // like a row with nothing left to do, and the wish to return to "old" would be lost.
  take_saved_work(draft, saved, {{"4"}});

  // Row 2 matches what was saved and goes. Row 4 returns with its sides swapped, from "new" back
  // to "old". Row 6 keeps "newer" but now starts from "new".
  const DraftUpdates expected_updates = {{{"1"}, staged("1", "old", "other")},
                                         {{"4"}, staged("4", "new", "old")},
                                         {{"6"}, staged("6", "new", "newer")},
                                         {{"9"}, staged("9", "old", "other")}};
  EXPECT_EQ(draft.updates, expected_updates);
  // Row 8 stays marked for deletion, but the row it remembers must hold "new", which is what the
  // database has after the save.
  const DraftDeletes expected_deletes = {{{"7"}, row({"7", "old", "b"})}, {{"8"}, row({"8", "new", "b"})}};
  EXPECT_EQ(draft.deletes, expected_deletes);
  auto noted = [&](const auto& map) {
    auto keys = map.noted_since(before);
    // When the map can't list its changes since the stamp, this yields a key that matches no
    // expectation, so the comparison fails instead of passing on an empty set.
    return keys ? std::set<RowKey>(keys->begin(), keys->end()) : std::set<RowKey>{{"everything"}};
  };
  // Removing 2, adding 4 back and changing 6 each count as a change; 1 and 9 must not be noted.
  EXPECT_EQ(noted(draft.updates), (std::set<RowKey>{{"2"}, {"4"}, {"6"}}));
  EXPECT_EQ(noted(draft.deletes), (std::set<RowKey>{{"8"}}));
}

// A boolean is compared by meaning, so "t" over a loaded "true" stages nothing. A whole-row edit
// names the column in its refusal of a bad value, and no refused call leaves an entry behind.
TEST(StageValues, RefusalsAndTheNoChangeRules) {
  std::map<RowKey, StagedRow> updates;
  const std::vector<TableColumn> columns = {column("id", ValueKind::Integer, 1, false), column("done", ValueKind::Bool),
                                            column("g", ValueKind::Text, {}, true, true)};
  const RowValues loaded = row({"1", "true", "x"});
  EXPECT_FALSE(stage_cell_value(updates, core::EngineKind::Postgres, columns, loaded, 1, "t"));
  EXPECT_TRUE(updates.empty());
  EXPECT_EQ(stage_cell_value(updates, core::EngineKind::Postgres, columns, loaded, 2, "y"),
            std::optional<std::string>(std::string(generated_text)));
  EXPECT_EQ(stage_row_values(updates, core::EngineKind::Postgres, columns, loaded, row({"1", "true", "y"})),
            std::optional<std::string>(std::string(generated_text)));
  EXPECT_EQ(stage_row_values(updates, core::EngineKind::Postgres, columns, loaded, row({"1", "maybe", "x"})),
            std::optional<std::string>("done: Use yes or no"));
  EXPECT_FALSE(stage_cell_value(updates, core::EngineKind::Postgres, columns, loaded, 1, "false"));
  // Typing the loaded value again removes the entry made by the line before, so no update without
  // a change is left to save.
  EXPECT_FALSE(stage_cell_value(updates, core::EngineKind::Postgres, columns, loaded, 1, "true"));
  EXPECT_TRUE(updates.empty());
}

}  // namespace
}  // namespace vesk::engine

namespace vesk::engine {
namespace {

// Runs the outcome through an engine, where it also reaches subscribers, the handle and the
// connection registry.
class ApplySaveOutcome : public test::TableFixture {
 protected:
  // Starts a save and captures its draft under the state's lock, which is released on return,
  // before the outcome is applied. The handle the table is open on and the one that saves are
  // passed separately, though the tests here use the same.
  SaveRecord record(std::uint64_t save_handle) {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return SaveRecord{handle, "public", "items", columns_, begin_table_save(*s), save_handle};
  }
};

TEST_F(ApplySaveOutcome, ASuccessTellsGridsToReloadAndALostSaveMarksItsConnection) {
  // Subscribed before the outcome is applied, so the change it publishes is in the queue when the
  // loop drains it.
  auto changes = engine().tables->subscribe();
  auto saved = apply_save_outcome(engine_, record(handle), SaveCounts{1, 0, 0}, true);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->save_state, SaveState(save_states::Saved{{1, 0, 0}}));
  bool reload = false;
  while (auto change = changes.try_recv()) {
    // Other kinds of change are passed over; a table change with refreshed unset is the one that
    // tells grids to load their rows again.
    if (const auto* rows = std::get_if<TableChange>(&**change)) reload = !rows->refreshed;
  }
  EXPECT_TRUE(reload);

  // The connection itself is lost, not only its handle: the registry says
  // so, and a connect opens it again instead of finding it open.
  mark_open("c1", handle);
  const core::VeskError dropped(core::ErrorKind::OutcomeUnknown, "dropped");
  auto lost = apply_save_outcome(engine_, record(handle), std::unexpected(dropped), true);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "dropped");
  EXPECT_EQ(open_session_info(engine(), handle).access, EditingAccess::Unavailable);
  EXPECT_TRUE(state()->outcome_unknown);
  EXPECT_EQ(engine().sessions->connection_state("c1"), ConnectionState{ConnectionState::Lost{dropped}});
  // The close request reaches the core asynchronously, so the test waits for it before reading the
  // list of closed handles.
  runtime_.block_on(core_->wait_for_requests(1));
  EXPECT_EQ(core_->closed(), std::vector<std::uint64_t>{handle});

  // No state: a successful save answers an empty view and publishes nothing.
  auto none = apply_save_outcome(engine_, SaveRecord{handle, "public", "gone", columns_, {}, handle}, SaveCounts{}, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->staged.empty());
}

// A new row's cell in a binary column is refused where an edit of a loaded
// row is, so the save never meets a value it must refuse.
TEST(SetInsertCell, TypedTextInABinaryColumnIsRefusedAsAnEditIs) {
  const std::vector<TableColumn> columns = {column("id", ValueKind::Integer, 1, false),
                                            column("raw", ValueKind::Other, std::nullopt, true, false, "varbinary")};
  const std::string bin(core::binary_cell_prefix);
  struct Case {
    core::EngineKind engine;
    InsertCell cell;
    std::optional<std::string> refusal;
  };
  // On MySQL even text in the binary cell form is refused, while NULL and the default pass because
  // they carry no typed text. The length 3 in the first case keeps the zero byte from ending the
  // string after "a".
  const Case cases[] = {
      {core::EngineKind::MySql, InsertCell::value(std::string("a\0b", 3)), std::string(binary_text)},
      {core::EngineKind::MySql, InsertCell::value("plain"), std::string(binary_text)},
      {core::EngineKind::MySql, InsertCell::value(bin + "00ff"), std::string(binary_text)},
      {core::EngineKind::MySql, InsertCell::null_cell(), std::nullopt},
      {core::EngineKind::MySql, InsertCell::default_cell(), std::nullopt},
      {core::EngineKind::Postgres, InsertCell::value("plain"), std::nullopt},
  };
  for (const Case& c : cases) {
    // A new state per case keeps one case's staged cell from affecting the next.
    TableState state;
    merge_loaded_rows(state, columns, {row({"1", "x"})}, 1);
    state.draft.inserts.push_back({1, {InsertCell::default_cell(), InsertCell::default_cell()}});
    EXPECT_EQ(set_insert_cell(state, c.engine, columns, 1, "raw", c.cell), c.refusal) << c.cell.text;
    if (c.cell.kind == InsertCell::Kind::Value && !core::is_binary_cell_text(c.cell.text)) {
      // The same text staged into the loaded row is refused the same way.
      EXPECT_EQ(stage_cell_update(state, c.engine, columns, {"1"}, "raw", c.cell.text), c.refusal) << c.cell.text;
    }
  }
}

}  // namespace
}  // namespace vesk::engine
