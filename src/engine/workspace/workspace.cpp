/*
 * Changes the tab strip and keeps the history, recent-use order, preview and reopen list in step
 * with it. `active` is an index while those other records hold ids, so an insertion or removal
 * must also adjust `active`. Opening or closing follows one path: change the strip, set `active`,
 * record the activation, then raise the counters. `push_tab`, `insert_tab_at` and
 * `close_preview_tab` do only the strip part and leave the rest to their caller. A replaced
 * preview goes to `parked`, where a history jump can fetch it, while a closed tab goes to
 * `closed`. Nothing here takes a lock.
 */
#include "engine/workspace/workspace.h"

#include <algorithm>
#include <array>
#include <string>

namespace vesk::engine {

namespace {

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void erase_all(std::vector<std::uint64_t>& ids, std::uint64_t id) { std::erase(ids, id); }

}  // namespace

bool filters_eq(const std::vector<Filter>& a, const std::vector<Filter>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].column != b[i].column || a[i].op != b[i].op || a[i].value != b[i].value) return false;
  }
  return true;
}

std::string_view table_mode_name(TableMode mode) {
  static constexpr std::array<std::string_view, 5> names = {"data", "structure", "design", "relationships",
                                                            "transfer"};
  // A value outside the enum's range falls back to "data" instead of reading past the array.
  const auto index = static_cast<std::size_t>(mode);
  return index < names.size() ? names[index] : names[0];
}

std::string_view Tab::title() const {
  struct Title {
    std::string_view operator()(const TabKind::Table& t) const { return t.name; }
    std::string_view operator()(const TabKind::Query& q) const { return q.title; }
    std::string_view operator()(const TabKind::Result& r) const { return r.title; }
    std::string_view operator()(const TabKind::Objects&) const { return "Database objects"; }
    std::string_view operator()(const TabKind::ServerTools&) const { return "Server tools"; }
    std::string_view operator()(const TabKind::Search&) const { return "Find in database"; }
  };
  return std::visit(Title{}, kind.value);
}

bool Tab::is_edited_query() const {
  const auto* query = kind.as<TabKind::Query>();
  return query != nullptr && query->sql != query->opened_sql;
}

std::optional<std::size_t> Workspace::index_of(std::uint64_t id) const {
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i].id == id) return i;
  }
  return std::nullopt;
}

const Tab* Workspace::find_tab(std::uint64_t id) const {
  const auto index = index_of(id);
  return index ? &tabs[*index] : nullptr;
}

bool Workspace::closed_tab(std::uint64_t id) const {
  // With `next_tab_id` at 5, ids 0 to 4 have been handed out, so 5 and above are not closed tabs.
  return id < next_tab_id && !index_of(id) && !parked.contains(id);
}

const Tab* Workspace::active_tab() const {
  return active && *active < tabs.size() ? &tabs[*active] : nullptr;
}

void Workspace::raise_counters() {
  ++revision;
  ++save_generation;
}

void Workspace::move_to_front_of_recent(std::uint64_t id) {
  erase_all(recent, id);
  recent.insert(recent.begin(), id);
}

void Workspace::drop_unnamed_parked() {
  std::erase_if(parked, [this](const auto& entry) { return !contains(history, entry.first); });
}

// Works like a browser's history: with history 1, 2, 3, the cursor on 1 and tab 4 now active, the
// result is 1, 4 with the cursor on 4. When the cursor already names the active tab, the history
// stays as it is and only the recent-use order is refreshed.
void Workspace::record_activation() {
  if (const Tab* tab = active_tab()) {
    const std::uint64_t id = tab->id;
    const bool current = history_cursor < history.size() && history[history_cursor] == id;
    if (!current) {
      // A new activation after going back discards the forward part.
      if (!history.empty() && history_cursor + 1 <= history.size()) history.resize(history_cursor + 1);
      history.push_back(id);
      // The 201st entry pushes out the oldest one, so the cursor is set only afterwards, from the
      // final size.
      if (history.size() > history_limit) history.erase(history.begin());
      history_cursor = history.size() - 1;
    }
    move_to_front_of_recent(id);
  }
  // Cutting the forward part or the oldest entry may have removed the last mention of a parked
  // tab.
  drop_unnamed_parked();
}

bool Workspace::activate_tab(std::uint64_t id) {
  const auto index = index_of(id);
  if (!index) return false;
  // Activating the tab that is already active raises no counter, so it causes neither a new
  // revision nor a save.
  if (active == index) {
    record_activation();
    return true;
  }
  active = index;
  record_activation();
  raise_counters();
  record_activation();
  return true;
}

std::uint64_t Workspace::push_tab(std::string connection_id, TabKind kind) {
  const std::uint64_t id = next_tab_id++;
  tabs.push_back(Tab{id, std::move(connection_id), std::nullopt, std::move(kind), false});
  active = tabs.size() - 1;
  return id;
}

