/*
 * Checks the rows the palette builds from a PaletteContext, a typed query and a mode. The helpers
 * assemble connections, tables and tabs by hand, and palette_items turns them into grouped items
 * whose titles, targets, hints and search texts are compared. Most modes filter by the query
 * themselves; Candidates hands over nearly everything together with search texts, so that its
 * caller can filter. The tests also cover which connection a query opens on when its own is gone,
 * and the text shown for an empty result.
 */
#include "engine/shell/command_palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shell/keymap/keymap_command.h"

namespace vesk::engine {
namespace {

namespace pt = palette_target;
using Texts = std::vector<std::string>;

// The schema comes second here although the entry stores it first, so table("users", "app") means
// app.users.
core::TableEntry table(std::string name, std::string schema = "public") {
  return core::TableEntry{std::move(schema), std::move(name), false, std::nullopt};
}

// Filling tables is what makes a summary count as connected, even with an empty list; closed()
// leaves it unset.
OpenDatabaseSummary connected(std::string key, std::string name, Environment env,
                              std::vector<core::TableEntry> tables) {
  OpenDatabaseSummary s;
  s.key = std::move(key);
  s.name = std::move(name);
  s.env = env;
  s.detail = "db.example";
  s.current_database = "shop";
  s.tables = std::move(tables);
  return s;
}

OpenDatabaseSummary closed(std::string key, std::string name, Environment env) {
  OpenDatabaseSummary s;
  s.key = std::move(key);
  s.name = std::move(name);
  s.env = env;
  // Built from s.key because key has been moved from by now. For "dev" it gives /data/dev.sqlite,
  // which the candidates test expects in the search text.
  s.detail = "/data/" + s.key + ".sqlite";
  return s;
}

Tab table_tab(std::uint64_t id, std::string key, std::string name) {
  return Tab{id, std::move(key), std::nullopt, TabKind{TabKind::Table{"public", std::move(name)}}, false};
}

Tab query_tab(std::uint64_t id, std::string key, std::string title, std::string sql) {
  // The text fills two fields of the query, so it is copied into both and not moved.
  return Tab{id, std::move(key), std::nullopt, TabKind{TabKind::Query{std::move(title), sql, sql, std::nullopt}},
             false};
}

// The kind, count and query flag are derived from the tabs and must agree with them, so tests
// should change tabs through here. active is an index into the list, not a tab id. Kind is 2
// without an active tab, 1 for a table and 0 otherwise.
void set_tabs(PaletteContext& context, std::vector<Tab> tabs, std::optional<std::size_t> active) {
  context.commands.tabs = std::move(tabs);
  // Counted from the stored list, since the parameter was emptied by the move.
  context.commands.tab_count = context.commands.tabs.size();
  context.commands.active = active;
  context.commands.active_kind = 2;
  if (const Tab* tab = context.commands.active_tab()) {
    context.commands.active_kind = tab->kind.as<TabKind::Table>() ? 1 : 0;
    context.commands.active_is_query = tab->kind.as<TabKind::Query>() != nullptr;
  }
}

// Two connections: "prod" connected with three tables, "dev" not.
PaletteContext two_connections() {
  // Shop is first in the list but has position 2, while Laptop is second with position 1. The
  // opposite orders let a test tell "first listed" from "first by position".
  PaletteContext c;
  c.summaries.push_back(connected("prod", "Shop", Environment::Prod,
                                  {table("orders"), table("Café_Clients", "sales"), table("users")}));
  c.summaries.back().position = 2;
  c.summaries.push_back(closed("dev", "Laptop", Environment::Local));
  c.summaries.back().position = 1;
  c.commands.database_count = 2;
  return c;
}

// An empty group returns the titles of all groups. The order of the items is kept, so comparisons
// also check sorting.
Texts titles(const std::vector<PaletteItem>& items, std::string_view group = {}) {
  Texts out;
  for (const PaletteItem& item : items) {
    if (group.empty() || item.group == group) out.push_back(item.title);
  }
  return out;
}

// Returns the first match as a pointer into items, or null. The list must outlive the pointer: a
// temporary list lasts only to the end of the full expression, which is why the one-line uses read
// the field at once.
const PaletteItem* find(const std::vector<PaletteItem>& items, std::string_view group, std::string_view title) {
  for (const PaletteItem& item : items) {
    if (item.group == group && item.title == title) return &item;
  }
  return nullptr;
}

TEST(CommandPalette, CommandsAreFoundByEveryWordOfGroupAndTitle) {
  const PaletteContext context = two_connections();
  struct Case {
    std::string query;
    PaletteMode mode;
    std::size_t count;
    std::string first;
  };
  // A leading ">" selects commands in the modes that otherwise list other things, even after
  // blanks. The words must all match the same row, so "zoom tog" finds nothing although each word
  // has a match. Candidates does not filter: "> zoom" still yields all 56 rows, where QuickOpen
  // yields 3. For "view", the "preview" in a Tabs title puts that row ahead of the View group.
  const std::vector<Case> cases = {
      {">", PaletteMode::Legacy, 56, "View: Quick Open"},
      {"  >", PaletteMode::QuickOpen, 56, "View: Quick Open"},
      {">", PaletteMode::Candidates, 56, "View: Quick Open"},
      {"> zoom", PaletteMode::Candidates, 56, "View: Quick Open"},
      {"> zoom", PaletteMode::QuickOpen, 3, "View: Zoom in"},
      {"ZOOM", PaletteMode::Commands, 3, "View: Zoom in"},
      {"zoom tog", PaletteMode::Commands, 0, ""},
      {"view side", PaletteMode::Commands, 1, "View: Toggle sidebar"},
      // A title holding the whole query comes before rows matched by their
      // group alone.
      {"view", PaletteMode::Commands, 15, "Tabs: Keep preview tab open"},
  };
  for (const Case& c : cases) {
    const std::vector<PaletteItem> items = palette_items(context, c.query, c.mode);
    EXPECT_EQ(items.size(), c.count) << c.query;
    if (!items.empty()) { EXPECT_EQ(items.front().title, c.first) << c.query; }
    for (const PaletteItem& item : items) {
      EXPECT_EQ(item.group, "Commands");
      EXPECT_FALSE(item.search_text) << c.query;
    }
  }

  const std::vector<PaletteItem> all = palette_items(context, ">", PaletteMode::Commands);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Without a filter the rows keep the order of command_rows(), so index i must name the same
    // command in both lists.
    EXPECT_EQ(std::get<pt::Command>(all[i].target).id, keymap_command_name(command_rows()[i].command));
  }
  // A disabled command is still listed, marked as unavailable and with its shortcut. Reset is off
  // because nothing here moves the zoom away from its default.
  const PaletteItem* reset = find(all, "Commands", "View: Reset zoom");
  ASSERT_TRUE(reset);
  EXPECT_FALSE(reset->enabled);
  EXPECT_EQ(reset->meta, "Unavailable");
  EXPECT_EQ(reset->keys, "⌘0");
  const PaletteItem* zoom = find(all, "Commands", "View: Zoom in");
  EXPECT_TRUE(zoom->enabled);
  EXPECT_EQ(zoom->meta, "");
  EXPECT_EQ(zoom->glyph, "plus");
}

TEST(CommandPalette, WordsMatchOnTheUnicodeLowerCase) {
  const PaletteContext context = two_connections();
  // Each word may match a different text of the row: "café_c SHOP" takes the table name and the
  // connection name, and "production" the environment. The double space in "clients  prod" must
  // not produce an empty word. A word has to be contained in the row's text, so "ordersx" does not
  // find orders.
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"CAFÉ", {"Café_Clients"}},
      {"café_c SHOP", {"Café_Clients"}},
      {"clients  prod", {"Café_Clients"}},
      {"CAFÉ\u3000shop\u00a0", {"Café_Clients"}},  // ideographic and no-break spaces split words
      {"cafe", {}},  // no accent folding
      {"production orders", {"orders"}},
      {"shop", {"orders", "Café_Clients", "users"}},
      {"ordersx", {}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(titles(palette_items(context, query, PaletteMode::QuickOpen), "Tables"), expected) << query;
  }
  EXPECT_EQ(titles(palette_items(context, "LAPTOP", PaletteMode::QuickOpen), "Connections"),
            (Texts{"Connect to Laptop"}));
  EXPECT_EQ(titles(palette_items(context, "on this mac", PaletteMode::Legacy), "Connections"),
            (Texts{"Connect to Laptop"}));
}

