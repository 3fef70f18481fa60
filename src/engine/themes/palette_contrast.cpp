/*
 * Holds a table of foreground and background slots with the contrast each pair needs, and measures
 * palettes against it. The table is built on first use and then shared. Validating a theme checks
 * its name and id, derives a palette for each side, and runs the table over that palette at
 * several contrast levels. Each function stops at its first problem, so the order of the table and
 * of the checks decides which message is shown.
 */
#include "engine/themes/palette_contrast.h"

#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"

namespace vesk::engine {

namespace {

using S = PaletteSlot;

struct Side {
  S slot;
  std::string_view label;
};

struct ContrastCheck {
  Side fg;
  S bg;
  std::optional<std::string_view> bg_label;  // none: the message names the foreground only
  float minimum;
};

// A slot whose minimum depends on the palette (hint text on the page).
constexpr float kHintOnPage = -1;
// Rounding slack: 6.9995 passes a minimum of 7.
constexpr float kTolerance = 0.001f;
// Counted in code points rather than bytes, so a name of 60 accented letters is accepted although
// its UTF-8 form is longer than 60 bytes.
constexpr std::size_t kMaxNameChars = 60;

// The opening rows carry no background label, and the rows appended by `add` carry one. Where a
// palette breaks several rows, the earliest gives the message, so moving rows changes what the
// owner reads.
std::vector<ContrastCheck> build_checks() {
  std::vector<ContrastCheck> checks = {
      {{S::ink, "Primary text"}, S::page, {}, 7},
      {{S::ink, "Sidebar text"}, S::sidebar, {}, 7},
      {{S::muted, "Secondary text"}, S::page, {}, 4.5f},
      {{S::faint, "Hint text"}, S::page, {}, kHintOnPage},
      {{S::accent, "Accent"}, S::page, {}, 4.5f},
      {{S::on_accent, "Button text"}, S::accent, {}, 4.5f},
      {{S::env_dev_ink, "Development label"}, S::env_dev_soft, {}, 4.5f},
      {{S::env_qa_ink, "QA label"}, S::env_qa_soft, {}, 4.5f},
      {{S::env_prod_ink, "Production label"}, S::env_prod_soft, {}, 4.5f},
      {{S::env_local_ink, "Local label"}, S::env_local_soft, {}, 4.5f},
  };
  // `window` and `field` are the same slot under two labels, so that a failing code colour is
  // reported against the JSON field and not the window.
  const Side window{S::window, "Window"}, head{S::head, "Table header"}, zebra{S::zebra, "Zebra row"},
      hover{S::hover, "Hovered row"}, tab_strip{S::tab_strip, "Tab strip"}, filter_bar{S::filter_bar, "Filter bar"},
      selected{S::accent_soft, "Selected field"}, track{S::segment_track, "Control track"},
      pill{S::search_pill, "Search pill"}, activity{S::activity_bar, "Activity bar"}, sidebar{S::sidebar, "Sidebar"},
      sort_chip{S::sort_chip, "Sort chip"}, page{S::page, "Editor page"}, field{S::window, "JSON field"};
  const auto add = [&](Side fg, Side bg, float minimum) { checks.push_back({fg, bg.slot, bg.label, minimum}); };

  for (const Side& bg : {window, head, zebra, hover, tab_strip, filter_bar, selected, track, pill, activity}) {
    add({S::ink, "Primary text"}, bg, 7);
  }
  add({S::muted, "Secondary text"}, window, 4.5f);
  // Over these backgrounds muted text and the accent are held to 3:1, lower than the 4.5:1 they
  // need on the page.
  for (const Side& bg : {sidebar, head, zebra, hover, tab_strip, filter_bar, track, sort_chip, pill, selected}) {
    add({S::muted, "Secondary control text"}, bg, 3);
    add({S::accent, "Accent control"}, bg, 3);
  }
  for (const Side& bg : {window, sidebar, head, zebra, hover, tab_strip, filter_bar, sort_chip}) {
    add({S::faint, "Hint text"}, bg, 2.4f);
  }
  for (const Side& fg : {Side{S::json_key, "Code property/keyword"}, Side{S::json_string, "Code string"},
                         Side{S::json_number, "Code number"}, Side{S::json_keyword, "Code boolean/null"}}) {
    add(fg, page, 4.5f);
    add(fg, field, 4.5f);
  }
  add({S::json_punct, "Code punctuation"}, page, 3);
  add({S::json_punct, "Code punctuation"}, field, 3);
  return checks;
}

const std::vector<ContrastCheck>& contrast_checks() {
  // Initialised once, even when several threads arrive together, and only read afterwards. The
  // labels are views of string literals, so they stay valid as long as the table does.
  static const std::vector<ContrastCheck> checks = build_checks();
  return checks;
}

// The default light palette's hint text sits just under 3:1 on white; it is
// let through, and only that exact colour.
float hint_on_page_minimum(const ThemePalette& palette) {
  if (palette.is_dark) return 3;
  // The comparison is exact in all four components: a hint colour that differs in the last bit of
  // one float is held to 3:1 again.
  return palette[S::faint] == default_light_palette()[S::faint] ? 2.9f : 3;
}

}  // namespace

std::optional<std::string> check_palette_contrast(const ThemePalette& palette) {
  for (const ContrastCheck& check : contrast_checks()) {
    // The marker of -1 has to be replaced before the comparison below, since any ratio would pass
    // a minimum of -1.
    const float minimum = check.minimum == kHintOnPage ? hint_on_page_minimum(palette) : check.minimum;
    const float ratio = contrast_ratio(palette[check.fg.slot], palette[check.bg]);
    // With a minimum of 4.5, a ratio of 4.4995 passes and 4.49 does not.
    if (ratio + kTolerance >= minimum) continue;
    if (check.bg_label) {
      return fmt::format("{} on {} needs at least {}:1 contrast (currently {:.2f}:1)", check.fg.label, *check.bg_label,
                         minimum, ratio);
    }
    return fmt::format("{} needs at least {}:1 contrast (currently {:.2f}:1)", check.fg.label, minimum, ratio);
  }
  return std::nullopt;
}

std::optional<std::string> validate_theme(const ThemeDefinition& theme) {
  // Trimming only serves the test for a blank name. The length is taken from the name as given, so
  // spaces around it count toward the 60.
  if (base::trim_white_space(theme.name).empty() || base::count_code_points(theme.name) > kMaxNameChars) {
    return "Use a theme name of 1 to 60 characters";
  }
  if (base::trim_white_space(theme.id).empty()) return "Theme id is required";
  for (const bool dark : {false, true}) {
    auto palette = derive_palette(dark ? theme.dark : theme.light, dark);
    // A side from which no palette can be derived ends the check with the derivation's own
    // message, before any contrast is measured.
    if (!palette) return std::move(palette.error());
    // Both sides are tried at three levels, six palettes in all; a theme that reads well at level
    // 0 is still refused when another level drops one pair below its minimum.
    for (const int level : {-2, 0, 2}) {
      if (auto problem = check_palette_contrast(apply_contrast_level(*palette, level))) return problem;
    }
  }
  return std::nullopt;
}

}  // namespace vesk::engine
