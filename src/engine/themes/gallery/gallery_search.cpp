/*
 * Runs one gallery search from the query text to a list of installable extensions. The search
 * request yields candidates, each candidate gets a task that fetches its details and then its
 * manifest, and the outcomes are joined in the registry's order. A process-wide lock lets one
 * search run at a time, and a counter bounds those waiting for it. Each outcome is an extension, a
 * silent omission or a failure; failures reach the caller only when no candidate could be answered
 * for.
 */
#include "engine/themes/gallery/gallery_search.h"

#include <atomic>
#include <charconv>

#include <boost/asio/this_coro.hpp>

#include "base/async/async_mutex.h"
#include "base/async/task.h"
#include "base/text/unicode_text.h"
#include "base/text/white_space.h"
#include "engine/themes/gallery/gallery_rules.h"

namespace vesk::engine {

namespace {

using base::json::Value;
using core::VeskError;

constexpr std::size_t kSearchLimit = 524'288;
// Applies to the details and to the manifest separately, so one candidate may read up to twice
// this.
constexpr std::size_t kDetailsLimit = 262'144;
constexpr std::size_t kQueryChars = 100;
constexpr std::size_t kDisplayNameChars = 80;
constexpr std::size_t kDescriptionChars = 300;
// This is the time-out of each request, not of the search. The search, the details and the
// manifest follow one another, so a slow registry can hold the lock for about 3 x 15 = 45 seconds.
constexpr std::chrono::seconds kSearchTimeout{15};

// One search at a time: the next ones wait for it, without a thread.
const base::AsyncMutex g_search_lock;
std::atomic<std::size_t> g_waiting_searches{0};

// A place among the searches waiting, given back however the wait ends.
class WaitingPlace {
 public:
  // `fetch_add` returns the count before this search: with 8 waiting the next one sees 8, which is
  // not below `kWaitingSearches`, and gets no place. It has still been counted, which is why the
  // destructor subtracts whether or not the place was taken, and why a copy, which would subtract
  // twice, is ruled out.
  WaitingPlace() : taken_(g_waiting_searches.fetch_add(1) < kWaitingSearches) {}
  WaitingPlace(const WaitingPlace&) = delete;
  WaitingPlace& operator=(const WaitingPlace&) = delete;
  ~WaitingPlace() { g_waiting_searches.fetch_sub(1); }
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that the shift below gives 0 to 15 for non-ASCII text too:
  // "é" is the bytes C3 A9 and becomes "%C3%A9", and a space becomes "%20".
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
  // The digits must reach the end of the text: for "12.0" the parse stops at the dot, so the count
  // is 0 rather than 12.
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
  // An icon must come from the client's own origin, while the source link may name any HTTPS host.
  // The homepage is tried only when the repository gives no usable link.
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

// Takes its arguments by value because the coroutine may outlive its caller's frame, and
// `gallery_get` needs the client to last through both awaits. The two names go into the URL
// unescaped, so callers must have passed them through `is_extension_name`, as the search does.
base::Async<DetailsOutcome> fetch_extension_details(GalleryClient client, std::string namespace_name,
                                                    std::string name) {
  std::string url = client.api_base() + "/" + namespace_name + "/" + name;
  auto body = co_await gallery_get(client, std::move(url), kDetailsLimit);
  if (!body) co_return DetailsFailure{std::move(body.error())};
  auto read = read_registry_json(*body, "The details");
  if (!read) co_return DetailsFailure{std::move(read.error())};
  // An answer that is not an object is treated as an empty one, so it fails the name checks below
  // and ends as "malformed details".
  const Value details = read->is_object() ? std::move(*read) : Value(base::json::Object{});
  const std::string license = trimmed_member(details, "license");
  if (!is_extension_name(trimmed_member(details, "namespace")) || !is_extension_name(trimmed_member(details, "name")) ||
      !is_extension_name(trimmed_member(details, "version"))) {
    co_return DetailsFailure{"malformed details"};
  }
  const auto manifest_link = registry_link(json_pointer(details, "/files/manifest"), client.origin());
  // Checked before the second request, so an extension without an accepted licence or a usable
  // manifest link costs one fetch instead of two.
  if (!is_open_source_license(license) || !manifest_link) co_return NotInstallable{};
  auto manifest_body = co_await gallery_get(client, *manifest_link, kDetailsLimit);
  if (!manifest_body) co_return DetailsFailure{std::move(manifest_body.error())};
  auto manifest = read_registry_json(*manifest_body, "The manifest");
  if (!manifest) co_return DetailsFailure{std::move(manifest.error())};
  const Value* themes = json_pointer(*manifest, "/contributes/themes");
  // The manifest has to list at least one theme and state the same licence as the details; "mit"
  // and "MIT" agree. A manifest without a licence reads as empty and so never matches the accepted
  // one.
  if (!themes || !themes->is_array() || themes->as_array().empty() ||
      !equals_ignoring_ascii_case(trimmed_member(*manifest, "license"), license)) {
    co_return NotInstallable{};
  }
  co_return extension_from_details(details, client);
}

base::Async<core::Result<std::vector<ThemeExtension>>> search_theme_gallery(std::string query, ThemeGallerySort sort) {
  GalleryClient client(kSearchTimeout);
  co_return co_await search_theme_gallery(std::move(client), std::move(query), sort);
}

base::Async<core::Result<std::vector<ThemeExtension>>> search_theme_gallery(GalleryClient client, std::string query,
                                                                            ThemeGallerySort sort) {
  // A view into `query`, which this coroutine's frame owns, so it stays valid across the awaits
  // below.
  const std::string_view trimmed = base::trim_white_space(query);
  if (trimmed.empty()) co_return std::vector<ThemeExtension>{};
  if (base::count_code_points(trimmed) > kQueryChars) co_return core::fail(VeskError::other("Use a shorter search"));
  // A search that finds the lock free never touches the waiting count. Otherwise `place` lives
  // just until the lock is gained, and `one_search` then keeps the lock until this coroutine ends,
  // details included.
  std::optional<base::AsyncMutex::Guard> one_search = g_search_lock.try_lock();
  if (!one_search) {
    const WaitingPlace place;
    if (!place.taken()) co_return core::fail(gallery_unavailable("search", "too many searches are waiting"));
    one_search.emplace(co_await g_search_lock.lock());
  }

  std::string url = client.api_base() + "/-/search?query=" + percent_encode(trimmed) +
                    "&category=Themes&sortBy=" + std::string(gallery_sort_word(sort)) +
                    "&sortOrder=desc&size=" + std::to_string(kGalleryCandidates);
  auto body = co_await gallery_get(client, std::move(url), kSearchLimit);
  if (!body) co_return core::fail(gallery_unavailable("search", std::move(body.error())));
  auto answer = read_registry_json(*body, "The search response");
  if (!answer) co_return core::fail(gallery_unavailable("search", std::move(answer.error())));
  const auto* object = answer->if_object();
  const Value* hits = object ? object->find("extensions") : nullptr;
  if (!hits || !hits->is_array()) co_return core::fail(gallery_unavailable("search", "no extensions list"));

  struct Candidate {
    std::string namespace_name;
    std::string name;
  };
  std::vector<Candidate> candidates;
  for (const Value& hit : hits->as_array()) {
    // Holds the number of parallel fetches to the limit even if the registry sends more hits than
    // the "size" asked for.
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

  // Each fetch owns what it uses: dropping its handle (the search ended or
  // was aborted) aborts it, and it may still unwind after this frame went.
  auto executor = co_await boost::asio::this_coro::executor;
  std::vector<base::AbortOnDrop<DetailsOutcome>> fetches;
  fetches.reserve(candidates.size());
  for (Candidate& candidate : candidates) {
    auto fetch = fetch_extension_details(client, std::move(candidate.namespace_name), std::move(candidate.name));
    fetches.emplace_back(base::spawn(executor, std::move(fetch)));
  }
  std::vector<DetailsOutcome> outcomes;
  outcomes.reserve(fetches.size());
  // Joined in the order they were started, not the order they finish, so the list keeps the
  // registry's sorting. A task that ends without a result becomes a failure, which leaves one
  // outcome per candidate.
  for (auto& fetch : fetches) {
    base::JoinResult<DetailsOutcome> joined = co_await std::move(fetch).join();
    outcomes.push_back(joined ? std::move(*joined) : DetailsOutcome(DetailsFailure{"failed"}));
  }

  std::vector<ThemeExtension> found;
  bool any_answered = false;
  for (DetailsOutcome& outcome : outcomes) {
    if (std::holds_alternative<DetailsFailure>(outcome)) continue;
    // An extension that cannot be installed counts as an answer too: if 15 fetches fail and one is
    // `NotInstallable`, the search succeeds with an empty list.
    any_answered = true;
    if (auto* extension = std::get_if<ThemeExtension>(&outcome); extension && found.size() < kGalleryResults) {
      found.push_back(std::move(*extension));
    }
  }
  if (!candidates.empty() && !any_answered) {
    // `front()` exists because there is one outcome per candidate, and it must hold a
    // `DetailsFailure` because nothing else was seen. Its text stands for all of them.
    co_return core::fail(gallery_unavailable("theme details", std::get<DetailsFailure>(outcomes.front()).text));
  }
  co_return found;
}

}  // namespace vesk::engine
