#pragma once
// The text the app's last copy of rows wrote, known by its length and hash
// rather than kept, and the separator it used: a paste of exactly that text
// reads it with that separator, whatever the settings say now.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace vesk::engine {

class LastCopiedText {
 public:
  void remember(std::string_view text, char separator) const;
  // The separator of the last copy when `text` is what it wrote.
  std::optional<char> separator_of(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  mutable std::size_t size_ = 0;
  mutable std::size_t hash_ = 0;
  mutable std::optional<char> separator_;
};

// The process's one note: there is one engine, and one clipboard, per
// process.
const LastCopiedText& last_copied_text();

}  // namespace vesk::engine
