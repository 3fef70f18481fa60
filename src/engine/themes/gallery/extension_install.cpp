/*
 * Downloads one version of an extension in three requests (details, package, checksum), then hands
 * the bytes to a blocking pool that checks and converts them. The details come first because they
 * supply the licence, the display name and the two links the later requests need. The coroutine
 * gathers its findings in one shared DownloadedExtension, which the worker reads and does not
 * change. The import then goes from digest to archive to manifest to themes, and stops at the
 * first check that fails. A theme equal to a known one is reported by that one's id instead of
 * being added.
 */
#include "engine/themes/gallery/extension_install.h"

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "base/runtime/run_blocking.h"
#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "engine/themes/builtin_themes.h"
#include "engine/themes/gallery/extension_package.h"
#include "engine/themes/gallery/gallery_rules.h"
#include "engine/themes/gallery/package_themes.h"
#include "engine/themes/known_themes.h"
#include "engine/themes/palette_contrast.h"

namespace vesk::engine {

namespace {

using base::json::Value;
using core::VeskError;

constexpr std::size_t kDetailsLimit = 262'144;
// Bounds a single request with its redirects, not the whole install: gallery_get starts a new
// timer on each call.
constexpr std::chrono::seconds kInstallTimeout{90};

// The first white-space-separated word, in ASCII lower case.
std::string checksum_word(std::string_view body) {
  // `rest` below is a view into this string, so the string has to stay alive until the word is
  // copied out.
  const std::string text = base::to_valid_utf8(body);
  std::string_view rest = base::trim_white_space_start(text);
  std::size_t end = 0;
  while (end < rest.size()) {
    const std::string_view tail = rest.substr(end);
    // The word ends where trimming would shorten the tail, so its end follows the same notion of
    // white space as its start. "ab12  theme.vsix" yields "ab12"; a blank body yields an empty
    // word, which is_digest_text refuses.
    if (base::trim_white_space_start(tail).size() != tail.size()) break;
    ++end;
  }
  std::string word(rest.substr(0, end));
  for (char& c : word) {
    // Folding the case lets a digest published in capitals equal the lower-case output of
    // sha256_hex.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

// 32 bytes written as hex make 64 digits. Capitals are refused, so the text must already be
// folded, as checksum_word does.
bool is_digest_text(std::string_view word) {
  if (word.size() != 64) return false;
  for (char c : word) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first, so the byte 0x0A becomes "0a" and keeps its leading zero.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

VeskError package_read_error(std::string detail) {
  return VeskError::other("That extension package could not be read").with_detail(std::move(detail));
}

// The arguments are taken by value because a coroutine can be suspended after its caller's
// variables are gone; moving them on puts them in the inner coroutine's frame.
base::Async<core::Result<InstallThemeExtensionResult>> install_theme_extension(
    std::string namespace_name, std::string name, std::string version, std::vector<ThemeDefinition> custom_themes) {
  GalleryClient client(kInstallTimeout);
  co_return co_await install_theme_extension(std::move(client), std::move(namespace_name), std::move(name),
                                             std::move(version), std::move(custom_themes));
}

base::Async<core::Result<InstallThemeExtensionResult>> install_theme_extension(
    GalleryClient client, std::string namespace_name, std::string name, std::string version,
    std::vector<ThemeDefinition> custom_themes) {
  // The three strings are joined into the URL path below without escaping, so they have to be
  // checked first.
  if (!is_extension_name(namespace_name) || !is_extension_name(name) || !is_extension_name(version)) {
    co_return core::fail(VeskError::other("That is not an Open VSX extension name"));
  }
  std::string details_url = client.api_base() + "/" + namespace_name + "/" + name + "/" + version;
  auto details_body = co_await gallery_get(client, std::move(details_url), kDetailsLimit);
  if (!details_body) co_return core::fail(gallery_unavailable("theme details", std::move(details_body.error())));
  auto details = read_registry_json(*details_body, "The details");
  if (!details) co_return core::fail(gallery_unavailable("theme details", std::move(details.error())));

  auto downloaded = std::make_shared<DownloadedExtension>();
  downloaded->license = trimmed_member(*details, "license");
  // Checked before the package is requested, so a refused licence costs no large download. The
  // value is kept, because the manifest inside the package must state the same licence.
  if (!is_open_source_license(downloaded->license)) {
    co_return core::fail(VeskError::other("That extension does not have an open-source license VESK can use"));
  }
  const auto download_link = registry_link(json_pointer(*details, "/files/download"), client.origin());
  const auto checksum_link = registry_link(json_pointer(*details, "/files/sha256"), client.origin());
  // Both links are required up front: a package without its checksum could not be accepted later.
  if (!download_link || !checksum_link) co_return core::fail(gallery_unavailable("theme details", "no package link"));
  downloaded->display_name = trimmed_member(*details, "displayName");

  auto package_bytes = co_await gallery_get(client, *download_link, kPackageDownloadLimit);
  if (!package_bytes) co_return core::fail(gallery_unavailable("download", std::move(package_bytes.error())));
  // `>=` also refuses a body of exactly 20,971,520 bytes, which gallery_get itself lets through.
  if (package_bytes->size() >= kPackageDownloadLimit) {
    co_return core::fail(VeskError::other("That extension package is too large to import"));
  }
  auto checksum_body = co_await gallery_get(client, *checksum_link, kChecksumLimit);
  if (!checksum_body) co_return core::fail(gallery_unavailable("download", std::move(checksum_body.error())));
  downloaded->namespace_name = std::move(namespace_name);
  downloaded->name = std::move(name);
  downloaded->version = std::move(version);
  downloaded->package = std::move(*package_bytes);
  downloaded->checksum = std::move(*checksum_body);

  // The pool's work may outlive this frame (a thread cannot be
  // interrupted): it owns its inputs, and an abort of this task tells it to
  // stop at its next file.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The destructor runs on each way out of the coroutine, also when its frame is destroyed while
  // suspended on the pool. After a normal finish the work has already returned, so setting the
  // flag changes nothing.
  struct StopOnExit {
    std::shared_ptr<std::atomic<bool>> stop;
    ~StopOnExit() { stop->store(true); }
  } stop_on_exit{stop};
  auto work = [downloaded = std::move(downloaded), custom = std::move(custom_themes), stop] {
    // Holding `stop` by reference is enough here: the closure owns the shared flag, and `asked`
    // lives no longer than this call.
    const StopAsked asked = [&stop] { return stop->load() || gallery_stopping(); };
    return import_downloaded_extension(*downloaded, custom, asked);
  };
  co_return co_await base::run_blocking(std::move(work));
}

core::Result<InstallThemeExtensionResult> import_downloaded_extension(const DownloadedExtension& downloaded,
                                                                      const std::vector<ThemeDefinition>& custom_themes,
                                                                      const StopAsked& stop) {
  const std::string expected_digest = checksum_word(downloaded.checksum);
  // An empty file or an error page in place of the digest ends here, apart from the case of a
  // package that does not match a well-formed digest.
  if (!is_digest_text(expected_digest)) return core::fail(VeskError::other("That extension has no valid checksum"));
  // The digest is compared before the ZIP reader sees the bytes, so nothing is parsed from a
  // package that differs from the published one.
  if (sha256_hex(downloaded.package) != expected_digest) {
    return core::fail(VeskError::other("That extension package failed its integrity check"));
  }

  // The archive reads straight from `downloaded.package`, which the caller must keep unchanged
  // until this function returns; the pool's closure does so by owning the record.
  auto package = open_extension_package(downloaded.package);
  if (!package) return core::fail(package_read_error(std::move(package.error())));
  auto manifest_bytes = read_package_file(*package, "extension/package.json");
  if (!manifest_bytes) return core::fail(package_read_error(std::move(manifest_bytes.error())));
  auto manifest = read_registry_json(*manifest_bytes, "The manifest");
  if (!manifest) return core::fail(package_read_error(std::move(manifest.error())));

  // The digest shows that the bytes are the published ones, not that they are the chosen
  // extension. Publisher and name may differ in ASCII case, but the version must match exactly:
  // "1.0.0-Beta" is not "1.0.0-beta".
  if (!equals_ignoring_ascii_case(trimmed_member(*manifest, "publisher"), downloaded.namespace_name) ||
      !equals_ignoring_ascii_case(trimmed_member(*manifest, "name"), downloaded.name) ||
      trimmed_member(*manifest, "version") != downloaded.version) {
    return core::fail(VeskError::other("That extension package does not match the extension you chose"));
  }
  // The licence was accepted from the registry's details, so a manifest stating another one would
  // void that decision.
  if (!equals_ignoring_ascii_case(trimmed_member(*manifest, "license"), downloaded.license)) {
    return core::fail(VeskError::other("That extension package does not match its license"));
  }
  const Value* entries = json_pointer(*manifest, "/contributes/themes");
  if (!entries || !entries->is_array() || entries->as_array().empty()) {
    return core::fail(VeskError::other("That extension has no color themes"));
  }
  // Exactly 40 entries pass; with 41 the install fails as a whole instead of importing the first
  // 40.
  if (entries->as_array().size() > kPackageThemeLimit) {
    return core::fail(VeskError::other("That extension has too many color themes to import"));
  }

  // The entries point into `manifest`, which must stay alive and unchanged until the conversion is
  // done.
  std::vector<PackageThemeEntry> wanted;
  for (const Value& entry : entries->as_array()) {
    wanted.push_back(PackageThemeEntry{&entry, trimmed_member(entry, "label")});
  }
  auto converted = extension_theme_sides(wanted, *package, downloaded.display_name, downloaded.name, stop);
  // Asked again after the conversion, so that an interrupted one ends as a failure and a partial
  // result cannot pass for the whole package.
  if (stop()) return core::fail(VeskError::other("The install was stopped"));
  std::vector<ImportedSide> sides;
  std::string reasons;
  for (std::size_t i = 0; i < converted.size(); ++i) {
    // Result i belongs to wanted[i]; that shared order is what puts the right label on a failure.
    auto& side = converted[i];
    if (side) {
      sides.push_back(std::move(*side));
      continue;
    }
    if (!reasons.empty()) reasons += "; ";
    // Two failures, one labelled "Night" and one without a label, read "Night: first reason;
    // second reason".
    if (!wanted[i].label.empty()) reasons += wanted[i].label + ": ";
    reasons += side.error();
  }
  // The reasons are used only when no side converted. If at least one did, the install goes on
  // with it and the other reasons are dropped.
  if (sides.empty()) return core::fail(no_theme_imported_error(std::move(reasons)));

  const std::vector<ThemeDefinition> known = known_themes(builtin_themes(), custom_themes);
  InstallThemeExtensionResult result;
  for (ThemeDefinition& theme : group_sides_into_themes(sides)) {
    // One theme that fails validation fails the whole install, including themes already placed in
    // `result`.
    if (auto problem = validate_theme(theme)) return core::fail(theme_contrast_error(std::move(*problem)));
    if (auto equal = find_equal_theme(known, theme)) {
      result.existing_ids.push_back(std::move(equal->id));
    } else {
      result.added.push_back(std::move(theme));
    }
  }
  return result;
}

}  // namespace vesk::engine
