#include "engine/connections/environment_suggestion.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(EnvironmentSuggestion, WordListsInOrderAcrossHostDatabaseAndFile) {
  struct Case {
    const char* host;
    const char* database;
    const char* file;
    std::optional<Environment> env;
  };
  const Case cases[] = {
      {"db.prod.internal", "", "", Environment::Prod},
      {"Prod-Replica", "", "", Environment::Prod},
      {"db_prod_2", "", "", Environment::Prod},
      {"LIVE.example", "", "", Environment::Prod},
      {"db1", "staging", "", Environment::Qa},
      {"dev.internal", "production", "", Environment::Prod},  // production words are tried first
      {"qa.internal", "", "/data/dev.db", Environment::Qa},
      {"", "", "/data/shop.sqlite3", Environment::Local},
      {"", "", "/data/test.db", Environment::Qa},    // the word test is found before the ending counts
      {"", "", "/srv/prod/shop.txt", std::nullopt},  // only the file's own name counts
      {"", "", "/srv/prod/", Environment::Prod},     // no file name: the whole text
      {"server-a", "orders", "", std::nullopt},
      {"production1", "myprod", "qa2", std::nullopt},
      {"127.0.0.1", "", "", Environment::Local},
      {"127.0.0.2", "", "", std::nullopt},
      {"printer.local", "", "", Environment::Local},
      {"my-localhost-box", "", "", Environment::Local},
      {"d\u00c9v.example", "", "", std::nullopt},  // "dév" is a word of its own
      {"\u0394EV", "", "", std::nullopt},
      {"x", "Development", "", Environment::Dev},
      {"PRÖD.x", "", "", std::nullopt},
      {"x\u3000prod", "", "", Environment::Prod},  // any non-word character separates
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggest_environment(c.host, c.database, c.file), c.env)
        << c.host << " | " << c.database << " | " << c.file;
  }
}

}  // namespace
}  // namespace vesk::engine
