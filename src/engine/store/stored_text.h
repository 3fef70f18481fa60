#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk::engine {

// The value whose stored text, listed in declaration order, is `text`;
// comparison is exact and case-sensitive, as stored columns are read.
template <class E, std::size_t N>
std::optional<E> value_of_stored_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace vesk::engine
