/*
 * Covers how the columns of an open table are ordered, hidden, frozen and sized, first through
 * pure functions and then through the engine, which keeps the choices as JSON in ui_state and
 * publishes them as table changes. The fixture registers handle 5 for connection c1 and opens
 * main.items. Calls therefore name the handle, while the stored keys are built from the connection
 * id, as in ui.layout.c1:main.items. Tests that look at published changes subscribe before they
 * change anything.
 */
#include "engine/layout/column_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/tables/open_table_views.h"
#include "engine/tables/table_states.h"
#include "engine/sessions/open_handle.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

using core::ValueClass;

// NaN stands for "no width given" at a position. It never equals itself, so expected lists cannot
// contain it.
const float kNone = std::nanf("");

LayoutColumn col(std::string name, ValueClass value_class = ValueClass::Text, std::string type = "TEXT") {
  return LayoutColumn{std::move(name), std::move(type), value_class};
}

TEST(ColumnLayoutChoice, PositionsAreFilteredDeduplicatedAndFrozenClamped) {
  const std::vector<LayoutColumn> three{col("a"), col("b"), col("c")};
  const std::vector<LayoutColumn> with_rowid{col("id", ValueClass::Integer), col("name"),
                                             col("rowid", ValueClass::Integer, "ROWID")};
  const std::vector<LayoutColumn> rowid_first{col("rowid", ValueClass::Integer, "ROWID"), col("x")};
  struct Case {
    // A span only refers to the vectors above, so they have to outlive the case table.
    std::span<const LayoutColumn> columns;
    std::vector<std::uint64_t> order;
    std::uint64_t frozen;
    ColumnLayout expected;
  };
  // In the first case the second 2 is a repeat and 9 is out of range, which leaves c and a
  // visible, and frozen falls from 5 to 2, the number of visible columns. An empty order still
  // shows one column: the first that is not the row id, so x in the fourth case. Hidden columns
  // are listed in table order.
  const Case cases[] = {
      {three, {2, 0, 2, 9}, 5, {{"c", "a"}, {"b"}, 2}},
      {three, {}, 3, {{"a"}, {"b", "c"}, 1}},
      {with_rowid, {2, 0}, 0, {{"id"}, {"name", "rowid"}, 0}},
      {rowid_first, {}, 1, {{"x"}, {"rowid"}, 1}},
      {{}, {0}, 1, {{}, {}, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_column_layout(c.columns, choose_visible_columns(c.columns, c.order, c.frozen)), c.expected);
  }
}

TEST(ColumnLayoutWidths, DefaultsFollowTheValueClassAndStoredWidthsAreClampedOrIgnoredWhole) {
  const std::vector<LayoutColumn> columns{col("id", ValueClass::Integer), col("user_email"), col("Email"),
                                          col("done", ValueClass::Bool)};
  // user_email gets the wide 240 and Email the plain 170, because the name is matched with its
  // letter case.
  EXPECT_EQ(effective_column_widths(columns, std::nullopt), (std::vector<float>{110, 240, 170, 90}));
  // Widths are held between 64 and 640: 50 rises to 64 and 700 drops to 640. Values inside the
  // range keep their fraction.
  EXPECT_EQ(effective_column_widths(columns, std::vector<float>{50, 700, 120, 64.5f}),
            (std::vector<float>{64, 640, 120, 64.5f}));
  // Three widths for four columns cannot be matched up, so the whole list is ignored rather than
  // applied to the first three.
  EXPECT_EQ(effective_column_widths(columns, std::vector<float>{50, 700, 120}),
            (std::vector<float>{110, 240, 170, 90}));
  // One NaN among stored widths also discards the whole list. In a width request, by contrast, NaN
  // only skips its own position.
  EXPECT_EQ(effective_column_widths(columns, std::vector<float>{100, kNone, 100, 100}),
            (std::vector<float>{110, 240, 170, 90}));
  const std::pair<ValueClass, float> by_class[] = {{ValueClass::Numeric, 110}, {ValueClass::DateTime, 210},
                                                   {ValueClass::Uuid, 300},    {ValueClass::Json, 260},
                                                   {ValueClass::Enum, 170},    {ValueClass::Other, 170}};
  for (auto [value_class, width] : by_class) EXPECT_EQ(default_column_width(col("v", value_class)), width);
}

// Gives each test an engine with one open table of four columns, the last being the row id, plus
// direct access to the stored text.
class ColumnLayoutTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    OpenHandle record;
    // This id, not the handle number, becomes part of the ui_state keys, so a stored layout can
    // outlive the handle.
    record.connection_id = "c1";
    {
      // The mutex guards the handle records. The inner block releases it before set_columns calls
      // into the engine again.
      std::lock_guard guard(engine().sessions->handles().mutex);
      engine().sessions->handles().records.emplace(5, std::move(record));
    }
    // As the SQLite engine lists a table with a row id.
    set_columns({col("id", ValueClass::Integer, "INTEGER"), col("email"), col("done", ValueClass::Bool, "BOOLEAN"),
                 col("rowid", ValueClass::Integer, "ROWID")});
  }
  // Calling this again for the same table replaces its recorded columns, which is how a test plays
  // a schema change.
  void set_columns(std::vector<LayoutColumn> columns) {
    std::vector<TableColumn> table_columns;
    for (auto& column : columns) {
      TableColumn out;
      out.name = std::move(column.name);
      out.data_type = std::move(column.type_name);
      out.value_class = column.value_class;
      table_columns.push_back(std::move(out));
    }
    record_open_table(engine(), 5, "main", "items", std::move(table_columns));
  }
  // The column view of the last Layout change on `changes`.
  static std::optional<ColumnView> last_view(base::BroadcastReceiver<TableStateChange>& changes) {
    // Empties the queue and keeps the latest layout. Other kinds of change and messages without a
    // value are passed over, and the result is empty if no layout was sent.
    std::optional<ColumnView> view;
    while (auto change = changes.try_recv()) {
      if (!change->has_value()) continue;
      if (const auto* layout = std::get_if<TableLayoutChange>(&**change)) view = layout->layout;
    }
    return view;
  }
  // Writes to the store directly, so documents that the layout functions would not produce can be
  // planted. A failed ASSERT here leaves only this helper; the calling test runs on.
  void put(std::string_view key, std::string_view text) {
    StoreLock held = store_->lock();
    ASSERT_TRUE(ui_state_put(held, key, text));
  }
  std::string stored(const std::string& key) {
    return raw_->scalar("SELECT value FROM ui_state WHERE key = '" + key + "'");
  }

  const LayoutTableRef items_{5, "main", "items"};
};

