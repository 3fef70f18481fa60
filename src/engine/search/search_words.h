#pragma once
// How a search's findings read: each value of a hit row as a short
// preview, and the sentence that sums a search up.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

// At most this many characters of a value are shown.
inline constexpr std::size_t search_preview_chars = 160;

// Binary values as their size, cut values as their start and full size,
// long values cut with "…".
std::string preview_search_value(std::string_view value);

// "999 bytes", "1 KB", "2.5 MB", "1.23 GB".
std::string preview_size_text(std::uint64_t bytes);

// "1 table" or "{n} tables".
std::string table_count_text(std::uint64_t count);

struct SearchSummaryCounts {
  std::uint64_t tables_searched = 0;
  std::uint64_t tables_matched = 0;
  bool cancelled = false;
  bool capped = false;
};
std::string search_summary_words(std::string_view text, const SearchSummaryCounts& counts);

}  // namespace vesk::engine
