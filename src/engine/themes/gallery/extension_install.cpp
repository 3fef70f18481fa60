#include "engine/themes/gallery/extension_install.h"

#include <openssl/evp.h>

#include <chrono>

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
constexpr std::chrono::seconds kInstallTimeout{90};

// The first white-space-separated word, in ASCII lower case.
std::string checksum_word(std::string_view body) {
  const std::string text = base::to_valid_utf8(body);
  std::string_view rest = base::trim_white_space_start(text);
  std::size_t end = 0;
  while (end < rest.size()) {
    const std::string_view tail = rest.substr(end);
    if (base::trim_white_space_start(tail).size() != tail.size()) break;
    ++end;
  }
  std::string word(rest.substr(0, end));
  for (char& c : word) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return word;
}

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
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

VeskError package_read_error(std::string detail) {
  return VeskError::other("That extension package could not be read").with_detail(std::move(detail));
}

core::Result<InstallThemeExtensionResult> install_theme_extension(std::string_view namespace_name,
                                                                  std::string_view name, std::string_view version,
                                                                  const std::vector<ThemeDefinition>& custom_themes) {
  const GalleryClient client(kInstallTimeout);
  return install_theme_extension(client, namespace_name, name, version, custom_themes);
}

core::Result<InstallThemeExtensionResult> install_theme_extension(const GalleryClient& client,
                                                                  std::string_view namespace_name,
                                                                  std::string_view name, std::string_view version,
                                                                  const std::vector<ThemeDefinition>& custom_themes) {
  if (!is_extension_name(namespace_name) || !is_extension_name(name) || !is_extension_name(version)) {
    return core::fail(VeskError::other("That is not an Open VSX extension name"));
  }
  const std::string details_url = client.api_base() + "/" + std::string(namespace_name) + "/" + std::string(name) +
                                  "/" + std::string(version);
  auto details_body = gallery_get(client, details_url, kDetailsLimit);
  if (!details_body) return core::fail(gallery_unavailable("theme details", std::move(details_body.error())));
  auto details = read_registry_json(*details_body, "The details");
  if (!details) return core::fail(gallery_unavailable("theme details", std::move(details.error())));

  const std::string license = trimmed_member(*details, "license");
  if (!is_open_source_license(license)) {
    return core::fail(VeskError::other("That extension does not have an open-source license VESK can use"));
  }
  const auto download_link = registry_link(json_pointer(*details, "/files/download"), client.origin());
  const auto checksum_link = registry_link(json_pointer(*details, "/files/sha256"), client.origin());
  if (!download_link || !checksum_link) return core::fail(gallery_unavailable("theme details", "no package link"));

  auto package_bytes = gallery_get(client, *download_link, kPackageDownloadLimit);
  if (!package_bytes) return core::fail(gallery_unavailable("download", std::move(package_bytes.error())));
  if (package_bytes->size() >= kPackageDownloadLimit) {
    return core::fail(VeskError::other("That extension package is too large to import"));
  }
  auto checksum_body = gallery_get(client, *checksum_link, kChecksumLimit);
  if (!checksum_body) return core::fail(gallery_unavailable("download", std::move(checksum_body.error())));
  const std::string expected_digest = checksum_word(*checksum_body);
  if (!is_digest_text(expected_digest)) return core::fail(VeskError::other("That extension has no valid checksum"));
  if (sha256_hex(*package_bytes) != expected_digest) {
    return core::fail(VeskError::other("That extension package failed its integrity check"));
  }

  auto package = open_extension_package(*package_bytes);
  if (!package) return core::fail(package_read_error(std::move(package.error())));
  auto manifest_bytes = read_package_file(*package, "extension/package.json");
  if (!manifest_bytes) return core::fail(package_read_error(std::move(manifest_bytes.error())));
  auto manifest = read_registry_json(*manifest_bytes, "The manifest");
  if (!manifest) return core::fail(package_read_error(std::move(manifest.error())));

  if (!equals_ignoring_ascii_case(trimmed_member(*manifest, "publisher"), namespace_name) ||
      !equals_ignoring_ascii_case(trimmed_member(*manifest, "name"), name) ||
      trimmed_member(*manifest, "version") != version) {
    return core::fail(VeskError::other("That extension package does not match the extension you chose"));
  }
  if (!equals_ignoring_ascii_case(trimmed_member(*manifest, "license"), license)) {
    return core::fail(VeskError::other("That extension package does not match its license"));
  }
  const Value* entries = json_pointer(*manifest, "/contributes/themes");
  if (!entries || !entries->is_array() || entries->as_array().empty()) {
    return core::fail(VeskError::other("That extension has no color themes"));
  }
  if (entries->as_array().size() > kPackageThemeLimit) {
    return core::fail(VeskError::other("That extension has too many color themes to import"));
  }

  const std::string display_name = trimmed_member(*details, "displayName");
  std::vector<ImportedSide> sides;
  std::string reasons;
  for (const Value& entry : entries->as_array()) {
    const std::string label = trimmed_member(entry, "label");
    auto side = extension_theme_side(entry, *package, label, display_name, name);
    if (side) {
      sides.push_back(std::move(*side));
      continue;
    }
    if (!reasons.empty()) reasons += "; ";
    if (!label.empty()) reasons += label + ": ";
    reasons += side.error();
  }
  if (sides.empty()) return core::fail(no_theme_imported_error(std::move(reasons)));

  const std::vector<ThemeDefinition> known = known_themes(builtin_themes(), custom_themes);
  InstallThemeExtensionResult result;
  for (ThemeDefinition& theme : group_sides_into_themes(sides)) {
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