TEST(CommandPalette, TheQueryShortcutKeepsTheTextAsTyped) {
  PaletteContext nothing = two_connections();
  // With its tables gone Shop is no longer connected, and Laptop never was, so there is no
  // connection to offer the query on.
  nothing.summaries[0].tables.reset();
  EXPECT_TRUE(titles(palette_items(nothing, "  Select 1", PaletteMode::QuickOpen), "Query").empty());

  PaletteContext context = two_connections();
  context.summaries[0].read_only = true;
  const std::vector<PaletteItem> items = palette_items(context, "  Select 1", PaletteMode::QuickOpen);
  const PaletteItem* shortcut = find(items, "Query", "Open in a query tab on Shop Prod");
  ASSERT_TRUE(shortcut);
  // Recognising the keyword ignores case and leading blanks, but the target carries the text
  // unchanged, with both blanks and the capital S.
  EXPECT_EQ(shortcut->target, (PaletteTarget{pt::Query{"prod", "  Select 1"}}));
  EXPECT_EQ(shortcut->meta, "read only");
  EXPECT_EQ(shortcut->env, Environment::Prod);
  EXPECT_TRUE(titles(items, "Tables").empty());

  // In legacy the shortcut is the whole answer.
  EXPECT_EQ(palette_items(context, "WITH x AS (select 1)", PaletteMode::Legacy).size(), 1u);
  // The keyword must end where the word ends: "select*from t" qualifies and "selection" does not.
  // The long s in "ſelect" would fold to a plain s under Unicode case folding, so this also pins
  // that such folding is not applied.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"select*from t", true}, {"with", true}, {"selection", false}, {"selects", false}, {"ſelect 1", false},
      {"\u00a0select 1", true}, {"(select 1)", false},
  };
  for (const auto& [query, shortcut_expected] : cases) {
    EXPECT_EQ(!titles(palette_items(context, query, PaletteMode::QuickOpen), "Query").empty(), shortcut_expected)
        << query;
  }

  // The active tab's connection comes before the first connected one.
  context.summaries[1].tables.emplace();
  set_tabs(context, {query_tab(1, "dev", "Q", "")}, 0);
  EXPECT_EQ(titles(palette_items(context, "select 1", PaletteMode::QuickOpen), "Query"),
            (Texts{"Open in a query tab on Laptop Local"}));
}

