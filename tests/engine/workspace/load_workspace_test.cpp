/*
 * Checks how a saved session becomes a workspace again, at two levels. The RestoreWorkspace tests
 * hand saved tabs and a list of known connection keys straight to restore_workspace and look at
 * the result in memory. The LoadWorkspaceTest cases write connections and ui_state documents to a
 * store, build an engine over it with load_workspace, and then read the shell state under its
 * mutexes. The documents must be in the store before load() runs, since the engine reads them as
 * it is built.
 */
#include "engine/workspace/load_workspace.h"

#include <gtest/gtest.h>

#include "base/json/parse.h"
#include "engine/connections/open_databases.h"
#include "engine/settings/settings_cache.h"
#include "engine/state/shell_state.h"
#include "engine/store/ui_state.h"
#include "engine/support/engine_fixture.h"
#include "engine/tables/kept_drafts.h"
#include "engine/tables/table_states.h"

namespace vesk::engine {
namespace {

using Ids = std::vector<std::uint64_t>;

// The connection is a key, either a plain id such as "a" or an id with a database such as
// "a@shop".
SavedTab saved_table(std::string connection, std::string name, bool pinned = false) {
  SavedTab tab;
  tab.kind = SavedKind{SavedKind::Table{}};
  tab.connection_id = std::move(connection);
  tab.schema = "public";
  tab.name = std::move(name);
  tab.pinned = pinned;
  return tab;
}

// Compares tabs by title, which for some kinds is not the saved name: an objects tab saved with an
// empty name reads "Database objects".
std::vector<std::string> names(const Workspace& w) {
  std::vector<std::string> out;
  for (const Tab& tab : w.tabs) out.emplace_back(tab.title());
  return out;
}

TEST(RestoreWorkspace, TheActiveTabFollowsTheTabsKept) {
  struct Case {
    const char* what;
    std::vector<const char*> connections;  // "x" is unknown
    // A position among the saved tabs, while expected is one among the tabs kept.
    std::optional<std::uint64_t> active;
    std::optional<std::size_t> expected;
  };
  // In the first case position 2 is dropped and the second kept tab, 1, takes over. In the fifth
  // the dropped "x" shifts position 2 down to 1. A position past the end goes to the first tab,
  // not the last.
  const Case cases[] = {
      {"a dropped active tab after two kept: the last kept", {"a", "a", "x"}, 2, 1},
      {"a dropped first active tab with later tabs kept: the first", {"x", "a", "a"}, 0, 0},
      {"a position past the saved tabs (a result tab was active): the first", {"a", "a"}, 2, 0},
      {"no active position: the first", {"a", "a"}, std::nullopt, 0},
      {"a kept active tab keeps its place among the kept", {"x", "a", "a"}, 2, 1},
      {"nothing kept", {"x", "x"}, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SavedTabs saved;
    for (std::size_t i = 0; i < c.connections.size(); ++i) {
      saved.tabs.push_back(saved_table(c.connections[i], "t" + std::to_string(i)));
    }
    saved.active = c.active;
    const Workspace w = restore_workspace(saved, {"a"});
    EXPECT_EQ(w.active, c.expected) << c.what;
    Ids ids;
    for (const Tab& tab : w.tabs) ids.push_back(tab.id);
    Ids from_zero(ids.size());
    for (std::size_t i = 0; i < from_zero.size(); ++i) from_zero[i] = i;
    EXPECT_EQ(ids, from_zero) << c.what << ": new ids from 0 in saved order";
    // Restoring is not a change, so both counters stay at zero.
    EXPECT_EQ(w.revision, 0u) << c.what;
    EXPECT_EQ(w.save_generation, 0u) << c.what;
  }
}

// Saved positions 0 and 4 are dropped for their connections, so positions 1, 2 and 3 become tabs
// 0, 1 and 2. Active and preview both move from 2 to 1.
TEST(RestoreWorkspace, KindsFiltersPreviewAndTheRecentOrder) {
  SavedTabs saved;
  saved.tabs.push_back(saved_table("x", "gone"));
  SavedTab pinned = saved_table("a", "pinned", true);
  saved.tabs.push_back(pinned);
  SavedTab filtered = saved_table("a@shop", "orders");
  // An empty list is not the same as no filters: it has to come back as an entry for tab 1.
  filtered.related_filters = std::vector<Filter>{};
  filtered.database = "shop";
  saved.tabs.push_back(filtered);
  SavedTab query;
  query.kind = SavedKind{SavedKind::Query{"Query 1", "select 1", std::nullopt, std::nullopt}};
  query.connection_id = "a";
  // A query tab does not take filters back, so these are absent from the expected map.
  query.related_filters = std::vector<Filter>{Filter{"c", core::FilterOp::Is, "v"}};
  saved.tabs.push_back(query);
  SavedTab search;
  search.kind = SavedKind{SavedKind::Search{"needle"}};
  search.connection_id = "a@old";  // a database no longer open
  saved.tabs.push_back(search);
  saved.active = 2;
  saved.preview = 2;

  Workspace w = restore_workspace(saved, {"a", "a@shop"});
  EXPECT_EQ(names(w), (std::vector<std::string>{"pinned", "orders", "Query 1"}));
  EXPECT_EQ(w.tabs[1].database, "shop");
  EXPECT_EQ(w.related_filters, (std::map<std::uint64_t, std::vector<Filter>>{{1, {}}}));
  EXPECT_FALSE(w.tabs[2].is_edited_query()) << "no opened_sql: the text it was opened with is its text";
  const auto* restored = w.tabs[2].kind.as<TabKind::Query>();
  // Compares addresses, not text: equal contents in two buffers would fail here.
  EXPECT_EQ(restored->sql.data(), restored->opened_sql.data()) << "an unedited tab holds its text once";
  EXPECT_EQ(w.preview, 1u);
  EXPECT_EQ(w.active, 1u);
  // The active tab leads, and the others follow from the last to the first. The history starts
  // with the active tab alone.
  EXPECT_EQ(w.recent, (Ids{1, 2, 0}));
  EXPECT_EQ(w.history, (Ids{1}));

  // A pinned tab cannot be the preview, so the position is dropped and not moved to another tab.
  saved.preview = 1;  // the pinned tab
  EXPECT_FALSE(restore_workspace(saved, {"a", "a@shop"}).preview);
}

class LoadWorkspaceTest : public test::EngineFixture {
 protected:
  // The text is parsed first, so a typo in a test's JSON fails here and is not mistaken for an
  // unreadable document.
  void put(std::string_view key, std::string_view text) {
    auto value = base::json::parse(text);
    ASSERT_TRUE(value) << text;
    ASSERT_TRUE(ui_state_put_json(*store_, key, *value));
  }

  // Builds a new engine over the same store on each call, so calling it twice acts as a restart.
  EngineContext load() { return load_workspace(runtime_.executor(), core_->client(), store_); }

  // Returns a copy made under the lock, so tests can read it freely afterwards.
  static Workspace workspace_of(const EngineContext& engine) {
    std::lock_guard guard(engine->shell->workspace_mutex);
    return engine->shell->workspace;
  }

  // Reads the row as stored, without parsing, so any rewrite that alters the text is noticed.
  std::string stored_tabs() {
    auto rows = raw_->rows("SELECT value FROM ui_state WHERE key = 'ui.tabs'");
    return rows.empty() ? std::string() : rows.front();
  }
};

TEST_F(LoadWorkspaceTest, LastTabsRestoresTheKnownConnectionsAndWritesNothing) {
  save_connection(postgres("a"));
  save_connection(postgres("b"));
  // "gone" has no saved connection, so its open database adds no known key, while "a" brings in
  // "a@shop".
  ASSERT_TRUE(save_open_databases(*store_, {OpenDatabase{"a", "shop"}, OpenDatabase{"gone", "x"}}));
  // The first and third tabs are on unknown keys. The fourth, active at position 3, ends up at
  // position 1.
  const std::string document =
      R"({"tabs":[{"kind":"Table","connection_id":"removed","schema":"s","name":"t0","pinned":false},)"
      R"({"kind":"Table","connection_id":"a@shop","schema":"s","name":"t1","pinned":false},)"
      R"({"kind":"Table","connection_id":"gone@x","schema":"s","name":"t2","pinned":false},)"
      R"({"kind":"Objects","connection_id":"b","schema":"","name":"","pinned":false}],"active":3,"preview":null})";
  put("ui.tabs", document);
  const std::string stored = stored_tabs();

  EngineContext engine = load();
  const Workspace w = workspace_of(engine);
  EXPECT_EQ(names(w), (std::vector<std::string>{"t1", "Database objects"}));
  EXPECT_EQ(w.active, 1u);
  {
    std::lock_guard guard(engine->shell->known_keys_mutex);
    EXPECT_EQ(engine->shell->known_keys, (std::set<std::string>{"a", "a@shop", "b"}));
  }
  // One start value for the three revision counters.
  EXPECT_EQ(engine->shell->workspace_rev.load(), engine->shell->prefs_rev.load());
  EXPECT_EQ(engine->shell->workspace_rev.load(), settings_revision(*engine));
  EXPECT_FALSE(engine->shell->save_slot.pending) << "the restore asks for no save";

  // Lets go of the engine before reading the row, so a save made while it shuts down would show as
  // well.
  engine.reset();
  EXPECT_EQ(stored_tabs(), stored) << "the dropped tabs stay until a change is saved";
}

TEST_F(LoadWorkspaceTest, ASecondEngineContinuesTheRevisionsUpwards) {
  // The temporary engine is gone at the end of the statement, so the next line starts a second one
  // on the same store.
  const std::uint64_t first = load()->shell->workspace_rev.load();
  const std::uint64_t second = load()->shell->workspace_rev.load();
  // The gap means that a first engine which counted up fewer than 1024 steps still ends below the
  // start of the second.
  EXPECT_GE(second, first + 1024);
}

TEST_F(LoadWorkspaceTest, TheStartChoice) {
  struct Case {
    const char* what;
    // The object that goes under "general" in the settings document.
    const char* general;
    bool with_connections;
    std::vector<std::string> tabs;
    std::optional<std::string> query_connection;
  };
  // The saved last connection "z" does not exist, so the query opens on "a" instead. With no
  // connections there is nothing to open it on, and no tab is made.
  const Case cases[] = {
      {"new_query on the last connection", R"({"start_on":"new_query","last_connection_id":"b"})", true,
       {"Query 1"}, "b"},
      {"new_query when the last connection was removed", R"({"start_on":"new_query","last_connection_id":"z"})",
       true, {"Query 1"}, "a"},
      {"new_query without connections", R"({"start_on":"new_query"})", false, {}, std::nullopt},
      {"connections restores nothing", R"({"start_on":"connections"})", true, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The cases share one store, so what the previous one saved has to go first.
    raw_->exec("DELETE FROM ui_state; DELETE FROM connections;");
    if (c.with_connections) {
      save_connection(postgres("a"));
      save_connection(postgres("b"));
    }
    put("ui.settings", std::string(R"({"general":)") + c.general + "}");
    // A tab that could be restored is there in each case, so its absence shows that the start
    // choice decides.
    put("ui.tabs", R"({"tabs":[{"connection_id":"a","name":"t"}],"active":0,"preview":null})");
    // Saved as closed, so an open sidebar below can come only from the start choice.
    put("ui.prefs", R"({"sidebar_open":false})");
    EngineContext engine = load();
    const Workspace w = workspace_of(engine);
    EXPECT_EQ(names(w), c.tabs) << c.what;
    if (c.query_connection) {
      EXPECT_EQ(w.tabs.at(0).connection_id, *c.query_connection) << c.what;
      EXPECT_EQ(w.active, 0u) << c.what;
      EXPECT_EQ(w.next_tab_id, 1u) << c.what;
      EXPECT_EQ(w.save_generation, 0u) << c.what;
    }
    // The search is for the plural: "last_connection_id" in the new_query cases does not contain
    // "connections", so they expect no reveal.
    const bool reveal = std::string_view(c.general).find("connections") != std::string_view::npos;
    std::lock_guard guard(engine->shell->mutex);
    EXPECT_EQ(engine->shell->reveal_connections, reveal) << c.what;
    if (reveal) {
      EXPECT_TRUE(engine->shell->published_prefs.sidebar_open) << c.what;
      EXPECT_EQ(engine->shell->published_prefs.sidebar_panel, SidebarPanel::Connections) << c.what;
    }
  }
}

TEST_F(LoadWorkspaceTest, AnUnreadableTabsDocumentStartsEmptySilently) {
  save_connection(postgres("a"));
  // The number 1 where pinned needs a boolean spoils the whole document, though its connection is
  // known.
  put("ui.tabs", R"({"tabs":[{"connection_id":"a","pinned":1}],"active":0})");
  testing::internal::CaptureStderr();
  EngineContext engine = load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(workspace_of(engine).tabs.empty());
  EXPECT_FALSE(workspace_of(engine).active);
}

TEST_F(LoadWorkspaceTest, KeptDraftsAreHandedOverAndAnUnreadableDocumentOnlyPrintsItsLine) {
  save_connection(postgres("a"));
  put("ui.tabs", R"({"tabs":[{"connection_id":"a","name":"t"}],"active":0,"preview":null})");
  put("ui.drafts",
      R"({"a\u001fshop\u001fpublic\u001ft":{"columns":[{"name":"id","kind":"int","type_name":"int4",)"
      R"("pk_ordinal":1,"nullable":false,"generated":false}],"updates":[{"key":["1"],"original":["x",null],)"
      R"("values":["y",null]}],"inserts":[{"id":3,"cells":["Default","Null",{"Value":"v"}]}],)"
      R"("deletes":[{"key":["2"],"row":[null]}]}})");
  EngineContext engine = load();
  {
    KeptDrafts& kept = engine->tables->kept_drafts();
    std::lock_guard guard(kept.mutex);
    ASSERT_EQ(kept.map.size(), 1u);
    // A hex escape runs on for as long as hex digits follow. It ends in time here because s, p and
    // t are none; a name that begins with a to f would need the literal split.
    EXPECT_EQ(kept.map.begin()->first, "a\x1fshop\x1fpublic\x1ft");
  }

  // Three depths of damage: the wrong top level, an entry that is no object, and a cell word
  // outside the accepted forms.
  const char* unreadable[] = {
      "[]",
      R"({"k":5})",
      R"({"k":{"columns":[],"inserts":[{"id":1,"cells":["Maybe"]}]}})",
  };
  for (const char* document : unreadable) {
    put("ui.drafts", document);
    testing::internal::CaptureStderr();
    EngineContext other = load();
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(line.starts_with("vesk: could not read the kept table drafts: ")) << line;
    // A single line break means the message is one line, with nothing printed after it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    {
      KeptDrafts& kept = other->tables->kept_drafts();
      std::lock_guard guard(kept.mutex);
      EXPECT_TRUE(kept.map.empty()) << document;
    }
    // The tabs come back all the same: bad drafts cost only the drafts.
    EXPECT_EQ(workspace_of(other).tabs.size(), 1u) << document;
  }
}

}  // namespace
}  // namespace vesk::engine
