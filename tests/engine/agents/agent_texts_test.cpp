/*
 * Checks the exact wording agents read: joined lists, counts with their noun, the lookup of a
 * table by the name an agent typed, and the texts for errors and for SQL with parameters. The
 * functions are called on literal values, without an engine or a fixture.
 */
#include "engine/agents/agent_texts.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesk::engine {
namespace {

TEST(AgentTexts, JoinWithAnd) {
  using List = std::vector<std::string>;
  EXPECT_EQ(join_with_and(List{}), "");
  EXPECT_EQ(join_with_and(List{"a"}), "a");
  EXPECT_EQ(join_with_and(List{"a", "b"}), "a and b");
  EXPECT_EQ(join_with_and(List{"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(count_with_noun(1, "change", "changes"), "1 change");
  EXPECT_EQ(count_with_noun(12345, "row", "rows"), "12,345 rows");
}

// A match in exact case wins over one that ignores case: "users" finds public.users although
// public.Users exists. "USERS" matches neither exactly and both loosely, so it is refused with the
// candidates listed. A hit returns the name as stored, not as typed.
TEST(AgentTexts, FindAgentTable) {
  const std::vector<core::TableRef> tables = {
      {"public", "orders"}, {"sales", "orders"}, {"public", "Users"}, {"public", "users"}, {"public", "Items"}};
  using Found = std::variant<core::TableRef, std::string>;
  struct Case {
    std::string_view text;
    Found expected;
  };
  const Case cases[] = {
      {"public.orders", core::TableRef{"public", "orders"}},
      {"orders", std::string("More than one table is named 'orders': public.orders, sales.orders. Name one of them.")},
      {"users", core::TableRef{"public", "users"}},
      {"USERS", std::string("More than one table is named 'USERS': public.Users, public.users. Name one of them.")},
      {"items", core::TableRef{"public", "Items"}},
      {"PUBLIC.ITEMS", core::TableRef{"public", "Items"}},
      {"nope", std::string("No table named 'nope' on shop (Dev). Use list_objects.")},
  };
  for (const auto& c : cases) EXPECT_EQ(find_agent_table(tables, c.text, "shop (Dev)"), c.expected) << c.text;
}

TEST(AgentTexts, ErrorAndParameterTexts) {
  // The parts come in a fixed order, message, line, hint, further text, each on its own line; an
  // absent part leaves no blank line.
  EXPECT_EQ(agent_error_text("syntax error", 3, std::string("Check the quotes."), std::nullopt),
            "syntax error\nLine 3.\nCheck the quotes.");
  EXPECT_EQ(agent_error_text("boom", std::nullopt, std::nullopt, std::string("more")), "boom\nmore");
  const std::vector<std::string> names{"$1", ":id"};
  EXPECT_EQ(parameters_refusal_text(names),
            "This SQL has parameters ($1, :id). Agents cannot fill parameters; inline the values.");
}

}  // namespace
}  // namespace vesk::engine
