#include "engine/connections/connection_order.h"

#include <gtest/gtest.h>

#include "engine/connections/connection_keys.h"
#include "engine/state/shell_state.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class ConnectionOrder : public test::EngineFixture {
 protected:
  // Saves connections given as "id:group:position" (group may be empty).
  void given(std::initializer_list<std::tuple<const char*, const char*, int>> rows) {
    for (const auto& [id, group, position] : rows) {
      SavedConnection c = postgres(id);
      if (*group) c.group_id = group;
      c.position = position;
      save_connection(c);
    }
    pushes_ = engine_->shell->push.subscribe();
  }
  // "id:group:position" in the store's order.
  std::vector<std::string> order() {
    std::vector<std::string> out;
    const auto loaded = load_saved_connections(*engine_);
    for (const auto& c : *loaded) {
      out.push_back(c.id + ":" + c.group_id.value_or("") + ":" + std::to_string(c.position));
    }
    return out;
  }
  int connection_events() {
    int count = 0;
    while (auto push = pushes_.try_recv()) count += std::holds_alternative<ConnectionsPush>(**push) ? 1 : 0;
    return count;
  }
  base::BroadcastReceiver<EnginePush> pushes_ = base::broadcast_channel<EnginePush>(1).second;
};

using Order = std::vector<std::string>;

TEST_F(ConnectionOrder, MovesRenumberDenselyAndSendOneEvent) {
  struct Case {
    const char* name;
    const char* id;
    const char* group;
    std::optional<std::string_view> before;
    Order after;
  };
  const Case cases[] = {
      {"before the first of its group", "C", "g", "A", {"C:g:0", "A:g:1", "B:g:2", "D:h:3"}},
      {"after the last of another group", "B", "h", std::nullopt, {"A:g:0", "C:g:1", "D:h:2", "B:h:3"}},
      {"a group nobody has goes last", "A", "new", std::nullopt, {"B:g:0", "C:g:1", "D:h:2", "A:new:3"}},
      {"an unknown before-id places by group", "D", "g", "zz", {"A:g:0", "B:g:1", "C:g:2", "D:g:3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw_->exec("DELETE FROM connections");
    given({{"A", "g", 0}, {"B", "g", 1}, {"C", "g", 2}, {"D", "h", 3}});
    ASSERT_TRUE(move_saved_connection(engine_, c.id, c.group, c.before));
    EXPECT_EQ(order(), c.after);
    EXPECT_EQ(connection_events(), 1);
  }
}

TEST_F(ConnectionOrder, MovesThatChangeNothingWriteNothing) {
  given({{"A", "g", 0}, {"B", "g", 1}});
  ASSERT_TRUE(move_saved_connection(engine_, "A", "g", "A"));
  ASSERT_TRUE(move_saved_connection(engine_, "nobody", "g", std::nullopt));
  ASSERT_TRUE(move_saved_connection(engine_, "B", "g", std::nullopt));  // already last of g
  EXPECT_EQ(order(), (Order{"A:g:0", "B:g:1"}));
  EXPECT_EQ(connection_events(), 0);
}

TEST_F(ConnectionOrder, OldGapsAndRepeatsBecomeDense) {
  given({{"A", "g", 5}, {"B", "g", 5}, {"C", "g", 9}});
  ASSERT_TRUE(move_saved_connection(engine_, "C", "g", "B"));
  EXPECT_EQ(order(), (Order{"A:g:0", "C:g:1", "B:g:2"}));
}

TEST_F(ConnectionOrder, AWriteFailingHalfWayKeepsTheRowsBeforeIt) {
  given({{"A", "g", 0}, {"B", "g", 1}, {"C", "g", 2}});
  raw_->exec(
      "CREATE TRIGGER refuse_a BEFORE UPDATE ON connections WHEN OLD.id = 'A' "
      "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END");
  const auto moved = move_saved_connection(engine_, "C", "g", "A");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().message.starts_with("Could not save the new order: ")) << moved.error().message;
  EXPECT_NE(moved.error().message.find("disk on fire"), std::string::npos) << moved.error().message;
  // C was written first, then A refused: A keeps its old place, B is never reached.
  EXPECT_EQ(order(), (Order{"A:g:0", "C:g:0", "B:g:1"}));
  EXPECT_EQ(connection_events(), 0);
}

}  // namespace
}  // namespace vesk::engine