TEST(CommandPalette, OpenTablesAreMarkedInLegacyAndListedAsTabsInQuickOpen) {
  PaletteContext context = two_connections();
  set_tabs(context, {table_tab(4, "prod", "orders"), query_tab(5, "dev", "Query 1", "select 1")}, 0);

  // The legacy list keeps the row and marks it in the title. Quick open drops it, so that the
  // table is not offered twice, and its tab row leads to tab id 4.
  EXPECT_EQ(titles(palette_items(context, "orders", PaletteMode::Legacy), "Tables"), (Texts{"orders  open"}));
  const std::vector<PaletteItem> quick = palette_items(context, "orders", PaletteMode::QuickOpen);
  EXPECT_TRUE(titles(quick, "Tables").empty());
  const PaletteItem* open = find(quick, "Open tabs", "orders");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->target, (PaletteTarget{pt::Tab{4}}));
  EXPECT_EQ(open->meta, "Shop");
  EXPECT_EQ(open->glyph, "table");

  // The tab's title does not contain the word; it is found through the name of its connection,
  // which need not be connected.
  const std::vector<PaletteItem> laptop = palette_items(context, "laptop", PaletteMode::QuickOpen);
  EXPECT_EQ(titles(laptop, "Open tabs"), (Texts{"Query 1"}));
  EXPECT_EQ(find(laptop, "Open tabs", "Query 1")->glyph, "code");

  // The active table tab offers its refresh.
  EXPECT_EQ(titles(palette_items(context, "reload", PaletteMode::QuickOpen), "Connections"),
            (Texts{"Refresh orders"}));
  // Found by a word its title lacks, as "reload" finds the refresh row above.
  EXPECT_EQ(titles(palette_items(context, "add", PaletteMode::QuickOpen), "Connections"),
            (Texts{"New connection\u2026"}));
}

