/*
 * Duplicates rows, takes back deletions and stages a row from JSON on a table with three loaded
 * rows, then compares the draft that results. The fixture loads the rows once per test, commands
 * change the table state through the engine, and each check reads a fresh copy of the draft.
 * Refused commands answer with a text in place of their result, so the tests look at which
 * alternative the reply holds before they read it.
 */
#include "engine/tables/row_commands.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "engine/tables/edit_commands.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using test::row;

class RowCommandsTest : public test::TableFixture {
 protected:
  void SetUp() override {
    // The generated column joins columns_ before the base fixture sets up, so that the setup and
    // the five-cell rows loaded below work from the same column list.
    columns_.push_back(test::column("stamp", core::ValueClass::DateTime, std::nullopt, true, true));
    TableFixture::SetUp();
    record_loaded_rows(engine(), handle, "public", "items", columns_,
                       {row({"1", "a", "1", "true", "t1"}), row({"2", std::string(core::binary_cell_prefix) + "00ff", "2", std::nullopt, "t2"}),
                        row({"3", "c", "3", "false", "t3"})},
                       next_table_query_seq(*engine().tables, handle, "public", "items"));
  }
  OpenTableRef items() const { return {handle, "public", "items"}; }
  // Returns a copy made under the lock. It does not follow later commands, so call it again after
  // each one, and never while the test itself holds the mutex.
  TableDraft draft() {
    auto s = state();
    std::lock_guard guard(s->mutex);
    return s->draft;
  }
};

// Row 1 is named twice and gives two copies, ids 1 and 3, both with the staged name instead of the
// loaded "a". Row 2 has a binary-marked name, which falls back to the default, while its NULL
// stays an explicit NULL.
TEST_F(RowCommandsTest, CopiesLeaveKeysGeneratedAndPartlyHeldValuesToTheDatabase) {
  ASSERT_TRUE(std::holds_alternative<TableChanges>(stage_cell_edit(engine(), items(), {"1"}, "name", Cell("staged"))));
  auto reply = duplicate_rows(engine(), items(), std::vector<RowKey>{{"1"}, {"2"}, {"1"}});
  ASSERT_TRUE(std::holds_alternative<DuplicatedRows>(reply)) << std::get<std::string>(reply);
  EXPECT_EQ(std::get<DuplicatedRows>(reply).ids, (std::vector<std::uint64_t>{1, 2, 3}));

  const InsertCell def = InsertCell::default_cell();
  const std::vector<NewRow> expected = {
      {1, {def, InsertCell::value("staged"), InsertCell::value("1"), InsertCell::value("true"), def}},
      {2, {def, def, InsertCell::value("2"), InsertCell::null_cell(), def}},
      {3, {def, InsertCell::value("staged"), InsertCell::value("1"), InsertCell::value("true"), def}},
  };
  EXPECT_EQ(draft().inserts, expected);

  // One undo step takes all copies back, redo brings them with their ids.
  undo_staged(engine(), items());
  EXPECT_TRUE(draft().inserts.empty());
  redo_staged(engine(), items());
  EXPECT_EQ(draft().inserts, expected);
  // Ids are never given twice.
  undo_staged(engine(), items());
  // The undone copies used ids 1 to 3, so the next copy gets 4 even though the draft is empty
  // again.
  EXPECT_EQ(std::get<DuplicatedRows>(duplicate_rows(engine(), items(), std::vector<RowKey>{{"3"}})).ids,
            std::vector<std::uint64_t>{4});
}

// One unknown key refuses the whole request: {"1"}, {"9"} leaves no copy of row 1 either. The
// limit counts the keys as given, not distinct rows, so 1001 times the same key is too many and
// 1000 times passes.
TEST_F(RowCommandsTest, DuplicatingRefusesEmptyOversizedAndUnknownSelections) {
  struct Case {
    std::vector<RowKey> keys;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{}, "Pick at least one row to duplicate"},
      {std::vector<RowKey>(1001, RowKey{"1"}), "Too many rows to duplicate at once: the most is 1,000. Select fewer rows."},
      {{{"1"}, {"9"}}, "That row is not loaded. Reload the table and try again"},
  };
  for (const Case& c : cases) {
    auto reply = duplicate_rows(engine(), items(), c.keys);
    ASSERT_TRUE(std::holds_alternative<std::string>(reply));
    EXPECT_EQ(std::get<std::string>(reply), c.refusal);
  }
  EXPECT_TRUE(draft().inserts.empty());
  auto most = duplicate_rows(engine(), items(), std::vector<RowKey>(1000, RowKey{"3"}));
  ASSERT_TRUE(std::holds_alternative<DuplicatedRows>(most));
  EXPECT_EQ(draft().inserts.size(), 1000u);
}

TEST_F(RowCommandsTest, KeepingARowTakesBackOnlyItsDeletionAndClearsAFinishedSave) {
  ASSERT_TRUE(std::holds_alternative<TableChanges>(stage_row_deletes(engine(), items(), std::vector<RowKey>{{"1"}, {"3"}})));
  keep_row(engine(), items(), {"1"});
  EXPECT_EQ(draft().deletes.size(), 1u);
  EXPECT_TRUE(draft().deletes.contains({"3"}));
  {
    auto s = state();
    std::lock_guard guard(s->mutex);
    s->save_state = save_states::Saved{SaveCounts{1, 0, 0}};
  }
  // Row 2 has no staged deletion, yet keeping it still turns the Saved state set by hand above
  // into Idle.
  keep_row(engine(), items(), {"2"});
  auto s = state();
  std::lock_guard guard(s->mutex);
  EXPECT_TRUE(std::holds_alternative<save_states::Idle>(s->save_state));
}

TEST_F(RowCommandsTest, ARowGivenAsJsonBecomesItsStagedUpdate) {
  // JSON numbers and booleans end up as cell texts, 7 as "7" and false as "false". The key and the
  // generated stamp may be present here because their values are unchanged.
  auto reply = stage_row_json(engine(), items(), {"3"}, R"({"id": 3, "name": "renamed", "qty": 7, "done": false, "stamp": "t3"})");
  ASSERT_TRUE(std::holds_alternative<TableChanges>(reply)) << std::get<std::string>(reply);
  EXPECT_EQ(draft().updates.at({"3"}).values, row({"3", "renamed", "7", "false", "t3"}));

  EXPECT_EQ(std::get<std::string>(stage_row_json(engine(), items(), {"9"}, "{}")),
            "That row is not loaded. Reload the table and try again");
  // The parse fails before anything is staged, so row 1 must have no update afterwards.
  const std::string not_json = std::get<std::string>(stage_row_json(engine(), items(), {"1"}, "{oops"));
  EXPECT_TRUE(not_json.starts_with("Not valid JSON on line 1")) << not_json;
  EXPECT_FALSE(draft().updates.contains({"1"}));
}

}  // namespace
}  // namespace vesk::engine
