/*
 * Checks what the detail of a single row shows: staged values over loaded ones, marks on cells
 * that were not loaded whole, and the note that says why a row is read only. The fixture writes
 * one staged and one loaded row straight into the table state. The tests then ask by key, by the
 * values of a row on screen, or directly on the state, and the last way needs the caller to hold
 * the table's mutex.
 */
#include "engine/tables/row_detail.h"

#include <gtest/gtest.h>

#include "core/dialect/cell_texts.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/tables/detail_values.h"
#include "engine/tables/open_table_views.h"
#include "engine/tables/row_keys.h"
#include "engine/tables/table_fixture.h"

namespace vesk::engine {
namespace {

class RowDetailTest : public test::TableFixture {
 protected:
  // A staged entry holds the original row first and the staged row second, so row 1 differs only
  // in its name, "a" against "b".
  void SetUp() override {
    TableFixture::SetUp();
    std::lock_guard guard(state()->mutex);
    // Row 1 is staged but no longer loaded; row 2 is loaded as it is.
    state()->draft.updates[{"1"}] = {{"1", "a", "2", "t"}, {"1", "b", "2", "t"}};
    state()->loaded_rows[{"2"}] = LoadedRow{{"2", "c", "3", "f"}, 1, 0};
  }
};

// Row 1 has no loaded values, so its original can only come from the draft. Row 2 has no update
// and shows the same values twice. A key found in neither place is an error, as is a table that
// was never opened, which gives NotFound.
TEST_F(RowDetailTest, ARowNamedByKeyShowsItsStagedCellsOrItsLoadedValues) {
  struct Case {
    RowKey key;
    RowValues original;
    RowValues values;
  };
  const std::vector<Case> cases = {
      {{"1"}, {"1", "a", "2", "t"}, {"1", "b", "2", "t"}},
      {{"2"}, {"2", "c", "3", "f"}, {"2", "c", "3", "f"}},
  };
  for (const Case& c : cases) {
    auto detail = row_detail(engine(), handle, "public", "items", c.key);
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(detail->original, c.original);
    EXPECT_EQ(detail->values, c.values);
  }
  auto missing = row_detail(engine(), handle, "public", "items", {"3"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That row is not loaded. Reload the table and try again");
  auto closed = row_detail(engine(), handle, "public", "gone", {"1"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, core::ErrorKind::NotFound);
}

// The key is read out of the given values: "1" finds the staged update and shows "b". Row 8 is
// neither staged nor loaded, and here that is no error, because the given values can be shown as
// they are.
TEST_F(RowDetailTest, ARowGivenByValuesTakesItsStagedUpdateAndOtherwiseShowsTheValues) {
  auto staged = row_detail_from_values(engine(), handle, "public", "items", {"1", "a", "2", "t"});
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->values, (RowValues{"1", "b", "2", "t"}));
  auto unknown = row_detail_from_values(engine(), handle, "public", "items", {"8", "h", "1", "t"});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->values, (RowValues{"8", "h", "1", "t"}));

  // Neither column has a key ordinal, so no key can be built; the values still show, with the
  // missing key as the read-only reason.
  record_open_table(engine(), handle, "public", "log", {test::column("at"), test::column("line")});
  auto keyless = row_detail_from_values(engine(), handle, "public", "log", {"noon", "x"});
  ASSERT_TRUE(keyless);
  EXPECT_EQ(keyless->values, (RowValues{"noon", "x"}));
  EXPECT_EQ(keyless->read_only, std::string(no_row_key_text));
}

// Two levels of optional meet here. An empty outer value means the column is not changed, while a
// Cell holding nullopt means NULL is staged. Shown(4) is four unchanged columns.
TEST_F(RowDetailTest, TheStateGivesTheStagedValueOfEachChangedColumnOnly) {
  using Shown = std::vector<std::optional<Cell>>;
  const struct {
    const char* what;
    RowValues values;
    Shown expected;
  } cases[] = {
      {"staged row", {"1", "a", "2", "t"}, {std::nullopt, Cell("b"), std::nullopt, std::nullopt}},
      // The key alone finds the update, whatever the other cells say.
      {"staged row seen with other cells", {"1", "z", "9", "f"}, {std::nullopt, Cell("b"), std::nullopt, std::nullopt}},
      {"loaded row", {"2", "c", "3", "f"}, Shown(4)},
      {"no key", {std::nullopt, "a", "2", "t"}, Shown(4)},
  };
  // Held to the end of the test, since detail_values_of_row is handed the state itself.
  std::lock_guard guard(state()->mutex);
  // The name is "x" on both sides and must not count as changed; only qty goes from "1" to NULL,
  // so index 2 alone gets a value.
  state()->draft.updates[{"7"}] = {{"7", "x", "1", "t"}, {"7", "x", std::nullopt, "t"}};
  for (const auto& c : cases) {
    EXPECT_EQ(detail_values_of_row(*state(), columns_, c.values), c.expected) << c.what;
  }
  // A staged NULL is a value shown, not the absence of one.
  EXPECT_EQ(detail_values_of_row(*state(), columns_, {"7", "x", "1", "t"}),
            (Shown{std::nullopt, std::nullopt, Cell(std::nullopt), std::nullopt}));
}

// The marks belong to loaded cells only. A staged text has a plain summary even if it looks like a
// binary marker, while the original of row 5 keeps its Cut mark.
TEST_F(RowDetailTest, AStagedCellIsShownWholeWhereTheLoadedCellWasMarked) {
  const std::string cut = core::cut_cell_text(90'000, "long te");
  const std::string binary = core::encode_binary_cell(std::string("\x01\x02", 2));
  {
    std::lock_guard guard(state()->mutex);
    // The whole text staged over a partly loaded one; and a kept draft whose
    // staged text reads like a binary marker still shows as the owner's text.
    state()->draft.updates[{"5"}] = {{"5", cut, "2", "t"}, {"5", "whole text", "2", "t"}};
    state()->draft.updates[{"6"}] = {{"6", "plain", "2", "t"}, {"6", binary, "2", "t"}};
  }
  const struct {
    RowKey key;
    Cell shown;
  } cases[] = {{{"5"}, "whole text"}, {{"6"}, binary}};
  for (const auto& c : cases) {
    auto detail = row_detail(engine(), handle, "public", "items", c.key);
    ASSERT_TRUE(detail) << detail.error().message;
    EXPECT_EQ(detail->values[1], c.shown);
    EXPECT_EQ(detail->cells[1], CellSummary{});
    // Holds column indexes: 1 is the name, the one cell that differs from the original.
    EXPECT_EQ(detail->dirty, std::vector<std::size_t>{1});
  }
  auto cut_row = row_detail(engine(), handle, "public", "items", {"5"});
  ASSERT_TRUE(cut_row);
  EXPECT_EQ(cut_row->original_cells[1].kind, CellSummary::Kind::Cut);
}

// A second handle is opened on a locked connection, with its kind and table recorded before a
// detail is asked for.
TEST_F(RowDetailTest, ALockedConnectionGivesTheLockNoteWithTheFailedUnlock) {
  constexpr std::uint64_t locked = 6;
  insert_open_handle(engine(), locked, postgres("c2", true), std::string("shop"));
  engine().sessions->record_handle_kind(locked, core::EngineKind::Postgres);
  record_open_table(engine(), locked, "public", "items", columns_);
  auto plain = row_detail_from_values(engine(), locked, "public", "items", {"1", "a", "2", "t"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->read_only, "Editing is locked. Unlock editing to make changes.");
  {
    auto& handles = engine().sessions->handles();
    std::lock_guard guard(handles.mutex);
    // The failure is set on the open handle's record, not on the table. The next detail must pick
    // it up and add the error's message to the lock note, without the table being recorded again.
    handles.records.at(locked).lock.value = EditingLock::UnlockFailed{core::VeskError::other("bad password")};
  }
  auto failed = row_detail_from_values(engine(), locked, "public", "items", {"1", "a", "2", "t"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->read_only, "Editing is locked. Unlocking it failed: bad password");
}

}  // namespace
}  // namespace vesk::engine
