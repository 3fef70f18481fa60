#pragma once
// The palette's word matching: a text matches when every word of the query
// (split on Unicode white space) occurs in it, both compared in full Unicode
// lower case. Texts are matched as their parts, each lower-cased once by
// the caller, so a table name shared by many candidates is cased once.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

// Unicode lower case, without ICU for the common all-ASCII text.
std::string palette_lower(std::string_view text);

class PaletteWords {
 public:
  explicit PaletteWords(std::string_view query);

  // No words: everything matches.
  bool empty() const { return words_.empty(); }
  const std::vector<std::string>& words() const { return words_; }
  // Each word occurs in one of the parts, which are already lower case. A
  // word never holds a blank, so matching the parts one by one is matching
  // them joined by blanks.
  bool match(std::initializer_list<std::string_view> lowered_parts) const;
  bool match(const std::vector<std::string_view>& lowered_parts) const;

 private:
  std::vector<std::string> words_;
};

// The query's first word (its leading run of letters after leading white
// space) is "select" or "with", in any ASCII case.
bool starts_like_query(std::string_view query);

}  // namespace vesk::engine
