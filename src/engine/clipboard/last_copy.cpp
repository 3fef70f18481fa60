/*
 * Notes the size, hash and separator of one text under a mutex, and returns the separator for a
 * text that matches both.
 */
#include "engine/clipboard/last_copy.h"

#include <functional>

namespace vesk::engine {

void LastCopiedText::remember(std::string_view text, char separator) const {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  std::lock_guard guard(mutex_);
  size_ = text.size();
  hash_ = hash;
  separator_ = separator;
}

std::optional<char> LastCopiedText::separator_of(std::string_view text) const {
  const std::size_t hash = std::hash<std::string_view>{}(text);
  std::lock_guard guard(mutex_);
  // Before the first copy there is no separator, so the initial zeros match nothing.
  if (!separator_ || text.size() != size_ || hash != hash_) return std::nullopt;
  return separator_;
}

const LastCopiedText& last_copied_text() {
  static const LastCopiedText note;
  return note;
}

}  // namespace vesk::engine
