/*
 * Turns the workspace into the record the front end receives. One pass over the open tabs converts
 * each tab's kind through a visitor and joins in the marks the workspace keeps by tab id: staged
 * edits, running, transaction, table mode, filters and last-run figures. The active tab, the
 * preview and the history flags with their labels follow from the workspace as a whole. The code
 * only reads the workspace and takes no lock, so the caller must hold the lock for the whole call.
 */
#include "engine/workspace/workspace_reply.h"

#include <algorithm>
#include <array>

#include "engine/store/listed_text.h"

namespace vesk::engine {

namespace {

// A tab's text as a reply carries it: shared when it fits, a cut copy when
// it is longer than a front end shows (the model keeps it whole).
base::SharedText listed(const base::SharedText& text) {
  if (text.size() <= listed_tab_text_bytes) return text;
  return base::SharedText(cut_for_listing(text.str(), listed_tab_text_bytes));
}

TabKindDto kind_dto(const TabKind& kind) {
  // One overload per alternative and no catch-all: a kind added to TabKind does not compile until
  // it is converted here. Matching goes by type, so the two variants may list their alternatives
  // in different orders.
  struct Convert {
    TabKindDto operator()(const TabKind::Table& t) const { return {TabKindDto::Table{t.schema, t.name}}; }
    TabKindDto operator()(const TabKind::Query& q) const {
      // The edited flag compares the whole texts, not the cut copies. Two long queries that differ
      // only past the cut are listed with equal text and still count as edited.
      return {TabKindDto::Query{listed(q.sql), listed(q.opened_sql), q.saved_id, q.sql != q.opened_sql}};
    }
    TabKindDto operator()(const TabKind::Result&) const { return {TabKindDto::Result{}}; }
    TabKindDto operator()(const TabKind::Objects&) const { return {TabKindDto::Objects{}}; }
    TabKindDto operator()(const TabKind::ServerTools&) const { return {TabKindDto::ServerTools{}}; }
    TabKindDto operator()(const TabKind::Search& s) const { return {TabKindDto::Search{s.text}}; }
  };
  return std::visit(Convert{}, kind.value);
}

bool carries_last_run(const TabKind& kind) {
  return kind.as<TabKind::Table>() || kind.as<TabKind::Query>() || kind.as<TabKind::Result>();
}

// The title of the tab the history names at `position`, open or parked.
std::optional<std::string> history_label(const Workspace& workspace, std::size_t position) {
  // Also covers an empty history, where no position is valid.
  if (position >= workspace.history.size()) return std::nullopt;
  const std::uint64_t id = workspace.history[position];
  if (const Tab* tab = workspace.find_tab(id)) return std::string(tab->title());
  if (const auto parked = workspace.parked.find(id); parked != workspace.parked.end()) {
    return std::string(parked->second.tab.title());
  }
  // An id that is neither open nor parked has no title, so a reply can say that going back is
  // possible and still carry no label for it.
  return std::nullopt;
}

}  // namespace

std::string_view TabKindDto::type() const {
  // Indexed by the variant's position, so this list must change together with the order of
  // `value`.
  static constexpr std::array<std::string_view, 6> types = {"table", "objects", "query",
                                                            "serverTools", "result", "search"};
  return types[value.index()];
}

// Indexed by TabKind's own variant, whose order is separate from TabKindDto's; reordering TabKind
// means reordering this list. The view points at static storage, so a reply may keep it.
std::string_view tab_glyph(const TabKind& kind) {
  static constexpr std::array<std::string_view, 6> glyphs = {"table", "code", "rows",
                                                             "stack", "hard-drives", "magnifying-glass"};
  return glyphs[kind.value.index()];
}

WorkspaceDto tab_list_dtos(const Workspace& workspace, std::uint64_t rev, const std::set<std::string>& known_keys) {
  WorkspaceDto reply;
  reply.rev = rev;
  reply.tabs.reserve(workspace.tabs.size());
  for (const Tab& tab : workspace.tabs) {
    TabDto dto;
    dto.id = tab.id;
    dto.connection_id = tab.connection_id;
    dto.kind = kind_dto(tab.kind);
    dto.title = std::string(tab.title());
    dto.glyph = tab_glyph(tab.kind);
    dto.pinned = tab.pinned;
    dto.preview = workspace.preview == tab.id;
    if (const auto staged = workspace.staged_edits.find(tab.id); staged != workspace.staged_edits.end()) {
      dto.dirty = staged->second;
    }
    dto.running = workspace.running.contains(tab.id);
    dto.transaction = workspace.in_transaction.contains(tab.id);
    const auto mode = workspace.table_modes.find(tab.id);
    // Filled in for every kind of tab, not just tables.
    dto.mode = table_mode_name(mode == workspace.table_modes.end() ? TableMode::Data : mode->second);
    if (const auto filters = workspace.related_filters.find(tab.id); filters != workspace.related_filters.end()) {
      dto.related_filters = filters->second;
    }
    if (carries_last_run(tab.kind)) {
      if (const auto run = workspace.last_runs.find(tab.id); run != workspace.last_runs.end()) {
        dto.row_count = run->second.rows;
        dto.ran_at = run->second.ran_at;
      }
    }
    dto.database = tab.database;
    reply.tabs.push_back(std::move(dto));
  }
  if (const Tab* active = workspace.active_tab()) reply.active = active->id;
  reply.preview = workspace.preview;

  const std::size_t cursor = workspace.history_cursor;
  const std::size_t length = workspace.history.size();
  // With three entries and the cursor at 1, both directions are open; at 2 only back is. An empty
  // history allows neither, whatever the cursor says.
  reply.can_back = length != 0 && cursor != 0;
  reply.can_forward = cursor + 1 < length;
  reply.can_reopen = !known_keys.empty() && std::any_of(workspace.closed.begin(), workspace.closed.end(),
                                                        [&](const ClosedTab& closed) {
                                                          return known_keys.contains(closed.tab.connection_id);
                                                        });
  // The flag guards the subtraction: `cursor - 1` would wrap round at 0.
  if (reply.can_back) reply.back_label = history_label(workspace, cursor - 1);
  if (reply.can_forward) reply.forward_label = history_label(workspace, cursor + 1);
  return reply;
}

WorkspaceDto clone_shell_reply(const WorkspaceDto& reply) { return reply; }

}  // namespace vesk::engine
