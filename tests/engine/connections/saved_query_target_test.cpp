/*
 * Runs saved_query_target over a table of query connections, active connections and excluded ids,
 * comparing the whole returned struct, message included. A query whose connection is still saved
 * keeps it without a message, even when that id is excluded. Otherwise the active connection is
 * taken if it is saved and not excluded, and failing that the lowest position left after the
 * exclusions.
 */
#include "engine/connections/saved_query_target.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

SavedConnection connection(std::string id, std::string name, Environment env, std::int64_t position) {
  SavedConnection c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.env = env;
  c.position = position;
  return c;
}

TEST(SavedQueryTarget, KeepsItsConnectionElseRedirectsToAnAllowedOne) {
  // Stored order differs from position order; "b" and "c1" tie on position.
  const std::vector<SavedConnection> saved = {connection("a", "Orders", Environment::Prod, 2),
                                              connection("b", "Shop", Environment::Qa, 1),
                                              connection("c1", "Local copy", Environment::Local, 1),
                                              connection("c1@reports", "Local copy", Environment::Local, 3)};
  const std::string removed = "The connection for this query was removed. ";
  struct Case {
    std::optional<std::string> query;
    std::optional<std::string> active;
    ConnectionIdSet excluded;
    SavedQueryTarget expected;
  };
  // "b" and "c1" share position 1, and "b" wins unless it is excluded. Ids match by case, so "C1"
  // counts as removed although "c1" is saved.
  const Case cases[] = {
      {"a", "b", {"a"}, {"a", false, ""}},
      {"c1@reports", std::nullopt, {}, {"c1@reports", false, ""}},
      {"gone", "a", {}, {"a", true, removed + "Opened on Orders Production."}},
      {"gone", "a", {"a"}, {"b", true, removed + "Opened on Shop QA / Staging."}},
      {std::nullopt, "gone", {"b"}, {"c1", true, removed + "Opened on Local copy On this Mac."}},
      {"C1", std::nullopt, {}, {"b", true, removed + "Opened on Shop QA / Staging."}},
      {"gone", "b", {"a", "b", "c1", "c1@reports"}, {std::nullopt, true, removed + "Open it from a Dev, QA or Local connection."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saved_query_target(saved, c.query, c.active, c.excluded), c.expected)
        << c.query.value_or("-") << " / " << c.active.value_or("-");
  }
  // With nothing saved there is no id to offer, even for a query that names one.
  EXPECT_EQ(saved_query_target({}, "a", std::nullopt, {}).connection_id, std::nullopt);
}

}  // namespace
}  // namespace vesk::engine
