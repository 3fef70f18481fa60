/*
 * Maps a label colour to its word and CSS value through one table, and a word back to its colour
 * by a linear search.
 */
#include "server/wire/label_palette.h"

#include <array>
#include <cstddef>

namespace vesk::server {

namespace {

struct PaletteEntry {
  std::string_view word;
  std::string_view css;
};

// The enumerator's number is the index, so value 2 gives "red"; rows must follow the enum's order.
constexpr std::array<PaletteEntry, 8> palette{{
    {"green", "hsl(146 52% 52%)"},
    {"amber", "hsl(38 82% 56%)"},
    {"red", "hsl(2 72% 62%)"},
    {"blue", "hsl(212 72% 62%)"},
    {"purple", "hsl(268 56% 68%)"},
    {"pink", "hsl(334 62% 64%)"},
    {"teal", "hsl(178 52% 48%)"},
    {"slate", "hsl(215 16% 62%)"},
}};

}  // namespace

std::string_view label_color_word(engine::LabelColor color) {
  return palette[static_cast<std::size_t>(color)].word;
}

std::string_view label_color_css(engine::LabelColor color) { return palette[static_cast<std::size_t>(color)].css; }

std::optional<engine::LabelColor> label_color_from_word(std::string_view word) {
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (palette[i].word == word) return static_cast<engine::LabelColor>(i);
  }
  // An unknown word, "Red" or an empty one included, gives no colour.
  return std::nullopt;
}

}  // namespace vesk::server
