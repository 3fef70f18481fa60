/*
 * Measures what agents hand over and answers with a refusal text, or with nothing when it fits.
 * `handed_text_refusal` bounds a single item, while the other refusals count what the workspace or
 * the store already holds. Those counts reserve nothing: the locks are released before returning,
 * so a caller that must not pass a bound has to keep other hand-overs out until its own is done.
 */
#include "engine/agents/agent_hand_over.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "engine/runs/count_text.h"
#include "engine/state/shell_state.h"
#include "engine/store/listed_text.h"
#include "engine/store/store.h"
#include "engine/store/store_error.h"
#include "engine/workspace/workspace.h"

namespace vesk::engine {

namespace {

std::string cut_chars(std::string_view text, std::size_t chars) {
  if (base::count_code_points(text) <= chars) return std::string(text);
  // The ellipsis comes on top of the limit, so a cut text has `chars` + 1 code points.
  return std::string(base::first_code_points(text, chars)) + "\u2026";
}

// Rounds down: 262,144 bytes read "256 KiB", and 1,023 read "0 KiB".
std::string kib(std::size_t bytes) { return fmt::format("{} KiB", format_thousands(bytes / 1024)); }

std::size_t listed_size(const SavedQuery& query) {
  // Measured after the cuts, so a query stored with longer texts counts only for what the list
  // would send.
  const SavedQuery listed = listed_saved_query(query);
  return listed.sql.size() + listed.title.size() + listed.note.size();
}

}  // namespace

std::optional<std::string> handed_text_refusal(std::string_view sql, std::optional<std::string_view> title,
                                               std::optional<std::string_view> note) {
  // SQL is bounded in bytes, title and note in code points. The first text over its bound decides
  // the reply.
  if (sql.size() > max_handed_sql_bytes) {
    return fmt::format("The SQL is {} bytes, over the {} limit of what an agent hands to VESK. Send a shorter query.",
                       format_thousands(sql.size()), kib(max_handed_sql_bytes));
  }
  if (title && base::count_code_points(*title) > max_handed_title_chars) {
    return fmt::format("The title is over the {}-character limit.", format_thousands(max_handed_title_chars));
  }
  if (note && base::count_code_points(*note) > max_handed_note_chars) {
    return fmt::format("The note is over the {}-character limit.", format_thousands(max_handed_note_chars));
  }
  return std::nullopt;
}

SavedQuery listed_saved_query(SavedQuery query) {
  if (!query.author) return query;
  if (query.sql.size() > max_handed_sql_bytes) query.sql = cut_for_listing(query.sql, max_handed_sql_bytes);
  query.title = cut_chars(query.title, max_handed_title_chars);
  query.note = cut_chars(query.note, max_handed_note_chars);
  return query;
}

std::optional<std::string> tab_total_refusal(const EngineState& engine, std::size_t sql_bytes) {
  std::size_t held = 0;
  {
    std::lock_guard guard(engine.shell->workspace_mutex);
    for (const Tab& tab : engine.shell->workspace.tabs) {
      if (const auto* query = tab.kind.as<TabKind::Query>()) {
        // Each text counts for at most `listed_tab_text_bytes`, however long it is.
        held += std::min(query->sql.size(), listed_tab_text_bytes) +
                std::min(query->opened_sql.size(), listed_tab_text_bytes);
      }
    }
  }
  // The new text counts twice, like those of the open tabs: 262,144 bytes need 524,288, which fits
  // while `held` is at most 7,864,320.
  if (held + 2 * sql_bytes <= max_handed_total_bytes) return std::nullopt;
  return fmt::format(
      "The owner's query tabs already hold {} of SQL, so VESK opens no more from agents. Ask the owner to close some "
      "tabs.",
      kib(held));
}

std::optional<std::string> agent_tab_count_refusal(const EngineState& engine, std::set<std::uint64_t>& opened) {
  {
    std::lock_guard guard(engine.shell->workspace_mutex);
    // Closed tabs must go before the count, or they would use up the bound for good. The lock
    // covers the workspace, not `opened`, which the caller has to guard.
    std::erase_if(opened, [&](std::uint64_t id) { return engine.shell->workspace.find_tab(id) == nullptr; });
  }
  if (opened.size() < max_agent_tabs) return std::nullopt;
  return fmt::format(
      "Agents already have {} tabs open in VESK, the most VESK opens for them. Ask the owner to close some of them.",
      opened.size());
}

core::Result<std::optional<std::string>> saved_total_refusal(const EngineState& engine, std::size_t bytes) {
  auto saved = engine.store->list_saved_queries();
  if (!saved) return std::unexpected(engine_error_from_state_error(saved.error()));
  std::size_t held = 0;
  for (const SavedQuery& query : *saved) {
    // The owner's own queries have no author and do not use up the agents' total.
    if (query.author) held += listed_size(query);
  }
  if (held + bytes <= max_handed_total_bytes) return std::nullopt;
  return fmt::format(
      "Agents' saved queries already hold {}, so VESK saves no more from agents. Ask the owner to delete some.",
      kib(held));
}

}  // namespace vesk::engine
