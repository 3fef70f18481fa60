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

#include "base/async/async.h"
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

// Searches that may wait for the one running; one more is answered at once
// as unavailable, so that a registry that never answers cannot pile them up.
inline constexpr std::size_t kWaitingSearches = 8;

// The installable theme extensions matching `query`, at most 12; an empty
// list at once for a blank query. Only one search runs at a time in the
// process; the others wait on the runtime, holding no thread. The details
// are fetched at once, each in a task of its own, all ended with the search.
base::Async<core::Result<std::vector<ThemeExtension>>> search_theme_gallery(std::string query, ThemeGallerySort sort);
base::Async<core::Result<std::vector<ThemeExtension>>> search_theme_gallery(GalleryClient client, std::string query,
                                                                            ThemeGallerySort sort);

// An extension the gallery leaves out without an error (no accepted licence,
// no themes, a manifest that disagrees).
struct NotInstallable {};
// A failed fetch's text.
struct DetailsFailure {
  std::string text;
};
using DetailsOutcome = std::variant<ThemeExtension, NotInstallable, DetailsFailure>;

base::Async<DetailsOutcome> fetch_extension_details(GalleryClient client, std::string namespace_name,
                                                    std::string name);

}  // namespace vesk::engine