TEST(CommandPalette, TheSameTableOnAnotherConnectionAndTheOtherDatabases) {
  PaletteContext context = two_connections();
  // Two tables named users exist here. The first listed, in app, is the expected target, though
  // the active tab's table is in public.
  OpenDatabaseSummary staging = connected("stage", "Stage", Environment::Qa, {table("users", "app"), table("users")});
  staging.other_databases = {{"archive", Environment::Prod}, {"scratch", std::nullopt}};
  context.summaries.push_back(std::move(staging));
  set_tabs(context, {table_tab(1, "prod", "users")}, 0);

  const std::vector<PaletteItem> items = palette_items(context, "switch", PaletteMode::QuickOpen);
  const PaletteItem* elsewhere = find(items, "users on another env", "users on QA / Staging");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->target, (PaletteTarget{pt::Table{"stage", "app", "users"}}));
  EXPECT_EQ(elsewhere->glyph, "circle");
  // The current connection is the active tab's, which lists no other
  // databases.
  EXPECT_TRUE(titles(items, "Databases").empty());

  // Moving the active tab to stage makes it the current connection, so its other databases now
  // appear. "prod" leaves only archive, which carries that environment.
  set_tabs(context, {table_tab(1, "stage", "users")}, 0);
  EXPECT_EQ(titles(palette_items(context, "prod", PaletteMode::QuickOpen), "Databases"), (Texts{"Switch to archive"}));
  const std::vector<PaletteItem> databases = palette_items(context, "use", PaletteMode::QuickOpen);
  EXPECT_EQ(titles(databases, "Databases"), (Texts{"Switch to archive", "Switch to scratch"}));
  EXPECT_EQ(find(databases, "Databases", "Switch to scratch")->target,
            (PaletteTarget{pt::Database{"stage", "scratch"}}));
  // A database without an environment stays without one; it does not take over the Qa of its
  // connection.
  EXPECT_FALSE(find(databases, "Databases", "Switch to scratch")->env);
}

TEST(CommandPalette, SavedQueriesOpenOnAConnectionThatExists) {
  SavedQuery own{"s1", "Daily totals", "for finance", "select sum(x) from t", "prod", "Shop", Environment::Prod};
  // The key "removed" matches no summary, so this query has to be given another connection to open
  // on.
  SavedQuery orphan{"s2", "Old report", "", "select 2", "removed", "Gone", Environment::Dev};
  orphan.database = "legacy";

  PaletteContext context = two_connections();
  context.saved_queries = {own, orphan};
  const std::vector<PaletteItem> items = palette_items(context, "", PaletteMode::QuickOpen);
  const PaletteItem* first = find(items, "Saved queries", "Daily totals");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->meta, "Shop");
  EXPECT_EQ(first->target, (PaletteTarget{pt::Saved{"s1"}}));
  EXPECT_TRUE(first->enabled);
  // Without an active tab, the first connection by position.
  const PaletteItem* second = find(items, "Saved queries", "Old report");
  // Laptop is chosen by its position 1 against Shop's 2, although it is not connected. The
  // environment shown remains the query's own Dev, not Laptop's Local.
  EXPECT_EQ(second->meta, "opens on Laptop");
  EXPECT_TRUE(second->enabled);
  EXPECT_EQ(second->env, Environment::Dev);

  // A connection passed over as a default is never chosen.
  context.summaries[1].no_default = true;
  EXPECT_EQ(find(palette_items(context, "old", PaletteMode::QuickOpen), "Saved queries", "Old report")->meta,
            "opens on Shop");
  // Even an active tab on the excluded connection does not bring it back as the default.
  set_tabs(context, {query_tab(1, "dev", "Q", "")}, 0);
  EXPECT_EQ(find(palette_items(context, "old", PaletteMode::QuickOpen), "Saved queries", "Old report")->meta,
            "opens on Shop");
  // With the exclusion swapped, Laptop may be chosen again.
  context.summaries[1].no_default = false;
  context.summaries[0].no_default = true;
  EXPECT_EQ(find(palette_items(context, "old", PaletteMode::QuickOpen), "Saved queries", "Old report")->meta,
            "opens on Laptop");

  // Matched by title, note, connection name and environment.
  EXPECT_EQ(titles(palette_items(context, "finance prod", PaletteMode::QuickOpen), "Saved queries"),
            (Texts{"Daily totals"}));

  // With no connection at all the row stays visible but disabled, and shows the connection name
  // stored with the query.
  PaletteContext none;
  none.saved_queries = {orphan};
  const std::vector<PaletteItem> orphaned = palette_items(none, "", PaletteMode::QuickOpen);
  const PaletteItem* lost = find(orphaned, "Saved queries", "Old report");
  EXPECT_FALSE(lost->enabled);
  EXPECT_EQ(lost->meta, "Gone");

  // In the candidate list a saved query is searched by its note, text and
  // database too.
  const std::vector<PaletteItem> candidates = palette_items(context, "", PaletteMode::Candidates);
  // Note, text and database are joined by single spaces. The empty note leaves the leading one: ""
  // + " " + "select 2" + " " + "legacy".
  EXPECT_EQ(find(candidates, "Saved queries", "Old report")->search_text, " select 2 legacy");
}

