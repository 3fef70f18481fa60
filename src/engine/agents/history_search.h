#pragma once
// Matching the agent's search text against history entries in time linear
// in what is searched: the text searched per entry, and the search text
// itself, are bounded, and a search stops between entries once its asker
// has gone.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/store/history_entry.h"

namespace vesk::engine {

// The longest search text, in bytes: a search is for a phrase of a query,
// not for a query pasted whole.
inline constexpr std::size_t max_history_search_bytes = 4096;
// How much of an entry's SQL (and title) is searched, in bytes: as much as
// an agent's statement keeps in the history, and far more than the 2,000
// characters a match shows.
inline constexpr std::size_t history_searched_bytes = 65536;

// A fixed needle, matched by Knuth-Morris-Pratt: every byte of a text is
// looked at a bounded number of times, whatever the text and needle hold.
class LinearMatcher {
 public:
  explicit LinearMatcher(std::string needle);
  bool empty() const { return needle_.empty(); }
  bool found_in(std::string_view text) const;

 private:
  std::string needle_;
  std::vector<std::size_t> fallback_;  // the longest proper border of each prefix
};

// Whether the entry's searched SQL, or its title when it has SQL, holds the
// lower-cased needle (lower-casing the searched prefix of each).
bool history_entry_matches(const HistoryEntry& entry, const LinearMatcher& lowered);

}  // namespace vesk::engine
