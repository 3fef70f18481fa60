/*
 * Builds workspaces by hand and checks the reply that tab_list_dtos makes of them. Marks kept by
 * tab id in the workspace's maps and sets come out as fields of the tab concerned, with titles and
 * glyphs added, and the active and preview tabs are named by id. The history and the list of
 * closed tabs are reduced to flags and labels.
 */
#include "engine/workspace/workspace_reply.h"

#include <gtest/gtest.h>

namespace vesk::engine {
namespace {

TEST(WorkspaceReply, AnEmptyWorkspace) {
  // The number given is passed through as the first field of the reply, and the list names the
  // known connections.
  const WorkspaceDto reply = tab_list_dtos(Workspace{}, 7, {"c"});
  EXPECT_EQ(reply, (WorkspaceDto{7, {}, std::nullopt, std::nullopt, false, false, false, std::nullopt, std::nullopt}));
}

TEST(WorkspaceReply, TabsCarryTheirMarksAndKinds) {
  Workspace w;
  const auto t = w.push_tab("c", TabKind{TabKind::Table{"public", "orders"}});
  w.tabs.back().database = "shop";
  // The text differs from the opened one, which makes the last field of the query's kind true.
  const auto q = w.push_tab("c", TabKind{TabKind::Query{"Query 1", "select 2", "select 1", std::nullopt}});
  const auto s = w.push_tab("c", TabKind{TabKind::Search{"needle"}});
  const auto o = w.push_tab("c", TabKind{TabKind::Objects{}});
  w.staged_edits[t] = 3;
  w.running.insert(q);
  w.in_transaction.insert(q);
  w.table_modes[t] = TableMode::Relationships;
  w.related_filters[t] = {Filter{"id", core::FilterOp::Is, "1"}};
  w.last_runs[q] = LastRun{12, 99};
  w.last_runs[s] = LastRun{1, 2};  // a search tab never shows run figures
  w.preview = t;
  // An index here, the second tab; the reply turns it into the id `q`.
  w.active = 1;

  const WorkspaceDto reply = tab_list_dtos(w, 1, {});
  ASSERT_EQ(reply.tabs.size(), 4u);
  const TabDto& table = reply.tabs[0];
  EXPECT_EQ(table.kind, (TabKindDto{TabKindDto::Table{"public", "orders"}}));
  EXPECT_EQ(table.kind.type(), "table");
  EXPECT_EQ(table.title, "orders");
  EXPECT_EQ(table.glyph, "table");
  EXPECT_TRUE(table.preview);
  EXPECT_EQ(table.dirty, 3u);
  EXPECT_EQ(table.mode, "relationships");
  EXPECT_EQ(table.related_filters, (std::vector<Filter>{Filter{"id", core::FilterOp::Is, "1"}}));
  EXPECT_EQ(table.database, "shop");
  EXPECT_FALSE(table.row_count);

  const TabDto& query = reply.tabs[1];
  EXPECT_EQ(query.kind, (TabKindDto{TabKindDto::Query{"select 2", "select 1", std::nullopt, true}}));
  EXPECT_EQ(query.glyph, "code");
  EXPECT_TRUE(query.running && query.transaction);
  EXPECT_EQ(query.mode, "data");
  EXPECT_EQ(query.row_count, 12u);
  EXPECT_EQ(query.ran_at, 99);
  EXPECT_FALSE(query.related_filters);

  EXPECT_EQ(reply.tabs[2].title, "Find in database");
  EXPECT_EQ(reply.tabs[2].glyph, "magnifying-glass");
  EXPECT_FALSE(reply.tabs[2].row_count);
  EXPECT_EQ(reply.tabs[3].title, "Database objects");
  EXPECT_EQ(reply.tabs[3].glyph, "stack");
  EXPECT_EQ(reply.active, q);
  EXPECT_EQ(reply.preview, t);
  (void)o;

  const WorkspaceDto copy = clone_shell_reply(reply);
  EXPECT_EQ(copy, reply);
  // Equal text at another address: the copy has characters of its own.
  EXPECT_NE(copy.tabs[0].title.data(), reply.tabs[0].title.data());
}

TEST(WorkspaceReply, HistoryLabelsLookAmongParkedTabsAndReopenNeedsAKnownConnection) {
  Workspace w;
  for (const char* name : {"a", "b", "c"}) {
    w.push_tab("k", TabKind{TabKind::Table{"s", name}});
    w.record_activation();
  }
  w.preview = 1;
  w.active = 0;
  ASSERT_TRUE(w.close_preview_tab());  // "b" parked, still in the history
  // The cursor is put on the parked tab 1, so its neighbours are entry 0, "a", and entry 2, "c".
  w.history_cursor = 1;
  WorkspaceDto reply = tab_list_dtos(w, 1, {"k"});
  EXPECT_TRUE(reply.can_back && reply.can_forward);
  EXPECT_EQ(reply.back_label, "a");
  EXPECT_EQ(reply.forward_label, "c");

  w.history = {0, 42, 2};  // a neighbour neither open nor parked: no label
  w.history_cursor = 2;
  reply = tab_list_dtos(w, 1, {"k"});
  // can_back holds although the label is missing, since an entry precedes the cursor.
  EXPECT_TRUE(reply.can_back);
  EXPECT_FALSE(reply.back_label);

  w.history = {0};
  w.history_cursor = 0;
  reply = tab_list_dtos(w, 1, {"k"});
  EXPECT_FALSE(reply.can_back || reply.can_forward);

  w.close_tabs({0});
  // The closed tab was on "k"; unless that connection is among the known ones, the tab does not
  // count as one to reopen.
  EXPECT_TRUE(tab_list_dtos(w, 1, {"k"}).can_reopen);
  EXPECT_FALSE(tab_list_dtos(w, 1, {"other"}).can_reopen);
  EXPECT_FALSE(tab_list_dtos(w, 1, {}).can_reopen);
}

}  // namespace
}  // namespace vesk::engine
