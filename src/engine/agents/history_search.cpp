/*
 * Matches a lower-cased needle against the bounded start of an entry's SQL, then of its title,
 * using a border table built once per needle.
 */
#include "engine/agents/history_search.h"

#include <utility>

#include "base/text/unicode_text.h"
#include "engine/store/listed_text.h"

namespace vesk::engine {

LinearMatcher::LinearMatcher(std::string needle) : needle_(std::move(needle)), fallback_(needle_.size(), 0) {
  std::size_t k = 0;
  // For the needle abab the table becomes 0, 0, 1, 2.
  for (std::size_t i = 1; i < needle_.size(); ++i) {
    while (k > 0 && needle_[i] != needle_[k]) k = fallback_[k - 1];
    if (needle_[i] == needle_[k]) ++k;
    fallback_[i] = k;
  }
}

bool LinearMatcher::found_in(std::string_view text) const {
  if (needle_.empty()) return true;
  std::size_t k = 0;
  for (const char c : text) {
    while (k > 0 && c != needle_[k]) k = fallback_[k - 1];
    if (c == needle_[k]) ++k;
    // Returning at a full match keeps k below the needle's size, so the next needle_[k] stays in
    // range.
    if (k == needle_.size()) return true;
  }
  return false;
}

bool history_entry_matches(const HistoryEntry& entry, const LinearMatcher& lowered) {
  if (lowered.empty()) return true;
  if (lowered.found_in(base::to_lower_unicode(utf8_prefix(entry.sql, history_searched_bytes)))) return true;
  // An entry without SQL matches just the empty needle, whatever its title.
  return !entry.sql.empty() &&
         lowered.found_in(base::to_lower_unicode(utf8_prefix(entry.title, history_searched_bytes)));
}

}  // namespace vesk::engine
