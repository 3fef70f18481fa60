// The engine's workspace record in the wire's shape: every kind and every
// mode lands on its own alternative (the two variants order their kinds
// differently), and the optional members keep whether they were set.

#include "server/wire/workspace_dto_of.h"

#include <gtest/gtest.h>

namespace vesk::server {
namespace {

using EngineKind = engine::TabKindDto;

// A conversion that went by the position of an alternative would give the wrong kind, as the two
// variants differ in order. Each row therefore names the engine's kind and the wire's kind side by
// side.
TEST(WorkspaceDtoOf, EachKindAndModeKeepsItsMeaning) {
  const struct {
    EngineKind kind;
    TabKindDto expected;
  } kinds[] = {
      {{EngineKind::Table{"public", "orders"}}, tab_kind::Table{"public", "orders"}},
      {{EngineKind::Objects{}}, tab_kind::Objects{}},
      {{EngineKind::Query{"select 2", "select 1", "saved-7", true}}, tab_kind::Query{"select 2", "select 1", "saved-7", true}},
      {{EngineKind::ServerTools{}}, tab_kind::ServerTools{}},
      {{EngineKind::Result{}}, tab_kind::Result{}},
      {{EngineKind::Search{"acme"}}, tab_kind::Search{"acme"}},
  };
  for (const auto& row : kinds) {
    engine::WorkspaceDto workspace;
    // A default tab with only the kind replaced, so a failure can come from nothing but that kind.
    // Its type word is printed to tell which row it was.
    workspace.tabs.push_back(engine::TabDto{});
    workspace.tabs.back().kind = row.kind;
    EXPECT_EQ(workspace_dto_of(workspace).tabs.front().kind, row.expected) << row.kind.type();
  }

  // The engine keeps the mode as a word and the wire as an enumerator, so each word needs its own
  // row.
  const struct {
    std::string_view name;
    TabMode expected;
  } modes[] = {{"data", TabMode::Data},
               {"structure", TabMode::Structure},
               {"design", TabMode::Design},
               {"relationships", TabMode::Relationships},
               {"transfer", TabMode::Transfer}};
  for (const auto& row : modes) {
    engine::WorkspaceDto workspace;
    workspace.tabs.push_back(engine::TabDto{});
    workspace.tabs.back().mode = row.name;
    EXPECT_EQ(workspace_dto_of(workspace).tabs.front().mode, row.expected) << row.name;
  }
}

// Two tabs share the work: the first sets nearly every member, the second leaves most at their
// defaults. Unset members must arrive unset, not as empty text or zero.
TEST(WorkspaceDtoOf, CopiesEveryMemberAndLeavesUnsetOnesUnset) {
  engine::TabDto table;
  table.id = 4;
  table.connection_id = "c1@shop";
  table.kind = {EngineKind::Table{"public", "orders"}};
  table.title = "orders";
  table.glyph = "table";
  table.pinned = true;
  table.dirty = 3;
  table.running = true;
  // The filters change type on the way, from the engine's to the wire's, so the list is rebuilt
  // element by element rather than copied whole.
  table.related_filters = std::vector<engine::Filter>{{"status", core::FilterOp::Is, "open"}};
  table.row_count = 12;
  // Negative on purpose: the sign has to survive the copy.
  table.ran_at = -5;
  table.database = "shop";
  engine::TabDto query;
  query.id = 9;
  // Empty texts beside an unset id: the texts must stay empty and the id must stay unset.
  query.kind = {EngineKind::Query{"", "", std::nullopt, false}};
  query.preview = true;
  query.transaction = true;
  // The two unset members and the mixed flags are set by position, and the expected record at the
  // end repeats them in the same order.
  const engine::WorkspaceDto workspace{7, {table, query}, 9, std::nullopt, true, false, true, "orders", std::nullopt};

  const WorkspaceDto out = workspace_dto_of(workspace);
  TabDto first;
  first.id = 4;
  first.connection_id = "c1@shop";
  first.kind = tab_kind::Table{"public", "orders"};
  first.title = "orders";
  first.glyph = "table";
  first.pinned = true;
  first.dirty = 3;
  first.running = true;
  first.related_filters = std::vector<FilterDto>{{"status", core::FilterOp::Is, "open"}};
  first.row_count = 12;
  first.ran_at = -5;
  first.database = "shop";
  // Members not named here stay at the wire type's defaults, which is what the conversion must
  // yield for whatever the engine's tab left alone.
  TabDto second;
  second.id = 9;
  second.kind = tab_kind::Query{"", "", std::nullopt, false};
  second.preview = true;
  second.transaction = true;
  // One comparison of the whole record, so the order of the tabs is checked along with every
  // member that takes part in equality.
  EXPECT_EQ(out, (WorkspaceDto{7, {first, second}, 9, std::nullopt, true, false, true, "orders", std::nullopt}));
}

}  // namespace
}  // namespace vesk::server
