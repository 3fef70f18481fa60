/*
 * Decides what the gallery uses from the registry's answers: a body is read into JSON, a member is
 * looked up in it, and the name, licence or link found there is accepted or dropped. The functions
 * share no changing state, so the order of calls comes only from passing results on. A missing or
 * wrongly typed member turns into a null pointer, an empty string or no value, and a null from
 * `json_pointer` is valid input for both link functions.
 */
#include "engine/themes/gallery/gallery_rules.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/text/utf8.h"
#include "base/text/visible_controls.h"
#include "base/text/white_space.h"
#include "engine/settings/lenient_json.h"

namespace vesk::engine {

namespace {

using base::json::Value;

// The array size must match the list. A spare slot would hold an empty text, and a missing
// licence, which `trimmed_member` reads as empty, would then count as accepted.
constexpr std::array<std::string_view, 9> kLicenses{"MIT",          "ISC",     "0BSD",    "Apache-2.0", "BSD-2-Clause",
                                                    "BSD-3-Clause", "MPL-2.0", "CC0-1.0", "Unlicense"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because `std::equal` reads as many characters from `b` as `a`
  // has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_extension_name(std::string_view text) {
  if (text.empty() || text.size() > 128 || text.front() == '.') return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

bool is_open_source_license(std::string_view license) {
  const std::string_view trimmed = base::trim_white_space(license);
  return std::any_of(kLicenses.begin(), kLicenses.end(),
                     [&](std::string_view known) { return equals_ignoring_ascii_case(trimmed, known); });
}

std::optional<std::string> registry_link(const Value* value, std::string_view origin) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view link = value->as_string();
  if (!link.starts_with(origin) || base::has_ascii_control(link)) return std::nullopt;
  const std::string_view rest = link.substr(origin.size());
  if (rest.find("..") != std::string_view::npos || rest.find('@') != std::string_view::npos ||
      rest.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(link);
}

std::optional<std::string> source_link(const Value* value) {
  if (!value) return std::nullopt;
  if (const auto* object = value->if_object()) value = object->find("url");
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view link = value->as_string();
  constexpr std::string_view kScheme = "https://";
  // A control character (a line feed in the host) would make the front end
  // show or open another address than the one checked here.
  if (!link.starts_with(kScheme) || base::has_ascii_control(link)) return std::nullopt;
  const std::string_view rest = link.substr(kScheme.size());
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty() || host.find('@') != std::string_view::npos) return std::nullopt;
  return std::string(link);
}

std::expected<Value, std::string> read_registry_json(std::string_view body, std::string_view label) {
  if (!base::is_valid_utf8(body)) return std::unexpected(fmt::format("{} is not text", label));
  auto value = parse_lenient_json(body);
  if (!value) return std::unexpected(fmt::format("{} is not valid JSON", label));
  return std::move(*value);
}

// Takes one "/token" off the pointer per turn and steps into that member or element; an empty
// pointer gives `value` itself. The result points into `value` and is good only while that lives
// unchanged.
const Value* json_pointer(const Value& value, std::string_view pointer) {
  const Value* at = &value;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    const std::size_t end = pointer.find('/');
    const std::string_view raw = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view{} : pointer.substr(end);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Escapes are undone in one pass from the left, so "~01" becomes "~1" and is not decoded
      // again to "/". A "~" before anything else is kept as it is.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(raw[i]);
      }
    }
    if (const auto* object = at->if_object()) {
      at = object->find(token);
    } else if (const auto* array = at->if_array()) {
      std::size_t index = 0;
      const auto [end_ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
      // An array index must be plain digits in full: "1x", "-1", "01", an empty token and a number
      // too large for `std::size_t` all end as absent, as does an index past the end.
      if (ec != std::errc() || end_ptr != token.data() + token.size() || token.empty() ||
          (token.size() > 1 && token[0] == '0') || index >= array->size()) {
        return nullptr;
      }
      at = &(*array)[index];
    } else {
      return nullptr;
    }
    if (!at) return nullptr;
  }
  return at;
}

std::string trimmed_member(const Value& object, std::string_view key) {
  const auto* members = object.if_object();
  const Value* found = members ? members->find(key) : nullptr;
  if (!found || !found->is_string()) return {};
  return std::string(base::trim_white_space(found->as_string()));
}

core::VeskError gallery_unavailable(std::string_view subject, std::string detail) {
  return core::VeskError::other(fmt::format("Open VSX {} is unavailable right now", subject))
      .with_detail(std::move(detail));
}

}  // namespace vesk::engine
