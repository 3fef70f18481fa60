// The plan registries on their own: stale plans pruned at registration (a
// reconnect, a catalog change), the object plans' age and count limits, and
// a plan being applied that survives a discard, a catalog change and a
// registration made meanwhile.

#include <gtest/gtest.h>

#include <chrono>

#include "engine/designer/catalog_entry_version.h"
#include "engine/designer/object_plan_registry.h"
#include "engine/designer/schema_plan_registry.h"
#include "engine/sessions/catalog_versions.h"
#include "engine/sessions/open_handles.h"
#include "engine/support/engine_fixture.h"
#include "engine/state/catalog_view_cache.h"

namespace vesk::engine {
namespace {

// Every test starts with the saved connection "c" open under handle 7. The base SetUp runs first,
// since the connection and handle are added to its engine.
class PlanRegistriesTest : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    connection_ = save_connection(postgres("c"));
    open_on(7);
  }

  // Both the session's mark and the handle's entry are made here. Calling it again with another
  // number, after closing "c", plays a reconnect.
  void open_on(std::uint64_t handle) {
    mark_open("c", handle);
    insert_open_handle(engine(), handle, connection_, std::nullopt);
  }

  // The versions are read at the moment of the call, so the plan matches the connection and
  // catalog as they are then. A later version bump or reconnect is what makes it stale, and the
  // handle must be open before this is called.
  std::uint64_t review_schema(std::uint64_t handle, PlanKind kind = PlanKind::Other) {
    SchemaPlanReview review;
    review.handle = handle;
    review.connection = connection_;
    review.entry_version = catalog_entry_version(engine(), "c");
    review.catalog_version = catalog_version(engine(), handle);
    review.plan.table = core::TableRef{"public", "t"};
    review.plan.statements = {"ALTER TABLE t ADD a int"};
    review.kind = kind;
    return register_schema_plan(engine(), std::move(review)).plan_id;
  }

  bool schema_plan_there(std::uint64_t id) { return find_schema_plan(engine(), id).has_value(); }

  SavedConnection connection_;
};

TEST_F(PlanRegistriesTest, AnApplyingSchemaPlanOutlivesDiscardCatalogChangeAndRegistration) {
  const std::uint64_t applying = review_schema(7);
  const std::uint64_t idle = review_schema(7);
  // Beginning marks the plan as being applied. A second begin is a Conflict, which keeps one
  // change from running twice.
  ASSERT_TRUE(begin_schema_apply(engine(), applying));
  auto again = begin_schema_apply(engine(), applying);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "This change is already being applied");
  EXPECT_EQ(again.error().kind, core::ErrorKind::Conflict);

  EXPECT_FALSE(discard_schema_plan(engine(), applying));
  // Both plans were reviewed against the version this replaces. The idle one can't be found
  // afterwards, even before another plan is registered.
  bump_catalog_version(engine(), 7);
  EXPECT_TRUE(schema_plan_there(applying));
  EXPECT_FALSE(schema_plan_there(idle));
  review_schema(7);
  EXPECT_TRUE(schema_plan_there(applying));

  // Finishing with false gives the plan back as idle instead of removing it. It can then be
  // discarded, but only once: the second discard finds nothing and returns false.
  finish_schema_plan(engine(), applying, false);
  EXPECT_TRUE(discard_schema_plan(engine(), applying));
  EXPECT_FALSE(discard_schema_plan(engine(), applying));
  // An id that is gone answers NotFound, unlike the Conflict of a plan still being applied.
  auto gone = begin_schema_apply(engine(), applying);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(gone.error().message, "This draft is no longer available");
}

TEST_F(PlanRegistriesTest, AReconnectMakesOlderPlansStale) {
  const std::uint64_t old_plan = review_schema(7);
  EXPECT_TRUE(reviewed_connection_current(engine(), 7, "c", catalog_entry_version(engine(), "c")));
  // Read before the close, so that the check after reopening asks about the state the old plan was
  // reviewed under.
  const auto before = catalog_entry_version(engine(), "c");
  engine().sessions->mark_connection_closed("c", false);
  open_on(8);
  EXPECT_FALSE(reviewed_connection_current(engine(), 7, "c", before));
  // This registration, under the new handle, is followed by the check that the plan of handle 7 is
  // gone.
  review_schema(8);
  EXPECT_FALSE(schema_plan_there(old_plan));
}

TEST_F(PlanRegistriesTest, OnlyADropTableAsksForTheName) {
  SchemaPlanReview review;
  review.handle = 7;
  review.connection = connection_;
  review.entry_version = catalog_entry_version(engine(), "c");
  review.engine = core::EngineKind::MySql;
  review.plan.engine = core::EngineKind::MySql;
  review.plan.statements = {"ALTER TABLE t DROP a"};
  review.kind = PlanKind::Other;
  // The review is passed without a move, because it is registered again below with only its kind
  // changed.
  const SchemaPlanDto other = register_schema_plan(engine(), review);
  EXPECT_FALSE(other.asks_for_name);
  EXPECT_FALSE(other.atomic);
  EXPECT_FALSE(other.locked);
  // The statement is still "DROP a", a column, yet the name is now asked for: the answer follows
  // the kind and not the SQL text.
  review.kind = PlanKind::DropTable;
  EXPECT_TRUE(register_schema_plan(engine(), review).asks_for_name);
}

TEST_F(PlanRegistriesTest, ObjectPlansAgeOutAndTheOldestIdleGiveWay) {
  // One fixed time is handed to every call, so ages come out exact and nothing has to wait.
  const auto now = std::chrono::steady_clock::now();
  const auto entry = [this](std::chrono::steady_clock::time_point at) {
    ObjectPlanEntry e;
    e.entry_version = catalog_entry_version(engine(), "c");
    e.connection_id = "c";
    e.reviewed_at = at;
    e.handle = 7;
    return e;
  };
  const std::uint64_t applying = register_object_plan(engine(), entry(now), now);
  ASSERT_TRUE(begin_object_apply(engine(), applying));
  const std::uint64_t second = register_object_plan(engine(), entry(now), now);
  std::uint64_t last = 0;
  // With the two before, this makes 65 plans, one over the limit of 64. The last registration
  // pushes out the second plan, because the first, though older in order, is being applied.
  for (int i = 0; i < 63; ++i) last = register_object_plan(engine(), entry(now), now);
  // 64 held: the applying one stays, the oldest idle one went.
  EXPECT_EQ(engine().catalog->object_plans->plans.size(), object_plan_limit);
  EXPECT_TRUE(object_plan_exists(engine(), applying));
  EXPECT_FALSE(object_plan_exists(engine(), second));
  EXPECT_TRUE(object_plan_exists(engine(), last));

  // At 1799 seconds a plan is kept and at 1800 it is dropped, so reaching the limit already counts
  // as too old. The plan being applied is spared at any of these ages.
  sweep_object_plans(engine(), now + std::chrono::seconds(1799));
  EXPECT_TRUE(object_plan_exists(engine(), last));
  sweep_object_plans(engine(), now + std::chrono::seconds(1800));
  EXPECT_FALSE(object_plan_exists(engine(), last));
  EXPECT_TRUE(object_plan_exists(engine(), applying));
  EXPECT_FALSE(discard_change_plan(engine(), applying));
  // Finishing with true removes the plan, where false left the schema plan above in place.
  finish_object_plan(engine(), applying, true);
  EXPECT_FALSE(object_plan_exists(engine(), applying));
}

}  // namespace
}  // namespace vesk::engine