std::uint64_t Workspace::insert_tab_at(std::string connection_id, std::string schema, std::string name,
                                       std::size_t index) {
  const std::uint64_t id = next_tab_id++;
  // An index past the end appends: 9 with three tabs becomes 3.
  index = std::min(index, tabs.size());
  Tab tab{id, std::move(connection_id), std::nullopt, TabKind{TabKind::Table{std::move(schema), std::move(name)}},
          false};
  tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(index), std::move(tab));
  active = index;
  return id;
}

std::uint64_t Workspace::open_untitled_query_tab(std::string connection_id, std::optional<std::string> sql) {
  // Only open query tabs count, so with "Query 1" and "Query 3" open the new tab becomes "Query
  // 2".
  std::uint64_t number = 1;
  for (;;) {
    const std::string title = "Query " + std::to_string(number);
    const bool used = std::any_of(tabs.begin(), tabs.end(), [&](const Tab& tab) {
      const auto* query = tab.kind.as<TabKind::Query>();
      return query != nullptr && query->title == title;
    });
    if (!used) break;
    ++number;
  }
  // One buffer for the text now and the text opened with: a text of
  // megabytes is held once until the owner edits it.
  const base::SharedText text(std::move(sql).value_or(std::string()));
  TabKind kind{TabKind::Query{"Query " + std::to_string(number), text, text, std::nullopt}};
  const std::uint64_t id = push_tab(std::move(connection_id), std::move(kind));
  // This reads `active`, so it must come after `push_tab` has set it.
  record_activation();
  raise_counters();
  return id;
}

std::optional<std::size_t> Workspace::close_preview_tab() {
  // The mark is cleared even if the tab then stays open, which turns a preview holding work into
  // an ordinary tab.
  const std::optional<std::uint64_t> id = std::exchange(preview, std::nullopt);
  if (!id) return std::nullopt;
  const auto index = index_of(*id);
  if (!index) return std::nullopt;
  const Tab& tab = tabs[*index];
  const auto staged = staged_edits.find(*id);
  // A tab that holds work the owner would lose stays open.
  if (tab.pinned || (staged != staged_edits.end() && staged->second != 0) || tab.is_edited_query()) {
    return std::nullopt;
  }
  const std::size_t position = *index;
  // The tab is parked even if the history does not name it; the next cleanup of `parked` then
  // drops it.
  parked.insert_or_assign(*id, ParkedTab{std::move(tabs[position]), position});
  tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(position));
  erase_all(recent, *id);
  // Indices after the gap shift by one: removing position 1 turns an active 3 into 2. If the
  // preview itself was active, `active` is left unset for the caller to fill.
  if (active) {
    if (*active == position) {
      active.reset();
    } else if (*active > position) {
      --*active;
    }
  }
  return position;
}

void Workspace::jump_in_history(std::size_t position) {
  if (position >= history.size()) return;
  const std::uint64_t id = history[position];
  std::optional<std::size_t> index = index_of(id);
  if (!index) {
    const auto entry = parked.find(id);
    if (entry == parked.end()) return;
    ParkedTab parked_tab = std::move(entry->second);
    // The entry leaves `parked` before the tab returns to the strip, because a parked tab must not
    // also be open.
    parked.erase(entry);
    Tab& back = parked_tab.tab;

    const auto equal = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& tab) {
      return tab.connection_id == back.connection_id && tab.kind.eq(back.kind);
    });
    if (equal != tabs.end()) {
      // The same tab was opened again meanwhile: the history names it now.
      const std::uint64_t replacement = equal->id;
      std::replace(history.begin(), history.end(), id, replacement);
      index = static_cast<std::size_t>(equal - tabs.begin());
    } else {
      // Only one preview can exist, so the current one gives way before the tab coming back takes
      // the mark. This must precede the position calculation, since it may shorten the strip.
      close_preview_tab();
      std::size_t pinned_front = 0;
      while (pinned_front < tabs.size() && tabs[pinned_front].pinned) ++pinned_front;
      // The old position is kept within the unpinned part: with two pinned tabs among four, a
      // stored 0 becomes 2 and a stored 7 becomes 4.
      const std::size_t at = std::max(pinned_front, std::min(parked_tab.position, tabs.size()));
      tabs.insert(tabs.begin() + static_cast<std::ptrdiff_t>(at), std::move(back));
      preview = id;
      index = at;
    }
  }
  // The cursor is moved directly rather than through `record_activation`, which could cut off the
  // forward entries that a later step forward needs.
  history_cursor = position;
  active = *index;
  move_to_front_of_recent(tabs[*index].id);
  raise_counters();
}

void Workspace::forget_tab(std::uint64_t id) {
  staged_edits.erase(id);
  running.erase(id);
  last_runs.erase(id);
  in_transaction.erase(id);
  related_filters.erase(id);
  table_modes.erase(id);
}

