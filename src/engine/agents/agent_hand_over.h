#pragma once
// How much an agent may hand the owner's app to keep: a query tab's text,
// a saved query's text, title and note. Each bound is one a front end can
// show, and the totals keep the owner's own lists (the workspace and the
// saved queries, each sent whole in one reply) well inside one reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "engine/state/engine_state.h"
#include "engine/store/saved_query.h"

namespace vesk::engine {

// A quarter of what the editor reads from a file: thousands of lines, more
// than anyone reviews before running it.
inline constexpr std::size_t max_handed_sql_bytes = 262'144;
// The owner's own limits for a saved query's title and note.
inline constexpr std::size_t max_handed_title_chars = 200;
inline constexpr std::size_t max_handed_note_chars = 10'000;
// What all query tabs, and all agents' saved queries, may hold before an
// agent's hand-over is refused: half of one reply, each tab's text counted
// twice as the workspace reply carries it (as it is now and as opened).
inline constexpr std::size_t max_handed_total_bytes = 8'388'608;
// The tabs agents may have open in the owner's workspace at once, so that
// the owner's tab strip stays usable.
inline constexpr std::size_t max_agent_tabs = 50;

// The refusal of texts over the bounds; none when they fit.
std::optional<std::string> handed_text_refusal(std::string_view sql, std::optional<std::string_view> title,
                                               std::optional<std::string_view> note);

// A saved query as the owner's list sends it: one written by an agent (it
// has an author) with its text, title and note cut to the bounds above,
// and the owner's own as they are.
SavedQuery listed_saved_query(SavedQuery query);

// The refusal of one more tab of `sql_bytes` when the query tabs already
// hold the total; none when it fits. Takes the workspace lock.
std::optional<std::string> tab_total_refusal(const EngineState& engine, std::size_t sql_bytes);

// The refusal of one more agent tab when the tabs of `opened` that are still
// open number `max_agent_tabs`; the closed ones are taken out of it. Takes
// the workspace lock.
std::optional<std::string> agent_tab_count_refusal(const EngineState& engine, std::set<std::uint64_t>& opened);

// The same for one more agent saved query, counted as the list sends them.
// Blocks on the store.
core::Result<std::optional<std::string>> saved_total_refusal(const EngineState& engine, std::size_t bytes);

}  // namespace vesk::engine
