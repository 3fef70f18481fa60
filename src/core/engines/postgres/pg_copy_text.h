#pragma once
// The text format of COPY ... TO STDOUT: one line a row, fields apart at
// tabs, "\N" for NULL, backslash escapes inside a value.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::core {

// Appends one field with its backslash escapes undone, as the server's own
// COPY FROM reads them.
void append_copy_text_unescaped(std::string& out, std::string_view field);

// Gives the first `count` fields of one line (its line end dropped) to
// `take(index, field)` with their escapes still in: nothing for NULL and for
// a field the line lacks. Stops at the first field `take` answers false to;
// gives whether every field was taken.
template <typename Take>
bool for_each_copy_field(std::string_view line, std::size_t count, Take&& take) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<std::string_view> field;
    if (pos <= line.size()) {
      const std::size_t end = std::min(line.find('\t', pos), line.size());
      field = line.substr(pos, end - pos);
      pos = end + 1;
      if (*field == "\\N") field.reset();
    }
    if (!take(i, field)) return false;
  }
  return true;
}

}  // namespace vesk::core
