/*
 * Builds palette entries from real SQLite files and a live connection, so table names come from an
 * actual schema. One connection is opened and the other left closed, which shows how the same
 * search yields tables for the first and an offer to connect for the second. Opening a table then
 * moves its entry between groups, and the modes are compared on that state.
 */
#include "engine/shell/palette_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/connections/connection_keys.h"
#include "engine/shell/open_tab_by_kind.h"
#include "engine/shell/open_tabs.h"
#include "engine/support/live_engine_fixture.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace vesk::engine {
namespace {

namespace pt = palette_target;

class PaletteContextLiveTest : public test::LiveEngineFixture {
 protected:
  // Creates the file by running the script before saving the connection that points at it. The id
  // "a" is named Alpha and any other id Beta, and the searches below rely on those names.
  void add_sqlite(const std::string& id, const std::string& file, const std::string& script) {
    test::make_sqlite_file((folder_.path() / file).string(), script);
    SavedConnection c;
    c.id = id;
    c.name = id == "a" ? "Alpha" : "Beta";
    c.engine = core::EngineKind::Sqlite;
    c.file = (folder_.path() / file).string();
    save(c, std::nullopt);
  }

  // Keeps the order in which the palette ranks its entries, so comparing whole vectors checks the
  // order as well as the contents.
  std::vector<std::string> titles(std::string_view query, PaletteMode mode, std::string_view group) {
    std::vector<std::string> out;
    for (const PaletteItem& item : command_palette_items(engine_, query, mode)) {
      if (item.group == group) out.push_back(item.title);
    }
    return out;
  }

  test::TempDir folder_;
};

TEST_F(PaletteContextLiveTest, AnOpenFileListsItsTablesAndAClosedOneOffersToConnect) {
  add_sqlite("a", "alpha.sqlite", "CREATE TABLE orders (id INTEGER); CREATE TABLE order_lines (id INTEGER);");
  add_sqlite("b", "beta.sqlite", "CREATE TABLE orders (id INTEGER);");
  (void)known_connection_keys(engine());
  ASSERT_TRUE(connect("a").if_open());

  const PaletteContext context = build_palette_context(engine_, false);
  ASSERT_EQ(context.summaries.size(), 2u);
  // Tables are present for an open connection and absent for a closed one, which is not the same
  // as an open database with no tables.
  ASSERT_TRUE(context.summaries[0].tables);
  EXPECT_EQ(context.summaries[0].detail, (folder_.path() / "alpha.sqlite").string());
  EXPECT_FALSE(context.summaries[1].tables);
  EXPECT_TRUE(context.summaries[0].other_databases.empty());

  EXPECT_EQ(titles("order", PaletteMode::QuickOpen, "Tables"), (std::vector<std::string>{"order_lines", "orders"}));
  EXPECT_EQ(titles("beta", PaletteMode::QuickOpen, "Connections"), (std::vector<std::string>{"Connect to Beta"}));
  // The closed file does have an orders table, but its schema is unknown until it is connected.
  EXPECT_TRUE(titles("beta", PaletteMode::QuickOpen, "Tables").empty());

  // An opened table moves from "Tables" to "Open tabs" in quick open and is
  // marked in legacy; the query shortcut aims at its connection.
  ASSERT_TRUE(open_table_tab(engine_, "a", "main", "orders", false));
  EXPECT_EQ(titles("orders", PaletteMode::QuickOpen, "Tables"), std::vector<std::string>{});
  EXPECT_EQ(titles("orders", PaletteMode::QuickOpen, "Open tabs"), (std::vector<std::string>{"orders"}));
  EXPECT_EQ(titles("orders", PaletteMode::Legacy, "Tables"), (std::vector<std::string>{"orders  open"}));
  // Text that reads as a statement gives a single entry that would run it, in place of search
  // matches.
  const std::vector<PaletteItem> shortcut = command_palette_items(engine_, "select 1", PaletteMode::Legacy);
  ASSERT_EQ(shortcut.size(), 1u);
  EXPECT_EQ(shortcut.front().target, (PaletteTarget{pt::Query{"a", "select 1"}}));
  EXPECT_EQ(shortcut.front().meta, "");

  // The commands see the open connection and the active table tab.
  bool structure = false;
  for (const PaletteItem& item : command_palette_items(engine_, "> inspect", PaletteMode::Commands)) {
    // Title and enabled state must hold for the same entry, since a command can be listed while
    // disabled. This one needs the table tab opened above.
    structure = structure || (item.title == "Database: Inspect table structure" && item.enabled);
  }
  EXPECT_TRUE(structure);
}

}  // namespace
}  // namespace vesk::engine