// The cursor follows the last surviving entry at or before its old place. With history 1, 2, 1, 3,
// the cursor on 3 and tab 2 gone, the two 1s merge, leaving 1, 3 with the cursor at index 1. If
// nothing up to the cursor survives, it goes to index 0.
void Workspace::prune_history() {
  auto known = [this](std::uint64_t id) { return index_of(id).has_value() || parked.contains(id); };
  std::vector<std::uint64_t> kept;
  kept.reserve(history.size());
  std::optional<std::size_t> cursor;
  for (std::size_t old = 0; old < history.size(); ++old) {
    const std::uint64_t id = history[old];
    if (!known(id)) continue;
    if (kept.empty() || kept.back() != id) kept.push_back(id);
    if (old <= history_cursor) cursor = kept.size() - 1;
  }
  history = std::move(kept);
  history_cursor = history.empty() ? 0 : std::min(cursor.value_or(0), history.size() - 1);
  drop_unnamed_parked();
}

void Workspace::close_tabs(const std::vector<std::uint64_t>& ids) {
  // The id is remembered because removing tabs shifts the indices, so the old index alone could
  // name another tab afterwards.
  const std::optional<std::uint64_t> active_id = active_tab() ? std::optional(active_tab()->id) : std::nullopt;
  const std::optional<std::size_t> old_active = active;

  bool any = false;
  // The entries are copied before anything is erased, so each position refers to the strip as it
  // was before this call, and the related filters are still there to be read.
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (!contains(ids, tabs[i].id)) continue;
    any = true;
    std::optional<std::vector<Filter>> filters;
    if (const auto found = related_filters.find(tabs[i].id); found != related_filters.end()) filters = found->second;
    closed.push_back(ClosedTab{tabs[i], i, std::move(filters)});
    // Closing 25 tabs at once keeps only the last 20 of them in the reopen list.
    if (closed.size() > closed_limit) closed.erase(closed.begin());
  }
  // Ids that name no open tab change nothing and raise no counter.
  if (!any) return;

  std::erase_if(tabs, [&](const Tab& tab) { return contains(ids, tab.id); });
  std::erase_if(recent, [&](std::uint64_t id) { return contains(ids, id); });
  if (preview && contains(ids, *preview)) preview.reset();
  for (const std::uint64_t id : ids) forget_tab(id);

  if (tabs.empty()) {
    active.reset();
  } else if (const auto kept = active_id ? index_of(*active_id) : std::nullopt) {
    active = kept;
  } else if (const auto used = std::find_if(recent.begin(), recent.end(),
                                            [this](std::uint64_t id) { return index_of(id).has_value(); });
             used != recent.end()) {
    // The active tab was closed, so the most recently used tab that is still open takes over.
    active = index_of(*used);
  } else if (!old_active) {
    active = 0;
  } else {
    // With no usable recent entry, the choice is the left neighbour's index, held within the
    // strip: a former active 3 gives 2, and 0 stays 0.
    active = std::min(*old_active == 0 ? 0 : *old_active - 1, tabs.size() - 1);
  }

  // Closed ids must leave the history first, so that recording the new active tab compares it with
  // a surviving entry and appends after one.
  prune_history();
  record_activation();
  raise_counters();
}

void Workspace::set_table_mode(std::uint64_t id, TableMode mode) {
  if (!index_of(id)) return;
  const auto found = table_modes.find(id);
  // A missing entry counts as Data, so asking for Data on such a tab stores nothing and raises
  // nothing.
  const TableMode current = found == table_modes.end() ? TableMode::Data : found->second;
  if (current == mode) return;
  table_modes[id] = mode;
  // The mode is not part of the saved tabs.
  ++revision;
}

void Workspace::order_pinned_first() {
  std::stable_partition(tabs.begin(), tabs.end(), [](const Tab& tab) { return tab.pinned; });
}

void Workspace::close_connection_tabs(std::string_view connection_key) {
  const std::optional<std::uint64_t> active_id = active_tab() ? std::optional(active_tab()->id) : std::nullopt;
  std::vector<std::uint64_t> removed;
  for (const Tab& tab : tabs) {
    if (tab.connection_id == connection_key) removed.push_back(tab.id);
  }
  std::erase_if(tabs, [&](const Tab& tab) { return tab.connection_id == connection_key; });
  // Parked tabs must go before `prune_history` runs, because it keeps history entries that name a
  // parked tab.
  std::erase_if(parked, [&](const auto& entry) { return entry.second.tab.connection_id == connection_key; });
  std::erase_if(closed, [&](const ClosedTab& entry) { return entry.tab.connection_id == connection_key; });
  for (const std::uint64_t id : removed) forget_tab(id);
  prune_history();
  std::erase_if(recent, [this](std::uint64_t id) { return !index_of(id).has_value(); });
  if (preview && !index_of(*preview)) preview.reset();
  // No open tab was removed, so `active` still points at the same tab and needs no new choice.
  if (removed.empty()) return;

  if (tabs.empty()) {
    active.reset();
  } else {
    // If the active tab survived, its new index is looked up by id; otherwise the first tab
    // becomes active, without consulting the recent-use order as `close_tabs` does.
    active = (active_id ? index_of(*active_id) : std::nullopt).value_or(0);
  }
  record_activation();
  raise_counters();
}

}  // namespace vesk::engine
