#pragma once
// Searching the Open VSX registry for colour-theme extensions
// ("searchThemeGallery"): one search, then every hit's details and manifest
// in parallel, so that only extensions that can really be installed are
// listed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/themes/gallery/gallery_client.h"

namespace vesk::engine {

enum class ThemeGallerySort : std::uint8_t { Downloads, Rating, Newest, Relevance };

// The registry's "sortBy" word.
std::string_view gallery_sort_word(ThemeGallerySort sort);

// One result, from the extension's details.
struct ThemeExtension {
  std::string namespace_name;
  std::string name;
  std::string display_name;  // at most 80 characters; the name when empty
  std::string description;   // at most 300 characters
  std::string version;
  std::string license;
  std::uint64_t downloads = 0;
  std::optional<std::string> icon_url;
  std::optional<std::string> source_url;

  friend bool operator==(const ThemeExtension&, const ThemeExtension&) = default;
};

inline constexpr std::size_t kGalleryCandidates = 16;
inline constexpr std::size_t kGalleryResults = 12;

// The installable theme extensions matching `query`, at most 12; an empty
// list at once for a blank query. Only one search runs at a time in the
// process. Blocking: starts up to 16 threads of its own and joins them.
core::Result<std::vector<ThemeExtension>> search_theme_gallery(std::string_view query, ThemeGallerySort sort);
core::Result<std::vector<ThemeExtension>> search_theme_gallery(const GalleryClient& client, std::string_view query,
                                                               ThemeGallerySort sort);

// An extension the gallery leaves out without an error (no accepted licence,
// no themes, a manifest that disagrees).
struct NotInstallable {};
// A failed fetch's text.
struct DetailsFailure {
  std::string text;
};
using DetailsOutcome = std::variant<ThemeExtension, NotInstallable, DetailsFailure>;

DetailsOutcome fetch_extension_details(const GalleryClient& client, std::string_view namespace_name,
                                       std::string_view name);

}  // namespace vesk::engine
