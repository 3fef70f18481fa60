/*
 * Checks how decorate_tested_databases turns the databases listed by a connection test into
 * entries with environment, label, default mark and size text, in the listed order. Saved rows,
 * the connection's own environment and a label lookup supply the values, and the database name
 * yields a suggestion where they give none.
 */
#include "engine/connections/tested_databases.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

core::DatabaseEntry listed(std::string name, bool current = false, std::optional<std::uint64_t> size = std::nullopt) {
  core::DatabaseEntry e;
  e.name = std::move(name);
  e.current = current;
  e.size_bytes = size;
  return e;
}

TEST(TestedDatabases, WithoutASavedConnectionEveryDatabaseGetsASuggestionAndNoneIsTheDefault) {
  // A database that refuses connections is still listed and still gets a suggestion from its name.
  core::DatabaseEntry locked = listed("prod_orders", true, 1536);
  locked.can_connect = false;
  const auto out = decorate_tested_databases({locked, listed("scratch")}, std::nullopt, {});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "prod_orders");
  EXPECT_TRUE(out[0].current);
  EXPECT_FALSE(out[0].can_connect);
  // Sizes count in units of 1024: 1536 / 1024 = 1.5.
  EXPECT_EQ(out[0].size_words, "1.5 KB");
  EXPECT_EQ(out[0].env_suggested, Environment::Prod);
  EXPECT_FALSE(out[0].label_id);
  EXPECT_FALSE(out[0].is_default);
  EXPECT_FALSE(out[1].size_words);
}

TEST(TestedDatabases, SavedRowsLabelsAndTheEnvironmentKeptFromBeforePerDatabaseSettings) {
  SavedDatabaseContext saved;
  saved.rows = {DatabaseSettings{"billing", Environment::Qa, true, true},
                DatabaseSettings{"hidden_only", std::nullopt, std::nullopt, true}};
  saved.legacy_env_pending = true;
  saved.env = Environment::Prod;
  // "billing" also has a saved row and "analytics" has none, so the lookup is tried both with and
  // without one.
  auto labels = [](std::string_view database) -> std::optional<std::string> {
    if (database == "billing" || database == "analytics") return "team-red";
    return std::nullopt;
  };
  const auto out = decorate_tested_databases(
      {listed("app", true), listed("billing"), listed("hidden_only"), listed("analytics"), listed("dev_tools")},
      saved, labels);
  ASSERT_EQ(out.size(), 5u);
  // The database the test landed on takes the connection's environment.
  EXPECT_EQ(out[0].env, Environment::Prod);
  // With no assigned label, the environment's own name serves as the label id.
  EXPECT_EQ(out[0].label_id, "prod");
  EXPECT_FALSE(out[0].env_suggested);
  // An assigned label wins over the row's environment.
  EXPECT_EQ(out[1].env, Environment::Qa);
  EXPECT_EQ(out[1].label_id, "team-red");
  EXPECT_TRUE(out[1].read_only);
  EXPECT_TRUE(out[1].hidden);
  // A row without an environment, not current: a suggestion.
  EXPECT_FALSE(out[2].env);
  EXPECT_TRUE(out[2].hidden);
  EXPECT_FALSE(out[2].read_only);
  EXPECT_FALSE(out[2].label_id);
  EXPECT_FALSE(out[2].env_suggested);  // "hidden_only" suggests nothing
  // An assigned label is enough to suppress the suggestion, even without a row or an environment.
  EXPECT_EQ(out[3].label_id, "team-red");
  EXPECT_FALSE(out[3].env_suggested);
  EXPECT_FALSE(out[4].env);
  EXPECT_EQ(out[4].env_suggested, Environment::Dev);

  // A connection that names its database lends its environment to none, and
  // marks that one as the default.
  saved.database = "app";
  // legacy_env_pending is still set here, so the named database alone stops the environment from
  // being lent.
  const auto named = decorate_tested_databases({listed("app", true), listed("other")}, saved, {});
  EXPECT_FALSE(named[0].env);
  EXPECT_TRUE(named[0].is_default);
  EXPECT_FALSE(named[1].is_default);
  saved.database.reset();
  // Now no database is named, but without the pending flag the current one gets no environment
  // either.
  saved.legacy_env_pending = false;
  EXPECT_FALSE(decorate_tested_databases({listed("app", true)}, saved, {})[0].env);
}

}  // namespace
}  // namespace vesk::engine
