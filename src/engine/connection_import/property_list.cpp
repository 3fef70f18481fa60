#include "engine/connection_import/property_list.h"

#include <algorithm>
#include <charconv>

#include "base/text/utf8.h"
#include "base/text/white_space.h"
#include "engine/connection_import/binary_plist.h"

namespace vesk::engine::connection_import {
namespace {

using Kind = PlistValue::Kind;
using Parsed = std::optional<std::pair<PlistValue, std::string_view>>;

void replace_all(std::string& text, std::string_view from, char to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (; at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.push_back(to);
    done = at + from.size();
  }
  out.append(text, done);
  text = std::move(out);
}

std::optional<std::int64_t> read_integer(std::string_view text) {
  text = base::trim_white_space(text);
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> read_real(std::string_view text) {
  text = base::trim_white_space(text);
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

Parsed parse_dict(std::string_view rest, std::size_t depth) {
  PlistValue dict = PlistValue::of_kind(Kind::Dict);
  while (true) {
    rest = base::trim_white_space_start(rest);
    if (rest.starts_with("</dict>")) return std::pair{std::move(dict), rest.substr(7)};
    if (rest.size() < 5 || !rest.starts_with("<key>")) return std::nullopt;
    rest.remove_prefix(5);
    const std::size_t key_end = rest.find("</key>");
    if (key_end == std::string_view::npos) return std::nullopt;
    std::string key = unescape_plist_text(rest.substr(0, key_end));
    auto value = parse_plist_value(rest.substr(key_end + 6), depth + 1);
    if (!value) return std::nullopt;
    dict.entries.emplace_back(std::move(key), std::move(value->first));
    rest = value->second;
  }
}

Parsed parse_array(std::string_view rest, std::size_t depth) {
  PlistValue array = PlistValue::of_kind(Kind::Array);
  while (true) {
    rest = base::trim_white_space_start(rest);
    if (rest.starts_with("</array>")) return std::pair{std::move(array), rest.substr(8)};
    auto item = parse_plist_value(rest, depth + 1);
    if (!item) return std::nullopt;
    array.items.push_back(std::move(item->first));
    rest = item->second;
  }
}

PlistValue empty_element(std::string_view name) {
  if (name == "true" || name == "false") {
    PlistValue value = PlistValue::of_kind(Kind::Bool);
    value.boolean = name == "true";
    return value;
  }
  if (name == "dict") return PlistValue::of_kind(Kind::Dict);
  if (name == "array") return PlistValue::of_kind(Kind::Array);
  if (name == "string") return PlistValue::string({});
  PlistValue other = PlistValue::of_kind(Kind::Other);
  other.text = name;
  return other;
}

}  // namespace

std::string unescape_plist_text(std::string_view text) {
  std::string out(text);
  if (out.find('&') == std::string::npos) return out;
  replace_all(out, "&lt;", '<');
  replace_all(out, "&gt;", '>');
  replace_all(out, "&quot;", '"');
  replace_all(out, "&apos;", '\'');
  replace_all(out, "&amp;", '&');
  return out;
}

Parsed parse_plist_value(std::string_view text, std::size_t depth) {
  // The depth bound keeps this recursion, and the tree's, to 25 frames.
  if (depth > plist_max_depth) return std::nullopt;
  text = base::trim_white_space_start(text);
  if (!text.starts_with('<')) return std::nullopt;
  const std::size_t close = text.find('>');
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  const std::string_view rest = text.substr(close + 1);
  if (text[close - 1] == '/') return std::pair{empty_element(base::trim_white_space(text.substr(1, close - 2))), rest};

  const std::string_view name = text.substr(1, close - 1);
  if (name == "dict") return parse_dict(rest, depth);
  if (name == "array") return parse_array(rest, depth);
  if (name != "string" && name != "integer" && name != "real" && name != "data" && name != "date") return std::nullopt;

  std::string end_tag = "</";
  end_tag.append(name).push_back('>');
  const std::size_t content_end = rest.find(end_tag);
  if (content_end == std::string_view::npos) return std::nullopt;
  std::string content = unescape_plist_text(rest.substr(0, content_end));
  const std::string_view after = rest.substr(content_end + end_tag.size());

  PlistValue value;
  if (name == "string") {
    value = PlistValue::string(std::move(content));
  } else if (name == "integer") {
    const auto integer = read_integer(content);
    if (!integer) return std::nullopt;
    value = PlistValue::of_kind(Kind::Integer);
    value.integer = *integer;
  } else if (name == "real") {
    const auto real = read_real(content);
    if (!real) return std::nullopt;
    value = PlistValue::of_kind(Kind::Real);
    value.real = *real;
  } else {
    value = PlistValue::of_kind(Kind::Other);
    value.text = std::move(content);
  }
  return std::pair{std::move(value), after};
}

std::optional<PlistValue> read_property_list(std::string_view bytes) {
  std::string text;
  if (bytes.size() >= 6 && bytes.starts_with("bplist")) {
    auto xml = binary_plist_to_xml(bytes);
    if (!xml) return std::nullopt;
    text = base::to_valid_utf8(*xml);
  } else {
    text = base::to_valid_utf8(bytes);
  }
  // No entity is ever expanded; a list that declares one is not one that a
  // tool wrote for itself.
  if (text.find("<!ENTITY") != std::string::npos) return std::nullopt;

  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  while (true) {
    rest = base::trim_white_space_start(rest);
    if (!rest.starts_with("<?") && !rest.starts_with("<!") && !rest.starts_with("<plist")) break;
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(close + 1);
  }
  auto value = parse_plist_value(rest, 0);
  if (!value) return std::nullopt;
  return std::move(value->first);
}

const PlistValue* plist_dict_get(const PlistValue& value, std::span<const std::string_view> names, std::size_t count) {
  if (value.kind != Kind::Dict) return nullptr;
  count = std::min(count, names.size());
  for (std::size_t i = 0; i < count; ++i)
    for (const auto& [key, entry] : value.entries)
      if (key == names[i]) return &entry;
  return nullptr;
}

}  // namespace vesk::engine::connection_import