TEST_F(ColumnLayoutTest, UnknownHandlesAndClosedTablesAreNotFound) {
  // Handle 6 was never registered, so the lookup fails at the connection, before the table name
  // matters.
  auto closed = get_column_layout(engine(), LayoutTableRef{6, "main", "items"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(closed.error().message, "That connection is closed");
  const std::uint64_t order[] = {0};
  auto not_open = set_column_layout(engine(), LayoutTableRef{5, "main", "other"}, order, 0);
  ASSERT_FALSE(not_open);
  EXPECT_EQ(not_open.error().message, "That table is not open");
}

TEST_F(ColumnLayoutTest, SettingTheLayoutStoresItExactlyAndPublishesTheView) {
  // With nothing stored, everything but the row id is visible. The widths follow table order and
  // include the hidden row id, which gets the integer default of 110.
  EXPECT_EQ(*get_column_layout(engine(), items_),
            (ColumnView{{{"id", "email", "done"}, {"rowid"}, 0}, {110, 240, 90, 110}}));

  auto changes = engine().tables->subscribe();
  // Position 3 is the row id, which stays hidden even when asked for. Positions 2 and 0 give done
  // and id, and frozen 9 is cut to 2.
  const std::uint64_t order[] = {3, 2, 0};
  auto layout = set_column_layout(engine(), items_, order, 9);
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, (ColumnLayout{{"done", "id"}, {"email", "rowid"}, 2}));
  // The document holds column names rather than positions, so it can still be matched after
  // columns are added or dropped.
  EXPECT_EQ(stored("ui.layout.c1:main.items"), R"({"order":["done","id"],"hidden":["email","rowid"],"frozen":2})");
  auto change = changes.try_recv();
  ASSERT_TRUE(change && change->has_value());
  const auto& sent = std::get<TableLayoutChange>(**change);
  EXPECT_EQ(sent.table, (TableKey{"main", "items", 5}));
  // The widths stay in table order; they do not follow the new display order of done before id.
  EXPECT_EQ(sent.layout, (ColumnView{*layout, {110, 240, 90, 110}}));
  // One call publishes exactly one change.
  EXPECT_FALSE(changes.try_recv());
}

TEST_F(ColumnLayoutTest, StoredLayoutsAreReconciledWithTheCurrentColumns) {
  struct Case {
    const char* stored;
    ColumnLayout expected;
  };
  // The array form is read by position as order, hidden, frozen. If no ordered column survives and
  // the rest are hidden, the first column is shown again, as id is in the third case. A missing
  // frozen, a repeated key or text that is not JSON makes the whole document unreadable, and the
  // default layout applies.
  const Case cases[] = {
      // "gone" was dropped; "done" came later and is not hidden, so it shows at the end.
      {R"({"order":["email","gone"],"hidden":["id"],"frozen":3})", {{"email", "done"}, {"id", "rowid"}, 2}},
      {R"([["done"],["id","email"],1])", {{"done"}, {"id", "email", "rowid"}, 1}},
      {R"({"order":["gone"],"hidden":["id","email","done"],"frozen":0})", {{"id"}, {"email", "done", "rowid"}, 0}},
      {R"({"order":["email"],"hidden":[]})", {{"id", "email", "done"}, {"rowid"}, 0}},
      {R"({"order":[],"order":["email"],"hidden":[],"frozen":0})", {{"id", "email", "done"}, {"rowid"}, 0}},
      {"not json", {{"id", "email", "done"}, {"rowid"}, 0}},
  };
  for (const auto& c : cases) {
    put("ui.layout.c1:main.items", c.stored);
    auto view = get_column_layout(engine(), items_);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->layout, c.expected) << c.stored;
  }
}

