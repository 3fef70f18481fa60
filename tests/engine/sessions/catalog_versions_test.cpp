/*
 * Checks that bumping a handle's catalog version drops what was cached under the older one, and
 * that pruning removes entries whose handle is closed or whose version has fallen behind. The
 * fixture fills the shared cache for one handle under a chosen version; the tests then bump, prune
 * or release and look at what remains. The push subscription has to exist before the bumps, since
 * their messages are read from it afterwards.
 */
#include "engine/sessions/catalog_versions.h"

#include <gtest/gtest.h>

#include "engine/sessions/open_handles.h"
#include "engine/sessions/release_handles.h"
#include "engine/catalog_views/object_list.h"
#include "engine/catalog_views/schema_graph.h"
#include "engine/state/catalog_view_cache.h"
#include "engine/state/shell_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class CatalogVersionsTest : public test::EngineFixture {
 protected:
  void cache(std::uint64_t handle, std::string table, std::uint64_t version) {
    CatalogViewCache& caches = *engine().catalog;
    // Structures are keyed by handle, schema and table, so one handle can hold several; graphs and
    // object lists hold a single entry per handle.
    caches.structures[{handle, "public", std::move(table)}] = {version, std::make_shared<core::TableStructure>()};
    caches.graphs[handle] = {version, std::make_shared<LimitedSchemaGraph>()};
    caches.object_lists[handle] = {version, std::make_shared<ObjectList>()};
  }
  std::size_t cached_tables(std::uint64_t handle) {
    return std::count_if(engine().catalog->structures.begin(), engine().catalog->structures.end(),
                         [handle](const auto& entry) { return std::get<0>(entry.first) == handle; });
  }
};

TEST_F(CatalogVersionsTest, ABumpRaisesTheVersionDropsOlderStructuresAndTellsTheSessions) {
  auto pushes = engine().shell->push.subscribe();
  EXPECT_EQ(catalog_version(engine(), 3), 0u);
  cache(3, "orders", 0);
  cache(4, "orders", 0);
  EXPECT_EQ(bump_catalog_version(engine(), 3), 1u);
  EXPECT_EQ(bump_catalog_version(engine(), 3), 2u);
  EXPECT_EQ(catalog_version(engine(), 3), 2u);
  EXPECT_EQ(cached_tables(3), 0u);
  EXPECT_FALSE(engine().catalog->graphs.contains(3));
  EXPECT_FALSE(engine().catalog->object_lists.contains(3));
  EXPECT_TRUE(engine().catalog->object_lists.contains(4));
  EXPECT_EQ(cached_tables(4), 1u);

  std::vector<std::uint64_t> versions;
  // try_recv does not wait, so both bumps must have pushed their message by the time they return.
  while (auto push = pushes.try_recv()) {
    ASSERT_TRUE(push->has_value());
    const auto& changed = std::get<CatalogChangedPush>(**push);
    EXPECT_EQ(changed.conn, 3u);
    versions.push_back(changed.version);
  }
  EXPECT_EQ(versions, (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(CatalogVersionsTest, PruningKeepsOnlyCurrentStructuresOfOpenHandles) {
  insert_open_handle(engine(), 3, postgres("a"), std::nullopt);
  insert_open_handle(engine(), 5, postgres("b"), std::nullopt);
  cache(3, "current", 0);
  cache(4, "closed", 0);
  cache(5, "stale", 0);
  {
    // Writing the map directly skips bump_catalog_version, so its lock has to be taken here.
    std::lock_guard guard(engine().catalog->versions_mutex);
    engine().catalog->versions[5] = 1;  // moved on without a bump's clean-up
  }
  prune_closed_connection_caches(engine());
  // Handle 3 is open and its entries carry version 0, the current one. Handle 4 was never opened,
  // and handle 5 is open but cached at 0 while its version is 1.
  EXPECT_EQ(cached_tables(3), 1u);
  EXPECT_EQ(cached_tables(4), 0u);
  EXPECT_EQ(cached_tables(5), 0u);
  EXPECT_EQ(engine().catalog->graphs.size(), 1u);
  prune_object_list_cache(engine());
  EXPECT_EQ(engine().catalog->object_lists.size(), 1u);

  (void)release_core_handle(engine(), 3);
  EXPECT_EQ(cached_tables(3), 0u);
  EXPECT_TRUE(engine().catalog->graphs.empty());
  EXPECT_TRUE(engine().catalog->object_lists.empty());
}

}  // namespace
}  // namespace vesk::engine
