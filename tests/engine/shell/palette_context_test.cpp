#include "engine/shell/palette_context.h"

#include <gtest/gtest.h>

#include "engine/connections/connection_keys.h"
#include "engine/store/store.h"
#include "engine/support/engine_fixture.h"

namespace vesk::engine {
namespace {

class PaletteContextTest : public test::EngineFixture {};

// A production database is shown as such and is never picked for a query
// whose connection is gone; its label decides, not the connection's own
// default environment.
TEST_F(PaletteContextTest, TheCurrentDatabasesLabelDecidesEnvironmentAndDefaultChoice) {
  SavedConnection live = postgres("live");
  live.database = "shop";
  save_connection(live);
  save_connection(postgres("plain"));
  save_connection(sqlite("file"));
  ASSERT_TRUE(store_->update_connection_database("live", "shop", Environment::Prod, std::nullopt));
  (void)known_connection_keys(engine());

  const PaletteContext context = build_palette_context(engine_, false);
  ASSERT_EQ(context.summaries.size(), 3u);
  auto summary = [&](std::string_view key) -> const OpenDatabaseSummary& {
    for (const OpenDatabaseSummary& s : context.summaries) {
      if (s.key == key) return s;
    }
    ADD_FAILURE() << key;
    return context.summaries.front();
  };
  const OpenDatabaseSummary& prod = summary("live");
  EXPECT_EQ(prod.current_database, "shop");
  EXPECT_EQ(prod.env, Environment::Prod);
  EXPECT_TRUE(prod.no_default);
  EXPECT_EQ(prod.detail, "127.0.0.1");
  EXPECT_FALSE(prod.tables);

  EXPECT_EQ(summary("plain").env, Environment::Dev);
  EXPECT_FALSE(summary("plain").no_default);
  EXPECT_EQ(summary("file").detail, "/tmp/file.sqlite");
  EXPECT_FALSE(summary("file").no_default);

  // A saved query of a removed connection opens on the first connection
  // (by position, then the store's order) that may be chosen.
  SavedQuery orphan{"q", "Report", "", "select 1", "removed", "Gone", Environment::Dev};
  ASSERT_TRUE(store_->upsert_saved_query(orphan));
  int saved = 0;
  for (const PaletteItem& item : command_palette_items(engine_, "report", PaletteMode::QuickOpen)) {
    if (item.group != "Saved queries") continue;
    ++saved;
    EXPECT_EQ(item.meta, "opens on file");
  }
  EXPECT_EQ(saved, 1);
}

}  // namespace
}  // namespace vesk::engine