TEST(CommandPalette, RecentTablesShowOnlyForABlankQuery) {
  PaletteContext context = two_connections();
  context.summaries[0].label = "Live";
  // Four entries shrink to two: "gone" is not a listed connection, and orders is already open in a
  // tab. notes stays although its connection is closed.
  context.recent_tables = {{"prod", "public", "users"}, {"gone", "public", "x"}, {"prod", "public", "orders"},
                           {"dev", "main", "notes"}};
  set_tabs(context, {table_tab(1, "prod", "orders")}, 0);

  const std::vector<PaletteItem> quick = palette_items(context, "  ", PaletteMode::QuickOpen);
  EXPECT_EQ(titles(quick, "Recent tables"), (Texts{"users", "notes"}));
  // The label takes the place of the environment word, which would otherwise make this "Shop
  // Prod".
  EXPECT_EQ(find(quick, "Recent tables", "users")->meta, "Shop Live");
  EXPECT_EQ(find(quick, "Recent tables", "notes")->meta, "Laptop Local");
  EXPECT_EQ(find(quick, "Recent tables", "notes")->glyph, "clock");
  EXPECT_TRUE(titles(palette_items(context, "users", PaletteMode::QuickOpen), "Recent tables").empty());

  EXPECT_EQ(titles(palette_items(context, "", PaletteMode::Candidates), "Recent tables"), (Texts{"users", "notes"}));
  // This group depends on the query even in the mode that leaves filtering to its caller.
  EXPECT_TRUE(titles(palette_items(context, "u", PaletteMode::Candidates), "Recent tables").empty());
}

