/*
 * Checks which saved connections agents can see and how the text an agent types is turned into one
 * of them. The tests save connections, give some of them a level in agent_access, then compare a
 * list or a resolved target. A connection needs both a saved record and an access row with a known
 * level before it can be found.
 */
#include "engine/agents/agent_connections.h"

#include <gtest/gtest.h>

#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class AgentConnections : public test::EngineFixture {
 protected:
  // Writes the row directly, with no check on the id or the level, so a test can also store an
  // unknown level or an id that has no connection.
  void allow(std::string_view id, std::string_view level, int row_cap = 200, int char_cap = 40000) {
    raw_->exec("INSERT INTO agent_access (connection_id, level, row_cap, char_cap) VALUES ('" + std::string(id) +
               "', '" + std::string(level) + "', " + std::to_string(row_cap) + ", " + std::to_string(char_cap) + ")");
  }

  SavedConnection named(std::string id, std::string name, Environment env = Environment::Dev) {
    SavedConnection c = postgres(std::move(id));
    c.name = std::move(name);
    c.env = env;
    return save_connection(c);
  }

  // Flattens the result into one string: the message after error:, the connection id alone, or the
  // id, a slash and the database.
  std::string resolved(std::string_view text, bool app_closed = false) {
    auto target = resolve_agent_target(engine(), app_closed, text);
    if (auto* error = std::get_if<std::string>(&target)) return "error: " + *error;
    const auto& found = std::get<ResolvedTarget>(target);
    return found.connection.id + (found.database ? "/" + *found.database : "");
  }
};

TEST_F(AgentConnections, OnlyConnectionsWithAKnownLevelAreListed) {
  named("a", "alpha");
  named("b", "beta");
  named("c", "gamma");
  allow("a", "read_write", 50, 2000);
  // This setup has three ways to be left out: b has a level that is not known, c has no access
  // row, and ghost has no saved connection.
  allow("b", "owner_only");
  allow("ghost", "read_only");
  auto access = load_agent_access(engine());
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, (std::vector<AgentAccessRow>{{"a", 50, 2000, AgentLevel::ReadWrite}}));

  auto open = list_agent_connections(engine(), false);
  ASSERT_TRUE(open);
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ(open->front().access, AgentAccess::ReadWrite);
  auto closed = list_agent_connections(engine(), true);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->front().access, AgentAccess::ReadOnly);
  EXPECT_EQ(resolved("beta"), "error: No connection named 'beta' is available to agents. Use list_connections.");
}

TEST_F(AgentConnections, MatchByIdTitleThenName) {
  named("id-shop", "shop", Environment::Prod);
  named("id-other", "Shop2", Environment::Qa);
  allow("id-shop", "read_only");
  allow("id-other", "read_only");
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"id-shop", "id-shop"},
      {"SHOP", "id-shop"},
      {"shop (prod)", "id-shop"},
      {"Shop2 (QA)", "id-other"},
      {"shop (dev)", "error: No connection named 'shop (dev)' is available to agents. Use list_connections."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolved(text), expected) << text;

  // From here shop fits two connections when case is ignored, so the name alone is refused. The
  // message tells them apart by the environment after each name.
  named("id-twin", "Shop", Environment::Dev);
  allow("id-twin", "read_only");
  const std::string twins = resolved("shop");
  EXPECT_TRUE(twins.starts_with("error: More than one connection is named 'shop': ")) << twins;
  EXPECT_TRUE(twins.ends_with(". Name one of them.")) << twins;
  EXPECT_NE(twins.find("shop (Prod)"), std::string::npos) << twins;
  EXPECT_NE(twins.find("Shop (Dev)"), std::string::npos) << twins;
}

TEST_F(AgentConnections, SlashNamesADatabase) {
  named("id-shop", "shop");
  allow("id-shop", "read_write");
  // Remembered names settle the case: SALES becomes sales and archive becomes Archive. A name that
  // is not remembered, such as new one, is passed on as typed, while nothing after the slash is an
  // error.
  engine_->sessions->remember_databases("id-shop", {{"sales"}, {"Archive"}});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"shop/sales", "id-shop/sales"},
      {"shop / SALES", "id-shop/sales"},
      {"shop/archive", "id-shop/Archive"},
      {"shop/new one", "id-shop/new one"},
      {"shop/", "error: No connection named 'shop/' is available to agents. Use list_connections."},
      {"nope/sales", "error: No connection named 'nope/sales' is available to agents. Use list_connections."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(resolved(text), expected) << text;

  // Both spellings remembered: the name is taken as written.
  engine_->sessions->remember_databases("id-shop", {{"sales"}, {"SALES"}});
  EXPECT_EQ(resolved("shop/Sales"), "id-shop/Sales");

  // "a/b/c": the split after "a" is tried before the one after "a/b".
  named("id-ab", "a/b");
  allow("id-ab", "read_only");
  named("id-a", "a");
  allow("id-a", "read_only");
  // The result is database b/c on id-a. Trying the later slash first would give id-ab/c.
  EXPECT_EQ(resolved("a/b/c"), "id-a/b/c");
}

}  // namespace
}  // namespace vesk::engine
