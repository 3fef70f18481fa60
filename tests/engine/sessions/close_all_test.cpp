/*
 * Exercises closing all connections at once: each session ends closed, the core is told to close
 * the open handles, and the last-session record is brought up to date. The helper enters a
 * connection in both the session registry and the open-handle table, since the tests check that
 * both are cleared.
 */
#include "engine/sessions/close_all.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/sessions/last_session.h"
#include "engine/sessions/open_handles.h"
#include "engine/sessions/sessions_registry.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class CloseAllTest : public test::EngineFixture {
 protected:
  void open(std::string_view id, std::uint64_t handle) {
    mark_open(id, handle);
    insert_open_handle(engine(), handle, postgres(std::string(id)), std::nullopt);
  }
};

TEST_F(CloseAllTest, EveryConnectionEndsClosedWithItsHandleReleasedAndRemembered) {
  set_last_session_recording(engine(), true);
  open("a", 3);
  open("b", 4);
  engine().sessions->begin_connecting("c");
  engine().sessions->set_current_database("a", "shop");
  LastSession before;
  before.databases["a"] = LastDatabase{1, {}, false};
  // The tiny times tell the entries apart afterwards: "a" is stamped anew and exceeds 1, while
  // "z", which is not connected, still reads 2.
  before.databases["z"] = LastDatabase{2, {}, false};
  ASSERT_TRUE(write_last_session(*store_, before));

  runtime_.block_on(close_all_connections(engine_));

  // "c" was only connecting and had no handle yet, so it ends closed without adding to the handles
  // the core closes.
  for (const char* id : {"a", "b", "c"}) EXPECT_TRUE(engine().sessions->connection_state(id).is_closed()) << id;
  EXPECT_EQ(core_->closed(), (std::vector<std::uint64_t>{3, 4}));
  EXPECT_TRUE(list_open_handles(engine()).empty());
  EXPECT_FALSE(engine().sessions->current_database("a"));
  const LastSession after = read_last_session(*store_);
  EXPECT_GT(after.databases.at("a").seen_at, 1);
  EXPECT_EQ(after.databases.at("z").seen_at, 2);
  EXPECT_FALSE(after.databases.contains("b"));
}

TEST_F(CloseAllTest, AGoneCoreDoesNotHoldTheClosingUp) {
  open("a", 3);
  core_.reset();
  runtime_.block_on(close_all_connections(engine_));
  EXPECT_TRUE(engine().sessions->connection_state("a").is_closed());
  EXPECT_TRUE(list_open_handles(engine()).empty());
}

}  // namespace
}  // namespace vesk::engine