TEST(CommandPalette, CandidatesCarryTheirSearchTextsAndPastQueriesComeLast) {
  PaletteContext context = two_connections();
  set_tabs(context, {query_tab(1, "prod", "Query 1", "select 42"), table_tab(2, "prod", "users")}, 0);
  // Every row records the name "Old name" and the environment Qa, so a result showing Shop and
  // Prod must come from the current summary and not from the entry.
  auto row = [](std::int64_t id, std::string connection, std::optional<std::string> database, std::string sql) {
    HistoryEntry entry;
    entry.id = id;
    entry.connection_id = std::move(connection);
    entry.connection_name = "Old name";
    entry.env = Environment::Qa;
    entry.title = "run " + std::to_string(id);
    entry.sql = std::move(sql);
    entry.database = std::move(database);
    return entry;
  };
  // Runs 9 and 8 agree in connection, database and text, so only the first is kept. Run 7 differs
  // by having no database and run 6 by its connection, which makes both separate entries.
  context.history = {row(9, "prod", "shop", "select 1"), row(8, "prod", "shop", "select 1"),
                     row(7, "prod", std::nullopt, "select 1"), row(6, "dev", "shop", "select 1"),
                     row(5, "removed", std::nullopt, "select 5")};

  const std::vector<PaletteItem> items = palette_items(context, "sel", PaletteMode::Candidates);
  // Every quick-open entry and command is there: the front end filters.
  EXPECT_TRUE(find(items, "Tables", "orders"));
  EXPECT_FALSE(find(items, "Tables", "users"));  // open in a tab
  EXPECT_TRUE(find(items, "Connections", "Connect to Laptop"));
  EXPECT_EQ(titles(items, "Commands").size(), 56u);
  EXPECT_EQ(titles(items, "Query history"), (Texts{"run 9", "run 7", "run 6", "run 5"}));
  EXPECT_EQ(items.back().title, "run 5");

  // The optional tells a row without any search text, such as a command, from one whose text is
  // merely empty.
  struct Expected {
    std::string group;
    std::string title;
    std::optional<std::string> search_text;
  };
  // Missing parts still leave their separator: the closed connection has no current database and
  // run 7 has no database, so both texts end in a space. The comparison is exact, so changing the
  // join breaks these rows.
  const std::vector<Expected> expected = {
      {"Tables", "Café_Clients", "sales db.example shop"},
      {"Connections", "Connect to Laptop", "/data/dev.sqlite "},
      {"Open tabs", "Query 1", "select 42"},
      {"Open tabs", "users", "public"},
      {"Commands", "View: Quick Open", std::nullopt},
      {"Query history", "run 9", "select 1 shop"},
      {"Query history", "run 7", "select 1 "},
  };
  for (const Expected& e : expected) {
    const PaletteItem* item = find(items, e.group, e.title);
    ASSERT_TRUE(item) << e.title;
    EXPECT_EQ(item->search_text, e.search_text) << e.title;
  }

  const PaletteItem* mine = find(items, "Query history", "run 9");
  EXPECT_EQ(mine->target, (PaletteTarget{pt::Query{"prod", "select 1"}}));
  EXPECT_EQ(mine->meta, "Shop");
  EXPECT_EQ(mine->env, Environment::Prod);
  EXPECT_EQ(mine->glyph, "clock-counter-clockwise");
  // A removed connection's query opens on the active tab's connection.
  const PaletteItem* orphan = find(items, "Query history", "run 5");
  EXPECT_EQ(orphan->target, (PaletteTarget{pt::Query{"prod", "select 5"}}));
  EXPECT_TRUE(orphan->enabled);

  // The query shortcut leads the candidates; only history has a query
  // target besides it.
  const std::vector<PaletteItem> select = palette_items(context, "select 1", PaletteMode::Candidates);
  // History rows have query targets too, so the group name is what tells the shortcut from a past
  // run of the same text.
  EXPECT_EQ(select.front().group, "Query");
  EXPECT_FALSE(select.front().search_text);

  PaletteContext none;
  none.history = {row(1, "removed", std::nullopt, "select 1")};
  const std::vector<PaletteItem> lost = palette_items(none, "", PaletteMode::Candidates);
  // Without a connection to fall back on, the target has an empty key but keeps the text, and the
  // recorded name and environment are shown.
  EXPECT_FALSE(lost.back().enabled);
  EXPECT_EQ(lost.back().target, (PaletteTarget{pt::Query{"", "select 1"}}));
  EXPECT_EQ(lost.back().meta, "Old name");
  EXPECT_EQ(lost.back().env, Environment::Qa);
}

TEST(CommandPalette, EachEmptyText) {
  const std::string commands = "No matching commands. Try “sidebar”, “query”, or “connection”.";
  const std::string general =
      "No matching tables, queries or connections. Start with SELECT to write a query, or type > for commands.";
  struct Case {
    std::string query;
    PaletteMode mode;
    std::string expected;
  };
  // The query's leading ">" selects the commands text, not the mode: Commands with plain "zz" gets
  // the general one. The legacy text quotes the query with its blanks, as " zz " shows.
  const std::vector<Case> cases = {
      {" > x", PaletteMode::Legacy, commands},
      {">", PaletteMode::Candidates, commands},
      {" zz ", PaletteMode::Legacy,
       "Nothing called “ zz ”. Try a table name, an env like “prod”, or start with SELECT to write a query."},
      {"zz", PaletteMode::QuickOpen, general},
      {"zz", PaletteMode::Commands, general},
      {"", PaletteMode::Candidates, general},
  };
  for (const Case& c : cases) EXPECT_EQ(quick_open_empty_text(c.query, c.mode), c.expected) << c.query;
}

}  // namespace
}  // namespace vesk::engine
