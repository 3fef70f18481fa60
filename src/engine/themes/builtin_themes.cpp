/*
 * Holds the themes as a compile-time table of colour strings and turns it into theme definitions
 * on request. Each row has a light and a dark list of ten colours, whose meaning comes from
 * position alone; one helper maps positions to named tokens for both sides. The result owns its
 * strings, so a caller may change or keep it without touching the table.
 */
#include "engine/themes/builtin_themes.h"

#include <array>
#include <string_view>

namespace vesk::engine {

namespace {

// surface, side, ink, line, accent, then keyword, string, number, literal,
// type_name.
using SideColors = std::array<std::string_view, 10>;

// The views point at string literals, which live as long as the program, so the table needs no
// allocation.
struct BuiltinTheme {
  std::string_view id;
  std::string_view name;
  SideColors light;
  SideColors dark;
};

// The count is part of the type: a seventh row without raising it fails to compile, while a count
// above the number of rows would add a theme with empty strings. In each row the light colours
// come before the dark ones.
constexpr std::array<BuiltinTheme, 6> kThemes{{
    {"basalt", "Basalt",
     {"#F7F9FB", "#F1F4F7", "#16243A", "#D9E0E8", "#1D4ED8", "#1D4ED8", "#0A7A55", "#B45309", "#A21CAF", "#7A3FB8"},
     {"#121821", "#0D121A", "#DCE3EE", "#263142", "#6E9BFF", "#7FA8FF", "#5FD0A0", "#F0A85C", "#D58BE8", "#B795F0"}},
    {"paper", "Paper",
     {"#FBFAF7", "#F1EEE7", "#25211B", "#E2DCD0", "#B4532A", "#A0441F", "#4F7A28", "#9A5B00", "#8A3D7A", "#3D5A99"},
     {"#1B1916", "#14120F", "#EAE3D6", "#34302A", "#E08A5E", "#E59A6E", "#A8C77A", "#E8B060", "#D99AC8", "#9DB4E8"}},
    {"fjord", "Fjord",
     {"#F5F8F9", "#E8EFF1", "#17303A", "#D2DFE3", "#0F7C8C", "#0B6E7C", "#2F7D4F", "#A35A10", "#7B4BA8", "#2E5AAC"},
     {"#0F1A1F", "#0A1317", "#D5E6EA", "#22343B", "#4BC3D1", "#5CCAD6", "#7FD3A0", "#EAA866", "#C9A2EE", "#8FB3F5"}},
    {"graphite", "Graphite",
     {"#F6F6F7", "#ECECEE", "#1C1C1F", "#DCDCE0", "#3F3F46", "#3F3F46", "#2F6F4E", "#9A5A12", "#7A3F8F", "#2F5597"},
     {"#161618", "#0F0F11", "#E6E6E9", "#2A2A2E", "#A1A1AA", "#D4D4D8", "#8CC9A4", "#E0A86A", "#CFA3E0", "#9EB8EC"}},
    {"orchard", "Orchard",
     {"#F8FAF6", "#EDF2E8", "#1E2B19", "#D9E3D0", "#4D7C0F", "#4D7C0F", "#2F6E5A", "#A0570E", "#8A3F7E", "#3B5C9E"},
     {"#141A11", "#0E130B", "#DFE8D7", "#28331F", "#9BCB52", "#A6D16A", "#7FCFB2", "#E9AE6A", "#D6A0D0", "#9BB6EA"}},
    {"vesk", "Vesk",
     {"#F3F4F6", "#E8EAED", "#111613", "#D5D9DC", "#087F3D", "#087F3D", "#8A5A00", "#B45309", "#8A3F7E", "#2F5597"},
     {"#0F1110", "#0A0C0B", "#E3E7E4", "#232825", "#02CE5F", "#3FE08A", "#E2C27C", "#EFA65F", "#C9A2EE", "#8FB8F0"}},
}};

// The indices must follow the order given at SideColors. As all ten are strings, a swapped pair
// would still compile: in light basalt, c[4] and c[5] are both #1D4ED8, yet one is the accent and
// the other the keyword colour.
ThemeTokens tokens_of(const SideColors& c) {
  return ThemeTokens{std::string(c[0]), std::string(c[1]), std::string(c[2]), std::string(c[3]), std::string(c[4]),
                     CodeTokens{std::string(c[5]), std::string(c[6]), std::string(c[7]), std::string(c[8]),
                                std::string(c[9])}};
}

}  // namespace

std::vector<ThemeDefinition> builtin_themes() {
  std::vector<ThemeDefinition> themes;
  themes.reserve(kThemes.size());
  // Table order becomes the order of the returned list.
  for (const BuiltinTheme& theme : kThemes) {
    themes.push_back({std::string(theme.id), std::string(theme.name), tokens_of(theme.light), tokens_of(theme.dark)});
  }
  return themes;
}

}  // namespace vesk::engine
