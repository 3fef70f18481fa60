#include "engine/connections/connection_groups.h"

#include <gtest/gtest.h>

#include "engine/connections/connection_keys.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class ConnectionGroups : public test::EngineFixture {
 protected:
  void given(const char* id, const char* name, std::optional<std::string> group, int position) {
    SavedConnection c = postgres(id);
    c.name = name;
    c.group_id = std::move(group);
    c.position = position;
    save_connection(c);
  }
  // "key=name[*][:color]: ids" per group, in view order.
  std::vector<std::string> view() {
    std::vector<std::string> out;
    const auto groups = connection_groups_view(*engine_);
    EXPECT_TRUE(groups);
    if (!groups) return out;
    for (const auto& g : *groups) {
      std::string line = g.key + "=" + g.name + (g.favorite ? "*" : "");
      if (g.color) line += ":" + std::string(sidebar_color_name(*g.color));
      line += ":";
      for (const auto& c : g.connections) line += " " + c.id;
      out.push_back(line);
    }
    return out;
  }
  using Lines = std::vector<std::string>;
};

TEST_F(ConnectionGroups, ImplicitGroupsRenamesAndFavourites) {
  given("a", "Shop", std::nullopt, 2);
  given("b", "Shop", "  ", 0);  // blank group: grouped by name too
  given("c", "Blog", "team", 1);
  EXPECT_EQ(view(), (Lines{"Shop=Shop: b a", "team=team: c"}));

  ASSERT_TRUE(rename_connection_group(engine_, "Shop", "  Shops  "));
  EXPECT_EQ(view(), (Lines{"Shop=Shops: b a", "team=team: c"}));
  auto loaded = *load_saved_connections(*engine_);
  for (const auto& c : loaded) {
    if (c.id != "c") { EXPECT_EQ(c.group_id, "Shop") << c.id; }
  }

  auto first = toggle_group_favorite(engine_, "team");
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  ASSERT_TRUE(set_group_color(engine_, "team", SidebarColor::Pink));
  EXPECT_EQ(view(), (Lines{"team=team*:Pink: c", "Shop=Shops: b a"}));
  auto second = toggle_group_favorite(engine_, "team");
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);

  ASSERT_TRUE(rename_connection_group(engine_, "Shop", "   "));  // no name: the key shows
  EXPECT_EQ(view().front(), "Shop=Shop: b a");
}

TEST_F(ConnectionGroups, ANewGroupGetsAGeneratedKeyAndItsFirstConnectionsName) {
  given("a", "Shop", std::nullopt, 0);
  given("b", "Blog", std::nullopt, 1);
  const auto named = move_connection_to_new_group(engine_, "a", " Live ");
  ASSERT_TRUE(named);
  EXPECT_TRUE(is_generated_group_key(*named)) << *named;
  const auto unnamed = move_connection_to_new_group(engine_, "b", "");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(view(), (Lines{*named + "=Live: a", *unnamed + "=Blog: b"}));

  const auto missing = move_connection_to_new_group(engine_, "nobody", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, core::ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "There is no saved connection with that id");
}

TEST_F(ConnectionGroups, GeneratedKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b", true}, {"0F8E2A4C1B3D4E5F8A9B0C1D2E3F4A5B", true},
      {"0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5g", false}, {"0f8e2a4c1-b3d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"Shop", false}, {"0f8e2a4c1b3d4e5f8a9b0c1d2e3f4a5", false},
  };
  for (const auto& [key, generated] : cases) EXPECT_EQ(is_generated_group_key(key), generated) << key;
}

TEST_F(ConnectionGroups, ConnectionColoursGoToTheRowOfTheKeysConnection) {
  given("a", "Shop", std::nullopt, 0);
  ASSERT_TRUE(set_connection_color(engine_, "a@analytics", SidebarColor::Amber));
  EXPECT_EQ(raw_->scalar("SELECT color FROM connections WHERE id = 'a'"), "Amber");
  ASSERT_TRUE(set_connection_color(engine_, "a", std::nullopt));
  EXPECT_EQ(raw_->scalar("SELECT color IS NULL FROM connections WHERE id = 'a'"), "1");
  const auto missing = set_connection_color(engine_, "zz", SidebarColor::Blue);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, core::ErrorKind::NotFound);
}

TEST_F(ConnectionGroups, DamagedRowsAreListed) {
  given("a", "Shop", std::nullopt, 0);
  raw_->exec("INSERT INTO connections (id, name, env, engine) VALUES ('bad', 'Broken', 'dev', 'oracle')");
  const auto damaged = list_damaged_connections(*store_);
  ASSERT_TRUE(damaged);
  ASSERT_EQ(damaged->size(), 1u);
  EXPECT_EQ(damaged->front().id, "bad");
  EXPECT_EQ(damaged->front().name, "Broken");
}

}  // namespace
}  // namespace vesk::engine
