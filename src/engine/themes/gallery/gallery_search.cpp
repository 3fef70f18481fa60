#include "engine/themes/gallery/gallery_search.h"

#include <charconv>
#include <mutex>
#include <thread>

#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "engine/themes/gallery/gallery_rules.h"

namespace vesk::engine {

namespace {

using base::json::Value;
using core::VeskError;

constexpr std::size_t kSearchLimit = 524'288;
constexpr std::size_t kDetailsLimit = 262'144;
constexpr std::size_t kQueryChars = 100;
constexpr std::size_t kDisplayNameChars = 80;
constexpr std::size_t kDescriptionChars = 300;
constexpr std::chrono::seconds kSearchTimeout{15};

// One search at a time: a second waits for the first.
std::mutex g_search_lock;

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// A number written as digits alone that fits 64 bits; anything else is 0.
std::uint64_t download_count(const Value& details) {
  const auto* object = details.if_object();
  const Value* count = object ? object->find("downloadCount") : nullptr;
  if (!count || !count->is_number()) return 0;
  const std::string_view text = count->number_text();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

ThemeExtension extension_from_details(const Value& details, const GalleryClient& client) {
  ThemeExtension extension;
  extension.namespace_name = trimmed_member(details, "namespace");
  extension.name = trimmed_member(details, "name");
  extension.display_name = std::string(base::first_code_points(trimmed_member(details, "displayName"), kDisplayNameChars));
  if (extension.display_name.empty()) extension.display_name = extension.name;
  extension.description = std::string(base::first_code_points(trimmed_member(details, "description"), kDescriptionChars));
  extension.version = trimmed_member(details, "version");
  extension.license = trimmed_member(details, "license");
  extension.downloads = download_count(details);
  extension.icon_url = registry_link(json_pointer(details, "/files/icon"), client.origin());
  extension.source_url = source_link(json_pointer(details, "/repository"));
  if (!extension.source_url) extension.source_url = source_link(json_pointer(details, "/homepage"));
  return extension;
}

}  // namespace

std::string_view gallery_sort_word(ThemeGallerySort sort) {
  switch (sort) {
    case ThemeGallerySort::Downloads:
      return "downloadCount";
    case ThemeGallerySort::Rating:
      return "rating";
    case ThemeGallerySort::Newest:
      return "timestamp";
    case ThemeGallerySort::Relevance:
      return "relevance";
  }
  return "downloadCount";
}

DetailsOutcome fetch_extension_details(const GalleryClient& client, std::string_view namespace_name,
                                       std::string_view name) {
  const std::string url = client.api_base() + "/" + std::string(namespace_name) + "/" + std::string(name);
  auto body = gallery_get(client, url, kDetailsLimit);
  if (!body) return DetailsFailure{std::move(body.error())};
  auto read = read_registry_json(*body, "The details");
  if (!read) return DetailsFailure{std::move(read.error())};
  const Value details = read->is_object() ? std::move(*read) : Value(base::json::Object{});
  const std::string license = trimmed_member(details, "license");
  if (!is_extension_name(trimmed_member(details, "namespace")) || !is_extension_name(trimmed_member(details, "name")) ||
      !is_extension_name(trimmed_member(details, "version"))) {
    return DetailsFailure{"malformed details"};
  }
  const auto manifest_link = registry_link(json_pointer(details, "/files/manifest"), client.origin());
  if (!is_open_source_license(license) || !manifest_link) return NotInstallable{};
  auto manifest_body = gallery_get(client, *manifest_link, kDetailsLimit);
  if (!manifest_body) return DetailsFailure{std::move(manifest_body.error())};
  auto manifest = read_registry_json(*manifest_body, "The manifest");
  if (!manifest) return DetailsFailure{std::move(manifest.error())};
  const Value* themes = json_pointer(*manifest, "/contributes/themes");
  if (!themes || !themes->is_array() || themes->as_array().empty() ||
      !equals_ignoring_ascii_case(trimmed_member(*manifest, "license"), license)) {
    return NotInstallable{};
  }
  return extension_from_details(details, client);
}

core::Result<std::vector<ThemeExtension>> search_theme_gallery(std::string_view query, ThemeGallerySort sort) {
  const GalleryClient client(kSearchTimeout);
  return search_theme_gallery(client, query, sort);
}

core::Result<std::vector<ThemeExtension>> search_theme_gallery(const GalleryClient& client, std::string_view query,
                                                               ThemeGallerySort sort) {
  const std::string_view trimmed = base::trim_white_space(query);
  if (trimmed.empty()) return std::vector<ThemeExtension>{};
  if (base::count_code_points(trimmed) > kQueryChars) return core::fail(VeskError::other("Use a shorter search"));
  const std::lock_guard one_search(g_search_lock);

  const std::string url = client.api_base() + "/-/search?query=" + percent_encode(trimmed) +
                          "&category=Themes&sortBy=" + std::string(gallery_sort_word(sort)) +
                          "&sortOrder=desc&size=" + std::to_string(kGalleryCandidates);
  auto body = gallery_get(client, url, kSearchLimit);
  if (!body) return core::fail(gallery_unavailable("search", std::move(body.error())));
  auto answer = read_registry_json(*body, "The search response");
  if (!answer) return core::fail(gallery_unavailable("search", std::move(answer.error())));
  const auto* object = answer->if_object();
  const Value* hits = object ? object->find("extensions") : nullptr;
  if (!hits || !hits->is_array()) return core::fail(gallery_unavailable("search", "no extensions list"));

  struct Candidate {
    std::string namespace_name;
    std::string name;
  };
  std::vector<Candidate> candidates;
  for (const Value& hit : hits->as_array()) {
    if (candidates.size() == kGalleryCandidates) break;
    const auto* fields = hit.if_object();
    if (!fields) continue;
    if (const Value* deprecated = fields->find("deprecated"); deprecated && deprecated->is_bool() &&
                                                               deprecated->as_bool()) {
      continue;
    }
    Candidate candidate{trimmed_member(hit, "namespace"), trimmed_member(hit, "name")};
    if (is_extension_name(candidate.namespace_name) && is_extension_name(candidate.name)) {
      candidates.push_back(std::move(candidate));
    }
  }

  std::vector<DetailsOutcome> outcomes(candidates.size(), DetailsFailure{"failed"});
  {
    std::vector<std::jthread> fetchers;
    fetchers.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      try {
        fetchers.emplace_back([&client, &candidate = candidates[i], &outcome = outcomes[i]] {
          try {
            outcome = fetch_extension_details(client, candidate.namespace_name, candidate.name);
          } catch (...) {
            outcome = DetailsFailure{"failed"};
          }
        });
      } catch (const std::system_error&) {
        // No thread for this one: it counts as a failed fetch.
      }
    }
  }  // every fetcher joined here, in candidate order

  std::vector<ThemeExtension> found;
  bool any_answered = false;
  for (DetailsOutcome& outcome : outcomes) {
    if (std::holds_alternative<DetailsFailure>(outcome)) continue;
    any_answered = true;
    if (auto* extension = std::get_if<ThemeExtension>(&outcome); extension && found.size() < kGalleryResults) {
      found.push_back(std::move(*extension));
    }
  }
  if (!candidates.empty() && !any_answered) {
    return core::fail(gallery_unavailable("theme details", std::get<DetailsFailure>(outcomes.front()).text));
  }
  return found;
}

}  // namespace vesk::engine
