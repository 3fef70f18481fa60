/*
 * Checks how staged rows are read back from the database and compared with what others have
 * written meanwhile. check_staged_rows takes the keys from the draft in the shared state, fetches
 * the rows in chunks and records clashes there once the reads are done. The last test looks at the
 * filter that picks rows by key.
 */
#include "engine/tables/table_refresh.h"

#include <gtest/gtest.h>

#include "core/bridge/core_request.h"
#include "engine/tables/stage_values.h"
#include "engine/tables/table_fixture.h"
#include "engine/tables/table_state.h"

namespace vesk::engine {
namespace {

using K = core::CoreRequestKind;
using test::row;

class TableRefreshTest : public test::TableFixture {
 protected:
  // Updates of rows 1..n staged on rows the grid loaded with qty "0".
  void stage_updates(int n) {
    auto s = state();
    std::lock_guard guard(s->mutex);
    for (int i = 1; i <= n; ++i) {
      const std::string id = std::to_string(i);
      // The loaded and the staged row differ only in name, "a" against "b", so a clash can come
      // only from a foreign change to that column.
      s->draft.updates[{id}] = StagedRow{row({id, "a", "0", "true"}), row({id, "b", "0", "true"})};
    }
  }
};

TEST_F(TableRefreshTest, StagedRowsAreReadBackTwoHundredKeysAtATime) {
  stage_updates(450);
  std::vector<std::size_t> chunks;
  core_->respond(K::FetchTablePage, [&chunks](const core::CoreRequest& request) -> test::FakeCore::Reply {
    const auto& fetch = std::get<core::requests::FetchTablePage>(request.value);
    chunks.push_back(fetch.page.filter.any_of.size());
    // A key matches at most one row, so a limit equal to the number of keys is enough to get them
    // all.
    EXPECT_EQ(fetch.page.limit, fetch.page.filter.any_of.size());
    core::TablePage page;
    // Someone else changed row 1's name: the staged name now clashes.
    if (chunks.size() == 1) page.rows.push_back(row({"1", "theirs", "0", "true"}));
    return core::CoreReply(std::move(page));
  });
  auto refreshed = runtime_.block_on(check_staged_rows(engine_, handle, "public", "items"));
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  // 450 staged rows make two full chunks and a rest of 50.
  EXPECT_EQ(chunks, (std::vector<std::size_t>{200, 200, 50}));
  auto s = state();
  std::lock_guard guard(s->mutex);
  ASSERT_TRUE(s->clashes.contains({"1"}));
  // The row was loaded as "a" and staged as "b", so "theirs" from the database agrees with
  // neither.
  EXPECT_EQ(s->clashes.at({"1"}).front().theirs, Cell("theirs"));
}

TEST_F(TableRefreshTest, NothingIsAskedWithoutStagedRowsAndAFailedChunkAppliesNothing) {
  auto quiet = runtime_.block_on(check_staged_rows(engine_, handle, "public", "items"));
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(core_->kinds().empty());

  // One row more than a chunk holds, so a second request is needed and can fail.
  stage_updates(201);
  // Name "x" would clash with row 1 if this chunk were applied by itself.
  core_->script(K::FetchTablePage, test::FakeCore::Reply(core::CoreReply(core::TablePage{{row({"1", "x", "0", "true"})}, 0})));
  core_->script(K::FetchTablePage, test::FakeCore::Reply(std::unexpected(core::VeskError::other("The database worker stopped"))));
  auto failed = runtime_.block_on(check_staged_rows(engine_, handle, "public", "items"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The database worker stopped");
  auto s = state();
  std::lock_guard guard(s->mutex);
  // The first chunk's rows are held back until every chunk has arrived, so a failure midway leaves
  // no half-checked state.
  EXPECT_TRUE(s->clashes.empty());
}

TEST(KeyLookupFilterTest, EachRowIsOneGroupOfKeyEqualitiesInKeyOrder) {
  // The key columns are listed out of order on purpose. "a" has ordinal 1 and "b" ordinal 2, so
  // the key {"1", "x"} must be read as a = 1 and b = x, and "v", without an ordinal, stays out.
  const std::vector<TableColumn> columns = {test::column("b", core::ValueClass::Text, 2), test::column("v"),
                                            test::column("a", core::ValueClass::Integer, 1)};
  const core::TableFilter filter = key_lookup_filter(columns, std::vector<RowKey>{{"1", "x"}, {"2", "y"}});
  ASSERT_EQ(filter.any_of.size(), 2u);
  const std::vector<core::FilterCondition> first = {{"a", "1", core::FilterOp::KeyEquals},
                                                    {"b", "x", core::FilterOp::KeyEquals}};
  EXPECT_EQ(filter.any_of[0], first);
  // Plain conditions would apply to the lookup as a whole; the rows are alternatives, so they
  // belong in any_of.
  EXPECT_TRUE(filter.conditions.empty());
}

}  // namespace
}  // namespace vesk::engine