TEST_F(ColumnLayoutTest, WidthsChangeOnlyWhereGivenAndAreStoredAsFloats) {
  auto changes = engine().tables->subscribe();
  // A request may be shorter than the column list: NaN skips id, and the two columns after the end
  // keep their widths.
  const float first[] = {kNone, 300};
  auto widths = set_column_widths(engine(), items_, first);
  ASSERT_TRUE(widths);
  EXPECT_EQ(*widths, (std::vector<float>{110, 300, 90, 110}));
  EXPECT_EQ(stored("ui.cols.c1:main.items"), "[110.0,300.0,90.0,110.0]");

  // The second position keeps the 300 stored by the call before, so requests merge with stored
  // widths. The two values beyond the fourth column are ignored.
  const float second[] = {5000, kNone, 10.5f, 100.25f, 400, 400};
  EXPECT_EQ(*set_column_widths(engine(), items_, second), (std::vector<float>{640, 300, 64, 100.25f}));
  EXPECT_EQ(stored("ui.cols.c1:main.items"), "[640.0,300.0,64.0,100.25]");
  EXPECT_EQ(last_view(changes)->widths, (std::vector<float>{640, 300, 64, 100.25f}));

  // A column more: the stored list no longer fits and gives way to the defaults.
  set_columns({col("id", ValueClass::Integer), col("email"), col("done", ValueClass::Bool), col("rowid"),
               col("added", ValueClass::Json)});
  EXPECT_EQ(get_column_layout(engine(), items_)->widths, (std::vector<float>{110, 240, 90, 170, 260}));
}

// Each call reads the stored list, changes one position and writes the whole list back. Unless
// those steps happen as one, a thread would write back an old width for the other's column.
TEST_F(ColumnLayoutTest, ConcurrentWidthChangesKeepEachOthersColumns) {
  constexpr int kRounds = 25;
  auto run = [&](std::size_t position) {
    for (int i = 0; i < kRounds; ++i) {
      std::vector<float> requested(4, kNone);
      requested[position] = 100.0f + static_cast<float>(i);
      EXPECT_TRUE(set_column_widths(engine(), items_, requested));
    }
  };
  std::thread a(run, 0);
  std::thread b(run, 2);
  a.join();
  b.join();
  // The last round uses i = 24, so both columns must end at 124 however the threads interleave.
  const float last = 100.0f + kRounds - 1;
  EXPECT_EQ(get_column_layout(engine(), items_)->widths, (std::vector<float>{last, 240, last, 110}));
}

}  // namespace
}  // namespace vesk::engine
