/*
 * Checks what is counted as unsaved work on a handle, and what goes and what stays when the handle
 * is released. The counting test builds table states and kept drafts by hand and compares the
 * totals. The release test opens a read-only handle with a second, writable connection, gives it
 * views, jobs and a kept draft, and puts a view and a job on handle 9 beside it to show that
 * release stays within its own handle. Results are read from the test core's closes, the
 * registries, the job flags and the published changes.
 */
#include "engine/sessions/release_handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/store/job_registry.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

const TableKey orders{"public", "orders"};
const TableKey items{"public", "items"};
const TableKey notes{"public", "notes"};

class ReleaseHandlesTest : public test::EngineFixture {
 protected:
  // Builds a draft whose sizes equal the counts: {2, 1, 1} gives updates u0 and u1, one insert
  // numbered 1 and one delete d0. The index in each key keeps entries distinct, since equal keys
  // would fall together and lower the count.
  static TableDraft draft_with(StagedCounts counts) {
    TableDraft draft;
    for (std::uint64_t i = 0; i < counts.changed; ++i) draft.updates[{"u" + std::to_string(i)}] = {{"a"}, {"b"}};
    for (std::uint64_t i = 0; i < counts.added; ++i) draft.inserts.push_back({i + 1, {}});
    for (std::uint64_t i = 0; i < counts.deleted; ++i) draft.deletes[{"d" + std::to_string(i)}] = {};
    return draft;
  }
  void stage(std::uint64_t handle, const TableKey& table, StagedCounts counts, bool saving) {
    auto state = table_state_get_or_open(*engine().tables, handle, table.schema, table.name);
    std::lock_guard guard(state->mutex);
    state->draft = draft_with(counts);
    // The draft goes in before the save begins and both happen under the state's mutex, so no
    // other holder of that lock sees one without the other.
    if (saving) begin_table_save(*state);
  }
  void keep(std::uint64_t handle, const TableKey& table, StagedCounts counts) {
    // The key is looked up through the handle, so the handle has to be inserted before a draft is
    // kept for it.
    const auto key = kept_draft_key(engine(), handle, table.schema, table.name);
    ASSERT_TRUE(key);
    KeptDrafts& kept = engine().tables->kept_drafts();
    std::lock_guard guard(kept.mutex);
    kept.map[*key] = KeptDraft{{}, draft_with(counts)};
  }
};

TEST_F(ReleaseHandlesTest, StagedWorkCountsStatesAndKeptDraftsNotTakenIn) {
  // `expected` reads as tables with work, staged rows, and saves under way: staged counts {2, 1,
  // 1} become {1, 4, 0}, and a save with nothing staged still counts its table, {1, 0, 1}.
  struct Case {
    const char* what;
    std::optional<TableStateView> state;
    std::optional<StagedCounts> kept;
    StagedWork expected;
  };
  const std::vector<Case> cases = {
      {"nothing", TableStateView{}, std::nullopt, {0, 0, 0}},
      {"staged rows", TableStateView{{2, 1, 1}, false}, std::nullopt, {1, 4, 0}},
      {"a save with nothing left staged", TableStateView{{}, true}, std::nullopt, {1, 0, 1}},
      {"a kept draft of a table not opened", std::nullopt, StagedCounts{0, 3, 0}, {1, 3, 0}},
      {"a kept draft not installed in its state", TableStateView{}, StagedCounts{1, 0, 0}, {1, 1, 0}},
      {"a kept draft installed and edited further", TableStateView{{5, 0, 0}, false}, StagedCounts{1, 0, 0}, {1, 5, 0}},
  };
  std::uint64_t handle = 100;
  for (const Case& c : cases) {
    // A new handle and connection for each case keep drafts from earlier rows out of its count.
    ++handle;
    insert_open_handle(engine(), handle, postgres("c" + std::to_string(handle)), std::nullopt);
    insert_open_handle(engine(), handle + 1000, postgres("other" + std::to_string(handle)), std::nullopt);
    if (c.state) stage(handle, orders, c.state->staged, c.state->saving);
    if (c.kept) keep(handle, orders, *c.kept);
    // The neighbour's 27 rows are for a table of the same name, so a count that matched on table
    // alone would show up here.
    keep(handle + 1000, orders, {9, 9, 9});
    EXPECT_EQ(staged_work_of_handle(engine(), handle), c.expected) << c.what;
  }
}

TEST_F(ReleaseHandlesTest, ReleasingClosesBothConnectionsAndForgetsTheHandle) {
  insert_open_handle(engine(), 7, postgres("c", true), std::nullopt);
  {
    auto& table = engine().sessions->handles();
    std::lock_guard guard(table.mutex);
    table.records.at(7).lock.value = EditingLock::Unlocked{8};
  }
  engine().sessions->record_handle_kind(7, core::EngineKind::Postgres);
  keep(7, items, {1, 0, 0});
  // Taken before the release, while handle 7 still has a session to derive the key from.
  const auto items_key = kept_draft_key(engine(), 7, items.schema, items.name);
  engine().tables->open_view(7, orders);
  engine().tables->open_view(7, items);
  engine().tables->open_view(9, notes);

  // Release cancels the roles, objects and search jobs of handle 7. The countAll job has the same
  // scope and keeps running, so the choice depends on the kind of job, while the second roles job
  // survives because it belongs to handle 9.
  JobHandle roles = engine().jobs->start(JobKind::tool("roles"), JobScope{.conn = 7});
  JobHandle objects = engine().jobs->start(JobKind::tool("objects"), JobScope{.conn = 7});
  JobHandle search = engine().jobs->start(JobKind{JobKind::Tag::Search, ""}, JobScope{.conn = 7});
  JobHandle count = engine().jobs->start(JobKind::tool("countAll"), JobScope{.conn = 7});
  JobHandle elsewhere = engine().jobs->start(JobKind::tool("roles"), JobScope{.conn = 9});

  auto changes = engine().tables->subscribe();
  auto closes = release_core_handle(engine(), 7);
  EXPECT_EQ(closes.size(), 2u);
  runtime_.block_on(core_->wait_for_requests(2));
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{7, 8}));

  EXPECT_FALSE(open_session_database(engine(), 7));
  EXPECT_FALSE(engine().sessions->handle_kind(7));
  EXPECT_FALSE(engine().tables->has_view(7, orders));
  EXPECT_TRUE(engine().tables->has_view(9, notes));
  // A released handle's kept drafts stay for the table's next open.
  EXPECT_TRUE(engine().tables->kept_drafts().map.contains(*items_key));

  for (const JobHandle* job : {&roles, &objects, &search}) EXPECT_TRUE(job_cancel_requested(*job));
  EXPECT_FALSE(job_cancel_requested(count));
  EXPECT_FALSE(job_cancel_requested(elsewhere));

  std::vector<std::string> published;
  while (auto change = changes.try_recv()) {
    ASSERT_TRUE(change->has_value());
    if (const auto* access = std::get_if<HandleAccessChange>(&**change)) {
      EXPECT_EQ(access->access.access, EditingAccess::Unavailable);
      published.push_back("session " + std::to_string(access->handle));
    } else {
      published.push_back("table " + std::get<TableChange>(**change).table.name);
    }
  }
  // The session's change comes before those of its tables, and the tables come in name order
  // although orders was opened first. The notes view of handle 9 gets no change.
  EXPECT_EQ(published, (std::vector<std::string>{"session 7", "table items", "table orders"}));
}

}  // namespace
}  // namespace vesk::engine
